// A service reply, end to end: the flattening with every name list and the
// invoice service's reader and error rules on the raw text; then whole
// operations whose reply is the input, posted and answered through the
// access layer's transport: the last-number query, an authorization of the
// sample voucher (with its result files, QR image and VAT-book record), and
// the taxpayer lookup of the registry with its rules and result lines.
//
// Input: the body of the reply, as the service would send it (UTF-8).
#include <cstdint>
#include <string>

#include "access/access.h"
#include "driver/pidocae.h"
#include "invoicing/datosfac.h"
#include "ivadigital/ivadigital.h"
#include "platform/text.h"
#include "support.h"
#include "taxpayer/datoscuit.h"

namespace {

// The sample voucher of examples/, as the CSV reader leaves it.
comun::InvoiceRecordSet sample_voucher() {
  comun::InvoiceRecordSet r;
  r.ACABENT = {{"3", "1", "1", "20261214", "", "", "", "30500010912", "80", "1000.00", "0.00", "0.00",
                "1210.00", "PES", "1", "1", "CLIENTE DE PRUEBA SA"}};
  r.ACABIVA = {{"5", "1000.00", "210.00"}};
  return r;
}

// A flat reply keeps only names of its list, upper-cased and trimmed, with
// values trimmed.
void check_flat(const taxaccess::FlatReply& flat, const std::vector<std::string>& names) {
  for (const auto& f : flat) {
    bool listed = false;
    for (const auto& n : names) listed = listed || n == f.name;
    fuzz::must(listed, "a flattened pair outside the name list");
    fuzz::must(platform::trim(f.value) == f.value, "an untrimmed value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string body(reinterpret_cast<const char*>(data), size);
  fuzz::clear_workdir();
  comun::JobContext job = fuzz::make_job(comun::InputKind::Csv);
  fuzz::fresh_ui();

  // The readers on the text as the transport would hand it over.
  const std::string text = platform::replace_all(platform::from_utf8(body), "><", ">\r\n<");
  fuzz::guarded([&] {
    for (const char* filter : {"TA", "CONSULTARCUIT", "FEDUMMY", "FECOMPULTIMOAUTORIZADO", "FECAESOLICITAR",
                               "AUTORIZARBFE"})
      check_flat(taxaccess::LEERXML(job, text, filter), taxaccess::filter_names(filter));
    const auto flat = invoicing::LEERXMLFAC(job, text, "TODOS");
    invoicing::HAYERRORES_FAC(job, flat);
    job.LSILENCIOSO = true;
    invoicing::HAYERRORES_FAC(job, flat);
    job.LSILENCIOSO = false;
  });

  auto& au = fuzz::authority();
  au.fail_login = true;  // the stored tickets are valid: no login may be needed
  fuzz::store_valid_tickets(job);

  // The last-number query answered by the input.
  au.last_number = body;
  fuzz::guarded([&] { invoicing::TRAERULTIMONRO(job, fuzz::kCuit, comun::ServerMode::Homologation, false, "1", "3"); });

  // A whole authorization whose FECAESolicitar reply is the input.
  au.last_number = fuzz::sample("invoicing/data/FECompUltimoAutorizado-response.xml");
  au.authorization = body;
  fuzz::guarded([&] {
    comun::JobContext run = job;
    run.records = sample_voucher();
    // As the driver's invoice branch goes on after it.
    if (driver::PIDOCAE(run) && !run.CRAZONSOC.empty())
      ivadigital::GUARDAIVADIGITAL(run, run.records.ACABENT, run.records.ACABIVA, run.records.ACABOTI,
                                   run.CNROCOMP, run.CFILEIVADIG);
  });

  // The taxpayer lookup whose registry reply is the input.
  au.registry = body;
  fuzz::guarded([&] {
    comun::JobContext run = job;
    taxpayer::TRAIGODATOSCUIT(run, "30500010912", "", "", fuzz::kCuit, comun::ServerMode::Homologation, false);
  });
  return 0;
}
