// File deletion that reports its failure, and the file-error texts.
#pragma once

#include <string>

namespace comun {

struct JobContext;

// Deletes `file`. True when no file of that name is left (also when there was
// none); false after a warning box (empty title) and one line appended to
// `error_file` saying why the file could not be deleted.
bool BORRA(const std::string& file, const std::string& error_file);
// The same with the run's error file (ctx.CFILEERROR).
bool BORRA(const std::string& file, const JobContext& ctx);

// Upper-case English text of a file-system error number (the Windows
// numbers below 91); "ERROR INDETERMINADO" for any other.
std::string ERRORTXT(int code);

}  // namespace comun
