// Report printing: a report of text lines placed at row and column
// positions of a page. Output kinds with a counterpart here: 1 the screen (a
// text window of the ui layer; without preview, the default printer) and
// the printers, 2, 7 and any other number (the `lp` program, which has no
// preview and no selection dialog: the printer named, else the default). The file writers 3 PDF, 4 spreadsheet, 5 RTF and
// 6 HTML do not exist here: the start of such a report reports an error.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comun/lib_apli.h"

namespace utillib {

struct PrintArgs {
  int kind = 1;
  std::optional<std::string> document{};
  bool preview = true;
  bool landscape = false;
  std::optional<std::string> paper{};    // the printer's
  std::optional<std::string> printer{};  // the printer's
  std::string font = "COURIER NEW";
  double font_size = 8;
  std::array<int, 3> color{0, 0, 0};
  bool bold = false;
  std::optional<bool> italic{};
};

// The print object: pages of character rows.
class PrintObject {
 public:
  explicit PrintObject(const PrintArgs& args);
  // Text at a row and a character column of the current page; the font size
  // of its own does not move the grid.
  void say(int row, int column, const std::string& text, std::optional<double> size = std::nullopt);
  void start_page();
  void end_page();
  // Sends the finished pages to the output.
  void end_doc();

  const PrintArgs& args() const { return args_; }
  bool error() const { return error_; }
  const std::vector<std::string>& page() const { return rows_; }
  const std::vector<std::vector<std::string>>& pages() const { return pages_; }
  std::string font_name;

 private:
  friend bool INICIOIMPRESION(const PrintArgs&);
  PrintArgs args_;
  bool error_ = false;
  bool in_page_ = false;
  std::vector<std::string> rows_;
  std::vector<std::vector<std::string>> pages_;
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

}  // namespace utillib
