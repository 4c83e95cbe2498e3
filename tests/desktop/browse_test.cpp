// The table browsers on the desktop over real DBF tables: the parameter
// editor, the code picker "tabgen" and the table chooser of EDITARBASES.
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "comun/dbf_access.h"
#include "comun/dbf_upgrade.h"
#include "desktop_fixture.h"
#include "dbf/dbf.h"
#include "support/code_table.h"
#include "utillib/param.h"
#include "utillib/tab_comp.h"

using namespace desktop_test;
using platform::W;

namespace {

class DesktopBrowse : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    folder_ = dir_.string() + "/";
    utillib::set_default_folder(folder_);
    comun::set_append_sleeper([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    dbf::close_all();
    utillib::set_default_folder("");
    comun::set_append_sleeper(nullptr);
    DesktopTest::TearDown();
  }
  void make_param() {
    const std::string name = folder_ + "param.dbf";
    dbf::Table::create(name, {{"ITEM", 'C', 10, 0}, {"TIPO", 'C', 1, 0}, {"VALOR", 'C', 20, 0},
                              {"PUBLICO", 'C', 1, 0}, {"DESCRIP", 'C', 30, 0}});
    auto t = dbf::Table::open(name, true);
    for (const char* item : {"ALFA", "BETA", "GAMA"}) {
      ASSERT_TRUE(t->append_blank());
      t->put("ITEM", item);
      t->put("TIPO", "C");
      t->put("VALOR", std::string("valor ") + item);
      t->put("PUBLICO", "N");
    }
    t->commit();
  }
  std::string folder_;
};

QTableView* select_row(QWidget* w, const char* view_name, int row) {
  auto* v = child<QTableView>(w, view_name);
  v->setFocus();
  v->setCurrentIndex(v->model()->index(row, 0));
  return v;
}

void fill_form(const std::vector<std::pair<const char*, QString>>& values) {
  when_shown("registro", [values](QWidget* f) {
    for (const auto& [field, text] : values) child<QLineEdit>(f, field)->setText(text);
    child<QPushButton>(f, "aceptar")->click();
  });
}

TEST_F(DesktopBrowse, ParameterEditorChangesAddsSearchesAndDeletesRecords) {
  make_param();
  when_shown("editor", [](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Parámetros del Sistema"));
    auto* view = child<QTableView>(w, "browse");
    QStringList captions;
    for (int c = 0; c < view->model()->columnCount(); ++c)
      captions << view->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, QStringList({"ITEM", "TIPO", "VALOR", "PUBLICO", "DESCRIP"}));
    EXPECT_EQ(view->model()->rowCount(), 3);
    // Change the second record through its form.
    select_row(w, "browse", 1);
    fill_form({{"VALOR", QString::fromUtf8("cambiado ñ")}});
    child<QPushButton>(w, "modificar")->click();
    EXPECT_EQ(view->model()->index(1, 2).data().toString(), QString::fromUtf8("cambiado ñ"));
    // Add one with Insert.
    fill_form({{"ITEM", "DELTA"}, {"TIPO", "N"}, {"VALOR", "12"}});
    QTest::keyClick(view, Qt::Key_Insert);
    EXPECT_EQ(view->model()->rowCount(), 4);
    EXPECT_EQ(view->currentIndex().row(), 3);
    // Search the first column for "gam".
    when_shown("buscar", [](QWidget* d) {
      static_cast<QInputDialog*>(d)->setTextValue("gam");
      static_cast<QInputDialog*>(d)->accept();
    });
    select_row(w, "browse", 0);
    child<QPushButton>(w, "buscar")->click();
    EXPECT_EQ(view->currentIndex().row(), 2);
    // Delete the first record: the question is answered Yes.
    select_row(w, "browse", 0);
    when_shown("yesno", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    QTest::keyClick(view, Qt::Key_Delete);
    // Printing asks for the printer first; cancelled here.
    when_shown("imprimir", [](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
    child<QPushButton>(w, "imprimir")->click();
    child<QPushButton>(w, "salir")->click();
  });
  utillib::MANE_PARAM();
  EXPECT_EQ(dbf::current(), nullptr);  // closed again

  auto t = dbf::Table::open(folder_ + "param.dbf", false);
  ASSERT_EQ(t->reccount(), 4u);
  t->go_to(1);
  EXPECT_TRUE(t->deleted());
  t->go_to(2);
  EXPECT_EQ(platform::trim(t->get("VALOR")), W("cambiado ñ"));
  EXPECT_EQ(t->get("ITEM"), "BETA      ");
  t->go_to(4);
  EXPECT_EQ(platform::trim(t->get("ITEM")), "DELTA");
  EXPECT_EQ(platform::trim(t->get("VALOR")), "12");
  EXPECT_EQ(t->get("TIPO"), "N");
}

TEST_F(DesktopBrowse, ARecordLockedElsewhereIsNotChanged) {
  make_param();
  // Another open of the table (another program, for the locks) holds the
  // first record.
  auto other = dbf::Table::open(folder_ + "param.dbf", false);
  ASSERT_TRUE(other->lock_record(1));
  int questions = 0;
  when_shown("editor", [&](QWidget* w) {
    select_row(w, "browse", 0);
    when_shown("registro", [&](QWidget* f) {
      child<QLineEdit>(f, "VALOR")->setText("NO DEBE QUEDAR");
      // The lock is refused: the retry question, answered No.
      when_shown("yesno", [&](QWidget* box) {
        ++questions;
        QTest::keyClick(box, Qt::Key_Escape);
      });
      child<QPushButton>(f, "aceptar")->click();
    });
    child<QPushButton>(w, "modificar")->click();
    EXPECT_EQ(child<QTableView>(w, "browse")->model()->index(0, 2).data().toString(), "valor ALFA");
    QTest::keyClick(child<QTableView>(w, "browse"), Qt::Key_Escape);
  });
  utillib::MANE_PARAM();
  EXPECT_EQ(questions, 1);
  other->go_to(1);
  EXPECT_EQ(platform::trim(other->get("VALOR")), "valor ALFA");
}

class DesktopCodePicker : public DesktopBrowse {
 protected:
  void SetUp() override {
    DesktopBrowse::SetUp();
    ASSERT_NO_FATAL_FAILURE(zorvtest::make_code_table(folder_ + "tabg.dbf",
                                                      {{"IVA", "RI", 1, "RESPONSABLE INSCRIPTO"},
                                                       {"IVA", "EX", 4, "EXENTO"},
                                                       {"IVA", "MO", 6, "MONOTRIBUTO"},
                                                       {"PRV", "BA", 2, "BUENOS AIRES"}},
                                                      "DESCRIP"));
    dbf::select(6);
  }
  dbf::Table* tabg() { return dbf::table("tabg"); }
  static QStringList column(QWidget* w, int c) {
    auto* v = child<QTableView>(w, "browse_1");
    QStringList out;
    for (int r = 0; r < v->model()->rowCount(); ++r) out << v->model()->index(r, c).data().toString().trimmed();
    return out;
  }
};

TEST_F(DesktopCodePicker, TabgenShowsTheListAndLeavesTabgOnTheChosenRow) {
  struct Case {
    std::function<void(QWidget*, QTableView*)> act;
    const char* row_left;
  };
  const Case cases[] = {
      {[](QWidget*, QTableView* v) {
         QTest::keyClick(v, Qt::Key_Down);
         QTest::keyClick(v, Qt::Key_Return);
       }, "MONOTRIBUTO"},
      {[](QWidget*, QTableView* v) {
         const QRect r = v->visualRect(v->model()->index(2, 1));
         // A double-click as a mouse gives it: a click, then the second press.
         QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
         QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, r.center());
       }, "RESPONSABLE INSCRIPTO"},
      {[](QWidget* w, QTableView* v) {
         QTest::keyClick(v, Qt::Key_Down);
         child<QPushButton>(w, "Button_1")->click();  // Salir: the row selected stays
       }, "MONOTRIBUTO"},
  };
  for (const auto& c : cases) {
    when_shown("tabgen", [&](QWidget* w) {
      EXPECT_EQ(w->windowTitle(), "Tablas Generales");
      EXPECT_EQ(w->size(), QSize(536, 348));
      EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
      auto* v = child<QTableView>(w, "browse_1");
      EXPECT_EQ(v->geometry(), QRect(39, 24, 459, 211));
      EXPECT_EQ(v->model()->headerData(0, Qt::Horizontal).toString(), "CODIGO");
      EXPECT_EQ(v->model()->headerData(1, Qt::Horizontal).toString(), "DESCRIPCION");
      EXPECT_EQ(v->columnWidth(0), 120);
      EXPECT_EQ(v->columnWidth(1), 300);
      EXPECT_EQ(v->toolTip(), QString::fromUtf8("Seleccione código"));
      // Only the list, in the picker's order.
      EXPECT_EQ(column(w, 1), QStringList({"EXENTO", "MONOTRIBUTO", "RESPONSABLE INSCRIPTO"}));
      EXPECT_EQ(column(w, 0), QStringList({"EX", "MO", "RI"}));
      EXPECT_EQ(v->currentIndex().row(), 0);
      auto* exit = child<QPushButton>(w, "Button_1");
      EXPECT_EQ(exit->geometry(), QRect(217, 251, 100, 28));
      EXPECT_EQ(exit->text(), "&Salir");
      c.act(w, v);
    });
    EXPECT_TRUE(utillib::VALTABGXXX("IVA", comun::Value("XX")));
    EXPECT_EQ(dbf::current_area(), 6);
    EXPECT_EQ(platform::trim(tabg()->get("DESCRIP")), c.row_left);
  }
}

TEST_F(DesktopCodePicker, NumericCodesAndAHeaderClickReorderTheList) {
  when_shown("tabgen", [](QWidget* w) {
    EXPECT_EQ(column(w, 0), QStringList({"4", "6", "1"}));
    auto* v = child<QTableView>(w, "browse_1");
    QTest::keyClick(v, Qt::Key_Down);  // MONOTRIBUTO
    const QRect h = v->horizontalHeader()->geometry();
    QTest::mouseClick(v->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(v->horizontalHeader()->sectionPosition(0) + 10, h.height() / 2));
    // Now in "tabg_calf" (list and text code); the same row stays selected.
    EXPECT_EQ(column(w, 1), QStringList({"EXENTO", "MONOTRIBUTO", "RESPONSABLE INSCRIPTO"}));
    EXPECT_EQ(v->model()->index(v->currentIndex().row(), 1).data().toString().trimmed(), "MONOTRIBUTO");
    QTest::keyClick(v, Qt::Key_Return);
  });
  EXPECT_TRUE(utillib::VALTABGXXX("IVA", comun::Value(0)));
  EXPECT_EQ(tabg()->orders()[static_cast<std::size_t>(tabg()->order() - 1)].tag, "TABG_CALF");
  EXPECT_EQ(platform::trim(tabg()->get("DESCRIP")), "MONOTRIBUTO");
}

TEST_F(DesktopBrowse, EditarbasesChoosesATableOfTheFolderWithThePickerAndEditsIt) {
  make_param();
  dbf::Table::create(folder_ + "OTRA.DBF", {{"NOMBRE", 'C', 10, 0}});
  const std::string chosen = folder_ + "OTRA.DBF";
  when_shown("filepicker", [&](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    EXPECT_EQ(d->windowTitle(), "EDICION BASES DE DATOS");
    EXPECT_EQ(d->nameFilters(), QStringList({"BASES DE DATOS (*.DBF)"}));
    EXPECT_EQ(d->directory().absolutePath() + "/", QString::fromStdString(folder_));
    type_file_name(d, QString::fromStdString(chosen));
    when_shown("editor", [](QWidget* e) {
      EXPECT_TRUE(e->windowTitle().endsWith("OTRA.DBF"));
      fill_form({{"NOMBRE", "NUEVO"}});
      child<QPushButton>(e, "agregar")->click();
      e->close();
    });
    static_cast<QDialog*>(d)->accept();
  });
  comun::EDITARBASES(folder_);
  auto t = dbf::Table::open(chosen, false);
  ASSERT_EQ(t->reccount(), 1u);
  t->go_to(1);
  EXPECT_EQ(platform::trim(t->get("NOMBRE")), "NUEVO");

  // Nothing chosen: no table is opened.
  when_shown("filepicker", [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  comun::EDITARBASES(folder_);
  EXPECT_EQ(dbf::area_of("transit"), 0);
}

}  // namespace
