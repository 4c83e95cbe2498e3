// Help, version and history displays for a person starting the program by hand.
#pragma once

#include <string>

namespace driver {

inline constexpr const char* kBuildDate = "20240405";
inline constexpr const char* kBuildTime = "00:20:00";

// "COMPILACION 20240405-00:20:00"
std::string build_stamp();
// "VERSION " + cversion + "  COMPILACION ..."
std::string display_title(const std::string& cversion);
// The version history, newest first, CR LF between lines.
std::string version_history();

void show_help(const std::string& cversion);
void show_version(const std::string& cversion);  // box, then the history window
void VERHISVER(const std::string& text);

}  // namespace driver
