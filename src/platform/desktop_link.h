// Where the desktop windows of the ui layer are shown.
//
// A run shows its windows through a helper process of ours, "zorvdesktop"
// (installed beside the run-time modules and found the same way), which
// loads the desktop module and talks with the run over a socket pair. The
// GUI kit ends its process when the display connection breaks (the X server
// ends, the user logs out, a remote display drops); in the helper that ends
// only the windows. The run then sees, for the call under way and every
// later one, what it sees without a display, one line on standard error
// says so, and the run carries on and writes its results.
//
// The conversation is one request at a time, each waited for, in either
// direction: the run asks for a window, and while the window is up the
// helper asks the run for what the caller's callbacks answer (a table's
// rows, the notice's tick, whether a window may close); such a callback may
// in turn show a window, and so on, each call answered before the one that
// led to it. Every message is a 4-byte little-endian length and a
// MessagePack object (nlohmann::json), which carries every text byte for
// byte.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"

namespace platform::report {
class DesktopReport;
}

namespace platform::desktop {

inline constexpr const char* kHelperName = "zorvdesktop";

class Link {
 public:
  virtual ~Link() = default;
  // The windows, opened by the first call; nullptr when they cannot be shown
  // (the reason in `error`), and from the moment they are lost.
  virtual Desktop* desktop(std::string* error) = 0;
  // The report windows of the same desktop; nullptr like desktop().
  virtual report::DesktopReport* report() = 0;
};

// The run's windows: the helper process, started by the first desktop()
// call and ended with the link.
std::unique_ptr<Link> helper_link();
// The module loaded into this process (the helper itself; the widget tests).
std::unique_ptr<Link> module_link();
// The module loaded into this process behind the helper's conversation,
// both ends played by the calling thread: every call and callback goes
// through the same messages as to the helper (tests of the conversation
// with the real windows).
std::unique_ptr<Link> loopback_link();

// The helper's end: serves `desktop` and `report` (may be null) to the run
// at the other end of `fd` until that end is closed.
void serve(int fd, Desktop& desktop, report::DesktopReport* report);

}  // namespace platform::desktop
