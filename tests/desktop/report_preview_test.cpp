// The report windows of the desktop: the print preview of a screen report,
// the printer dialog of a printer report (against a print server of the
// test's own) and the save dialog of a PDF report.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QTableWidget>

#include "desktop/desktop_fixture.h"
#include "platform/process.h"
#include "utillib/cups_server.h"
#include "utillib/public_vars.h"
#include "utillib/reportes.h"

namespace {

using desktop_test::DesktopTest;
using desktop_test::type_file_name;
using desktop_test::when_shown;
namespace fs = std::filesystem;

void sample_report(const utillib::PrintArgs& args, bool* started = nullptr) {
  using namespace utillib;
  set_public("DE1", comun::Value("ACME SA"));
  const bool ok = INICIOIMPRESION(args);
  if (started) *started = ok;
  if (!ok) return;
  TIT_LIS(comun::Date{2024, 4, 5});
  report().OPRINT->say(2, 0, platform::W("Año fiscal"), 12);
  PIEPAG(1);
  FINIMPRESION();
}

// Pixels of the page that are not white, in the preview as shown.
int inked_pixels(QWidget* preview) {
  QImage image = preview->grab().toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) ++n;
  return n;
}

TEST_F(DesktopTest, OutputKindChosenFromTheList) {
  QString title;
  when_shown("SELIMPRESORA", [&](QWidget* w) {
    title = w->windowTitle();
    auto* grid = desktop_test::child<QTableWidget>(w, "opciones");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 7);
    EXPECT_EQ(grid->currentRow(), 2);  // the initial kind
    EXPECT_EQ(grid->item(4, 0)->text(), "Word");
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Seleccione");
    grid->setCurrentCell(4, 0);
    QTest::keyClick(grid, Qt::Key_Return);
  });
  EXPECT_EQ(utillib::SELIMPRESORA(3), 5);
  EXPECT_EQ(title, "SELECCIONE IMPRESION");
  when_shown("SELIMPRESORA", [&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(utillib::SELIMPRESORA(), 0);
}

TEST_F(DesktopTest, ScreenReportShowsThePrintPreview) {
  int pages = -1, ink_before = -1, ink_after = -1;
  QString title;
  when_shown("report_preview", [&](QWidget* w) {
    auto* preview = w->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(preview, nullptr);
    title = w->windowTitle();
    ink_before = inked_pixels(preview);
    preview->updatePreview();
    QTest::qWait(200);
    pages = preview->pageCount();
    ink_after = inked_pixels(preview);
    w->close();
  });
  sample_report({.kind = 1, .document = "VENTAS"});
  EXPECT_EQ(title, "VENTAS");
  EXPECT_EQ(pages, 1);
  // The page has text on it.
  EXPECT_GT(ink_after, 20) << ink_before;
}

TEST_F(DesktopTest, PrinterReportAsksForThePrinterThenPreviews) {
  zorvtest::CupsServer cups(dir_ / "cups", {"ZORVPDF", "OTRA"});
  ASSERT_TRUE(cups.ok());
  bool previewed = false;
  when_shown("report_printer", [&](QWidget* w) {
    // Accept the dialog as it comes: the printer proposed by the report.
    QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
    when_shown("report_preview", [&](QWidget* p) {
      previewed = true;
      p->close();
    });
  });
  bool started = false;
  sample_report({.kind = 2, .document = "VENTAS", .printer = "OTRA"}, &started);
  EXPECT_TRUE(started);
  EXPECT_TRUE(previewed);
}

TEST_F(DesktopTest, PdfReportAsksWhereToSaveIt) {
  setenv("ZORVTAK_REPORT_DIR", dir_.c_str(), 1);
  const std::string chosen = (dir_ / "elegido.pdf").string();
  when_shown("report_save", [&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("VENTAS.pdf")) << dialog->selectedFiles().value(0).toStdString();
    type_file_name(dialog, QString::fromStdString(chosen));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  sample_report({.kind = 3, .document = "VENTAS"});
  unsetenv("ZORVTAK_REPORT_DIR");
  ASSERT_TRUE(fs::exists(chosen));
  auto r = platform::process::run({"pdftotext", chosen, "-"});
  EXPECT_NE(r.out.find("ACME SA"), std::string::npos) << r.out;

  // Cancelled: the report does not start.
  when_shown("report_save", [&](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
  bool started = true;
  sample_report({.kind = 5, .document = "OTRO"}, &started);
  EXPECT_FALSE(started);
}

}  // namespace
