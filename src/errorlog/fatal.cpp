#include "errorlog/fatal.h"

#include <cstdlib>

#include "platform/ui.h"

namespace errorlog {

namespace detail {

FatalHooks& hooks() {
  static FatalHooks h;
  return h;
}

[[noreturn]] void fatal_path(const std::string& text, const std::vector<StackFrame>& stack) {
  static bool inside = false;
  if (inside) std::_Exit(1);  // an error inside the fatal path must not recurse
  inside = true;
  if (hooks().close_all_tables) hooks().close_all_tables();
  std::string title = hooks().spanish ? "Error de Programa" : "Program Error";
  if (!hooks().cversion.empty()) title += " " + hooks().cversion;
  std::string body = text + "\r\n";
  for (const auto& f : stack) body += "Called from " + f.routine + "(" + std::to_string(f.line) + ")\r\n";
  platform::ui::stop(body, title);
  std::_Exit(1);
}

}  // namespace detail

void set_version_text(const std::string& cversion) { detail::hooks().cversion = cversion; }
void set_close_all_tables(void (*fn)()) { detail::hooks().close_all_tables = fn; }
void set_language_spanish(bool spanish) { detail::hooks().spanish = spanish; }

}  // namespace errorlog
