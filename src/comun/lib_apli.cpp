#include "comun/lib_apli.h"

#include <cmath>
#include <cstdio>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace comun {
namespace {

struct DateSettings {
  int code = 1;        // xBase starts American ("mm/dd/yy")
  bool century = false;
  int epoch = 1900;
};

DateSettings& ds() {
  static DateSettings s;
  return s;
}

int digits_value(const std::string& piece) {
  int v = 0;
  bool any = false;
  for (char c : piece) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    }
  }
  return any ? v : 0;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

std::string four(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", v);
  return b;
}

// xBase default numeric text of a number: integers without decimals, other
// values with the decimals they need (at most 10), trimmed.
std::string number_text(double n) {
  if (std::isnan(n) || std::isinf(n)) return "***";
  if (n == std::floor(n) && std::fabs(n) < 1e15) return platform::str_plain(n, 0);
  char b[64];
  std::snprintf(b, sizeof b, "%.10f", n);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

Date STOD(const std::string& text) {
  if (text.size() < 7) return {};
  int y = digits_value(text.substr(0, 4));
  int m = digits_value(text.substr(4, 2));
  int d = digits_value(text.substr(6, 2));
  if (y < 100) {
    int base = ds().epoch / 100 * 100;
    y += base;
    if (y < ds().epoch) y += 100;
  }
  if (m < 1 || m > 12 || d < 1 || d > days_in(y, m)) return {};
  return {y, m, d};
}

std::string DTOS(const Date& d) {
  if (d.empty()) return "        ";
  return four(d.year) + two(d.month) + two(d.day);
}

std::string DTOC(const Date& d) {
  const bool c = ds().century;
  std::string yy = d.empty() ? std::string(c ? 4 : 2, ' ') : (c ? four(d.year) : two(d.year));
  std::string mm = d.empty() ? "  " : two(d.month);
  std::string dd = d.empty() ? "  " : two(d.day);
  switch (ds().code) {
    case 2: return dd + "/" + mm + "/" + yy;
    case 3: return dd + "." + mm + "." + yy;
    case 4: return yy + "." + mm + "." + dd;
    case 5: return dd + "-" + mm + "-" + yy;
    default: return mm + "/" + dd + "/" + yy;
  }
}

int SET_DATE(std::optional<int> code) {
  int was = ds().code;
  if (code && *code >= 1 && *code <= 5) ds().code = *code;
  return was;
}

bool SETCENT(std::optional<bool> on) {
  bool was = ds().century;
  if (on) ds().century = *on;
  return was;
}

void SET_EPOCH(int year) { ds().epoch = year; }
int date_epoch() { return ds().epoch; }

std::string date_pattern() {
  const std::string yy = ds().century ? "yyyy" : "yy";
  switch (ds().code) {
    case 2: return "dd/mm/" + yy;
    case 3: return "dd.mm." + yy;
    case 4: return yy + ".mm.dd";
    case 5: return "dd-mm-" + yy;
    default: return "mm/dd/" + yy;
  }
}

Date DATE_TODAY() {
  auto t = platform::local_now();
  return {t.year, t.month, t.day};
}

std::size_t ALENG(const std::vector<std::optional<std::string>>& list) {
  std::size_t n = 0;
  while (n < list.size() && list[n]) ++n;
  return n;
}

std::size_t ALENG(const std::vector<Value>& list) {
  std::size_t n = 0;
  while (n < list.size() && !list[n].is_nil()) ++n;
  return n;
}

std::string CONVFEC(const std::string& s) {
  auto part = [&](std::size_t from, std::size_t len) {
    return from < s.size() ? s.substr(from, len) : std::string();
  };
  return part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2);
}

std::string FECHASQL(std::optional<Date> d) {
  Date x = d ? *d : DATE_TODAY();
  return four(x.year) + "-" + two(x.month) + "-" + two(x.day);
}

std::string VERPATH(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string AGREGASEP(const std::string& folder) {
  if (platform::trim(folder).empty()) return "";
  return folder.back() == '/' ? folder : folder + "/";
}

std::string display_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text: return v.text;
    case Value::Kind::Number: return number_text(v.number);
    case Value::Kind::Date: return DTOC(v.date);
    case Value::Kind::Logical: return v.logical ? ".T." : ".F.";
    case Value::Kind::Nil: return "NIL";
    case Value::Kind::List: return "{ Array }";
  }
  return "";
}

