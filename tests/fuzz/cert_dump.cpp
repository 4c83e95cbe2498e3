// The certificate report on its own: openssl's text dump of a certificate
// read into the report's dates, CUIT, name and environment. No openssl
// run, no file: many inputs a second.
//
// Input: the dump, as "openssl x509 -text -nameopt compat" prints it.
#include <cstdint>
#include <string>

#include "access/certinfo.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string dump(reinterpret_cast<const char*>(data), size);
  const taxaccess::CertificateInfo info = taxaccess::parse_certificate_dump(dump);
  const auto e = info.elements();
  fuzz::must(e.size() == 10, "a report of other than ten texts");
  fuzz::must(info.cuit.size() <= 11, "a CUIT longer than 11 characters");
  fuzz::must(info.issued_line.empty() == info.issued.empty(), "an issue line without its date");
  fuzz::must(info.expires_line.empty() == info.expires.empty(), "an expiry line without its date");
  fuzz::must(dump.empty() || !info.environment.empty(), "a report without its environment");
  return 0;
}
