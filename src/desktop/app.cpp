// The module's entry and the application object.
#include "desktop/app.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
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

xcb_connection_t* x11() {
  auto* x = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x ? x->connection() : nullptr;
}

void show_painted(QWidget* w) {
  w->show();
  // The display maps the window and tells the kit so a moment later; the
  // kit paints on that word. A caller that goes back to its work without
  // the event loop would leave the window unpainted (black) until its next
  // turn, so the word is waited for here (a display that never gives it
  // costs at most two seconds) and the picture pushed to the display.
  QWindow* win = w->windowHandle();
  QElapsedTimer waited;
  waited.start();
  pump();
  while (win && !win->isExposed() && waited.elapsed() < 2000) {
    QThread::msleep(5);
    pump();
  }
  w->repaint();
  QGuiApplication::sync();
}

void untitled(QWidget* w) {
  w->setWindowTitle(QString());
  xcb_connection_t* c = x11();
  if (!c) return;
  // The kit names an untitled window after the program in _NET_WM_NAME,
  // which window managers show before WM_NAME; both are emptied on the
  // window the kit creates here.
  const auto id = static_cast<xcb_window_t>(w->winId());
  auto atom = [c](const char* name) {
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (auto* a = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)) {
      atom = a->atom;
      std::free(a);
    }
    return atom;
  };
  const xcb_atom_t net_name = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
  if (net_name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, net_name, utf8, 8, 0, nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
}

QIcon program_icon() {
  static const QIcon icon = [] {
    QIcon i;
    for (int size : {16, 24, 32, 48, 64, 128}) {
      QPixmap p(size, size);
      p.fill(Qt::transparent);
      QPainter g(&p);
      g.setRenderHint(QPainter::Antialiasing);
      const QRectF r(0.5, 0.5, size - 1.0, size - 1.0);
      g.setPen(QPen(QColor(14, 70, 89), size >= 32 ? 2 : 1));
      g.setBrush(QColor(26, 121, 153));  // the library's own blue
      g.drawRoundedRect(r, size / 6.0, size / 6.0);
      g.setBrush(QColor(251, 252, 214));
      g.setPen(Qt::NoPen);
      g.drawRect(QRectF(size * 0.18, size * 0.72, size * 0.64, std::max(1.0, size * 0.08)));
      QFont f;
      f.setBold(true);
      f.setPixelSize(std::max(8, static_cast<int>(size * 0.62)));
      g.setFont(f);
      g.setPen(QColor(251, 252, 214));
      g.drawText(QRectF(0, 0, size, size * 0.78), Qt::AlignCenter, "Z");
      g.end();
      i.addPixmap(p);
    }
    return i;
  }();
  return icon;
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
