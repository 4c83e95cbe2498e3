#include "ivadigital/ivadigital.h"

#include <exception>
#include <filesystem>

#include "comun/dbf_access.h"
#include "comun/writefile.h"
#include "errorlog/errors.h"
#include "ivadigital/record.h"
#include "dbf/dbf.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace ivadigital {

namespace {

constexpr const char* kAlias = "ivadig";
constexpr const char* kEngineAlias = "IVADIG";  // as the engine keeps it
constexpr const char* kCreateFailed = "NO SE PUDO CREAR ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";
constexpr const char* kOpenFailed = "NO SE PUDO ABRIR ABRIR ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";
constexpr const char* kAppendFailed =
    "NO SE PUDO AGREGAR LA FACTURA EN ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)...";

// Runs one step of the recording so that nothing it meets can end the run:
// the voucher is already authorized, and a caller that saw a failed run
// could ask for a second authorization. Errors the handler settles (a table
// held by another process, a refused append lock) still come back to the
// table helpers as answers, so their retry questions are asked as usual;
// every other error arrives here as an exception and the step counts as
// failed.
template <typename Fn>
bool guarded(Fn&& fn) {
  try {
    errorlog::FatalGuard guard;
    return fn();
  } catch (const std::exception&) {
    return false;
  }
}

void close_table() {
  guarded([] { return dbf::close_alias(kEngineAlias); });
}

std::string overflow_text(const Overflow& o, const std::string& stored) {
  return "EL VALOR " + o.value + " NO CABE EN EL CAMPO " + o.field +
         " DE ZORVIVADIG.DBF (LIBRO DE IVA DIGITAL)\r\nSE GRABO: " + stored;
}

}  // namespace

void CREARFILEIVADIG(const std::string& CFILEIVADIG) {
  std::vector<dbf::FieldDef> fields;
  for (const auto& f : kFields) fields.push_back({f.name, 'C', f.width, 0});

  // Two runs recording their first voucher at the same moment must not
  // overwrite each other's table.
  platform::make_in_place(CFILEIVADIG, [&](const std::string& scratch) { dbf::Table::create(scratch, fields); });
}

void GUARDAIVADIGITAL(comun::JobContext& ctx, const std::vector<comun::Row>& ACABENT,
                      const std::vector<comun::Row>& ACABIVA,
                      const std::vector<comun::Row>& ACABOTI, const std::string& CNROCOMP,
                      const std::string& CFILEIVADIG) {
  errorlog::Frame frame("GUARDAIVADIGITAL");
  const std::string& title = ctx.CVERSION;

  // The engine has a single table driver (DBF with CDX orders); only the
  // automatic opening of a same-named index needs switching off.
  dbf::set_autoopen(false);

  // A record that finally cannot be written is named in the error file:
  // the voucher is authorized, and the caller can add it to the book later.
  auto lost = [&] { comun::WRITEFILE(ctx.CFILEERROR, lost_record_line(ACABENT, CNROCOMP)); };

  if (!platform::path_exists(CFILEIVADIG)) {
    guarded([&] {
      CREARFILEIVADIG(CFILEIVADIG);
      return true;
    });
    if (!platform::path_exists(CFILEIVADIG)) {
      platform::ui::msg(kCreateFailed, title);
      lost();
      return;
    }
  }

  if (!guarded([&] { return comun::NUSE(CFILEIVADIG, kAlias); })) {
    close_table();
    platform::ui::warning(kOpenFailed, title);
    lost();
    return;
  }

  // The record is filled before the table counts it: a process killed at
  // any moment leaves either no new record or a whole one.
  VatBookRecord rec = build_record(ACABENT, ACABIVA, ACABOTI, CNROCOMP);
  auto fill = [&](dbf::Table& t) {
    for (std::size_t i = 0; i < kFields.size(); ++i) t.put(kFields[i].name, rec.values[i]);
  };
  bool written = guarded([&] {
    if (!dbf::select(std::string(kEngineAlias)) || !comun::NAPPEND(fill)) return false;
    dbf::Table* t = dbf::table(kEngineAlias);
    if (t != nullptr) t->commit();
    return true;
  });
  if (!written) {
    platform::ui::warning(kAppendFailed, title);
    close_table();
    lost();
    return;
  }
  close_table();

  for (const auto& o : rec.overflows) {
    std::string stored;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (o.field == kFields[i].name) stored = rec.values[i];
    platform::ui::warning(overflow_text(o, stored), title);
  }
}

}  // namespace ivadigital
