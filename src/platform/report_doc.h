// A printed report as its output engines receive it: pages of texts placed
// at row and character-column positions of a grid. The grid comes from the
// report's font (a row is 1.2 times its size, a column 0.6 times: the
// advance of a fixed-pitch font); a text with a font size of its own is
// drawn at its grid place in that size. Texts here are UTF-8.
//
// Shared by the report engines (PDF, spreadsheet, printers) of the report
// module and the print-preview window of the desktop module, so both draw
// the same page.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace platform::report {

struct Style {
  std::string font = "Courier New";
  double size = 8;                  // points
  bool bold = false;
  bool italic = false;
  std::array<int, 3> color{0, 0, 0};  // red, green, blue 0..255
  bool operator==(const Style&) const = default;
};

struct Item {
  int row = 0;
  int column = 0;
  std::string text;  // UTF-8
  Style style;
  // What the text stands for where a cell can hold a value (spreadsheets):
  // a number, or a date as days since 30/12/1899, shown with `format` (a
  // spreadsheet number format) the way the text shows it.
  enum class Kind { Text, Number, Date };
  Kind kind = Kind::Text;
  double value = 0;
  std::string format;
};

struct Page {
  std::vector<Item> items;
};

struct Document {
  std::string title;   // the document name (job title, file title)
  bool landscape = false;
  double paper_width = 595.28;   // points, portrait
  double paper_height = 841.89;
  Style font;          // the report's font: the grid and the default style
  std::vector<Page> pages;

  double page_width() const { return landscape ? paper_height : paper_width; }
  double page_height() const { return landscape ? paper_width : paper_height; }
  double row_height() const { return font.size * 1.2; }
  double column_width() const { return font.size * 0.6; }
  // The grid starts this far from the top-left corner of the page.
  static constexpr double margin = 18.0;
  double x(int column) const { return margin + column * column_width(); }
  // Baseline of a row for a text of the given size: the text sits at the
  // foot of its grid row.
  double baseline(int row, double size) const { return margin + row * row_height() + size * 0.95; }
};

// Paper sizes by name ("A4", "LETTER", "LEGAL", "A3", "A5") or by the
// Windows paper number (9, 1, 5, 8, 11); false for one we do not know.
inline bool paper_size(const std::string& name, double& width, double& height) {
  struct P {
    const char* name;
    int number;
    double w, h;
  };
  static const P papers[] = {
      {"A4", 9, 595.28, 841.89},    {"LETTER", 1, 612, 792}, {"LEGAL", 5, 612, 1008},
      {"A3", 8, 841.89, 1190.55},   {"A5", 11, 419.53, 595.28},
  };
  std::string up;
  for (char c : name)
    if (c != ' ') up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const auto& p : papers) {
    if (up == p.name || up == std::to_string(p.number)) {
      width = p.w;
      height = p.h;
      return true;
    }
  }
  return false;
}

// What the report module offers (libzorvreport.so, exported as the C
// function `zorv_report_api`). Failures come back with a readable reason.
class Engines {
 public:
  virtual ~Engines() = default;
  virtual bool write_pdf(const Document& doc, const std::string& path, std::string& error) = 0;
  virtual bool write_xlsx(const Document& doc, const std::string& path, std::string& error) = 0;
  // The print queues of the print server; `default_printer` is empty when
  // it names none. False when the server cannot be asked.
  virtual bool printers(std::vector<std::string>& names, std::string& default_printer, std::string& error) = 0;
  // Sends a PDF file to a queue as one job titled `title`.
  virtual bool print_pdf(const std::string& path, const std::string& printer, const std::string& title,
                         std::string& error) = 0;
};

// What the desktop module offers to reports (exported as the C function
// `zorv_desktop_report`): the file and printer dialogs and the print-preview
// window. Each waits for the user; an empty answer means cancelled.
class DesktopReport {
 public:
  virtual ~DesktopReport() = default;
  // A save-file dialog proposing `proposed` (UTF-8 path); `kind` names the
  // file kind in its title.
  virtual std::optional<std::string> save_file(const std::string& proposed, const std::string& kind) = 0;
  // The printer dialog of the desktop, with `proposed` selected when it names
  // a printer; answers the chosen printer's name.
  virtual std::optional<std::string> choose_printer(const std::string& proposed) = 0;
  // The print-preview window of the document; the user may print it from
  // there on `printer` (the desktop's default when empty). True once shown.
  virtual bool preview(const Document& doc, const std::string& printer) = 0;
};

}  // namespace platform::report
