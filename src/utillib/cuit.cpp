#include "utillib/cuit.h"

#include <cmath>
#include <filesystem>

#include "comun/dbf_access.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "utillib/public_vars.h"

namespace utillib {
namespace {

int digit(const std::string& s, std::size_t pos1) {
  if (pos1 == 0 || pos1 > s.size()) return 0;
  char c = s[pos1 - 1];
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

// The value of the digits of `s` (non-digits counting as 0).
double digits_value(const std::string& s) {
  double n = 0;
  for (char c : s) n = n * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  return n;
}

bool settings_name_table(const CuitTableSettings& settings) {
  for (const auto& n : settings.anomparam)
    if (platform::upper(n) == "FILECUIT") return true;
  return false;
}

int look_up(double number, const CuitTableSettings& settings) {
  std::string folder = comun::AGREGASEP(settings.filecuit);
  if (dbf::existing_file(folder + "cuit.dbf").empty()) return kCuitNoTable;
  int caller_area = dbf::current_area();
  if (!comun::NUSE(folder + "cuit", "cuit")) {
    dbf::select(caller_area);
    return kCuitNoTable;
  }
  int result = kCuitNotFound;
  dbf::Table* t = dbf::table("cuit");
  if (t && t->set_order("cuit")) {
    // The tag of cuit.cdx, whatever field it keys: a number key is sought
    // as the number, a text key as the eleven digits.
    char type = 'N';
    for (const auto& o : t->orders())
      if (o.tag == "CUIT") type = o.type;
    bool found = type == 'N' ? t->seek(number, false) : t->seek(platform::str_digits(number, 11), false);
    if (found) result = kCuitValid;
  } else if (t && t->field_exists("CUIT")) {
    // No index to use: the records are read one by one.
    t->set_order(0);
    for (t->go_top(); !t->eof(); t->skip())
      if (platform::val(t->get("CUIT")) == number) {
        result = kCuitValid;
        break;
      }
  }
  dbf::close_alias("cuit");
  dbf::select(caller_area);
  return result;
}

}  // namespace

int VALICUIT(const comun::Value& cuit, bool lookup, const std::string& kind, const CuitTableSettings& settings) {
  int weighted[10];
  int check = 0;
  double number = 0;
  if (kind == "C") {
    std::string s = cuit.kind == comun::Value::Kind::Text ? cuit.text : comun::CSTRT(cuit);
    const std::size_t pos[10] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 10; ++i) weighted[i] = digit(s, pos[i]);
    check = digit(s, 13);
    std::string joined = s.substr(0, 2) + (s.size() > 3 ? s.substr(3, 8) : "") + (s.size() > 12 ? s.substr(12, 1) : "");
    number = digits_value(joined);
  } else {
    double n = cuit.kind == comun::Value::Kind::Number ? cuit.number : platform::val(cuit.text);
    n = platform::round_half_away(n, 0);
    if (!std::isfinite(n) || n < 0 || n > 99999999999.0) return kCuitBadDigit;
    std::string s = platform::str_columns(n, 11);
    for (int i = 0; i < 10; ++i) weighted[i] = digit(s, static_cast<std::size_t>(i + 1));
    check = digit(s, 11);
    number = n;
  }

  int found = kCuitValid;
  if (lookup && settings_name_table(settings)) found = look_up(number, settings);

  static const int kWeights[10] = {17, 18, 19, 20, 15, 16, 17, 18, 19, 20};
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += weighted[i] * kWeights[i];
  int expected = sum % 11;
  if (expected == 10) expected = 1;
  return check != expected ? kCuitBadDigit : found;
}

CuitTableSettings cuit_settings_from_publics() {
  CuitTableSettings s;
  if (auto names = get_public("ANOMPARAM")) {
    if (names->kind == comun::Value::Kind::List) {
      for (const auto& v : names->list)
        if (v.kind == comun::Value::Kind::Text) s.anomparam.push_back(v.text);
    } else if (names->kind == comun::Value::Kind::Text) {
      s.anomparam.push_back(names->text);
    }
  }
  if (auto folder = get_public("FILECUIT"); folder && folder->kind == comun::Value::Kind::Text)
    s.filecuit = folder->text;
  return s;
}

int VALICUIT(const comun::Value& cuit, bool lookup, const std::string& kind) {
  return VALICUIT(cuit, lookup, kind, cuit_settings_from_publics());
}

}  // namespace utillib
