// Report printing: a report of text lines placed at row and column
// positions of a page, sent to the output kind the application chose:
//
//   1 "Pantalla"   the screen: the print-preview window of the desktop (from
//                  which the user may print); without a desktop, the text
//                  window of the ui layer. Without preview: the default printer.
//   2 "Impresora", 7 and any other number: a printer of the print server
//                  (CUPS), the one named or else the server's default; on the
//                  desktop the printer dialog and the preview come first.
//   3 "Pdf", 4 "Excel" (an .xlsx workbook), 5 "Word" (RTF), 6 "Html": a file
//                  named after the document ("reporte" when none) with the
//                  kind's extension, in the folder ZORVTAK_REPORT_DIR (the
//                  current folder by default); on the desktop a file dialog
//                  proposes it.
//
// Fonts, sizes, bold, italic and colours reach every kind but the text
// window. PDF, spreadsheet and printing come from the report module
// (libzorvreport.so), loaded by the first report that needs it; when it
// cannot be loaded, printing falls back to the spooler's `lp` with plain text.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comun/lib_apli.h"
#include "platform/report_doc.h"

namespace utillib {

struct PrintArgs {
  int kind = 1;
  std::optional<std::string> document{};
  bool preview = true;
  bool landscape = false;
  std::optional<std::string> paper{};    // "A4", "LETTER", "LEGAL", "A3", "A5" or the Windows number; A4 when absent
  std::optional<std::string> printer{};  // the print server's default when absent
  std::string font = "COURIER NEW";
  double font_size = 8;
  std::array<int, 3> color{0, 0, 0};
  bool bold = false;
  std::optional<bool> italic{};
};

// The print object: pages of texts at rows and character columns.
class PrintObject {
 public:
  explicit PrintObject(const PrintArgs& args);
  // Text (Windows-1252) at a row and a character column of the current
  // page, in the current font or, when given, a size of its own (the grid
  // does not move).
  void say(int row, int column, const std::string& text, std::optional<double> size = std::nullopt);
  void start_page();
  void end_page();
  // Sends the finished pages to the output.
  void end_doc();

  const PrintArgs& args() const { return args_; }
  bool error() const { return error_; }
  // The current page as character rows (Windows-1252), for looking at it.
  std::vector<std::string> page() const;
  std::string font_name;
  // Where the report goes: the file of a file kind, the printer of a
  // printing one (empty: not chosen yet / the screen).
  const std::string& output_file() const { return file_; }
  const std::string& printer() const { return printer_; }
  // The document as the engines receive it (finished pages so far).
  const platform::report::Document& document() const { return doc_; }

 private:
  friend bool INICIOIMPRESION(const PrintArgs&);
  bool select();  // the printer-selection step; false on an error state
  PrintArgs args_;
  bool error_ = false;
  bool in_page_ = false;
  bool on_screen_ = false;  // the preview (or text window) takes the report
  platform::report::Document doc_;
  platform::report::Page current_;
  std::string file_;
  std::string printer_;
};

// The application's print object variable. The other report variables are
// public variables (public_vars.h): NLINEAI and NHOJAI (set to 0 when a
// report starts), HOJAI (page number of PIEPAG by default) and DE1 (the
// company name of TIT_LIS).
struct ReportVars {
  bool OPRINT_declared = true;
  std::unique_ptr<PrintObject> OPRINT;
};
ReportVars& report();

// The chosen kind 1 to 7, 0 when cancelled.
int SELIMPRESORA(int initial = 1);
bool INICIOIMPRESION(const PrintArgs& args = {});
void TIT_LIS(std::optional<comun::Date> date = std::nullopt, bool print_date = true);
void PIEPAG(std::optional<int> page = std::nullopt, const std::string& paper = "A4",
            bool print_number = true);
void FINIMPRESION();
void FINIMPRESION2();
void IMPRIMEPLANTILLA(bool landscape = false);

// The print server's queues and its default ("" when it names none); false
// when neither the report module nor the server can be reached.
bool report_printers(std::vector<std::string>& names, std::string& default_printer);

}  // namespace utillib
