// The line reader and the CSV splitter on their own: the bytes as lines,
// as rows of fields, and each line split again, with the promises the
// voucher reader builds on. No file: many inputs a second.
//
// Input: the bytes of a voucher file (zorvcabe.csv and its companions).
#include <cstdint>
#include <string>
#include <string_view>

#include "comun/csv.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::setup();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto lines = comun::split_text_lines(bytes);
  std::size_t chars = 0;
  for (const auto& l : lines) {
    chars += l.size();
    fuzz::must(l.find('\x1A') == std::string::npos, "a Ctrl-Z inside a line");
    fuzz::must(l.find('\n') == std::string::npos, "a line feed inside a line");
    const auto fields = comun::split_csv_fields(l);
    fuzz::must(!fields.empty(), "a line split into no field");
    std::size_t commas = 0, quotes = 0;
    for (char c : l) {
      commas += c == ',';
      quotes += c == '"';
    }
    fuzz::must(fields.size() == commas + 1, "fields not one more than the commas");
    std::size_t kept = 0;
    for (const auto& f : fields) {
      fuzz::must(f.find('"') == std::string::npos && f.find(',') == std::string::npos,
                 "a quote or a comma left in a field");
      kept += f.size();
    }
    fuzz::must(kept + commas + quotes == l.size(), "bytes of a line lost or added");
  }
  fuzz::must(chars <= bytes.size(), "lines longer than the text");
  fuzz::must(lines.empty() || comun::holds_line_end(bytes) || lines.size() == 1,
             "several lines without a line end");

  const auto rows = comun::parse_csv_text(bytes);
  fuzz::must(rows.size() <= lines.size(), "more rows than lines");
  for (const auto& r : rows) fuzz::must(!r.empty(), "an empty row");
  return 0;
}
