// Notices, message windows and pickers of an interactive application.
//
// With the desktop back end of the ui layer (platform/desktop.h) every window
// here is a real window of the GUI kit, laid out by the *_layout functions,
// and its answer is recorded in the ui transcript under the window's name
// ("walert", "wachoice", "achoice", "cartel", "cartelaviso", "balloon").
// The notice's countdown then runs from the kit's event loop (any modal
// window, or run_timers()).
//
// Without a display (any other back end) each window falls back to boxes of
// the ui layer: a message window with one button is a plain box (its button
// is pressed); with several buttons, and for the pickers, the ui layer asks
// one yes/no question per choice, in order, and the first Yes is the choice
// (all No: Escape / the window closed); the notice, the please-wait window
// and the balloon are plain or information boxes, and the notice counts down
// only when run_timers() is called.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace utillib {

// Application-wide rule for closing a window from its title bar.
enum class CloseRule { Refuse, Allow, Ask };
CloseRule close_rule();
void set_close_rule(CloseRule rule);

// ---- timed notice ------------------------------------------------------------
struct Notice {
  bool built = false;          // INICCARTEL done
  bool visible = false;
  bool timer_enabled = false;
  std::string label;           // "text_1"
};
// The countdown lives in the public variables N_TIEMPO (seconds elapsed) and
// N_DURACION (seconds to show), which exist only while a notice is shown.
const Notice& cartel_state();

void INICCARTEL();
// A text that begins with "APAGA" hides the notice; seconds 0 = until hidden.
void CARTEL(const std::optional<std::string>& text = std::nullopt, int seconds = 0);
// The timer's action, once a second while the notice counts down.
void SUMA1();
// The message loop's turn for the notice's timer. On the desktop: the kit
// handles its pending events (the timer among them). Otherwise: one SUMA1
// per whole second (of platform::now()) elapsed since the timer last ticked.
// Never waits.
void run_timers();

// ---- message window -----------------------------------------------------------
struct WalertLabel {
  std::string name, text;
  int x, y, width, height;
};
struct WalertButton {
  std::string name, caption, tooltip;  // caption with its "&"
  int x, y, width;
};
struct WalertLayout {
  std::string title;
  int width, height;
  std::vector<WalertLabel> labels;
  std::vector<WalertButton> buttons;
};
WalertLayout walert_layout(const std::string& text, const std::vector<std::string>& captions = {},
                           const std::optional<std::string>& title = std::nullopt);
// Number of the button pressed (1 to 5), 0 for Escape.
int WALERT(const std::string& text, const std::vector<std::string>& captions = {},
           const std::optional<std::string>& title = std::nullopt);

// Field `field` (from 0) of a text separated by `separator`; "" past the last.
// When the application's public variable LDEBUG is a logical true, its input
// and output are shown through WALERT.
std::string TOMAMEDIO(const std::string& text, const std::string& separator, int field);

// ---- pickers -----------------------------------------------------------------
using Rgb = std::array<int, 3>;

struct WachoiceLayout {
  int width;          // the grid's width (scroll bar included)
  int grid_height;
  int window_width, window_height;
  int column_width;
  bool scrolls;
};
WachoiceLayout wachoice_layout(const std::vector<std::string>& items,
                               std::optional<int> width = std::nullopt);
// The chosen row (1 based), 0 when cancelled.
int WACHOICE(const std::string& title, const std::vector<std::string>& items, int initial_row = 1,
             std::optional<int> width = std::nullopt, Rgb font = {26, 121, 153},
             Rgb background = {251, 252, 214});

struct TaruAchoiceArgs {
  std::optional<double> top{};     // overridden by the centring
  std::optional<double> left{};
  std::optional<double> height{};  // 290
  std::optional<double> width{};   // 270
  std::optional<std::vector<std::string>> items{};
  std::optional<std::vector<bool>> available{};  // all available
  int initial = 1;
  std::string title = "SELECCIONE";
  bool multiple = false;
};
struct TaruAchoiceLayout {
  int width, height;
  int list_x, list_y, list_width, list_height;
};
TaruAchoiceLayout taru_achoice_layout(const TaruAchoiceArgs& args);
// Single choice: the item's number; multiple: the chosen numbers; 0 when the
// item list is missing or empty.
std::variant<int, std::vector<int>> TARU_ACHOICE(const TaruAchoiceArgs& args);

// ---- please-wait window and balloon ------------------------------------------------
struct PleaseWait {
  bool up = false;
  std::string title;
  std::array<std::string, 4> labels;  // "label_1" .. "label_4"
  bool progress_visible = false;      // "progress997", range 0 to 100
  int progress = 0;
  bool wait_cursor = false;
};
// The window while it is up, as the caller last set it.
PleaseWait& cartelaviso_window();
// The caller's changes while the window is up: the text of "label_<n>"
// (n 1 to 4), and the value (0 to 100) and visibility of "progress997".
// Without the window, the kit's missing-window error.
void cartelaviso_label(int n, const std::string& text);
void cartelaviso_progress(int value, bool visible = true);

void CARTELAVISO(const std::string& line1 = " ", const std::string& line2 = " ",
                 const std::string& line3 = " ", const std::string& line4 = " ",
                 const std::string& title = "Espere...");
void BORRACARTELAVISO();

void MSGBALLOON(const std::string& title, const std::string& text,
                const std::string& icon = "AppIcon");

// The GUI kit ends the program when a named window does not exist: a fatal
// run-time error naming the window and the operation.
[[noreturn]] void missing_window(const std::string& window, const std::string& operation);

}  // namespace utillib
