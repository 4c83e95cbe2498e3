// Private-profile (INI) files with the Windows semantics: sections and keys
// match ignoring case, values are trimmed and lose one pair of surrounding
// quotes, the first matching section and key win, a missing file or key
// gives the default. Writing creates the file, the section (appended at the
// end) or the key (appended at the end of its section) as needed and keeps
// every other byte of the file; new lines end in CR LF. A line of the file ends
// at CR LF, LF or a lone CR, for reading and writing alike.
#pragma once

#include <string>

namespace platform::ini {

std::string read(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& def);
bool write(const std::string& file, const std::string& section, const std::string& key,
           const std::string& value);

}  // namespace platform::ini
