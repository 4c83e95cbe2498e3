// The report writers that need no library: RTF (for word processors) and
// HTML, both written directly, and the character rows of a page that they
// and the text window share.
#pragma once

#include <string>
#include <vector>

#include "platform/report_doc.h"

namespace utillib {

// A stretch of one row in one style; text in Windows-1252.
struct ReportRun {
  std::string text;
  platform::report::Style style;
};
// The rows of a page from its first to its last used row, each as the runs
// that make it up from column 0 (gaps are blanks in the report's font; a
// later text overwrites an earlier one where they meet, as on paper).
std::vector<std::vector<ReportRun>> report_rows(const platform::report::Document& doc,
                                                const platform::report::Page& page);

// What a printed text (Windows-1252) stands for in a spreadsheet cell: a
// number when it is one as the report writes numbers (digits, a sign, a
// decimal point or comma, thousands grouped by the other one; not a code
// with leading zeros), a date when it is one in the date format in force;
// otherwise a text. Sets the item's kind, value and format.
void classify_cell(const std::string& text, platform::report::Item& item);

// The whole document as RTF (code page 1252, a page break between pages).
std::string report_rtf(const platform::report::Document& doc);
// The whole document as an HTML page in UTF-8: one <pre> block per page.
std::string report_html(const platform::report::Document& doc);

}  // namespace utillib
