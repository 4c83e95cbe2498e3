// The stored access ticket, end to end: the reader of the ticket file with
// its questions (all answered No) and its renewal decision; a renewal goes
// through the real request, signature and login call, which the authority's
// stand-in answers with a fresh ticket or, for every other input, refuses.
// The expiration parser and the renewal test also get the raw text.
//
// Input: the ticket file's bytes.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "access/access.h"
#include "access/login.h"
#include "support.h"

namespace {

// The issuer's certificate and key as PEM files where the ticket request
// looks for them, made once: the renewal signs in-process, no external
// program runs per input.
void make_issuer(const comun::JobContext& job) {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string stem = job.CPATHIN + fuzz::kCuit + "_test";
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                          stem + ".key' -out '" + stem + ".crt' -subj '/CN=fuzz/serialNumber=CUIT " + fuzz::kCuit +
                          "' -days 3650 >/dev/null 2>&1";
  fuzz::must(std::system(cmd.c_str()) == 0, "openssl could not make the issuer's certificate");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  comun::JobContext job = fuzz::make_job(comun::InputKind::Csv);
  make_issuer(job);
  const std::string stem = std::string(fuzz::kCuit) + "_test";
  fuzz::clear_workdir({stem + ".crt", stem + ".key"});

  // The expiration text as the flattening leaves it, and anything else.
  const auto now = std::chrono::system_clock::now();
  fuzz::guarded([&] {
    auto exp = taxaccess::parse_expiration(bytes);
    const bool renew = taxaccess::needs_renewal(bytes, now);
    fuzz::must(!exp || renew == (*exp - now <= std::chrono::minutes(10)), "renewal disagrees with the expiration");
    if (!exp) fuzz::must(renew, "an unreadable expiration is not renewed");
  });

  job.endpoints = taxaccess::endpoints_for(taxaccess::Service::Invoice, comun::ServerMode::Homologation);
  const std::string file = taxaccess::ticket_file_name(job, taxaccess::Service::Invoice, fuzz::kCuit);
  fuzz::spit(file, bytes);
  auto& au = fuzz::authority();
  // The stand-in answers a renewal with a good ticket when the input's
  // length is even, and refuses the connection when it is odd.
  au.fail_login = size % 2 == 1;
  au.login = fuzz::fresh_login_reply();
  fuzz::fresh_ui();
  fuzz::guarded([&] {
    comun::AccessCredentials cred;
    const bool ok = taxaccess::LEERULTIMOTKT(job, file, fuzz::kCuit, cred);
    taxaccess::usable_credentials(job, ok, cred);
  });
  return 0;
}
