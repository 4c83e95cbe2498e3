// What the Calc module (libzorvcalc.so) offers: LibreOffice Calc driven
// through its UNO API, the office running headless. The module keeps no
// state: the objects it hands out are the caller's, and dropping the office
// object ends the office process it started.
//
// Texts cross this interface in UTF-8. Every operation of an open office
// throws std::runtime_error with the office's message when the office
// refuses it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace utillib::calc {

// Horizontal alignment of a cell (the values of the office's CellHoriJustify).
enum class Justify { Keep = -1, Left = 1, Center = 2, Right = 3 };

// One open spreadsheet document and its first sheet. Rows and columns
// count from 0.
class Sheet {
 public:
  virtual ~Sheet() = default;
  virtual void set_text(long row, long column, const std::string& text) = 0;
  virtual void set_number(long row, long column, double value) = 0;
  // Bold (CharWeight 150), height in points when above 0, alignment.
  virtual void format(long row, long column, bool bold, double height, Justify justify) = 0;
  // End of the used area, plus one: {rows, columns}.
  virtual std::pair<long, long> used_area() = 0;
  // Columns `first` to `last` take the width of their contents.
  virtual void optimal_width(long first, long last) = 0;
  // The container window of the document's frame.
  virtual void set_visible(bool visible) = 0;
  // Stores under `path` (a file-system path, made absolute from the current
  // folder when relative) in the document's own format.
  virtual void store(const std::string& path) = 0;
  // Closes the document (close(true)).
  virtual void close() = 0;
};

class Office {
 public:
  virtual ~Office() = default;
  // A new Calc document, hidden, as the headless office needs it.
  virtual std::unique_ptr<Sheet> new_spreadsheet() = 0;
};

struct OfficeSettings {
  std::string program = "soffice";  // started headless when `connect` is empty
  std::string connect;              // a running office's UNO connection ("pipe,name=..." / "socket,host=...,port=...")
  std::string office_dir = "/usr/lib/libreoffice/program";  // its types and services

  int start_timeout_s = 60;
};

class Api {
 public:
  virtual ~Api() = default;
  // Starts (or reaches) the office; nullptr with the reason in `error`.
  virtual std::unique_ptr<Office> open(const OfficeSettings& settings, std::string& error) = 0;
};

}  // namespace utillib::calc
