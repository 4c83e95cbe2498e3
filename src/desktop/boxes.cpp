// Message boxes, the beep and the modal text window.
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "desktop/app.h"

namespace zorvdesktop {

using platform::desktop::BoxKind;

namespace {
const char* object_name(BoxKind k) {
  switch (k) {
    case BoxKind::Plain: return "plain";
    case BoxKind::Info: return "info";
    case BoxKind::Warning: return "warning";
    case BoxKind::Stop: return "stop";
    case BoxKind::YesNo: return "yesno";
    case BoxKind::Alert: return "alert";
  }
  return "box";
}
// The kit's box wraps every line wider than half the screen (500 pixels at
// most), so a usage line of a hundred characters broke in two. Here the
// text is as wide as its longest line wherever the kit lets a box grow (to
// the screen's width on small screens, 480 pixels less on larger ones, 1000
// at most); only a longer line still wraps.
class Box : public QMessageBox {
 protected:
  void showEvent(QShowEvent* e) override {
    auto* label = findChild<QLabel*>("qt_msgbox_label");
    if (QScreen* s = screen(); label && s) {
      const int screen_width = s->availableGeometry().width();
      const int limit = screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
      const QFontMetrics fm(label->font());
      int widest = 0;
      for (const QString& line : label->text().split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
      label->setMinimumWidth(widest + 1);
      // The icon and the margins beside the text take the rest of the room.
      const int beside = layout() ? layout()->totalMinimumSize().width() - label->minimumWidth() : 0;
      label->setMinimumWidth(std::min(widest + 1, limit - beside));
    }
    QMessageBox::showEvent(e);  // sizes the box to its contents
  }
};

}  // namespace

bool box(BoxKind kind, const std::string& title, const std::string& text) {
  Box b;
  b.setObjectName(object_name(kind));
  b.setWindowTitle(qs(title));
  QString body = qs(text);
  switch (kind) {
    case BoxKind::Plain: b.setIcon(QMessageBox::NoIcon); break;
    case BoxKind::Info: b.setIcon(QMessageBox::Information); break;
    case BoxKind::Warning: b.setIcon(QMessageBox::Warning); break;
    case BoxKind::Stop: b.setIcon(QMessageBox::Critical); break;
    case BoxKind::YesNo: b.setIcon(QMessageBox::Question); break;
    case BoxKind::Alert:
      // No title, no icon; every ";" starts a new line.
      b.setIcon(QMessageBox::NoIcon);
      body.replace(';', '\n');
      break;
  }
  b.setText(body);
  b.setTextFormat(Qt::PlainText);
  // A box the program leaves untitled (the alert always) shows no title,
  // not the program's name.
  if (kind == BoxKind::Alert || title.empty()) untitled(&b);
  if (kind == BoxKind::YesNo) {
    QPushButton* yes = b.addButton(QString::fromUtf8("&Sí"), QMessageBox::YesRole);
    QPushButton* no = b.addButton(QString::fromUtf8("&No"), QMessageBox::NoRole);
    yes->setObjectName("yes");
    no->setObjectName("no");
    b.setDefaultButton(yes);
    b.setEscapeButton(no);
    b.exec();
    return b.clickedButton() == yes;
  }
  QPushButton* ok = b.addButton(QString::fromUtf8("Aceptar"), QMessageBox::AcceptRole);
  ok->setObjectName("ok");
  b.setDefaultButton(ok);
  b.setEscapeButton(ok);
  b.exec();
  return false;
}

void beep() {
  QApplication::beep();
  pump();
}

void text_window(const platform::desktop::TextWindowSpec& s) {
  QDialog w;
  w.setObjectName(qs(s.name));
  w.setWindowTitle(qs(s.title));
  w.setModal(true);
  w.setFixedSize(s.width, s.height);
  auto* edit = new QPlainTextEdit(&w);
  edit->setObjectName(qs(s.edit_name));
  edit->setGeometry(s.edit.x, s.edit.y, s.edit.width, s.edit.height);
  edit->setReadOnly(true);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Histories and listings line up in columns.
  edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  edit->setPlainText(qs(s.text));
  centre(&w);
  if (s.title.empty()) untitled(&w);
  w.exec();
}

}  // namespace zorvdesktop
