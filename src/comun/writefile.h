// WRITEFILE: appends lines, each followed by CR LF, to a text file.
#pragma once

#include <cstdint>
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

// A file a step must be able to write before it asks the authority for
// what cannot be asked twice (a CAE, an access ticket), and how it is
// written: appended to, made anew beside its name and put in its place, or
// only counted for room (made aside: in a private folder first).
struct Keep {
  enum class How { Append, Replace, Room };
  std::string file;
  std::uintmax_t bytes = 0;
  How how = How::Append;
  bool made_aside = false;
};

// Empty when every file can be written now and their disks have room for
// all of them together; else why not, naming the first that cannot be:
// "EL ARCHIVO <file> NO ADMITE ESCRITURA" or "NO HAY ESPACIO EN DISCO PARA
// <file>". The one check before every such request.
std::string cannot_keep(const std::vector<Keep>& files);

}  // namespace comun
