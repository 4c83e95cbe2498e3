// The stored ticket's text on its own: flattened as the ticket reader
// flattens it, and its times (and the raw bytes as a time) read by the
// expiration parser and judged by the renewal rule. No file, no login:
// many inputs a second.
//
// Input: the ticket file's bytes (the ticket target's inputs serve this
// one too).
#include <chrono>
#include <cstdint>
#include <string>

#include "access/access.h"
#include "access/login.h"
#include "support.h"

namespace {

void judge(const std::string& value) {
  const auto now = std::chrono::system_clock::now();
  const auto when = taxaccess::parse_expiration(value);
  const bool renew = taxaccess::needs_renewal(value, now);
  fuzz::must(when || renew, "an unreadable expiration not renewed");
  if (when) fuzz::must(renew == (*when - now <= std::chrono::minutes(10)), "renewal not ten minutes ahead");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  std::string text(reinterpret_cast<const char*>(data), size);
  static const comun::JobContext job = fuzz::make_job(comun::InputKind::Csv);
  judge(text);
  if (auto eof = text.find('\x1A'); eof != std::string::npos) text.resize(eof);
  fuzz::guarded([&] {
    for (const auto& f : taxaccess::LEERXML(job, text, "TA"))
      if (f.name == "EXPIRATIONTIME" || f.name == "GENERATIONTIME") judge(f.value);
  });
  return 0;
}
