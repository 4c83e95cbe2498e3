// The report windows of the desktop: the print-preview window, the printer
// dialog and the save-file dialog of the report files. Exported as
// `zorv_desktop_report` (platform/report_doc.h); pages are drawn from the
// same placed texts the PDF writer draws.
#include <QFileDialog>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "desktop/app.h"
#include "platform/report_doc.h"

namespace zorvdesktop {

namespace {

using platform::report::Document;

void draw(QPrinter* printer, const Document& doc) {
  QPainter painter;
  if (!painter.begin(printer)) return;
  // The document is laid out in points from the paper's corner (full page).
  const double scale = printer->resolution() / 72.0;
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    if (p) printer->newPage();
    for (const auto& item : doc.pages[p].items) {
      const auto& s = item.style;
      QFont f(qs(s.font));
      f.setStyleHint(QFont::TypeWriter);
      f.setPixelSize(std::max(1, static_cast<int>(s.size * scale + 0.5)));
      f.setBold(s.bold);
      f.setItalic(s.italic);
      painter.setFont(f);
      painter.setPen(QColor(s.color[0], s.color[1], s.color[2]));
      painter.drawText(QPointF(doc.x(item.column) * scale, doc.baseline(item.row, s.size) * scale), qs(item.text));
    }
  }
  painter.end();
}

void lay_out(QPrinter& printer, const Document& doc) {
  printer.setPageSize(QPageSize(QSizeF(doc.paper_width, doc.paper_height), QPageSize::Point));
  printer.setPageOrientation(doc.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  printer.setFullPage(true);
  printer.setDocName(qs(doc.title));
}

class Report final : public platform::report::DesktopReport {
 public:
  std::optional<std::string> save_file(const std::string& proposed, const std::string& kind) override {
    if (!ensure_app(nullptr)) return std::nullopt;
    QFileDialog dialog(nullptr, qs("Guardar " + kind), qs(proposed));
    dialog.setObjectName("report_save");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(qs(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return u8(dialog.selectedFiles().first());
  }
  std::optional<std::string> choose_printer(const std::string& proposed) override {
    if (!ensure_app(nullptr)) return std::nullopt;
    QPrinter printer;
    if (!proposed.empty()) printer.setPrinterName(qs(proposed));
    QPrintDialog dialog(&printer);
    dialog.setObjectName("report_printer");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return u8(printer.printerName());
  }
  bool preview(const Document& doc, const std::string& printer_name) override {
    if (!ensure_app(nullptr)) return false;
    QPrinter printer(QPrinter::HighResolution);
    if (!printer_name.empty()) printer.setPrinterName(qs(printer_name));
    lay_out(printer, doc);
    QPrintPreviewDialog dialog(&printer);
    dialog.setObjectName("report_preview");
    dialog.setWindowTitle(qs(doc.title));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, [&doc](QPrinter* p) { draw(p, doc); });
    dialog.exec();
    return true;
  }
};

}  // namespace

}  // namespace zorvdesktop

extern "C" __attribute__((visibility("default"))) platform::report::DesktopReport* zorv_desktop_report() {
  static zorvdesktop::Report report;
  return &report;
}
