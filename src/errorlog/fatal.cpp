#include "errorlog/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "errorlog/log_writer.h"

namespace errorlog {

namespace detail {

FatalHooks& hooks() {
  static FatalHooks h;
  return h;
}

[[noreturn]] void fatal_path(const std::string& text, const std::vector<StackFrame>& stack) {
  static std::atomic<bool> inside{false};
  if (inside.exchange(true)) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
  OWNERRORHANDLER()->ErrorMessage(text, stack);
}

}  // namespace detail

void set_version_text(const std::string& cversion) { detail::hooks().cversion = cversion; }
void set_close_all_tables(void (*fn)()) { detail::hooks().close_all_tables = fn; }
void set_language_spanish(bool spanish) { detail::hooks().spanish = spanish; }
void set_current_alias(std::string (*fn)()) { detail::hooks().current_alias = fn; }

}  // namespace errorlog
