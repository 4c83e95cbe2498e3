#include "platform/ui.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/deferred.h"
#include "platform/desktop.h"
#include "platform/desktop_link.h"
#include "platform/env.h"
#include "platform/text.h"

namespace platform::ui {

namespace {

class StderrBackend : public Backend {
 public:
  explicit StderrBackend(bool interactive) : interactive_(interactive) {}
  bool show(Kind kind, const std::string& title, const std::string& text,
            std::string& answer_word) override {
    if (kind == Kind::Beep) {
      std::fputs("\a", stderr);
      return false;
    }
    std::string shown = text;
    if (kind == Kind::Alert) shown = replace_all(shown, ";", "\r\n");
    std::fprintf(stderr, "[%s] %s\n%s\n", kind_name(kind), to_utf8(title).c_str(),
                 to_utf8(replace_all(shown, "\r\n", "\n")).c_str());
    if (kind != Kind::YesNo) return false;
    if (!interactive_) {
      std::fputs("(sin terminal: No)\n", stderr);
      answer_word = "no";
      return false;
    }
    for (;;) {
      std::fputs("[S/N]? ", stderr);
      std::fflush(stderr);
      std::string line;
      if (!std::getline(std::cin, line)) {
        answer_word = "no";
        return false;
      }
      std::string u = upper(trim(line));
      if (u == "S" || u == "SI" || u == "Y" || u == "YES") {
        answer_word = "yes";
        return true;
      }
      if (u == "N" || u == "NO") {
        answer_word = "no";
        return false;
      }
    }
  }

 private:
  bool interactive_;
};

// Windows of the GUI kit, in the windows' helper process. It is started by
// the first box, so a run that shows none never loads the kit; when it
// cannot start, or its windows are lost later (the kit ends its process
// when the display goes away), a line on stderr says so and the boxes are
// shown as without a display, the box under way included.
class DesktopBackend : public Backend {
 public:
  explicit DesktopBackend(std::unique_ptr<desktop::Link> link) : link_(std::move(link)) {}
  bool show(Kind kind, const std::string& title, const std::string& text,
            std::string& answer_word) override {
    if (auto* d = desktop()) {
      const bool r = on_desktop(*d, kind, title, text, answer_word);
      if (desktop()) return r;
      answer_word.clear();
    }
    return fallback_.show(kind, title, text, answer_word);
  }
  desktop::Desktop* desktop() override {
    if (!tried_) {
      tried_ = true;
      std::string why;
      if (!link_->desktop(&why))
        std::fprintf(stderr, "zorvtak: sin ventanas de escritorio (%s); los mensajes siguen por esta salida\n",
                     why.c_str());
    }
    return link_->desktop(nullptr);
  }
  report::DesktopReport* desktop_report() override { return desktop() ? link_->report() : nullptr; }

 private:
  static bool on_desktop(desktop::Desktop& d, Kind kind, const std::string& title, const std::string& text,
                         std::string& answer_word) {
    const std::string t = to_utf8(replace_all(text, "\r\n", "\n"));
    const std::string ti = to_utf8(title);
    using desktop::BoxKind;
    switch (kind) {
      case Kind::Plain: return d.box(BoxKind::Plain, ti, t);
      case Kind::Info: return d.box(BoxKind::Info, ti, t);
      case Kind::Warning: return d.box(BoxKind::Warning, ti, t);
      case Kind::Stop: return d.box(BoxKind::Stop, ti, t);
      case Kind::Alert: return d.box(BoxKind::Alert, ti, t);
      case Kind::YesNo: {
        const bool yes = d.box(BoxKind::YesNo, ti, t);
        answer_word = yes ? "yes" : "no";
        return yes;
      }
      case Kind::TextWindow: {
        desktop::TextWindowSpec desc;
        desc.title = ti;
        desc.text = t;
        d.text_window(desc);
        return false;
      }
      case Kind::Beep: d.beep(); return false;
      case Kind::Clipboard: return false;
    }
    return false;
  }

  std::unique_ptr<desktop::Link> link_;
  bool tried_ = false;
  StderrBackend fallback_{false};
};

class FileScriptBackend : public Backend {
 public:
  explicit FileScriptBackend(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::string w = lower(trim(replace_all(line, "\r", "")));
      if (w.empty()) continue;
      answers_.push_back(w == "yes" || w == "y" || w == "si" || w == "s");
    }
  }
  bool show(Kind kind, const std::string&, const std::string&, std::string& answer_word) override {
    if (kind != Kind::YesNo) return false;
    if (next_ >= answers_.size()) {
      answer_word = "unscripted";
      return false;
    }
    bool a = answers_[next_++];
    answer_word = a ? "yes" : "no";
    return a;
  }

