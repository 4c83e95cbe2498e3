// The library's message window, pickers, timed notice, please-wait window
// and balloon.
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

#include "desktop/app.h"

namespace zorvdesktop {

namespace pd = platform::desktop;

namespace {

// Calls `act` for Enter on the watched widget (the views' own Enter does
// different things on different styles).
class EnterFilter : public QObject {
 public:
  // The filter is made a child of the widget it watches, so Qt deletes it together with that
  // widget and no one else has to free it.
  EnterFilter(QObject* parent, std::function<void()> act) : QObject(parent), act_(std::move(act)) {}
  // Only Return and keypad Enter presses are taken: they run the action and return true, so the
  // view never sees them. Every other event returns false and reaches the view unchanged.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    act_();
    return true;
  }

 private:
  // Runs on the GUI thread while the picker's exec() is running. In the pickers it is a lambda
  // that captures the picker function's locals by reference.
  std::function<void()> act_;
};

// CustomizeWindowHint turns off the default decorations, so only the hints listed here (title and
// close button) take effect.
Qt::WindowFlags fixed_dialog_flags() {
  // No minimize, no maximize, not resizable (setFixedSize does that).
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

}  // namespace

// ---- WALERT ----------------------------------------------------------------

int walert(const pd::WalertSpec& s) {
  // The dialog lives on the stack. Every label and button is created with &w as parent, so all of
  // them are deleted when the function returns.
  QDialog w(nullptr, fixed_dialog_flags());
  w.setObjectName(qs(s.name));
  w.setWindowTitle(qs(s.title));
  w.setWindowIcon(program_icon());  // the resource "MAIN"
  // There is no layout. Labels and buttons take the absolute rectangles given in the spec, inside
  // this fixed size.
  w.setFixedSize(s.width, s.height);
  for (const auto& l : s.labels) {
    auto* label = new QLabel(qs(l.text), &w);
    label->setObjectName(qs(l.name));
    label->setGeometry(l.rect.x, l.rect.y, l.rect.width, l.rect.height);
    label->setFont(font(s.label_font));
    label->setAlignment(Qt::AlignCenter);
    // PlainText makes text that looks like markup show literally.
    label->setTextFormat(Qt::PlainText);
  }
  QPushButton* first = nullptr;
  int k = 0;
  for (const auto& b : s.buttons) {
    // Buttons are numbered from 1 in spec order: the third button makes exec() return 3. This
    // keeps 0 free for a reject.
    const int number = ++k;
    auto* button = new QPushButton(qs(b.caption), &w);
    button->setObjectName(qs(b.name));
    button->setFont(font(s.button_font));
    button->setToolTip(qs(b.tooltip));
    // A height of zero or less falls back to the button's size hint. The width always comes from
    // the spec.
    const int h = b.rect.height > 0 ? b.rect.height : button->sizeHint().height();
    button->setGeometry(b.rect.x, b.rect.y, b.rect.width, h);
    // w is the connection's context, so the connection ends when the dialog is destroyed.
    QObject::connect(button, &QPushButton::clicked, &w, [&w, number] { w.done(number); });
    if (!first) first = button;
  }
  centre(&w);
  // Keyboard input starts on the first button in spec order. With no buttons, only a reject can
  // end the dialog.
  if (first) first->setFocus();
  // Escape and the title-bar close reject: 0.
  return w.exec();
}

// ---- WACHOICE --------------------------------------------------------------

int wachoice(const pd::WachoiceSpec& s) {
  QDialog w(nullptr, fixed_dialog_flags());
  w.setObjectName(qs(s.name));
  w.setWindowTitle(qs(s.title));
  w.setFixedSize(s.width, s.height);
  // One row per item in a single column. An empty item list gives an empty grid that no Enter or
  // double-click can choose from.
  auto* grid = new QTableWidget(static_cast<int>(s.items.size()), 1, &w);
  grid->setObjectName(qs(s.grid_name));
  grid->setGeometry(s.grid.x, s.grid.y, s.grid.width, s.grid.height);
  grid->setHorizontalHeaderLabels({qs(s.header)});
  grid->setColumnWidth(0, s.column_width);
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(18);
  // Read-only, whole-row, single selection: the current row is the answer.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setFont(font(s.font));
  // The palette is copied, changed and set back. Text colours the item text and Base colours the
  // cell background.
  QPalette p = grid->palette();
  p.setColor(QPalette::Text, color(s.color));
  p.setColor(QPalette::Base, color(s.background));
  grid->setPalette(p);
  for (int r = 0; r < static_cast<int>(s.items.size()); ++r)
    grid->setItem(r, 0, new QTableWidgetItem(qs(s.items[static_cast<std::size_t>(r)])));
  if (!s.items.empty()) {
    // initial_row counts from 1 and is clamped: with 5 items, 0 gives row 0, 9 gives row 4 and 3
    // gives row 2. An empty list is skipped because std::clamp needs lo <= hi.
    const int row = std::clamp(s.initial_row, 1, static_cast<int>(s.items.size())) - 1;
    grid->setCurrentCell(row, 0);
    grid->selectRow(row);
  }
  // The answer is the 1-based current row. Without a current row (-1) the dialog stays open.
  // Escape or closing the window makes exec() return 0.
  auto choose = [&w, grid] {
    if (grid->currentRow() >= 0) w.done(grid->currentRow() + 1);
  };
  grid->installEventFilter(new EnterFilter(grid, choose));
  QObject::connect(grid, &QTableWidget::cellDoubleClicked, &w, [choose](int, int) { choose(); });
  centre(&w);
  grid->setFocus();
  return w.exec();
}

// ---- TARU_ACHOICE ----------------------------------------------------------------

std::optional<std::vector<int>> achoice(const pd::AchoiceSpec& s) {
  // Returns nullopt when the window ends without a choice. Otherwise it returns the 1-based rows
  // that were chosen.
  QDialog w(nullptr, fixed_dialog_flags());
  w.setObjectName("achoice");
  w.setWindowTitle(qs(s.title));
  w.setFixedSize(s.width, s.height);
  w.setFont(font(s.font));
  paint(&w, s.background);
  auto* list = new QListWidget(&w);
  list->setObjectName(qs(s.list_name));
  list->setGeometry(s.list.x, s.list.y, s.list.width, s.list.height);
  list->setFont(font(s.list_font));
  // In MultiSelection mode each click toggles its item instead of replacing the selection.
  list->setSelectionMode(s.multiple ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
  for (const auto& item : s.items) list->addItem(qs(item));
  if (!s.items.empty()) {
    const int row = std::clamp(s.initial, 1, static_cast<int>(s.items.size())) - 1;
    // With multiple selection the cursor moves to the initial row but nothing is selected
    // (NoUpdate), so the user starts with an empty set. With single selection that row is also
    // selected. The clamp works as in wachoice.
    list->setCurrentRow(row, s.multiple ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
  }
  // Filled by choose and read only after exec() returns Accepted.
  std::vector<int> chosen;
  auto choose = [&] {
    chosen.clear();
    if (s.multiple) {
      // Selected rows are collected in list order, 1-based. An empty selection still accepts, so
      // Enter with nothing selected gives an empty vector, not nullopt.
      for (int r = 0; r < list->count(); ++r)
        if (list->item(r)->isSelected()) chosen.push_back(r + 1);
      w.accept();
      return;
    }
    const int r = list->currentRow();
    if (r < 0) return;
    // Rows past the end of available count as available, so an empty available allows every row.
    // With available = {true, false}, row 2 is refused and row 5 is allowed.
    const bool ok = static_cast<std::size_t>(r) >= s.available.size() || s.available[static_cast<std::size_t>(r)];
    if (!ok) {
      // The unavailable callback is optional. Either way the window stays open.
      if (s.unavailable) s.unavailable();
      return;  // the window stays
    }
    chosen.push_back(r + 1);
    w.accept();
  };
  list->installEventFilter(new EnterFilter(list, choose));
  QObject::connect(list, &QListWidget::itemDoubleClicked, &w, [choose](QListWidgetItem*) { choose(); });
  centre(&w);
  list->setFocus();
  // Escape or closing the window leaves the result Rejected.
  if (w.exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

// ---- timed notice ----------------------------------------------------------------

namespace {

// A top-level window with no modality, shown and hidden any number of times while the caller goes
// on working. Deleting w_ in the destructor also deletes the label and the timer, which are its
// children.
class NoticeWindow final : public pd::Notice {
 public:
  NoticeWindow(const pd::NoticeSpec& s, std::function<void()> tick) : tick_(std::move(tick)) {
    // Asks for a title bar with no close, minimize or maximize button.
    w_ = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    w_->setObjectName(qs(s.name));
    w_->setWindowTitle(qs(s.title));
    w_->setFixedSize(s.width, s.height);
    w_->setFont(font(s.font));
    paint(w_, s.background);
    label_ = new QLabel(qs(s.label_text), w_);
    label_->setObjectName(qs(s.label_name));
    label_->setGeometry(s.label.x, s.label.y, s.label.width, s.label.height);
    label_->setFont(font(s.font));
    label_->setAlignment(Qt::AlignCenter);
    QPalette p = label_->palette();
    // The label text is forced to black, whatever background paint() gave the window.
    p.setColor(QPalette::WindowText, Qt::black);
    label_->setPalette(p);
    timer_ = new QTimer(w_);
    timer_->setObjectName(qs(s.timer_name));
    // Setting the interval here does not start the timer. Only set_timer(true) starts it, and
    // hide() stops it.
    timer_->setInterval(s.period_ms);
    // w_ is the context and the destructor deletes it, so this lambda cannot run after this object
    // is gone. tick_ may be empty.
    QObject::connect(timer_, &QTimer::timeout, w_, [this] {
      if (tick_) tick_();
    });
    centre(w_);
  }
  ~NoticeWindow() override { delete w_; }
  // The text is replaced either way. A window already on screen is only raised and pumped; a
  // hidden one goes through show_painted first.
  void show(const std::string& text) override {
    label_->setText(qs(text));
    if (w_->isVisible()) {
      w_->raise();
      pump();
      return;
    }
    show_painted(w_);
    w_->raise();
  }
  // Stopping the timer here means that after the next show() the caller must call set_timer(true)
  // again to get ticks.
  void hide() override {
    label_->clear();
    timer_->stop();
    w_->hide();
    pump();
  }
  void set_timer(bool enabled) override {
    if (enabled) timer_->start();
    else timer_->stop();
  }
  bool visible() const override { return w_->isVisible(); }

 private:
  QWidget* w_;
  QLabel* label_;
  QTimer* timer_;
  std::function<void()> tick_;
};

// The please-wait window refuses every close but its release.
class WaitDialog : public QDialog {
 public:
  using QDialog::QDialog;
  // Only the Wait destructor sets this, right before it calls close(), so that close is the only
  // one that passes.
  bool releasing = false;
  // QDialog's Escape key calls reject(), which does nothing here.
  void reject() override {}
  void closeEvent(QCloseEvent* e) override {
    if (releasing) e->accept();
    else e->ignore();
  }
};

// The window is on screen for exactly as long as this object exists. The constructor shows it and
// sets the wait cursor; the destructor restores the cursor and removes the window.
class Wait final : public pd::WaitWindow {
 public:
  explicit Wait(const pd::WaitSpec& s) {
    w_ = new WaitDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    w_->setObjectName(qs(s.name));
    w_->setWindowTitle(qs(s.title));
    w_->setFixedSize(s.width, s.height);
    // ApplicationModal blocks input to the application's other windows without exec(), so the
    // constructor returns at once.
    w_->setWindowModality(Qt::ApplicationModal);
    paint(w_, s.background);
    // One label per rectangle. Lines beyond the rectangles are dropped, and rectangles beyond the
    // lines start empty. Labels are named from label_1, matching set_label's 1-based n.
    for (std::size_t i = 0; i < s.label_rects.size(); ++i) {
      auto* l = new QLabel(i < s.lines.size() ? qs(s.lines[i]) : QString(), w_);
      l->setObjectName(QString("label_%1").arg(i + 1));
      const auto& r = s.label_rects[i];
      l->setGeometry(r.x, r.y, r.width, r.height);
      l->setFont(font(s.font));
      l->setAttribute(Qt::WA_TranslucentBackground);
      labels_.push_back(l);
    }
    bar_ = new QProgressBar(w_);
    bar_->setObjectName(qs(s.progress_name));
    bar_->setGeometry(s.progress.x, s.progress.y, s.progress.width, s.progress.height);
    bar_->setOrientation(Qt::Horizontal);
    // The bar runs from 0 to 100 and stays hidden until set_progress_visible(true).
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->hide();
    centre(w_);
    // The override cursor is pushed once here and popped once in the destructor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The caller goes back to its work at once: the window must be on the
    // screen, painted, before this returns.
    show_painted(w_);
  }
  // releasing must be set before close(), or closeEvent would ignore the close.
  ~Wait() override {
    QApplication::restoreOverrideCursor();
    w_->releasing = true;
    w_->close();
    delete w_;
    pump();
  }
  void set_label(int n, const std::string& text) override {
    // n counts from 1. With 2 labels, n = 3 or n = 0 changes nothing, but pump() still runs.
    if (n >= 1 && n <= static_cast<int>(labels_.size())) labels_[static_cast<std::size_t>(n - 1)]->setText(qs(text));
    pump();
  }
  void set_progress_visible(bool v) override {
    bar_->setVisible(v);
    pump();
  }
  void set_progress(int value) override {
    // Out-of-range values are clamped: 150 shows as 100 and -5 as 0.
    bar_->setValue(std::clamp(value, 0, 100));
    pump();
  }

 private:
  WaitDialog* w_;
  std::vector<QLabel*> labels_;
  QProgressBar* bar_;
};

}  // namespace

// The caller owns the window. Destroying it deletes the window and stops its timer.
std::unique_ptr<pd::Notice> notice(const pd::NoticeSpec& s, std::function<void()> tick) {
  return std::make_unique<NoticeWindow>(s, std::move(tick));
}

std::unique_ptr<pd::WaitWindow> wait_window(const pd::WaitSpec& s) { return std::make_unique<Wait>(s); }

// ---- balloon ----------------------------------------------------------------------

namespace {

// Used as the tray message time, the Notify timeout and the life of the fallback popup.
constexpr int kBalloonMs = 10000;  // the notification area's usual balloon time

// "AppIcon" (what the library passes) and "MAIN" are the program's own icon
// resources; any other name is looked up in the desktop's icon theme.
QIcon icon_named(const std::string& name) {
  // An icon name the theme does not know also falls back to the program icon.
  if (name.empty() || name == "AppIcon" || name == "MAIN") return program_icon();
  QIcon i = QIcon::fromTheme(qs(name));
  return i.isNull() ? program_icon() : i;
}

// Returns true only when the session bus has the notification service and Notify got a normal
// reply. A false return makes balloon draw its own popup.
bool notify_over_dbus(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() ||
      !bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value())
    return false;
  QDBusInterface n("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.Notifications", bus);
  // The arguments are the standard Notify ones: application name, 0 for a new notification, icon,
  // summary, body, no actions, no hints, timeout in milliseconds.
  QDBusMessage r = n.call("Notify", QString("zorvtak"), 0u, QString("dialog-information"), title, text,
                          QStringList(), QVariantMap(), kBalloonMs);
  // An error reply counts as failure.
  return r.type() == QDBusMessage::ReplyMessage;
}

// A balloon leaves the screen after its time also while the program works
// without the kit's event loop (a batch step sending mail), where the kit's
// own timer would wait for the run's next window: on X a thread of ours
// takes the window off the screen through a display connection of its own.
// The kit still releases the widget at its next turn.
void leave_screen_after(QWidget* w, int ms) {
  // Off X nothing is started, and only the kit's own timer removes the window.
  if (!x11()) return;
  const QByteArray display = qgetenv("DISPLAY");
  // winId() gives the native window id. The id is copied into the thread so the thread never
  // touches the widget.
  const auto id = static_cast<xcb_window_t>(w->winId());
  // Set on the GUI thread when the widget is destroyed. The thread checks it once its sleep ends
  // and skips the unmap if it is set.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  QObject::connect(w, &QObject::destroyed, [gone] { *gone = true; });
  std::thread([display, id, ms, gone] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (*gone) return;
    // xcb_connect returns a connection object even when it fails, which is why xcb_disconnect runs
    // outside the error check.
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    if (!xcb_connection_has_error(c)) {
      xcb_unmap_window(c, id);
      // A round trip: the server has taken the window off before we leave.
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
  }).detach();
}

}  // namespace

// Three ways are tried in order: the notification area, the notification service over D-Bus, and a
// popup window of our own.
void balloon(const std::string& title, const std::string& text, const std::string& icon) {
  // The kit's objects of the notification area live as long as the
  // application object; a new balloon replaces the one shown.
  static QPointer<QSystemTrayIcon> tray;
  // A QPointer becomes null once deleteLater has freed the popup, so the delete below does nothing
  // on a popup that is already gone.
  static QPointer<QWidget> popup;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    delete tray;  // the entry is removed and added again with the icon
    // Parented to the application object, so it is deleted at the latest with qApp.
    tray = new QSystemTrayIcon(icon_named(icon), qApp);
    tray->setObjectName("balloon");
    tray->show();
    tray->showMessage(qs(title), qs(text), icon_named(icon), kBalloonMs);
    pump();
    // Without the desktop's notification service the kit draws the balloon
    // itself, as a window of its own.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && std::strcmp(w->metaObject()->className(), "QBalloonTip") == 0)
        leave_screen_after(w, kBalloonMs);
    return;
  }
  if (notify_over_dbus(qs(title), qs(text))) return;
  // Neither a notification area nor a notification service: a balloon of
  // our own in the corner of the screen.
  delete popup;
  // A frameless ToolTip-type window kept on top. WA_ShowWithoutActivating keeps the focus where it
  // is.
  popup = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  popup->setObjectName("balloon");
  popup->setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QHBoxLayout(popup);
  auto* picture = new QLabel(popup);
  picture->setObjectName("icon");
  picture->setPixmap(icon_named(icon).pixmap(32, 32));
  picture->setAlignment(Qt::AlignTop);
  auto* words = new QVBoxLayout;
  auto* head = new QLabel(qs(title), popup);
  head->setObjectName("title");
  QFont f = head->font();
  f.setBold(true);
  head->setFont(f);
  auto* body = new QLabel(qs(text), popup);
  body->setObjectName("text");
  body->setTextFormat(Qt::PlainText);
  words->addWidget(head);
  words->addWidget(body);
  layout->addWidget(picture);
  layout->addLayout(words);
  // The #balloon selector matches only the popup, the one widget with that object name.
  popup->setStyleSheet("QWidget#balloon { background: #ffffe1; border: 1px solid #767676; }");
  // The size is made final before the position is computed from it.
  popup->adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    // With available geometry right 1919 and bottom 1039 and a 300x80 popup, the popup goes to
    // (1607, 947).
    popup->move(a.right() - popup->width() - 12, a.bottom() - popup->height() - 12);
  }
  show_painted(popup);
  // A copy of the pointer: if a later balloon deletes this popup first, the singleShot loses its
  // context and never fires.
  QWidget* shown = popup;
  // deleteLater needs the kit's loop. leave_screen_after still takes the window off the screen
  // when that loop is not running.
  QTimer::singleShot(kBalloonMs, shown, [shown] { shown->deleteLater(); });
  leave_screen_after(shown, kBalloonMs);
}

}  // namespace zorvdesktop
