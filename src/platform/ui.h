// The program's voice: every message box goes through here. Texts and
// titles are Windows-1252 bytes with CR LF between lines.
//
// Back ends (ZORVTAK_UI): "desktop" (windows of the GUI kit, modal and
// waiting; the kit is loaded from the run-time module "desktop" by the first
// box, and when it cannot be loaded or no display answers, a line on stderr
// says so and the run goes on headless), "terminal" (box on stderr, yes/no
// read from the terminal), "headless" (box on stderr, questions answered
// No), and "script:<answers file>" (one "yes"/"no" per line, consumed in
// order by questions; a question with no answer left is logged "unscripted"
// and answered No). Default: terminal when stdin is a tty; otherwise desktop
// when a display is named (DISPLAY or WAYLAND_DISPLAY); otherwise headless.
// ZORVTAK_UI_LOG names a file that receives every box as one JSON line
// {"kind","title","text","answer"} in UTF-8, whatever the back end; the
// library's windows add their own lines there when they are shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::desktop {
class Desktop;
class Link;
}  // namespace platform::desktop
namespace platform::report {
class DesktopReport;
}

namespace platform::ui {

enum class Kind {
  Plain,      // "plain"
  Info,       // "info"
  Warning,    // "warning"
  Stop,       // "stop"  (error box)
  YesNo,      // "yesno"
  Alert,      // "alert" (untitled; ";" starts a new line)
  TextWindow, // "text"  (modal read-only text window)
  Beep,       // "beep"
  Clipboard,  // "clipboard"
};

const char* kind_name(Kind k);

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows one box; for YesNo returns the answer (true = Yes) and sets
  // `answer_word` to "yes", "no" or "unscripted".
  virtual bool show(Kind kind, const std::string& title, const std::string& text,
                    std::string& answer_word) = 0;
  // The desktop windows when this back end shows them; nullptr otherwise.
  virtual platform::desktop::Desktop* desktop() { return nullptr; }
  // The report windows of the same desktop; nullptr otherwise.
  virtual platform::report::DesktopReport* desktop_report() { return nullptr; }
};

// Chooses the back end and the transcript from the environment. Called once
// at start-up; every call below works (headless) even without it.
void init_from_env();
// Replaces the back end (tests). Passing nullptr restores headless.
void set_backend(std::unique_ptr<Backend> backend);
// Transcript file; empty turns it off.
void set_log_file(const std::string& path);

void msg(const std::string& text, const std::string& title = "");
void info(const std::string& text, const std::string& title = "");
void warning(const std::string& text, const std::string& title = "");
void stop(const std::string& text, const std::string& title = "");
bool yesno(const std::string& text, const std::string& title = "");
void alert(const std::string& text);
void text_window(const std::string& text, const std::string& title = "");
void beep();

// Records a non-box event (the clipboard) in the transcript.
void log_event(Kind kind, const std::string& title, const std::string& text);

// The desktop windows when the desktop back end is in force and its windows
// can be shown (starting them on the first call); nullptr otherwise, and
// then the library's windows take their fallbacks. Once the windows are
// lost (the display went away) it answers nullptr too: a caller that sees
// nullptr after a window's call takes its fallback for that call as well.
platform::desktop::Desktop* desktop();
// The report windows (save and printer dialogs, print preview) of the same
// desktop; nullptr like desktop().
platform::report::DesktopReport* desktop_report();
// A back end that shows desktop windows (what ZORVTAK_UI=desktop chooses),
// in the windows' helper process.
std::unique_ptr<Backend> make_desktop_backend();
// The same, with the windows where `link` shows them (tests).
std::unique_ptr<Backend> make_desktop_backend(std::unique_ptr<platform::desktop::Link> link);
// Records one of the library's windows in the transcript: kind is the
// window's name ("walert", "tabgen" ...), answer what it returned.
void log_window(const std::string& kind, const std::string& title, const std::string& text,
                const std::string& answer);

// A back end that answers from a list and records every box in memory, for
// unit tests. Unscripted questions are answered No.
struct Recorded {
  Kind kind;
  std::string title;  // Windows-1252
  std::string text;   // Windows-1252
  std::string answer; // "yes" / "no" / "unscripted" / ""
};

class ScriptedBackend : public Backend {
 public:
  explicit ScriptedBackend(std::vector<bool> answers = {});
  bool show(Kind kind, const std::string& title, const std::string& text,
            std::string& answer_word) override;
  std::vector<Recorded> boxes;
  std::vector<bool> answers;
  std::size_t next = 0;
};

}  // namespace platform::ui
