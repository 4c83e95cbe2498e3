// A window an application builds: its status bar (message, keyboard
// indicators, date, clock) and its frame.
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include "desktop/app.h"

namespace zorvdesktop {

namespace pd = platform::desktop;

namespace {

struct Locks {
  bool caps = false, num = false;
};

// Caps Lock and Num Lock as the display's keyboard has them: the Lock and
// Mod2 modifiers of the pointer query. Nothing to ask without a display.
Locks read_locks() {
  Locks l;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return l;
  xcb_connection_t* c = x11->connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return l;
  xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
  if (!r) return l;
  l.caps = (r->mask & XCB_MOD_MASK_LOCK) != 0;
  l.num = (r->mask & XCB_MOD_MASK_2) != 0;
  free(r);
  return l;
}

class FrameDialog : public QDialog {
 public:
  using QDialog::QDialog;
  std::function<bool()> may_close;
  bool insert = false;
  void closeEvent(QCloseEvent* e) override {
    if (!may_close || may_close()) e->accept();
    else e->ignore();
  }
  void reject() override {
    if (!may_close || may_close()) QDialog::reject();
  }
};

class Frame final : public pd::AppWindow {
 public:
  Frame(const std::string& name, const pd::Rect& r, const std::string& title) {
    w_ = new FrameDialog(nullptr, Qt::Window);
    w_->setObjectName(qs(name));
    w_->setWindowTitle(qs(title));
    w_->setGeometry(r.x, r.y, r.width, r.height);
    w_->setFixedSize(r.width, r.height);
  }
  ~Frame() override { delete w_; }

  void add_status_bar(const std::string& name, const pd::Font& f, const std::vector<pd::StatusItem>& items) override {
    auto* bar = new QStatusBar(w_);
    bar->setObjectName(qs(name));
    bar->setFont(font(f));
    bar->setSizeGripEnabled(false);
    for (const auto& item : items) {
      auto label_of = [&](const QString& text, const QString& object) {
        auto* l = new QLabel(text, bar);
        l->setObjectName(object);
        if (item.width > 0) l->setFixedWidth(item.width);
        l->setFrameShape(QFrame::StyledPanel);
        return l;
      };
      if (item.kind == "message") {
        bar->addWidget(label_of(qs(item.text), "message"), 1);
      } else if (item.kind == "keyboard") {
        auto* caps = label_of("CAPS", "caps");
        auto* num = label_of("NUM", "num");
        auto* ins = label_of("INS", "ins");
        for (auto* l : {caps, num, ins}) {
          l->setAlignment(Qt::AlignCenter);
          l->setEnabled(false);  // greyed while off
          bar->addPermanentWidget(l);
        }
        // The Insert key toggles the insert indicator wherever the focus is
        // in the window. A shortcut sees each press once: a watch over the
        // application's events saw a key from the display twice (its
        // window's and its widget's delivery) and toggled it back.
        auto* insert = new QShortcut(QKeySequence(Qt::Key_Insert), w_);
        insert->setObjectName("insert_key");
        insert->setContext(Qt::WindowShortcut);
        insert->setAutoRepeat(false);
        FrameDialog* w = w_;
        QObject::connect(insert, &QShortcut::activated, ins, [w, ins] {
          w->insert = !w->insert;
          ins->setEnabled(w->insert);
        });
        auto* t = new QTimer(bar);
        t->setObjectName("keyboard_timer");
        QObject::connect(t, &QTimer::timeout, bar, [caps, num] {
          const Locks l = read_locks();
          caps->setEnabled(l.caps);
          num->setEnabled(l.num);
        });
        t->start(250);
      } else if (item.kind == "date") {
        bar->addPermanentWidget(label_of(qs(item.text), "date"));
      } else if (item.kind == "clock") {
        auto* clock = label_of(QTime::currentTime().toString("HH:mm:ss"), "clock");
        clock->setAlignment(Qt::AlignCenter);
        bar->addPermanentWidget(clock);
        auto* t = new QTimer(bar);
        t->setObjectName("clock_timer");
        QObject::connect(t, &QTimer::timeout, clock,
                         [clock] { clock->setText(QTime::currentTime().toString("HH:mm:ss")); });
        t->start(1000);
      }
    }
    const int h = bar->sizeHint().height();
    bar->setGeometry(0, w_->height() - h, w_->width(), h);
  }

  void add_frame(const std::string& name, const pd::Rect& r) override {
    auto* frame = new QGroupBox(w_);  // no caption
    frame->setObjectName(qs(name));
    frame->setGeometry(r.x, r.y, r.width, r.height);
  }

  void run(const std::function<bool()>& may_close) override {
    w_->may_close = may_close;
    w_->exec();
    w_->may_close = nullptr;
  }

 private:
  FrameDialog* w_;
};

}  // namespace

std::unique_ptr<pd::AppWindow> app_window(const std::string& name, const pd::Rect& r, const std::string& title) {
  return std::make_unique<Frame>(name, r, title);
}

}  // namespace zorvdesktop
