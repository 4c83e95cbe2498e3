// The module's entry and the application object.
#include "desktop/app.h"

#include <xcb/xcb.h>

#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

namespace zorvdesktop {

namespace {

// The kit ends the process when its platform cannot start, so the display
// is tried first and the platform named on the application's command line.
// The trial connection stays open (`probe`) until the kit has its own: an X
// server without clients resets when its last client leaves and refuses
// connections meanwhile, which would refuse the kit's.
bool choose_platform(QByteArray& platform, xcb_connection_t** probe, std::string* why) {
  const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
  if (!forced.isEmpty() && !forced.startsWith("xcb") && !forced.startsWith("wayland")) {
    platform = forced;  // offscreen, vnc ...: nothing to reach
    return true;
  }
  const QByteArray x = qgetenv("DISPLAY");
  if (!x.isEmpty() && !forced.startsWith("wayland")) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(x.constData(), &screen);
    if (c && !xcb_connection_has_error(c)) {
      *probe = c;
      platform = "xcb";
      return true;
    }
    if (c) xcb_disconnect(c);
  }
  const QByteArray w = qgetenv("WAYLAND_DISPLAY");
  if (!w.isEmpty() && !forced.startsWith("xcb")) {
    const QString socket = w.startsWith('/') ? QString::fromLocal8Bit(w)
                                             : QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + "/" +
                                                   QString::fromLocal8Bit(w);
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
    if (QFileInfo::exists(socket) && QFileInfo::exists(plugin)) {
      platform = "wayland";
      return true;
    }
  }
  if (why) *why = "no se puede abrir la pantalla (DISPLAY=" + x.toStdString() + ", WAYLAND_DISPLAY=" + w.toStdString() + ")";
  return false;
}

// The program speaks Spanish: the kit's own buttons and dialogs (file
// picker, print dialog, print preview) take the Spanish texts of its
// translations (Debian's qt6-translations-l10n), and its dates and numbers
// the Argentine forms. Without the translations they stay in English.
void speak_spanish(QApplication* app) {
  const QLocale spanish(QLocale::Spanish, QLocale::Argentina);
  QLocale::setDefault(spanish);
  auto* kit = new QTranslator(app);
  if (kit->load(spanish, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(kit);
  else
    delete kit;
}

class DesktopImpl final : public platform::desktop::Desktop {
 public:
  bool box(platform::desktop::BoxKind k, const std::string& t, const std::string& x) override {
    return zorvdesktop::box(k, t, x);
  }
  void beep() override { zorvdesktop::beep(); }
  void text_window(const platform::desktop::TextWindowSpec& s) override { zorvdesktop::text_window(s); }
  int walert(const platform::desktop::WalertSpec& s) override { return zorvdesktop::walert(s); }
  int wachoice(const platform::desktop::WachoiceSpec& s) override { return zorvdesktop::wachoice(s); }
  std::optional<std::vector<int>> achoice(const platform::desktop::AchoiceSpec& s) override {
    return zorvdesktop::achoice(s);
  }
  std::unique_ptr<platform::desktop::Notice> notice(const platform::desktop::NoticeSpec& s,
                                                    std::function<void()> tick) override {
    return zorvdesktop::notice(s, std::move(tick));
  }
  std::unique_ptr<platform::desktop::WaitWindow> wait_window(const platform::desktop::WaitSpec& s) override {
    return zorvdesktop::wait_window(s);
  }
  void balloon(const std::string& t, const std::string& x, const std::string& i) override {
    zorvdesktop::balloon(t, x, i);
  }
  std::unique_ptr<platform::desktop::AppWindow> app_window(const std::string& n, const platform::desktop::Rect& r,
                                                           const std::string& t) override {
    return zorvdesktop::app_window(n, r, t);
  }
  void table_editor(platform::desktop::TableSource& src, const platform::desktop::EditorSpec& s) override {
    zorvdesktop::table_editor(src, s);
  }
  bool picker(platform::desktop::TableSource& src, const platform::desktop::PickerSpec& s) override {
    return zorvdesktop::picker(src, s);
  }
  std::optional<std::string> open_file(const platform::desktop::FileDialogSpec& s) override {
    return zorvdesktop::open_file(s);
  }
  platform::desktop::Rect screen() override {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {0, 0, 0, 0};
    const QRect g = s->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
  }
  void process_events() override { pump(); }
};

}  // namespace

bool ensure_app(std::string* error) {
  if (QApplication::instance()) return true;
  QByteArray platform;
  xcb_connection_t* probe = nullptr;
  if (!choose_platform(platform, &probe, error)) return false;
  // The application object keeps argc and argv for its life: static.
  static int argc = 3;
  static QByteArray name = "zorvtak", opt = "-platform", plat;
  plat = platform;
  static char* argv[] = {name.data(), opt.data(), plat.data(), nullptr};
  // The kit's chatter (platform notes, missing optional services) is no
  // message of the program's; its critical and fatal messages stay.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
  });
  auto* app = new QApplication(argc, argv);  // lives until the process ends
  app->setQuitOnLastWindowClosed(false);      // closing a box must not end a waiting loop
  app->setApplicationName("zorvtak");
  speak_spanish(app);
  if (probe) xcb_disconnect(probe);
  return true;
}

QFont font(const platform::desktop::Font& f) {
  QFont q(qs(f.family), f.points);
  q.setBold(f.bold);
  return q;
}

void paint(QWidget* w, const platform::desktop::Rgb& background) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color(background));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void centre(QWidget* w) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect a = s->availableGeometry();
  w->move(a.x() + (a.width() - w->width()) / 2, a.y() + (a.height() - w->height()) / 2);
}

void pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace zorvdesktop

extern "C" __attribute__((visibility("default"))) platform::desktop::Desktop* zorv_desktop_open(
    int version, std::string* error) {
  if (version != platform::desktop::kInterfaceVersion) {
    if (error) *error = "interfaz de escritorio " + std::to_string(version) + " pedida, " +
                        std::to_string(platform::desktop::kInterfaceVersion) + " disponible";
    return nullptr;
  }
  if (!zorvdesktop::ensure_app(error)) return nullptr;
  static zorvdesktop::DesktopImpl impl;
  return &impl;
}
