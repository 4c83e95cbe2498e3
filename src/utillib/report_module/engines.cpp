// The report module (libzorvreport.so): the PDF writer (cairo), the
// spreadsheet writer (libxlsxwriter) and the print server (CUPS). Loaded by
// the first report that needs one of them.
#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/report_doc.h"

namespace {

using platform::report::Document;
using platform::report::Style;

bool write_pdf_file(const Document& doc, const std::string& path, std::string& error) {
  const double w = doc.page_width(), h = doc.page_height();
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    error = std::string(cairo_status_to_string(cairo_surface_status(surface))) + ": " + path;
    cairo_surface_destroy(surface);
    return false;
  }
  if (!doc.title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc.title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "zorvtak");
  cairo_t* cr = cairo_create(surface);
  const std::size_t pages = std::max<std::size_t>(doc.pages.size(), 1);
  for (std::size_t p = 0; p < pages; ++p) {
    if (p < doc.pages.size()) {
      for (const auto& item : doc.pages[p].items) {
        const Style& s = item.style;
        cairo_select_font_face(cr, s.font.c_str(), s.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                               s.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, s.size);
        cairo_set_source_rgb(cr, s.color[0] / 255.0, s.color[1] / 255.0, s.color[2] / 255.0);
        cairo_move_to(cr, doc.x(item.column), doc.baseline(item.row, s.size));
        cairo_show_text(cr, item.text.c_str());
      }
    }
    cairo_show_page(cr);
  }
  cairo_status_t st = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    error = std::string(cairo_status_to_string(st)) + ": " + path;
    return false;
  }
  return true;
}

// Windows paper numbers that the spreadsheet's page setup knows.
uint8_t paper_number(const Document& doc) {
  for (const char* name : {"A4", "LETTER", "LEGAL", "A3", "A5"}) {
    double w = 0, h = 0;
    platform::report::paper_size(name, w, h);
    if (std::abs(w - doc.paper_width) < 1 && std::abs(h - doc.paper_height) < 1) {
      static const std::map<std::string, uint8_t> n = {{"A4", 9}, {"LETTER", 1}, {"LEGAL", 5}, {"A3", 8}, {"A5", 11}};
      return n.at(name);
    }
  }
  return 0;
}

// Points of a column width in the spreadsheet's unit (characters of the
// default font's digit, 7 pixels, plus 5 pixels of padding; 96 pixels an inch).
double width_units(double points) { return std::max(0.0, (points / 0.75 - 5) / 7); }

