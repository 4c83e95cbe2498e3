#include "utillib/report_writers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>

#include "comun/lib_apli.h"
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

// The number a text of digits, sign and separators writes, with the
// spreadsheet format that shows it alike; false when it is no such number.
bool number_of(const std::string& t, double& value, std::string& format) {
  static const std::regex shape(R"(-?[0-9][0-9.,]*)");
  if (!std::regex_match(t, shape) || t.back() == '.' || t.back() == ',') return false;
  const bool negative = t[0] == '-';
  const std::string body = negative ? t.substr(1) : t;
  const auto dot = body.find('.'), comma = body.find(',');
  // Which separator is the decimal one: the last when both appear; a lone
  // "." always (the program's own numbers); a lone "," unless it groups
  // thousands ("1,234" and "1,234,567").
  char decimal = 0;
  if (dot != std::string::npos && comma != std::string::npos)
    decimal = body.find_last_of(".,") == body.rfind('.') ? '.' : ',';
  else if (dot != std::string::npos)
    decimal = std::count(body.begin(), body.end(), '.') == 1 ? '.' : 0;
  else if (comma != std::string::npos)
    decimal = std::regex_match(body, std::regex(R"([0-9]{1,3}(,[0-9]{3})+)")) ? 0 : ',';
  const auto point = decimal ? body.rfind(decimal) : std::string::npos;
  const std::string whole = body.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : body.substr(point + 1);
  if (decimal && (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos)) return false;
  const char group = decimal == '.' ? ',' : decimal == ',' ? '.' : (dot != std::string::npos ? '.' : ',');
  const bool grouped = whole.find(group) != std::string::npos;
  if (grouped && !std::regex_match(whole, std::regex(group == '.' ? R"([0-9]{1,3}(\.[0-9]{3})+)"
                                                                  : R"([0-9]{1,3}(,[0-9]{3})+)")))
    return false;
  std::string digits;
  for (char c : whole)
    if (c != group) digits += c;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  // Codes keep their zeros; so many digits are no amount either.
  if ((digits.size() > 1 && digits[0] == '0') || digits.size() + fraction.size() > 15) return false;
  value = std::stod(digits + (fraction.empty() ? "" : "." + fraction));
  if (negative) value = -value;
  format = grouped ? "#,##0" : "0";
  if (!fraction.empty()) format += "." + std::string(fraction.size(), '0');
  return true;
}

// The date a text writes in the date format in force, as days since
// 30/12/1899, with the spreadsheet format that shows it alike.
bool date_of(const std::string& t, double& value, std::string& format) {
  const int code = comun::SET_DATE();
  const bool century = comun::SETCENT();
  const std::size_t year_len = century ? 4 : 2;
  if (t.size() != 6 + year_len) return false;
  const char sep = code == 3 || code == 4 ? '.' : code == 5 ? '-' : '/';
  // Positions of day, month and year in the text.
  std::size_t d = 0, m = 3, y = 6;
  if (code == 1) d = 3, m = 0;
  if (code == 4) y = 0, m = year_len + 1, d = year_len + 4;
  if (t[code == 4 ? year_len : 2] != sep || t[code == 4 ? year_len + 3 : 5] != sep) return false;
  const std::string yy = t.substr(y, year_len), mm = t.substr(m, 2), dd = t.substr(d, 2);
  for (const std::string* p : {&yy, &mm, &dd})
    if (p->find_first_not_of("0123456789") != std::string::npos) return false;
  const comun::Date date = comun::STOD(std::string(4 - year_len, '0') + yy + mm + dd);
  if (date.empty() || comun::DTOC(date) != t) return false;
  using namespace std::chrono;
  const sys_days day = year_month_day{year{date.year}, month{static_cast<unsigned>(date.month)},
                                      std::chrono::day{static_cast<unsigned>(date.day)}};
  value = static_cast<double>((day - sys_days{1899y / December / 30}).count());
  const std::string yf = century ? "yyyy" : "yy";
  const std::string s(1, sep);
  switch (code) {
    case 1: format = "mm" + s + "dd" + s + yf; break;
    case 4: format = yf + s + "mm" + s + "dd"; break;
    default: format = "dd" + s + "mm" + s + yf; break;
  }
  return true;
}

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

void classify_cell(const std::string& text, platform::report::Item& item) {
  using Kind = platform::report::Item::Kind;
  const std::string t = platform::trim(text);
  item.kind = Kind::Text;
  item.value = 0;
  item.format.clear();
  if (t.empty()) return;
  if (number_of(t, item.value, item.format)) item.kind = Kind::Number;
  else if (date_of(t, item.value, item.format)) item.kind = Kind::Date;
}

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
