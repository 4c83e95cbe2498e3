// Memo fields written from the table editor of EDITARBASES: texts typed in
// the record's form reach the FoxPro (.fpt) or dBASE (.dbt) memo file under
// the record's lock, read back by the engine and by python3-dbf; memos left
// alone, and object memos, are never rewritten.
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include <fstream>
#include <iterator>

#include "comun/dbf_access.h"
#include "comun/dbf_upgrade.h"
#include "desktop_fixture.h"
#include "dbf/dbf.h"
#include "platform/process.h"

using namespace desktop_test;
using platform::W;

namespace {

class DesktopMemo : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    folder_ = dir_.string() + "/";
    comun::set_append_sleeper([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    dbf::close_all();
    comun::set_append_sleeper(nullptr);
    DesktopTest::TearDown();
  }
  // Chooses `file` in the file picker of EDITARBASES and runs `act` on its
  // editor, which `act` leaves open.
  void edit(const std::string& file, std::function<void(QWidget*)> act) {
    const QString path = QString::fromStdString(folder_ + file);
    when_shown("filepicker", [path, act](QWidget* w) {
      // Typed into the file name box (selectFile() leaves that box alone
      // once it has the focus).
      child<QLineEdit>(w, "fileNameEdit")->setText(path);
      when_shown("editor", [act](QWidget* e) {
        act(e);
        child<QPushButton>(e, "salir")->click();
      });
      static_cast<QDialog*>(w)->accept();
    });
    comun::EDITARBASES(folder_);
  }
  std::string py(const std::string& script) {
    auto r = platform::process::run({ZORV_PYTHON, "-c", script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string file_bytes(const std::string& file) {
    std::ifstream in(folder_ + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string folder_;
};

// Types `lines` into a memo box as a user does (every text replaced, Return
// between lines).
void type_memo(QPlainTextEdit* m, const QStringList& lines) {
  m->setFocus();
  QTest::keyClick(m, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(m, Qt::Key_Delete);
  for (int i = 0; i < lines.size(); ++i) {
    if (i) QTest::keyClick(m, Qt::Key_Return);
    // A key per letter, as a keyboard gives it (ñ and accents too).
    for (const QChar c : lines[i]) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(m, &press);
      QApplication::sendEvent(m, &release);
    }
  }
}

// Fills the record's form when it comes up: line edits set, memos typed.
void fill(std::vector<std::pair<const char*, QString>> fields, std::vector<std::pair<const char*, QStringList>> memos) {
  when_shown("registro", [=](QWidget* f) {
    for (const auto& [name, text] : fields) child<QLineEdit>(f, name)->setText(text);
    for (const auto& [name, lines] : memos) type_memo(child<QPlainTextEdit>(f, name), lines);
    child<QPushButton>(f, "aceptar")->click();
  });
}

void change_row(QWidget* editor, int row) {
  auto* v = child<QTableView>(editor, "browse");
  v->setFocus();
  v->setCurrentIndex(v->model()->index(row, 0));
  child<QPushButton>(editor, "modificar")->click();
}

const QString kLong = QString::fromUtf8("línea dos, ahora más larga que el bloque que tenía en el archivo");

TEST_F(DesktopMemo, MemosTypedInTheEditorReachFoxProAndDBaseMemoFiles) {
  // Our own FoxPro table with its .fpt, and a dBASE III table with its .dbt
  // made by other software.
  dbf::Table::create(folder_ + "notas.dbf", {{"NOMBRE", 'C', 10, 0}, {"NOTA", 'M', 10, 0}});
  {
    auto t = dbf::Table::open(folder_ + "notas.dbf", true);
    for (const char* n : {"ALFA", "BETA"}) {
      ASSERT_TRUE(t->append_blank());
      t->put("NOMBRE", n);
      t->put("NOTA", std::string("nota de ") + n);
    }
  }
  py("import dbf\n"
     "t = dbf.Table('" + folder_ + "MEMO3.DBF', 'NOMBRE C(10); NOTA M', dbf_type='db3', codepage='cp1252')\n"
     "t.open(dbf.READ_WRITE)\n"
     "t.append(('ALFA', 'nota de ALFA'))\n"
     "t.append(('BETA', 'nota de BETA'))\n"
     "t.close()\n");
  ASSERT_TRUE(std::filesystem::exists(folder_ + "MEMO3.DBT"));

  for (const std::string file : {"notas.dbf", "MEMO3.DBF"}) {
    SCOPED_TRACE(file);
    edit(file, [](QWidget* e) {
      // The first memo grows past its block; the second record's name
      // changes, its memo is left alone; a new record comes with a memo.
      fill({}, {{"NOTA", {QString::fromUtf8("línea uno ñ"), kLong}}});
      change_row(e, 0);
      fill({{"NOMBRE", "BETA2"}}, {});
      change_row(e, 1);
      fill({{"NOMBRE", "GAMA"}}, {{"NOTA", {"nueva", "", "nota"}}});
      child<QPushButton>(e, "agregar")->click();
      // The browse shows the memo on one line.
      EXPECT_EQ(child<QTableView>(e, "browse")->model()->index(0, 1).data().toString(),
                QString::fromUtf8("línea uno ñ  ") + kLong);
    });

    const std::string first = W("línea uno ñ\r\n") + W(kLong.toStdString());
    auto t = dbf::Table::open(folder_ + file, false);
    ASSERT_EQ(t->reccount(), 3u);
    t->go_to(1);
    EXPECT_EQ(t->get("NOTA"), first);
    t->go_to(2);
    EXPECT_EQ(platform::trim(t->get("NOMBRE")), "BETA2");
    EXPECT_EQ(t->get("NOTA"), "nota de BETA");
    t->go_to(3);
    EXPECT_EQ(platform::trim(t->get("NOMBRE")), "GAMA");
    EXPECT_EQ(t->get("NOTA"), "nueva\r\n\r\nnota");
    t.reset();

    // python3-dbf reads the same texts from the memo file.
    EXPECT_EQ(py("import dbf\n"
                 "t = dbf.Table('" + folder_ + file + "', codepage='cp1252')\n"
                 "t.open(dbf.READ_ONLY)\n"
                 "for r in t: print(ascii(r.nombre.strip()), ascii(r.nota.rstrip(' ')))\n"),
              "'ALFA' 'l\\xednea uno \\xf1\\r\\nl\\xednea dos, ahora m\\xe1s larga que el bloque que ten\\xeda en el archivo'\n"
              "'BETA2' 'nota de BETA'\n"
              "'GAMA' 'nueva\\r\\n\\r\\nnota'\n");
  }
}

TEST_F(DesktopMemo, MemosLeftAloneAndObjectMemosAreNotRewritten) {
  // A memo with lone CR line breaks (written by another program) and an
  // object memo (type G) longer than its field.
  dbf::Table::create(folder_ + "obj.dbf", {{"NOMBRE", 'C', 10, 0}, {"NOTA", 'M', 10, 0}, {"OBJETO", 'M', 10, 0}});
  const std::string object = "objeto OLE \x01\x02\x03 de muchos bytes, no es texto";
  {
    auto t = dbf::Table::open(folder_ + "obj.dbf", true);
    ASSERT_TRUE(t->append_blank());
    t->put("NOMBRE", "ALFA");
    t->put("NOTA", "uno\rdos\rtres");
    t->put("OBJETO", object);
  }
  {
    std::fstream f(folder_ + "obj.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(32 + 2 * 32 + 11);  // the type of the third field
    f.put('G');
  }
  const std::string memo_before = file_bytes("obj.fpt");
  edit("obj.dbf", [](QWidget* e) {
    when_shown("registro", [](QWidget* f) {
      EXPECT_TRUE(child<QPlainTextEdit>(f, "OBJETO")->isReadOnly());
      EXPECT_FALSE(child<QPlainTextEdit>(f, "NOTA")->isReadOnly());
      child<QLineEdit>(f, "NOMBRE")->setText("ALFA2");
      child<QPushButton>(f, "aceptar")->click();
    });
    change_row(e, 0);
  });
  auto t = dbf::Table::open(folder_ + "obj.dbf", false);
  t->go_to(1);
  EXPECT_EQ(platform::trim(t->get("NOMBRE")), "ALFA2");
  EXPECT_EQ(t->get("NOTA"), "uno\rdos\rtres");
  EXPECT_EQ(t->get("OBJETO"), object);
  EXPECT_TRUE(file_bytes("obj.fpt") == memo_before) << "the memo file was written";
}

TEST_F(DesktopMemo, AMemoOfARecordLockedElsewhereIsNotWritten) {
  dbf::Table::create(folder_ + "notas.dbf", {{"NOMBRE", 'C', 10, 0}, {"NOTA", 'M', 10, 0}});
  {
    auto t = dbf::Table::open(folder_ + "notas.dbf", true);
    ASSERT_TRUE(t->append_blank());
    t->put("NOMBRE", "ALFA");
    t->put("NOTA", "nota de ALFA");
  }
  const std::string memo_before = file_bytes("notas.fpt");
  // Another open (another program, for the locks) holds the record.
  auto other = dbf::Table::open(folder_ + "notas.dbf", false);
  ASSERT_TRUE(other->lock_record(1));
  int questions = 0;
  edit("notas.dbf", [&](QWidget* e) {
    when_shown("registro", [&](QWidget* f) {
      type_memo(child<QPlainTextEdit>(f, "NOTA"), {"NO DEBE QUEDAR, NI EN EL ARCHIVO DE MEMOS"});
      // The lock is refused: the retry question, answered No.
      when_shown("yesno", [&](QWidget* box) {
        ++questions;
        QTest::keyClick(box, Qt::Key_Escape);
      });
      child<QPushButton>(f, "aceptar")->click();
    });
    change_row(e, 0);
    EXPECT_EQ(child<QTableView>(e, "browse")->model()->index(0, 1).data().toString(), "nota de ALFA");
  });
  EXPECT_EQ(questions, 1);
  other->go_to(1);
  EXPECT_EQ(other->get("NOTA"), "nota de ALFA");
  EXPECT_TRUE(file_bytes("notas.fpt") == memo_before) << "the memo file was written";

  // Released, the same change is written.
  other->unlock();
  edit("notas.dbf", [](QWidget* e) {
    fill({}, {{"NOTA", {"escrita"}}});
    change_row(e, 0);
  });
  other->go_to(1);
  EXPECT_EQ(other->get("NOTA"), "escrita");
}

}  // namespace
