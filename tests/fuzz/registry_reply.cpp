// The registry's reply on its own: the taxpayer lookup takes the input as
// the getPersona_v2 reply of a stand-in port (no ticket file, no login, no
// transport) and reads it into the taxpayer's record, its result line and
// tax lines, or its error lines. Many inputs a second.
//
// Input: the body of the reply (UTF-8), as the registry would send it.
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "support.h"
#include "taxpayer/datoscuit.h"

namespace {

// Answers every request with the current input, as the access layer's
// transport hands a reply over.
class InputPort : public taxpayer::RegistryPort {
 public:
  std::string body;
  bool ticket(comun::JobContext&, const std::string&, const std::string&, comun::AccessCredentials& cred) override {
    cred = {"TOKEN", "SIGN"};
    return true;
  }
  taxaccess::WsReply post(comun::JobContext&, const std::string&) override {
    taxaccess::WsReply r;
    r.kind = body.empty() ? taxaccess::WsReply::Kind::Empty : taxaccess::WsReply::Kind::Text;
    r.text = platform::replace_all(platform::from_utf8(body), "><", ">\r\n<");
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  static InputPort* port = [] {
    auto p = std::make_unique<InputPort>();
    InputPort* raw = p.get();
    taxpayer::set_registry_port(std::move(p));
    return raw;
  }();
  port->body.assign(reinterpret_cast<const char*>(data), size);
  fuzz::clear_workdir();
  fuzz::fresh_ui();
  comun::JobContext job = fuzz::make_job(comun::InputKind::Csv);
  job.LXMLDIFERENCIADO = false;
  fuzz::guarded([&] {
    const auto found = taxpayer::TRAIGODATOSCUIT(job, "30500010912", "", "", fuzz::kCuit, comun::ServerMode::Homologation, false);
    if (found.outcome == taxpayer::TaxpayerLookup::Outcome::Found)
      fuzz::must(!fuzz::slurp(job.CFILESALIDA).empty(), "a taxpayer found and no result line");
  });
  return 0;
}
