#include "utillib/avisos.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "comun/lib_apli.h"
#include "errorlog/errors.h"
#include "errorlog/log_writer.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/public_vars.h"

namespace utillib {

namespace {

using platform::W;
using platform::to_utf8;
namespace pd = platform::desktop;

// The desktop windows when the desktop back end shows them; nullptr when
// the boxes go elsewhere, and then every window takes its fallback.
pd::Desktop* kit() { return platform::ui::desktop(); }

pd::Rgb rgb(const Rgb& c) { return {c[0], c[1], c[2]}; }

CloseRule g_close_rule = CloseRule::Allow;

struct NoticeState {
  Notice notice;
  std::chrono::system_clock::time_point last_tick;
  std::unique_ptr<pd::Notice> window;  // the real window, on the desktop
};
// Kept for the whole run and never destroyed: a window of the kit must not
// be released after the kit's own objects at the end of the process.
NoticeState& ns() {
  static NoticeState* s = new NoticeState;
  return *s;
}

int round_int(double v) { return static_cast<int>(platform::round_half_away(v, 0)); }

void hide_notice() {
  auto& n = ns().notice;
  n.label.clear();
  n.timer_enabled = false;
  n.visible = false;
  if (ns().window) ns().window->hide();
  release_public("N_TIEMPO");
  release_public("N_DURACION");
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

// Order in which a picker offers its rows: the selected one first (Enter
// picks it at once), then on down the list and round from the top.
std::vector<int> offer_order(int count, int initial) {
  std::vector<int> order;
  int start = initial >= 1 && initial <= count ? initial : 1;
  for (int i = 0; i < count; ++i) order.push_back((start - 1 + i) % count + 1);
  return order;
}

}  // namespace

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

CloseRule close_rule() { return g_close_rule; }
void set_close_rule(CloseRule rule) { g_close_rule = rule; }

// ---- timed notice ----------------------------------------------------------------

const Notice& cartel_state() { return ns().notice; }

void INICCARTEL() {
  // Built once and reused: a second call changes nothing of a shown notice.
  ns().notice.built = true;
  if (ns().window) return;
  if (auto* d = kit()) {
    // The timer runs in the kit's event loop and calls SUMA1 there.
    ns().window = d->notice(pd::NoticeSpec{}, [] { SUMA1(); });
  }
}

void CARTEL(const std::optional<std::string>& text, int seconds) {
  auto& n = ns().notice;
  if (!n.built) missing_window("CARTEL", "CARTEL");
  set_public("N_TIEMPO", comun::Value(0));
  set_public("N_DURACION", comun::Value(seconds));
  if (!text) return;
  if (platform::starts_with(*text, "APAGA")) {
    hide_notice();
    return;
  }
  n.label = *text;
  n.visible = true;
  // An untimed notice stays until it is hidden, even when it replaces a
  // timed one whose countdown was still running.
  n.timer_enabled = seconds != 0;
  if (n.timer_enabled) ns().last_tick = platform::now();
  // A window lost with the display gives way to the notice without one.
  if (auto& w = ns().window; w && kit()) {
    w->show(to_utf8(n.label));
    w->set_timer(n.timer_enabled);
    if (kit()) {
      platform::ui::log_window("cartel", "Aviso", n.label, "");
      return;
    }
  }
  platform::ui::msg(n.label, "Aviso");
}

void SUMA1() {
  auto& n = ns().notice;
  if (!n.built) missing_window("CARTEL", "SUMA1");
  auto elapsed = get_public("N_TIEMPO");
  auto duration = get_public("N_DURACION");
  if (!elapsed || !duration) return;  // nothing counting down
  const double now = elapsed->number + 1;
  set_public("N_TIEMPO", comun::Value(now));
  if (now >= duration->number) hide_notice();
}

void run_timers() {
  auto& s = ns();
  if (s.window) {
    // On the desktop the timer is the kit's: its turn is the kit's events.
    if (auto* d = kit()) d->process_events();
    if (kit()) return;
  }
  const auto now = platform::now();
  while (s.notice.timer_enabled && now - s.last_tick >= std::chrono::seconds(1)) {
    s.last_tick += std::chrono::seconds(1);
    SUMA1();
  }
}

// ---- message window ------------------------------------------------------------------

WalertLayout walert_layout(const std::string& text, const std::vector<std::string>& captions_in,
                           const std::optional<std::string>& title) {
  const bool spanish = errorlog::gui_language() == "ES";
  std::vector<std::string> captions = captions_in;
  if (captions.size() > 5) captions.resize(5);
  WalertLayout l;
  if (title) l.title = *title;
  else if (captions.empty()) l.title = spanish ? W("Información...") : "Information...";
  else l.title = spanish ? "Seleccione..." : "Please select...";
  if (captions.empty()) captions.push_back("OK");
  const std::string hint = spanish ? "pulse aqui para continuar" : "push here to continue";

  std::vector<std::string> lines;
  auto pieces = platform::split(text, ';');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string p = platform::trim(pieces[i]);
    if (p.empty() && i + 1 < pieces.size()) p = " ";
    lines.push_back(p);
  }
  // Ten labels fit; whatever follows is kept on the tenth, after a blank.
  while (lines.size() > 10) {
    lines[9] += " " + lines[10];
    lines.erase(lines.begin() + 10);
  }

