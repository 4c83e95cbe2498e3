// Spreadsheet output through the office suites' automation servers: kind
// "C" is LibreOffice Calc driven through UNO (the Calc module,
// libzorvcalc.so, with the office started headless, or a running office
// named by ZORVTAK_OFFICE_CONNECT); kind "E", Excel, has no server on this
// system and answers as the routines answer when it cannot be created.
//
// Calc saves in its own format under the name with ".ods"; the sheet name,
// font and extension are Excel's and have no effect on it.
// Errors the office raises are run-time errors.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace utillib {

// A calendar date for a cell; year 0 is the empty date.
struct CellDate {
  int year = 0, month = 0, day = 0;
};

// Cell contents: nothing, a text (Windows-1252), a number, a logical or a date.
using CellValue = std::variant<std::monostate, std::string, double, bool, CellDate>;

// Result of QMX_INITSHEET: on success `open` is true and `file_name` holds
// the name the spreadsheet will be saved under; on failure `open` is false
// and `message` holds the failure text.
struct SheetOpenResult {
  bool open = false;
  std::string file_name;
  std::string message;
};

struct UsedArea {
  long rows = 0;
  long columns = 0;
};

bool QMX_ISEXCEL(bool show = false);
bool QMX_ISCALC(bool show = false);

SheetOpenResult QMX_INITSHEET(const std::string& kind = "E", const std::string& name = "mi planilla",
                              bool visible = false, const std::string& sheetName = "HOJA 1",
                              const std::string& fontName = "CALIBRI", double fontSize = 9,
                              const std::optional<std::string>& extension = std::nullopt);  // Excel: "xls"

bool QMX_WRITECELL(long row, long column, const CellValue& value,
                   const std::string& fontName = "Calibri", bool bold = false, double fontSize = 9,
                   long backgroundIndex = 999, long fontColour = 0,
                   const std::string& alignment = " ");

UsedArea QMX_USEDROWCOL();
UsedArea QMX_CLOSESHEET(bool autoFit = true, bool show = false);

// Drops the open spreadsheet and ends the office this run started, as the
// end of the run does (tests).
void calc_office_reset();

}  // namespace utillib
