#include "ivadigital/libro.h"

#include <string>

#include "comun/borra.h"
#include "comun/dbf_access.h"
#include "comun/writefile.h"
#include "errorlog/errors.h"
#include "ivadigital/decimal.h"
#include "ivadigital/record.h"
#include "platform/dbf/dbf.h"
#include "platform/ui.h"

namespace ivadigital {

namespace {

constexpr const char* kAlias = "iva";
constexpr const char* kEngineAlias = "IVA";  // as the engine keeps it
constexpr const char* kTag = "fechaemis";
constexpr const char* kKey = "FECHAEMIS";

// Fields 1 to 22 of the table make the voucher line, in table order.
constexpr std::size_t kVoucherFields = 22;

struct RateColumns {
  const char* base;
  const char* code;
  const char* vat;
};
// The order of the rate lines of one voucher.
constexpr RateColumns kRates[] = {
    {"NG105", "0004", "IMP105"}, {"NG21", "0005", "IMP21"}, {"NG27", "0006", "IMP27"},
    {"NG5", "0008", "IMP5"},     {"NG250", "0009", "IMP250"},
};

ReportOutcome fail(ReportOutcome::Kind kind, const std::string& message, const std::string& title) {
  platform::ui::warning(message, title);
  return {kind, message};
}

std::string voucher_line(const dbf::Table& t) {
  std::string line;
  for (std::size_t i = 0; i < kVoucherFields; ++i) line += t.get(kFields[i].name);
  return line;
}

bool above_zero(const std::string& field_text) {
  Decimal d = Decimal::parse(field_text);
  return !d.is_zero() && !d.negative();
}

}  // namespace

ReportOutcome REPORTEIVADIGITAL(const comun::JobContext& ctx, const std::string& CFILEIVADIG,
                                const std::string& CFILECDXIVADIG, const std::string& first,
                                const std::string& last) {
  errorlog::Frame frame("REPORTEIVADIGITAL");
  const std::string& title = ctx.CVERSION;
  using Kind = ReportOutcome::Kind;

  // The engine has a single table driver (DBF with CDX orders); only the
  // automatic opening of a same-named index needs switching off.
  dbf::set_autoopen(false);

  if (!comun::BORRA(CFILECDXIVADIG, ctx)) return fail(Kind::DeleteFailed, "ERROR AL BORRAR INDICES ANTIGUOS", title);

  // Exclusive while the date order is built, so that no voucher is being
  // recorded half-way through it.
  if (!comun::NUSE(CFILEIVADIG, kAlias, true))
    return fail(Kind::OpenFailed, "ERROR AL ABRIR BD EN FORMA EXCLUSIVA", title);
  if (dbf::Table* t = dbf::table(kEngineAlias)) t->index_on(kTag, kKey, CFILECDXIVADIG);
  dbf::close_alias(kEngineAlias);
  dbf::set_autoopen(true);

  if (!comun::NUSE(CFILEIVADIG, kAlias, false))
    return fail(Kind::OpenFailed, "ERROR AL ABRIR BD PARA GENERAR ARCHIVOS TXT", title);

  const std::string voucher_file = ctx.CPATHOUT + kVoucherFileName;
  const std::string rate_file = ctx.CPATHOUT + kRateFileName;
  for (const std::string& f : {voucher_file, rate_file})
    if (!comun::BORRA(f, ctx)) return fail(Kind::DeleteFailed, "ERROR AL BORRAR " + f, title);

  dbf::Table* t = dbf::table(kEngineAlias);
  t->set_order(std::string(kTag));
  t->set_scope(first, last);
  t->go_top();

  long count = 0;
  for (; !t->eof(); t->skip()) {
    // The run hides deleted records; a report started without that setting
    // must still leave out a voucher that was taken back.
    if (t->deleted()) continue;
    ++count;
    comun::WRITEFILE(voucher_file, voucher_line(*t));
    const std::string head = t->get("TIPOCOMP") + t->get("PTOVTA") + t->get("NROCOMP");
    for (const auto& r : kRates) {
      std::string base = t->get(r.base);
      if (above_zero(base)) comun::WRITEFILE(rate_file, head + base + r.code + t->get(r.vat));
    }
  }

  if (count == 0)
    platform::ui::msg("NO EXISTEN REGISTROS ENTRE LAS FECHAS SELECCIONADAS: " + first + " " + last, title);
  else
    platform::ui::msg("SE PROCESARON " + std::to_string(count) + " REGISTROS", title);

  dbf::close_alias(kEngineAlias);
  comun::BORRA(CFILECDXIVADIG, ctx);
  return {Kind::Written, ""};
}

}  // namespace ivadigital
