// The desktop's side of report printing: file and printer dialogs and the
// print-preview window, from the desktop module when the desktop back end
// of the ui layer is in use.
#pragma once

#include <optional>
#include <string>

#include "platform/report_doc.h"

namespace utillib {

// True when the desktop back end is in use and its module offers the report
// windows.
bool desktop_available();
std::optional<std::string> desktop_save_dialog(const std::string& proposed, const std::string& kind_label);
std::optional<std::string> desktop_printer_dialog(const std::string& proposed);
// Shows the preview (printing from it on `printer`); false when it cannot.
bool desktop_preview(const platform::report::Document& doc, const std::string& printer);

}  // namespace utillib
