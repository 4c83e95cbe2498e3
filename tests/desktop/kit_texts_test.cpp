// The kit's own dialogs speak Spanish: the file picker of EDITARBASES, the
// search and print dialogs of the table editor, and the save dialog, printer
// dialog and print preview of the reports take the kit's Spanish texts.
#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "comun/dbf_access.h"
#include "comun/dbf_upgrade.h"
#include "desktop_fixture.h"
#include "dbf/dbf.h"
#include "utillib/param.h"
#include "utillib/report_preview.h"

using namespace desktop_test;

namespace {

// The texts of the buttons of a dialog's button box, in their order.
QStringList button_texts(QWidget* dialog) {
  QStringList out;
  for (auto* box : dialog->findChildren<QDialogButtonBox*>())
    for (auto* b : box->buttons()) out << b->text();
  return out;
}

QString label_text(QWidget* w, const char* name) {
  auto* l = child<QLabel>(w, name);
  return l ? l->text() : QString();
}

TEST_F(DesktopTest, FilePickerOfEditarbasesIsInSpanish) {
  QStringList buttons;
  QString look_in, file_name, file_type;
  when_shown("filepicker", [&](QWidget* w) {
    buttons = button_texts(w);
    look_in = label_text(w, "lookInLabel");
    file_name = label_text(w, "fileNameLabel");
    file_type = label_text(w, "fileTypeLabel");
    static_cast<QDialog*>(w)->reject();
  });
  comun::EDITARBASES(dir_.string() + "/");
  EXPECT_EQ(buttons.join("|"), "&Abrir|Cancelar");
  EXPECT_EQ(look_in, "Ver en:");
  EXPECT_EQ(file_name, "&Nombre de fichero:");
  EXPECT_EQ(file_type, "Ficheros de tipo:");
}

TEST_F(DesktopTest, SearchAndPrintDialogsOfTheTableEditorAreInSpanish) {
  utillib::set_default_folder(dir_.string() + "/");
  dbf::Table::create(dir_.string() + "/param.dbf", {{"ITEM", 'C', 10, 0}, {"TIPO", 'C', 1, 0},
                                                    {"VALOR", 'C', 20, 0}, {"PUBLICO", 'C', 1, 0}});
  QStringList search_buttons, print_buttons, print_groups;
  when_shown("editor", [&](QWidget* w) {
    when_shown("buscar", [&](QWidget* d) {
      search_buttons = button_texts(d);
      static_cast<QDialog*>(d)->reject();
    });
    child<QPushButton>(w, "buscar")->click();
    when_shown("imprimir", [&](QWidget* d) {
      print_buttons = button_texts(d);
      for (auto* g : d->findChildren<QGroupBox*>()) print_groups << g->title();
      static_cast<QDialog*>(d)->reject();
    });
    child<QPushButton>(w, "imprimir")->click();
    child<QPushButton>(w, "salir")->click();
  });
  utillib::MANE_PARAM();
  dbf::close_all();
  utillib::set_default_folder("");
  EXPECT_EQ(search_buttons.join("|"), "Aceptar|Cancelar");
  EXPECT_TRUE(print_buttons.contains("Im&primir")) << print_buttons.join('|').toStdString();
  EXPECT_TRUE(print_buttons.contains("Cancelar")) << print_buttons.join('|').toStdString();
  EXPECT_TRUE(print_groups.contains("Impresora")) << print_groups.join('|').toStdString();
}

TEST_F(DesktopTest, ReportDialogsAndPreviewAreInSpanish) {
  ASSERT_TRUE(utillib::desktop_available());
  QStringList save_buttons;
  when_shown("report_save", [&](QWidget* w) {
    save_buttons = button_texts(w);
    static_cast<QDialog*>(w)->reject();
  });
  EXPECT_FALSE(utillib::desktop_save_dialog((dir_ / "VENTAS.pdf").string(), "PDF"));
  EXPECT_EQ(save_buttons.join("|"), "&Guardar|Cancelar");

  QStringList printer_buttons;
  when_shown("report_printer", [&](QWidget* w) {
    printer_buttons = button_texts(w);
    static_cast<QDialog*>(w)->reject();
  });
  EXPECT_FALSE(utillib::desktop_printer_dialog(""));
  EXPECT_TRUE(printer_buttons.contains("Cancelar")) << printer_buttons.join('|').toStdString();

  QStringList actions;
  when_shown("report_preview", [&](QWidget* w) {
    for (auto* a : w->findChildren<QAction*>())
      if (!a->text().isEmpty()) actions << a->text();
    w->close();
  });
  platform::report::Document doc;
  doc.title = "VENTAS";
  doc.pages.resize(1);
  EXPECT_TRUE(utillib::desktop_preview(doc, ""));
  for (const char* a : {"Imprimir", "Configuración de página", "Página siguiente", "Acercar"})
    EXPECT_TRUE(actions.contains(QString::fromUtf8(a))) << a << " not in " << actions.join('|').toStdString();
}

}  // namespace
