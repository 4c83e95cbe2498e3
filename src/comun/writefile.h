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

// Appends `line` and CR LF whole or not at all, and says which: after a
// failed or short write the file is put back as it was (removed when this
// call created it), unless another writer appended meanwhile. WRITEFILE
// writes through it.
bool append_line(const std::string& target, const std::string& line);

// Whether `target` can be appended to, or created when it is missing. A
// file this check creates is removed again, so nothing is left behind.
bool can_append(const std::string& target);

}  // namespace comun
