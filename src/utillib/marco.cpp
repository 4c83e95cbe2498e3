#include "utillib/marco.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "comun/job_context.h"
#include "comun/lib_apli.h"
#include "errorlog/errors.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/ui.h"
#include "platform/text.h"
#include "utillib/avisos.h"
#include "utillib/public_vars.h"

namespace utillib {

namespace {

struct Windows {
  std::map<std::string, Window> by_name;  // names match ignoring case
  std::string building;
};
// Never destroyed: the kit's windows must not outlive the kit at exit.
Windows& windows() {
  static Windows* w = new Windows;
  return *w;
}

platform::desktop::Desktop* kit() { return platform::ui::desktop(); }

}  // namespace

void DEFPUBLIC() {
  using comun::Value;
  set_public("CHLP", Value(""));
  set_public("CNIVELU", Value("0"));
  set_public("CUSERNAME", Value(false));
  set_public("COS", Value(""));
  // The temporary folder as given: Linux folder names are case-sensitive, so
  // upper-casing it would name another folder.
  std::string temp = platform::env_get("temp").value_or("");
  if (temp.empty()) temp = platform::env_get("TMPDIR").value_or("");
  if (temp.empty()) temp = "/tmp";
  set_public("CFILTEMP", Value(temp.back() == '/' ? temp : temp + "/"));
  int width = kScreenWidth, height = kScreenHeight;
  if (auto* d = kit()) {
    const auto screen = d->screen();
    if (screen.width > 0 && screen.height > 0) {
      width = screen.width;
      height = screen.height;
    }
  }
  set_public("NWIDTHX", Value(width));
  set_public("NHEIGHTY", Value(height));
  std::error_code ec;
  set_public("CFOLDER", Value(std::filesystem::current_path(ec).string()));
  set_public("CSTATUSBAR", Value(""));
  set_public("CEMPRE_SEL", Value("NOMBRE EMPRESA"));
  set_public("CTBASE", Value(std::string(comun::kVersion)));
  set_public("CPANTAMAIN", Value("main"));
}

const Control* Window::find(const std::string& control) const {
  for (const auto& c : controls)
    if (platform::upper(c.name) == platform::upper(control)) return &c;
  return nullptr;
}

Window& begin_window(const std::string& name, int x, int y, int width, int height) {
  auto& w = windows();
  Window& win = w.by_name[platform::upper(name)];
  win = Window{name, x, y, width, height, {}, nullptr};
  if (auto* d = kit()) win.shown = d->app_window(platform::to_utf8(name), {x, y, width, height}, platform::to_utf8(name));
  w.building = platform::upper(name);
  return win;
}

void end_window() { windows().building.clear(); }

Window* find_window(const std::string& name) {
  auto& w = windows();
  auto it = w.by_name.find(platform::upper(name));
  return it == w.by_name.end() ? nullptr : &it->second;
}

void QMX_STATUSBAR() {
  auto& w = windows();
  if (w.building.empty()) missing_window("(none being built)", "QMX_STATUSBAR");
  Control bar;
  bar.name = "StatusBar";
  bar.type = "statusbar";
  bar.font = "Arial 9";
  bar.items = {{"message", " ", 80},
               {"keyboard", "", 0},
               {"date", comun::DTOC(comun::DATE_TODAY()), 80},
               {"clock", "", 80}};
  Window& win = w.by_name[w.building];
  win.controls.push_back(bar);
  if (win.shown) {
    std::vector<platform::desktop::StatusItem> items;
    for (const auto& i : bar.items) items.push_back({i.kind, platform::to_utf8(i.text), i.width});
    win.shown->add_status_bar(bar.name, {"Arial", 9}, items);
  }
}

void QMX_FRAME(const std::string& window) {
  Window* win = find_window(window);
  if (!win) missing_window(window, "QMX_FRAME");
  bool has_bar = false;
  for (const auto& c : win->controls) has_bar = has_bar || c.type == "statusbar";
  Control frame;
  frame.name = "frm1";
  frame.type = "frame";
  frame.x = 10;
  frame.y = 10;
  frame.width = win->width - 28;
  frame.height = win->height - (has_bar ? 77 : 55);
  win->controls.push_back(frame);
  if (win->shown) win->shown->add_frame(frame.name, {frame.x, frame.y, frame.width, frame.height});
}

void activate_window(const std::string& name) {
  Window* win = find_window(name);
  if (!win) missing_window(name, "ACTIVATE");
  if (!win->shown || !kit()) return;  // no window, or lost with the display
  platform::ui::log_window("window", win->name, "", "");
  auto keep = win->shown;  // the window may be rebuilt while it is up
  keep->run([] {
    switch (close_rule()) {
      case CloseRule::Allow: return true;
      case CloseRule::Ask: return platform::ui::yesno(platform::W("¿Cierra la ventana?"), "");
      case CloseRule::Refuse: platform::ui::beep(); return false;
    }
    return true;
  });
}

}  // namespace utillib
