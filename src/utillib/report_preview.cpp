#include "utillib/report_preview.h"

#include "platform/text.h"
#include "platform/ui.h"

namespace utillib {

namespace {

// Only where the ui layer shows its boxes as desktop windows.
platform::report::DesktopReport* desktop() { return platform::ui::desktop_report(); }

}  // namespace

bool desktop_available() { return desktop() != nullptr; }

std::optional<std::string> desktop_save_dialog(const std::string& proposed, const std::string& kind_label) {
  auto r = desktop()->save_file(platform::to_utf8(proposed), platform::to_utf8(kind_label));
  // The windows lost meanwhile: the file proposed, as without them.
  if (!desktop_available()) return proposed;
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
