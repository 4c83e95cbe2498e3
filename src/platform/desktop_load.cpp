#include "platform/desktop.h"

#include "platform/module.h"

namespace platform::desktop {

Desktop* load(std::string* error) {
  // Tried once per run: a module that failed to load or to reach the display
  // fails the same way the next time.
  static bool tried = false;
  static Desktop* desktop = nullptr;
  static std::string why;
  if (!tried) {
    tried = true;
    using Open = Desktop*(int, std::string*);
    if (auto* open = module::function<Open>(kModuleName, kEntryName, &why)) desktop = open(kInterfaceVersion, &why);
  }
  if (!desktop && error) *error = why;
  return desktop;
}

}  // namespace platform::desktop
