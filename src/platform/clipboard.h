// The clipboard: the text is recorded in the UI transcript and, when a
// display is present, handed to wl-copy (Wayland) or xclip (X11).
#pragma once

#include <string>

namespace platform::clipboard {

// Text in Windows-1252; the clipboard tools receive it in UTF-8.
void set(const std::string& text);

}  // namespace platform::clipboard
