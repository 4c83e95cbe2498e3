// Message boxes, the beep and the modal text window.
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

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
}  // namespace

bool box(BoxKind kind, const std::string& title, const std::string& text) {
  QMessageBox b;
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
      b.setWindowTitle(QString());
      body.replace(';', '\n');
      break;
  }
  b.setText(body);
  b.setTextFormat(Qt::PlainText);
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
  w.exec();
}

}  // namespace zorvdesktop