 private:
  std::vector<bool> answers_;
  std::size_t next_ = 0;
};

struct State {
  std::unique_ptr<Backend> backend;
  std::string log_path;
};

State& state() {
  static State s;
  return s;
}

Backend& backend() {
  auto& s = state();
  if (!s.backend) s.backend = std::make_unique<StderrBackend>(false);
  return *s.backend;
}

void write_log(const std::string& kind, const std::string& title, const std::string& text,
               const std::string& answer) {
  const auto& path = state().log_path;
  if (path.empty()) return;
  nlohmann::ordered_json j;
  j["kind"] = kind;
  j["title"] = to_utf8(title);
  j["text"] = to_utf8(text);
  if (answer.empty()) j["answer"] = nullptr;
  else j["answer"] = answer;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << j.dump() << "\n";
}

bool show(Kind kind, const std::string& title, const std::string& text) {
  deferred::flush();
  deferred::flush_held();
  std::string answer;
  bool r = backend().show(kind, title, text, answer);
  if (kind == Kind::YesNo && answer.empty()) answer = r ? "yes" : "no";
  write_log(kind_name(kind), title, text, answer);
  return r;
}

}  // namespace

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Plain: return "plain";
    case Kind::Info: return "info";
    case Kind::Warning: return "warning";
    case Kind::Stop: return "stop";
    case Kind::YesNo: return "yesno";
    case Kind::Alert: return "alert";
    case Kind::TextWindow: return "text";
    case Kind::Beep: return "beep";
    case Kind::Clipboard: return "clipboard";
  }
  return "?";
}

void init_from_env() {
  const std::string mode = settings::ui_mode();
  if (starts_with(mode, "script:")) {
    set_backend(std::make_unique<FileScriptBackend>(mode.substr(7)));
  } else if (mode == "desktop") {
    set_backend(make_desktop_backend());
  } else if (mode == "terminal") {
    set_backend(std::make_unique<StderrBackend>(true));
  } else if (mode == "headless") {
    set_backend(std::make_unique<StderrBackend>(false));
  } else if (isatty(STDIN_FILENO)) {
    set_backend(std::make_unique<StderrBackend>(true));
  } else if (!env_get("DISPLAY").value_or("").empty() || !env_get("WAYLAND_DISPLAY").value_or("").empty()) {
    // Started from a desktop session without a terminal: stderr goes
    // nowhere a user looks, so the boxes are windows.
    set_backend(make_desktop_backend());
  } else {
    set_backend(std::make_unique<StderrBackend>(false));
  }
  set_log_file(settings::ui_log());
}

std::unique_ptr<Backend> make_desktop_backend() { return make_desktop_backend(desktop::helper_link()); }
std::unique_ptr<Backend> make_desktop_backend(std::unique_ptr<desktop::Link> link) {
  return std::make_unique<DesktopBackend>(std::move(link));
}

desktop::Desktop* desktop() { return backend().desktop(); }
report::DesktopReport* desktop_report() { return backend().desktop_report(); }

void log_window(const std::string& kind, const std::string& title, const std::string& text,
                const std::string& answer) {
  deferred::flush();
  write_log(kind, title, text, answer);
}

void set_backend(std::unique_ptr<Backend> b) { state().backend = std::move(b); }
void set_log_file(const std::string& path) { state().log_path = path; }

void msg(const std::string& text, const std::string& title) { show(Kind::Plain, title, text); }
void info(const std::string& text, const std::string& title) { show(Kind::Info, title, text); }
void warning(const std::string& text, const std::string& title) { show(Kind::Warning, title, text); }
void stop(const std::string& text, const std::string& title) { show(Kind::Stop, title, text); }
bool yesno(const std::string& text, const std::string& title) { return show(Kind::YesNo, title, text); }
void alert(const std::string& text) { show(Kind::Alert, "", text); }
void text_window(const std::string& text, const std::string& title) { show(Kind::TextWindow, title, text); }
void beep() { show(Kind::Beep, "", ""); }

void log_event(Kind kind, const std::string& title, const std::string& text) {
  deferred::flush();
  write_log(kind_name(kind), title, text, "");
}

ScriptedBackend::ScriptedBackend(std::vector<bool> a) : answers(std::move(a)) {}

bool ScriptedBackend::show(Kind kind, const std::string& title, const std::string& text,
                           std::string& answer_word) {
  bool r = false;
  if (kind == Kind::YesNo) {
    if (next < answers.size()) {
      r = answers[next++];
      answer_word = r ? "yes" : "no";
    } else {
      answer_word = "unscripted";
    }
  }
  boxes.push_back({kind, title, text, answer_word});
  return r;
}

}  // namespace platform::ui
