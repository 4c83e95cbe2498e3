// Helpers shared by the files of the access layer.
#pragma once

#include <string>

namespace taxaccess::detail {

// Text of an error or exit code (the table of the common helpers).
std::string errortxt(int code);

// Replaces every "><" by ">", CR LF, "<".
std::string break_tags(std::string text);

// Writes `bytes` to `path` (created or emptied) readable by the owner only.
bool write_private(const std::string& path, const std::string& bytes);

// Whole file, or nullopt when it cannot be read.
bool read_file(const std::string& path, std::string& out);

void remove_file(const std::string& path);

}  // namespace taxaccess::detail
