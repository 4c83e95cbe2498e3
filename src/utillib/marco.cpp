#include "utillib/marco.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "comun/job_context.h"
#include "comun/lib_apli.h"
#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/text.h"

namespace utillib {

namespace {

struct Windows {
  std::map<std::string, Window> by_name;  // names match ignoring case
  std::string building;
};
Windows& windows() {
  static Windows w;
  return w;
}

// The GUI kit ends the program when a named window does not exist.
[[noreturn]] void missing_window(const std::string& window, const std::string& operation) {
  errorlog::RunTimeError e;
  e.gencode = errorlog::EG_ARG;
  e.subsystem = "GUI";
  e.description = "Window not found: " + window;
  e.operation = operation;
  errorlog::raise(e);
  std::abort();  // raise() does not come back from a fatal error
}

}  // namespace

PublicSettings& publics() {
  static PublicSettings p;
  return p;
}

void DEFPUBLIC() {
  auto& p = publics();
  p = PublicSettings{};
  p.CHLP = "";
  p.CNIVELU = "0";
  p.CUSERNAME.reset();
  p.COS = "";
  // The temporary folder as given: Linux folder names are case-sensitive, so
  // upper-casing it would name another folder.
  std::string temp = platform::env_get("temp").value_or("");
  if (temp.empty()) temp = platform::env_get("TMPDIR").value_or("");
  if (temp.empty()) temp = "/tmp";
  p.CFILTEMP = temp.back() == '/' ? temp : temp + "/";
  p.NWIDTHX = kScreenWidth;
  p.NHEIGHTY = kScreenHeight;
  std::error_code ec;
  p.CFOLDER = std::filesystem::current_path(ec).string();
  p.CSTATUSBAR = "";
  p.CEMPRE_SEL = "NOMBRE EMPRESA";
  p.CTBASE = comun::kVersion;
  p.CPANTAMAIN = "main";
}

const Control* Window::find(const std::string& control) const {
  for (const auto& c : controls)
    if (platform::upper(c.name) == platform::upper(control)) return &c;
  return nullptr;
}

Window& begin_window(const std::string& name, int x, int y, int width, int height) {
  auto& w = windows();
  Window& win = w.by_name[platform::upper(name)];
  win = Window{name, x, y, width, height, {}};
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
  w.by_name[w.building].controls.push_back(bar);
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
}

}  // namespace utillib