// One report column is one spreadsheet column: every column at which the
// report prints a text starts one, in their order, as wide as the report
// has room up to the next one. Rows keep the report's grid, each page
// below the one before with a page break between them, so the sheet prints
// on the pages the report has. Numbers and dates are numbers with the
// format that shows them as the report did; the rest are texts.
bool write_xlsx_file(const Document& doc, const std::string& path, std::string& error) {
  std::map<int, lxw_col_t> column_of;
  std::map<int, std::size_t> longest;  // characters of the longest text at a start column
  std::size_t rows_per_page = 1;
  for (const auto& page : doc.pages) {
    for (const auto& item : page.items) {
      column_of[item.column] = 0;
      std::size_t chars = 0;
      for (unsigned char c : item.text) chars += (c & 0xC0) != 0x80;
      longest[item.column] = std::max(longest[item.column], chars);
      rows_per_page = std::max(rows_per_page, static_cast<std::size_t>(item.row) + 1);
    }
  }
  std::vector<double> widths;  // points
  for (auto it = column_of.begin(); it != column_of.end(); ++it) {
    it->second = static_cast<lxw_col_t>(widths.size());
    auto next = std::next(it);
    const int chars = next != column_of.end() ? next->first - it->first : static_cast<int>(longest[it->first]);
    widths.push_back(std::max(chars, 1) * doc.column_width());
  }

  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) {
    error = "cannot create " + path;
    return false;
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  if (doc.landscape) worksheet_set_landscape(ws);
  if (uint8_t n = paper_number(doc)) worksheet_set_paper(ws, n);
  const double margin_in = Document::margin / 72.0;
  worksheet_set_margins(ws, margin_in, margin_in, margin_in, margin_in);
  worksheet_set_default_row(ws, doc.row_height(), LXW_FALSE);
  double total = 0;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width_units(widths[c]), nullptr);
    total += widths[c];
  }
  // Smaller only when the report's own page would not hold it.
  const double room_w = doc.page_width() - 2 * Document::margin, room_h = doc.page_height() - 2 * Document::margin;
  double scale = 100;
  if (total > room_w) scale = std::min(scale, std::floor(100 * room_w / total));
  const double tall = static_cast<double>(rows_per_page) * doc.row_height();
  if (tall > room_h) scale = std::min(scale, std::floor(100 * room_h / tall));
  worksheet_set_print_scale(ws, static_cast<uint16_t>(std::max(10.0, scale)));

  std::map<std::tuple<std::string, double, bool, bool, int, int, int, std::string>, lxw_format*> formats;
  auto format_of = [&](const Style& s, const std::string& number_format) {
    auto key = std::make_tuple(s.font, s.size, s.bold, s.italic, s.color[0], s.color[1], s.color[2], number_format);
    auto it = formats.find(key);
    if (it != formats.end()) return it->second;
    lxw_format* f = workbook_add_format(wb);
    format_set_font_name(f, s.font.c_str());
    format_set_font_size(f, s.size);
    if (s.bold) format_set_bold(f);
    if (s.italic) format_set_italic(f);
    format_set_font_color(f, static_cast<lxw_color_t>((s.color[0] << 16) | (s.color[1] << 8) | s.color[2]));
    if (!number_format.empty()) format_set_num_format(f, number_format.c_str());
    formats.emplace(key, f);
    return f;
  };
  std::vector<lxw_row_t> breaks;
  lxw_row_t offset = 0;
  lxw_error rc = LXW_NO_ERROR;
  for (std::size_t p = 0; p < doc.pages.size() && rc == LXW_NO_ERROR; ++p) {
    if (p > 0) breaks.push_back(offset);
    int last = -1;
    for (const auto& item : doc.pages[p].items) {
      last = std::max(last, item.row);
      const lxw_row_t row = offset + static_cast<lxw_row_t>(item.row);
      const lxw_col_t col = column_of.at(item.column);
      if (item.kind != platform::report::Item::Kind::Text) {
        rc = worksheet_write_number(ws, row, col, item.value, format_of(item.style, item.format));
      } else {
        std::string text = item.text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        rc = worksheet_write_string(ws, row, col, text.c_str(), format_of(item.style, ""));
      }
      if (rc != LXW_NO_ERROR) break;
    }
    offset += static_cast<lxw_row_t>(last + 1);
  }
  if (!breaks.empty() && rc == LXW_NO_ERROR) {
    breaks.push_back(0);
    rc = worksheet_set_h_pagebreaks(ws, breaks.data());
  }
  lxw_error closed = workbook_close(wb);
  if (rc == LXW_NO_ERROR) rc = closed;
  if (rc != LXW_NO_ERROR) {
    error = std::string(lxw_strerror(rc)) + ": " + path;
    return false;
  }
  return true;
}

class CupsEngines final : public platform::report::Engines {
 public:
  bool write_pdf(const Document& doc, const std::string& path, std::string& error) override {
    return write_pdf_file(doc, path, error);
  }
  bool write_xlsx(const Document& doc, const std::string& path, std::string& error) override {
    return write_xlsx_file(doc, path, error);
  }
  // The print server named now (CUPS_SERVER, client.conf): libcups would
  // otherwise keep the one it found on its first call in this process, and
  // its connection to it, after that server has gone.
  static void use_current_server() { cupsSetServer(nullptr); }
  bool printers(std::vector<std::string>& names, std::string& default_printer, std::string& error) override {
    names.clear();
    default_printer.clear();
    use_current_server();
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      error = cupsLastErrorString();
      return false;
    }
    for (int i = 0; i < n; ++i) {
      if (dests[i].instance) continue;
      names.emplace_back(dests[i].name);
      if (dests[i].is_default) default_printer = dests[i].name;
    }
    cupsFreeDests(n, dests);
    return true;
  }
  bool print_pdf(const std::string& path, const std::string& printer, const std::string& title,
                 std::string& error) override {
    use_current_server();
    cups_option_t* options = nullptr;
    int n = cupsAddOption("document-format", "application/pdf", 0, &options);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), path.c_str(), title.c_str(), n, options);
    cupsFreeOptions(n, options);
    if (job == 0) {
      error = cupsLastErrorString();
      return false;
    }
    return true;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::report::Engines* zorv_report_api() {
  static CupsEngines engines;
  return &engines;
}
