// WRITEFILE: appends lines, each followed by CR LF, to a text file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace comun {

// Every result, error and log text file is written through these. Appends;
// creates the file only when it is missing, so an existing file that cannot
// be opened is never emptied. Always answers true.
bool WRITEFILE(const std::string& target, const std::string& line);
// Lines up to the first absent element (ALENG) are written.
bool WRITEFILE(const std::string& target, const std::vector<std::optional<std::string>>& lines);
// A file the caller holds open: left open, positioned after the lines.
bool WRITEFILE(std::FILE* handle, const std::string& line);

bool QMX_WRITEFILETXT(const std::string& target, const std::string& line);

}  // namespace comun
