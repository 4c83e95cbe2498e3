// Application frame: public settings, the status bar and the frame of a
// window being built. A window is the record of what the application built
// into it; with the desktop back end of the ui layer it is also a real
// window of the GUI kit (status bar with keyboard indicators and a running
// clock, frame), shown by activate_window(). Without a display the record
// is all there is, and the screen is reported as kScreenWidth by
// kScreenHeight.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {
class AppWindow;
}

namespace utillib {

// Declares the application's public settings in the public-variable store
// (public_vars.h): CHLP, CNIVELU, CUSERNAME (false: no value yet), COS,
// CFILTEMP, NWIDTHX, NHEIGHTY, CFOLDER, CSTATUSBAR, CEMPRE_SEL, CTBASE,
// CPANTAMAIN. A later call sets them again.
void DEFPUBLIC();

// Primary-screen size reported without a display (with one, NWIDTHX and
// NHEIGHTY are the real primary screen's).
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;

struct StatusItem {
  std::string kind;  // "message", "keyboard", "date", "clock"
  std::string text;
  int width = 0;     // 0: the kit's own width
};
struct Control {
  std::string name;
  std::string type;  // "statusbar", "frame", ...
  int x = 0, y = 0, width = 0, height = 0;
  std::string font;
  std::vector<StatusItem> items;
};
struct Window {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<Control> controls;
  const Control* find(const std::string& control) const;
  std::shared_ptr<platform::desktop::AppWindow> shown;  // the kit's window, on the desktop
};

// Starts building a window (it replaces one of the same name) and makes it
// the window being built; end_window() finishes it.
Window& begin_window(const std::string& name, int x, int y, int width, int height);
void end_window();
// The window of that name, nullptr when there is none.
Window* find_window(const std::string& name);

void QMX_STATUSBAR();
void QMX_FRAME(const std::string& window);

// Shows the window (modal) and waits until the user closes it; a close from
// the title bar follows the application-wide close rule (avisos.h): refused
// (with a beep), allowed, or asked. Without a display it returns at once.
void activate_window(const std::string& name);

}  // namespace utillib
