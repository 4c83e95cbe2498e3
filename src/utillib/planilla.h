// Spreadsheet output through the office suites' automation servers. This
// machine has neither suite's automation server, so every routine answers
// the way it answers when the server cannot be created: the availability
// checks say no, opening a spreadsheet fails with its box and message, and
// the writing routines find no open spreadsheet.
#pragma once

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
                              const std::string& extension = "xls");

bool QMX_WRITECELL(long row, long column, const CellValue& value,
                   const std::string& fontName = "Calibri", bool bold = false, double fontSize = 9,
                   long backgroundIndex = 999, long fontColour = 0,
                   const std::string& alignment = " ");

UsedArea QMX_USEDROWCOL();
UsedArea QMX_CLOSESHEET(bool autoFit = true, bool show = false);

}  // namespace utillib
