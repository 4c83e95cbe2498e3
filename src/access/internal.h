// Helpers shared by the files of the access layer.
#pragma once

#include <string>
#include <string_view>

namespace taxaccess::detail {

// Text of an error or exit code (the table of the common helpers).
std::string errortxt(int code);

// Replaces every "><" by ">", CR LF, "<".
std::string break_tags(std::string text);

// Writes `bytes` as the whole file `path`, readable by the owner only
// (platform::write_whole): a link at `path` is replaced, never followed,
// and a failed write leaves whatever was at `path` as it was.
bool write_private(const std::string& path, const std::string& bytes);

// Whole file, or nullopt when it cannot be read.
bool read_file(const std::string& path, std::string& out);

void remove_file(const std::string& path);

// Whether `name` is that of a file the access layer writes private, so
// that its scratch names left by a killed run are known.
bool private_file_name(std::string_view name);

// Whether the ticket stored in `ticket_file` will serve a call without a
// login (LEERULTIMOTKT's judgement of a good ticket, read only: no lock, no
// box, no dump). Anything it cannot judge counts as a ticket to renew.
bool stored_ticket_serves(const std::string& ticket_file);

}  // namespace taxaccess::detail