std::string CSTRT(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text: return platform::trim(v.text);
    case Value::Kind::Date: return v.date.empty() ? "0d00000000" : "0d" + DTOS(v.date);
    default: return platform::trim(display_text(v));
  }
}

std::string CONVSTRNUM2STR(std::optional<std::string> text) {
  double n = std::trunc(platform::val(text ? *text : "0"));
  std::string s = platform::str_plain(n, 0);
  return s.size() >= 10 ? s : std::string(10 - s.size(), ' ') + s;
}

std::string VALORADECUADO(std::optional<double> n, int decimals) {
  if (!n) return " ";
  return platform::str_plain(platform::round_half_away(*n, decimals), decimals);
}

std::string VALORADECUADOSTR(const Value& v, int decimals) {
  switch (v.kind) {
    case Value::Kind::Number: {
      double n = decimals == 0 ? std::trunc(v.number) : v.number;
      return platform::ltrim(platform::str_columns(n, 10, decimals));
    }
    case Value::Kind::Text: return platform::upper(platform::trim(v.text));
    case Value::Kind::Date: return DTOC(v.date);
    case Value::Kind::Logical: return v.logical ? "S" : "N";
    default: return "";
  }
}

Value VALORADECUADONUM(const Value& v, const Value& def) { return v.is_nil() ? def : v; }

double QMX_PORC2COEF(double percent) {
  return platform::round_half_away((100.0 - percent) / 100.0, 2);
}

bool VALMES(double month) { return month >= 1 && month <= 12; }

int FT_AT3(const std::string& search, const std::string& target, int n, bool case_sensitive) {
  if (n < 1) return 0;
  const std::string s = case_sensitive ? search : platform::upper(search);
  std::string rest = case_sensitive ? target : platform::upper(target);
  int total = 0, last = 0;
  for (int i = 0; i < n; ++i) {
    auto pos = s.empty() ? std::string::npos : rest.find(s);
    if (pos == std::string::npos) return last;
    total += static_cast<int>(pos) + 1;
    last = total;
    rest = rest.substr(pos + 1);
  }
  return total;
}

std::size_t FT_AEMAXLEN(const std::vector<Value>& list, int column, int start,
                        std::optional<int> count) {
  if (start < 1) start = 1;
  long last = count ? static_cast<long>(start) + *count - 1 : static_cast<long>(list.size());
  if (last > static_cast<long>(list.size())) last = static_cast<long>(list.size());
  std::size_t best = 0;
  for (long i = start; i <= last; ++i) {
    const Value& e = list[static_cast<std::size_t>(i - 1)];
    std::size_t len;
    if (e.kind == Value::Kind::Text) {
      len = e.text.size();
    } else if (e.kind == Value::Kind::List) {
      const bool has = column >= 1 && static_cast<std::size_t>(column) <= e.list.size();
      len = has ? platform::ltrim(display_text(e.list[static_cast<std::size_t>(column - 1)])).size() : 0;
    } else {
      len = platform::ltrim(display_text(e)).size();
    }
    if (len > best) best = len;
  }
  return best;
}

std::string NOMBREAZAR(const std::string& extension, bool in_temp_folder, bool show) {
  auto t = platform::local_now();
  double secs = t.hour * 3600 + t.minute * 60 + t.second + t.millisecond / 1000.0;
  std::string name = "Y" + platform::str_digits(platform::round_half_away(secs, 0), 5) +
                     two(t.minute) + "." + platform::upper(extension);
  if (in_temp_folder) {
    auto tmp = platform::env_get("TMPDIR");
    std::string dir = tmp && !tmp->empty() ? *tmp : "/tmp";
    name = AGREGASEP(dir) + name;
  }
  if (show) platform::ui::msg(name, "FUNCION NOMBREAZAR");
  return name;
}

void CREATEOBJECT(const std::string& prog_id) {
  errorlog::RunTimeError e;
  e.gencode = errorlog::EG_NOFUNC;
  e.subsystem = "OLE";
  e.subcode = 1001;
  e.description = "No se puede crear el objeto";
  e.operation = "CREATEOBJECT(" + prog_id + ")";
  errorlog::raise(e);
}

}  // namespace comun
