// The fatal path: close the tables, prepend the entry to ErrorLog.htm, show
// the stop box, end the process with exit code 1.
#pragma once

#include <string>
#include <vector>

#include "errorlog/errors.h"

namespace errorlog::detail {

// Never returns. An error raised while it runs ends the process at once
// with exit code 1 instead of entering it again.
[[noreturn]] void fatal_path(const std::string& text, const std::vector<StackFrame>& stack);

// Hooks set by errors.cpp's setters; read by the fatal path.
struct FatalHooks {
  std::string cversion;  // empty until the driver has it
  void (*close_all_tables)() = nullptr;
  std::string (*current_alias)() = nullptr;
  bool spanish = false;
};
FatalHooks& hooks();

}  // namespace errorlog::detail