  std::size_t longest_caption = 0, longest_line = 0;
  for (const auto& c : captions) longest_caption = std::max(longest_caption, c.size());
  for (const auto& s : lines) longest_line = std::max(longest_line, s.size());
  const int n = static_cast<int>(captions.size());
  const int B = round_int(std::max(8.0 * static_cast<double>(longest_caption), 59.0));
  const int T = round_int(8.1 * static_cast<double>(longest_line));
  l.width = std::max({B * n + 15 * (n + 1), T + 30, 150});
  const int count = static_cast<int>(lines.size());
  l.height = 118 + 18 * (count - 1);
  for (int i = 1; i <= count; ++i) {
    const double w = 8.1 * static_cast<double>(lines[i - 1].size());
    l.labels.push_back({"text" + std::string(1, i < 10 ? static_cast<char>('0' + i) : '*'),
                        lines[i - 1], round_int((l.width - w) / 2), 18 * i - 2, round_int(w), 15});
  }
  const int x0 = round_int((l.width - (B * n + 5 * (n - 1))) / 2.0);
  for (int k = 1; k <= n; ++k) {
    const std::string& c = captions[k - 1];
    std::string tip = k == 1 && n == 1 ? hint : c;
    l.buttons.push_back({"Button_" + std::to_string(k), "&" + c, tip, x0 + (B + 5) * (k - 1),
                         18 * count + 22, B});
  }
  return l;
}

int WALERT(const std::string& text, const std::vector<std::string>& captions,
           const std::optional<std::string>& title) {
  const WalertLayout l = walert_layout(text, captions, title);
  set_close_rule(CloseRule::Refuse);
  std::vector<std::string> lines;
  for (const auto& label : l.labels) lines.push_back(label.text);
  const std::string body = join_lines(lines);
  if (auto* d = kit()) {
    pd::WalertSpec desc;
    desc.title = to_utf8(l.title);
    desc.width = l.width;
    desc.height = l.height;
    for (const auto& label : l.labels)
      desc.labels.push_back({label.name, to_utf8(label.text), {label.x, label.y, label.width, label.height}});
    for (const auto& b : l.buttons)
      desc.buttons.push_back({b.name, to_utf8(b.caption), to_utf8(b.tooltip), {b.x, b.y, b.width, 0}});
    const int pressed = d->walert(desc);
    // Unless the windows were lost meanwhile: then asked as without them.
    if (kit()) {
      platform::ui::log_window("walert", l.title, body, std::to_string(pressed));
      return pressed;
    }
  }
  if (l.buttons.size() == 1) {
    platform::ui::msg(body, l.title);
    return 1;
  }
  for (std::size_t k = 0; k < l.buttons.size(); ++k) {
    if (platform::ui::yesno(body + "\r\n\r\n" + l.buttons[k].caption.substr(1), l.title))
      return static_cast<int>(k) + 1;
  }
  return 0;
}

std::string TOMAMEDIO(const std::string& text, const std::string& separator, int field) {
  auto debug = get_public("LDEBUG");
  const bool LDEBUG = debug && debug->kind == comun::Value::Kind::Logical && debug->logical;
  if (LDEBUG)
    WALERT("ENTRADA;" + text + ";" + separator + ";" + platform::str_digits(field, 2));
  std::string result;
  const std::string framed = separator + text + separator;
  const int from = comun::FT_AT3(separator, framed, field + 1, false);
  const int to = comun::FT_AT3(separator, framed, field + 2, false);
  if (field >= 0 && from > 0 && to > from)
    result = framed.substr(static_cast<std::size_t>(from - 1 + static_cast<int>(separator.size())),
                           static_cast<std::size_t>(to - from - static_cast<int>(separator.size())));
  if (LDEBUG) WALERT("SALIDA;" + result);
  return result;
}

// ---- pickers ------------------------------------------------------------------------

WachoiceLayout wachoice_layout(const std::vector<std::string>& items, std::optional<int> width) {
  WachoiceLayout l;
  std::size_t longest = 0;
  for (const auto& s : items) longest = std::max(longest, s.size());
  int w = width ? *width : std::max(9 * static_cast<int>(longest), 300);
  l.scrolls = items.size() >= 23;
  l.grid_height = l.scrolls ? 423 : 18 * static_cast<int>(items.size()) + 27;
  const int bar = l.scrolls ? 17 : 0;
  l.width = w + bar;
  l.column_width = w - 4;
  l.window_width = w + 9 + bar;
  l.window_height = l.grid_height + 80;
  return l;
}

int WACHOICE(const std::string& title, const std::vector<std::string>& items, int initial_row,
             std::optional<int> width, Rgb font, Rgb background) {
  if (auto* d = kit()) {
    const WachoiceLayout l = wachoice_layout(items, width);
    pd::WachoiceSpec desc;
    desc.title = to_utf8(title);
    for (const auto& item : items) desc.items.push_back(to_utf8(item));
    desc.initial_row = initial_row;
    desc.width = l.window_width;
    desc.height = l.window_height;
    desc.grid = {0, 10, l.width, l.grid_height};
    desc.column_width = l.column_width;
    desc.color = rgb(font);
    desc.background = rgb(background);
    const int row = d->wachoice(desc);
    if (kit()) {  // else lost meanwhile: asked as without windows
      platform::ui::log_window("wachoice", title, join_lines(items), std::to_string(row));
      return row;
    }
  }
  const int n = static_cast<int>(items.size());
  for (int row : offer_order(n, initial_row))
    if (platform::ui::yesno(items[static_cast<std::size_t>(row - 1)], title)) return row;
  return 0;
}

TaruAchoiceLayout taru_achoice_layout(const TaruAchoiceArgs& a) {
  TaruAchoiceLayout l;
  l.height = a.height ? static_cast<int>(*a.height) : 290;
  l.width = a.width ? static_cast<int>(*a.width) : 270;
  l.list_x = 11;
  l.list_y = 6;
  l.list_width = l.width - 30;
  l.list_height = l.height - 60;
  return l;
}

std::variant<int, std::vector<int>> TARU_ACHOICE(const TaruAchoiceArgs& a) {
  if (!a.items || a.items->empty()) return 0;
  const auto& items = *a.items;
  const int n = static_cast<int>(items.size());
  auto available = [&](int k) {
    return !a.available || static_cast<std::size_t>(k - 1) >= a.available->size() ||
           (*a.available)[static_cast<std::size_t>(k - 1)];
  };
  if (auto* d = kit()) {
    const TaruAchoiceLayout l = taru_achoice_layout(a);
    pd::AchoiceSpec desc;
    desc.title = to_utf8(a.title);
    for (int k = 1; k <= n; ++k) {
      desc.items.push_back(to_utf8(items[static_cast<std::size_t>(k - 1)]));
      desc.available.push_back(available(k));
    }
    desc.initial = a.initial;
    desc.multiple = a.multiple;
    desc.width = l.width;
    desc.height = l.height;
    desc.list = {l.list_x, l.list_y, l.list_width, l.list_height};
    desc.unavailable = [] { platform::ui::warning("ITEM NO DISPONIBLE"); };
    // Closed any other way: 1, or the list holding 1.
    const std::vector<int> chosen = d->achoice(desc).value_or(std::vector<int>{1});
    if (kit()) {  // else lost meanwhile: asked as without windows
      std::string answer;
      for (int k : chosen) answer += (answer.empty() ? "" : ",") + std::to_string(k);
      platform::ui::log_window("achoice", a.title, join_lines(items), answer);
      if (a.multiple) return chosen;
      return chosen.empty() ? 1 : chosen.front();
    }
  }
  if (a.multiple) {
    std::vector<int> chosen;
    for (int k = 1; k <= n; ++k)
      if (platform::ui::yesno(items[static_cast<std::size_t>(k - 1)], a.title)) chosen.push_back(k);
    if (chosen.empty()) chosen.push_back(1);  // closed without a choice
    return chosen;
  }
  for (int k : offer_order(n, a.initial)) {
    if (!platform::ui::yesno(items[static_cast<std::size_t>(k - 1)], a.title)) continue;
    if (available(k)) return k;
    platform::ui::warning("ITEM NO DISPONIBLE");
  }
  return 1;
}

// ---- please-wait window and balloon -----------------------------------------------------

PleaseWait& cartelaviso_window() {
  static PleaseWait w;
  return w;
}

namespace {
std::unique_ptr<pd::WaitWindow>& wait_window() {
  static auto* w = new std::unique_ptr<pd::WaitWindow>;  // never destroyed, as ns()
  return *w;
}
}  // namespace

void cartelaviso_label(int n, const std::string& text) {
  auto& w = cartelaviso_window();
  if (!w.up) missing_window("cartelaviso", "label_" + std::to_string(n));
  if (n < 1 || n > 4) missing_window("cartelaviso", "label_" + std::to_string(n));
  w.labels[static_cast<std::size_t>(n - 1)] = text;
  if (wait_window()) wait_window()->set_label(n, to_utf8(text));
}

void cartelaviso_progress(int value, bool visible) {
  auto& w = cartelaviso_window();
  if (!w.up) missing_window("cartelaviso", "progress997");
  w.progress = std::clamp(value, 0, 100);
  w.progress_visible = visible;
  if (auto& k = wait_window()) {
    k->set_progress(w.progress);
    k->set_progress_visible(visible);
  }
}

void CARTELAVISO(const std::string& line1, const std::string& line2, const std::string& line3,
                 const std::string& line4, const std::string& title) {
  set_close_rule(CloseRule::Refuse);
  auto& w = cartelaviso_window();
  w = PleaseWait{};
  w.up = true;
  w.title = title;
  w.labels = {line1, line2, line3, line4};
  w.wait_cursor = true;
  wait_window().reset();  // one please-wait window at a time
  if (auto* d = kit()) {
    pd::WaitSpec desc;
    desc.title = to_utf8(title);
    for (const auto& l : w.labels) desc.lines.push_back(to_utf8(l));
    // Shown without waiting: the call returns at once, the window stays up.
    wait_window() = d->wait_window(desc);
    if (kit()) {  // else lost meanwhile: shown as without windows
      platform::ui::log_window("cartelaviso", title, join_lines({line1, line2, line3, line4}), "");
      return;
    }
  }
  // Shown without waiting: the call returns at once.
  platform::ui::msg(join_lines({line1, line2, line3, line4}), title);
}

void BORRACARTELAVISO() {
  wait_window().reset();  // the arrow cursor comes back with it
  cartelaviso_window() = PleaseWait{};
  set_close_rule(CloseRule::Allow);
}

void MSGBALLOON(const std::string& title, const std::string& text, const std::string& icon) {
  if (auto* d = kit()) {
    d->balloon(to_utf8(title), to_utf8(text), to_utf8(icon));
    if (kit()) {  // else lost meanwhile: shown as without windows
      platform::ui::log_window("balloon", title, text, "");
      return;
    }
  }
  platform::ui::info(text, title);
}

}  // namespace utillib
