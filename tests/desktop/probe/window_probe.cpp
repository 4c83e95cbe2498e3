// A program that shows one window of the library as an application of ours
// would, for the tests that run it on a real X server: they act on the
// window with keys the server delivers (xdotool) and look at what the server
// shows (xwd), while this program says on standard output what they need.
//
//   zorv_window_probe frame           the application window with its status
//                                     bar; a line "caps=C num=N ins=I" at the
//                                     start and whenever an indicator changes,
//                                     "closed" when the window is closed
//   zorv_window_probe cartelaviso S   the please-wait window; "up" as soon as
//                                     the call returns, then S seconds of work
//                                     without the kit's event loop
//   zorv_window_probe balloon S       MSGBALLOON, "up", then S seconds of work
//                                     without the event loop
//   zorv_window_probe walert          WALERT with two buttons; the answer
//   zorv_window_probe report KIND     INICIOIMPRESION of that output kind;
//                                     "started" or "refused"
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "errorlog/errors.h"
#include "platform/desktop_link.h"
#include "platform/ui.h"
#include "utillib/avisos.h"
#include "utillib/marco.h"
#include "utillib/public_vars.h"
#include "utillib/reportes.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Work that keeps the program busy without handing the kit a turn.
void busy(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

int frame() {
  // The indicators are read from the widgets themselves: the windows in this
  // process, not in the windows' helper.
  platform::ui::set_backend(platform::ui::make_desktop_backend(platform::desktop::module_link()));
  utillib::DEFPUBLIC();
  utillib::begin_window("main", 0, 0, 640, 300);
  utillib::QMX_STATUSBAR();
  utillib::QMX_FRAME("main");
  utillib::end_window();
  // Reads the indicators from the kit's own event loop while the window waits.
  std::string last;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&last] {
    std::string now;
    for (const char* name : {"caps", "num", "ins"}) {
      QLabel* l = nullptr;
      for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name) l = qobject_cast<QLabel*>(w);
      if (!l) return;
      now += std::string(now.empty() ? "" : " ") + name + "=" + (l->isEnabled() ? "1" : "0");
    }
    if (now != last) say(last = now);
  });
  watch.start(50);
  utillib::activate_window("main");
  say("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  platform::ui::init_from_env();
  errorlog::set_language_spanish(true);  // as the program speaks
  if (what == "frame") return frame();
  if (what == "cartelaviso") {
    utillib::CARTELAVISO("PROCESANDO", "REGISTRO 1 DE 20", " ", " ");
    say("up");
    busy(n);
    utillib::BORRACARTELAVISO();
    return 0;
  }
  if (what == "balloon") {
    utillib::MSGBALLOON("MI MAIL", "ENVIANDO CORREO");
    say("up");
    busy(n);
    return 0;
  }
  if (what == "walert") {
    say(std::to_string(utillib::WALERT("ELIJA UNA OPCION;DE LAS DOS", {"Uno", "Dos"})));
    return 0;
  }
  if (what == "report") {
    utillib::PrintArgs a;
    a.kind = n;
    a.document = "probe";
    say(utillib::INICIOIMPRESION(a) ? "started" : "refused");
    return 0;
  }
  std::fprintf(stderr, "usage: %s frame | cartelaviso S | balloon S | walert | report KIND\n", argv[0]);
  return 2;
}
