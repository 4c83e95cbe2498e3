#include "utillib/report_writers.h"

#include <algorithm>
#include <cstdio>

#include "errorlog/log_writer.h"
#include "platform/text.h"

namespace utillib {

using errorlog::html_escape;
using platform::report::Document;
using platform::report::Page;
using platform::report::Style;

std::vector<std::vector<ReportRun>> report_rows(const Document& doc, const Page& page) {
  int last = -1;
  for (const auto& item : page.items) last = std::max(last, item.row);
  // One character and one style per column.
  std::vector<std::string> chars(static_cast<std::size_t>(last + 1));
  std::vector<std::vector<int>> styles(chars.size());
  std::vector<Style> table{doc.font};
  for (const auto& item : page.items) {
    if (item.row < 0 || item.column < 0) continue;
    auto it = std::find(table.begin(), table.end(), item.style);
    const int si = static_cast<int>(it - table.begin());
    if (it == table.end()) table.push_back(item.style);
    const std::string text = platform::from_utf8(item.text);
    auto& line = chars[static_cast<std::size_t>(item.row)];
    auto& st = styles[static_cast<std::size_t>(item.row)];
    const auto col = static_cast<std::size_t>(item.column);
    if (line.size() < col + text.size()) {
      line.resize(col + text.size(), ' ');
      st.resize(col + text.size(), 0);
    }
    line.replace(col, text.size(), text);
    std::fill(st.begin() + static_cast<long>(col), st.begin() + static_cast<long>(col + text.size()), si);
  }
  std::vector<std::vector<ReportRun>> rows(chars.size());
  for (std::size_t r = 0; r < chars.size(); ++r) {
    for (std::size_t i = 0; i < chars[r].size(); ++i) {
      const Style& s = table[static_cast<std::size_t>(styles[r][i])];
      if (rows[r].empty() || !(rows[r].back().style == s)) rows[r].push_back({std::string(), s});
      rows[r].back().text += chars[r][i];
    }
  }
  return rows;
}

namespace {

// RTF text: the three special characters escaped, bytes above 127 as \'hh
// of code page 1252.
std::string rtf_text(const std::string& cp1252) {
  std::string out;
  for (unsigned char c : cp1252) {
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x80 || c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int twips(double points) { return static_cast<int>(points * 20 + 0.5); }

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string css(const Style& s) {
  char color[8];
  std::snprintf(color, sizeof color, "#%02x%02x%02x", s.color[0] & 0xff, s.color[1] & 0xff, s.color[2] & 0xff);
  std::string font = platform::replace_all(s.font, "'", "");
  return "font-family:'" + html_escape(font) + "',monospace;font-size:" + number(s.size) + "pt;font-weight:" +
         (s.bold ? "bold" : "normal") + ";font-style:" + (s.italic ? "italic" : "normal") + ";color:" + color;
}

}  // namespace

std::string report_rtf(const Document& doc) {
  // The font and colour tables hold every font and colour the document uses.
  std::vector<std::string> fonts{doc.font.font};
  std::vector<std::array<int, 3>> colors{doc.font.color};
  for (const auto& p : doc.pages)
    for (const auto& i : p.items) {
      if (std::find(fonts.begin(), fonts.end(), i.style.font) == fonts.end()) fonts.push_back(i.style.font);
      if (std::find(colors.begin(), colors.end(), i.style.color) == colors.end()) colors.push_back(i.style.color);
    }
  auto index = [](const auto& v, const auto& x) { return static_cast<int>(std::find(v.begin(), v.end(), x) - v.begin()); };

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (std::size_t f = 0; f < fonts.size(); ++f)
    out += "{\\f" + std::to_string(f) + "\\fmodern\\fcharset0 " + rtf_text(platform::from_utf8(fonts[f])) + ";}";
  out += "}{\\colortbl;";
  for (const auto& c : colors)
    out += "\\red" + std::to_string(c[0]) + "\\green" + std::to_string(c[1]) + "\\blue" + std::to_string(c[2]) + ";";
  out += "}\r\n";
  if (!doc.title.empty()) out += "{\\info{\\title " + rtf_text(platform::from_utf8(doc.title)) + "}}\r\n";
  const double m = Document::margin;
  out += "\\paperw" + std::to_string(twips(doc.page_width())) + "\\paperh" + std::to_string(twips(doc.page_height())) +
         "\\margl" + std::to_string(twips(m)) + "\\margr" + std::to_string(twips(m)) + "\\margt" +
         std::to_string(twips(m)) + "\\margb" + std::to_string(twips(m)) + (doc.landscape ? "\\landscape" : "") +
         "\r\n";
  // Every row is one paragraph of exactly one grid row's height.
  const std::string par = "\\pard\\plain\\sl-" + std::to_string(twips(doc.row_height())) + "\\slmult0 ";
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    if (p) out += "\\page\r\n";
    for (const auto& row : report_rows(doc, doc.pages[p])) {
      out += par;
      for (const auto& run : row) {
        const Style& s = run.style;
        out += "{\\f" + std::to_string(index(fonts, s.font)) + "\\fs" + std::to_string(static_cast<int>(s.size * 2 + 0.5)) +
               "\\cf" + std::to_string(index(colors, s.color) + 1) + (s.bold ? "\\b" : "") + (s.italic ? "\\i" : "") +
               " " + rtf_text(run.text) + "}";
      }
      out += "\\par\r\n";
    }
  }
  out += "}\r\n";
  return out;
}

std::string report_html(const Document& doc) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(doc.title) +
                    "</title>\n<style>\npre.page{margin:0;line-height:" + number(doc.row_height()) + "pt;" +
                    css(doc.font) + "}\npre.page+pre.page{page-break-before:always}\n@page{size:" +
                    number(doc.page_width()) + "pt " + number(doc.page_height()) + "pt;margin:" +
                    number(Document::margin) + "pt}\n</style>\n</head>\n<body>\n";
  for (const auto& page : doc.pages) {
    out += "<pre class=\"page\">";
    bool first = true;
    for (const auto& row : report_rows(doc, page)) {
      if (!first) out += "\n";
      first = false;
      for (const auto& run : row) {
        const std::string text = html_escape(platform::to_utf8(run.text));
        if (run.style == doc.font) out += text;
        else out += "<span style=\"" + css(run.style) + "\">" + text + "</span>";
      }
    }
    out += "</pre>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace utillib
