#include "utillib/report_preview.h"

#include <unistd.h>

#include "platform/env.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace utillib {

namespace {

// The ui layer's choice of back end (ZORVTAK_UI; by default the desktop when
// a display is present and no terminal is attached).
bool desktop_ui() {
  const std::string ui = platform::env_get("ZORVTAK_UI").value_or("");
  if (!ui.empty()) return ui == "desktop";
  const bool display = !platform::env_get("DISPLAY").value_or("").empty() ||
                       !platform::env_get("WAYLAND_DISPLAY").value_or("").empty();
  return display && !::isatty(0);
}

platform::report::DesktopReport* desktop() {
  if (!desktop_ui()) return nullptr;
  static platform::report::DesktopReport* d = [] {
    auto entry = platform::module::function<platform::report::DesktopReport*()>("desktop", "zorv_desktop_report");
    return entry ? entry() : nullptr;
  }();
  return d;
}

}  // namespace

bool desktop_available() { return desktop() != nullptr; }

std::optional<std::string> desktop_save_dialog(const std::string& proposed, const std::string& kind_label) {
  auto r = desktop()->save_file(platform::to_utf8(proposed), platform::to_utf8(kind_label));
  if (!r) return std::nullopt;
  return platform::from_utf8(*r);
}

std::optional<std::string> desktop_printer_dialog(const std::string& proposed) {
  auto r = desktop()->choose_printer(platform::to_utf8(proposed));
  if (!r) return std::nullopt;
  return platform::from_utf8(*r);
}

bool desktop_preview(const platform::report::Document& doc, const std::string& printer) {
  return desktop()->preview(doc, platform::to_utf8(printer));
}

}  // namespace utillib
