// Comma-separated voucher files and the text-line reader under them, and the
// small repairs of registry texts (N with tilde, province codes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comun/job_context.h"
#include "comun/provincias.h"

namespace comun {

// Text lines of a file's bytes. A line ends at CR LF, LF CR or a lone LF (a
// lone CR does not end it); a byte 26 (Ctrl-Z) ends the text of the line it
// stands in; the last line needs no line end, and nothing after the last
// line end is no line. Lines are given whole, however long.
std::vector<std::string> split_text_lines(std::string_view data);

// The same for a file; a missing or unreadable file reads as no lines.
std::vector<std::string> read_text_lines(const std::string& fileName);

// Whole contents of a file; false when it cannot be opened or read.
bool read_file_bytes(const std::string& fileName, std::string& out);

// True when the bytes hold at least one line end (CR LF, LF CR or LF).
bool holds_line_end(std::string_view data);

// One line split into fields: every double quote removed, then split at
// every comma (fields untrimmed, empty fields kept; no comma = one field).
Row split_csv_fields(std::string_view line);

// The rows of comma-separated text: lines that are empty or only blanks,
// tabs, CR or LF once quotes are removed give no row.
std::vector<Row> parse_csv_text(std::string_view data);

// Splits a comma-separated file into rows; an empty list for a missing or
// empty file or one holding only empty lines.
std::vector<Row> FPARSEQMXX(const std::string& fileName);

// Second splitter: a line end standing inside double quotes stays inside its
// line, and every line gives a row (an empty one, a row of one empty field).
std::vector<Row> FPARSEQMX(const std::string& fileName);

}  // namespace comun
