#include "utillib/planilla.h"

#include "platform/text.h"
#include "platform/ui.h"

using platform::W;

namespace utillib {

namespace {

// Neither "Excel.Application" nor "com.sun.star.ServiceManager" exists on
// this platform; kept as one place so the answer is the same everywhere.
bool automation_server_available(const std::string& /*progId*/) { return false; }

}  // namespace

bool QMX_ISEXCEL(bool show) {
  bool ok = automation_server_available("Excel.Application");
  if (show) platform::ui::warning(ok ? "Excel OK" : "Excel no esta disponible!");
  return ok;
}

bool QMX_ISCALC(bool show) {
  bool ok = automation_server_available("com.sun.star.ServiceManager");
  if (show) platform::ui::warning(ok ? "Calc OK" : "Calc no esta disponible!");
  return ok;
}

SheetOpenResult QMX_INITSHEET(const std::string& kind, const std::string& name, bool visible,
                              const std::string& sheetName, const std::string& fontName,
                              double fontSize, const std::string& extension) {
  SheetOpenResult r;
  if (kind == "E") {
    // The server cannot be created: the state stays cleared.
    platform::ui::warning(W("Excel no está disponible!"));
    r.message = W("Excel no está disponible...");
  } else if (kind == "C") {
    platform::ui::warning(W("OpenOffice no está disponible!"));
    r.message = W("OpenOffice no está disponible...");
  } else {
    platform::ui::warning("Tipo de planilla incorrecto...");
    r.message = "Tipo de planilla incorrecto";
  }
  return r;
}

bool QMX_WRITECELL(long, long, const CellValue&, const std::string&, bool, double, long, long,
                   const std::string&) {
  return false;  // no spreadsheet can be open
}

UsedArea QMX_USEDROWCOL() { return {}; }

UsedArea QMX_CLOSESHEET(bool, bool) { return {}; }

}  // namespace utillib
