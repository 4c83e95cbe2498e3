// Dates, list length and small conversions of values, texts and folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace comun {

// A date, or the empty date (year 0).
struct Date {
  int year = 0, month = 0, day = 0;
  bool empty() const { return year == 0; }
  bool operator==(const Date&) const = default;
};

// "Any value" of the few routines that take one: text, number, date,
// logical, nothing, or a list of values.
struct Value {
  enum class Kind { Nil, Text, Number, Date, Logical, List };
  Kind kind = Kind::Nil;
  std::string text;
  double number = 0;
  comun::Date date;
  bool logical = false;
  std::vector<Value> list;

  Value() = default;
  Value(const char* s) : kind(Kind::Text), text(s) {}
  Value(std::string s) : kind(Kind::Text), text(std::move(s)) {}
  Value(double n) : kind(Kind::Number), number(n) {}
  Value(int n) : kind(Kind::Number), number(n) {}
  Value(comun::Date d) : kind(Kind::Date), date(d) {}
  Value(bool b) : kind(Kind::Logical), logical(b) {}
  Value(std::vector<Value> l) : kind(Kind::List), list(std::move(l)) {}
  bool is_nil() const { return kind == Kind::Nil; }
};

// -- dates ------------------------------------------------------------------
// YYYYMMDD read as a date; the empty date for an unusable text. Two-digit
// years go through the two-digit-year window.
Date STOD(const std::string& text);
// YYYYMMDD, eight blanks for the empty date.
std::string DTOS(const Date& d);
// The date in the process's display format (blanks and separators for the
// empty date).
std::string DTOC(const Date& d);
// Code (0..5) of the display format in effect; a code 1..5 then sets it.
int SET_DATE(std::optional<int> code = std::nullopt);
// True when the century switch is on; a value then sets it.
bool SETCENT(std::optional<bool> on = std::nullopt);
// First year of the two-digit-year window (xBase SET EPOCH).
void SET_EPOCH(int year);
int date_epoch();
// The display format in effect as letters and separators: "dd/mm/yy",
// "yyyy.mm.dd" ...
std::string date_pattern();
// Today's local date (from the platform clock).
Date DATE_TODAY();

// -- lists --------------------------------------------------------------------
// Elements in front of the first absent one.
std::size_t ALENG(const std::vector<std::optional<std::string>>& list);
std::size_t ALENG(const std::vector<Value>& list);

// -- small conversions ------------------------------------------------------------
std::string CONVFEC(const std::string& yyyymmdd);            // "YYYY-MM-DD"
std::string FECHASQL(std::optional<Date> d = std::nullopt);  // today when absent
std::string VERPATH(const std::string& path);                // folder with its "/", or ""
std::string AGREGASEP(const std::string& folder);            // "" or folder ending in "/"
std::string CSTRT(const Value& v);
std::string CONVSTRNUM2STR(std::optional<std::string> text = std::nullopt);
std::string VALORADECUADO(std::optional<double> n = std::nullopt, int decimals = 0);
std::string VALORADECUADOSTR(const Value& v, int decimals = 0);
Value VALORADECUADONUM(const Value& v = Value(), const Value& def = Value(0.0));
double QMX_PORC2COEF(double percent = 0);
bool VALMES(double month);
// Position (1-based) of the n-th, possibly overlapping, occurrence.
int FT_AT3(const std::string& search, const std::string& target, int n = 1,
           bool case_sensitive = true);
// Greatest display length among list[start .. start+count-1] (1-based).
std::size_t FT_AEMAXLEN(const std::vector<Value>& list, int column = 1, int start = 1,
                        std::optional<int> count = std::nullopt);
// Scratch file name "Y" + seconds since midnight (5 digits) + minute (2) + "." + EXT.
std::string NOMBREAZAR(const std::string& extension = "TMP", bool in_temp_folder = true,
                       bool show = false);
// There are no COM automation objects here: every ProgID is a run-time error
// for the handler (fatal unless a local guard catches it).
void CREATEOBJECT(const std::string& prog_id);

// Display text of a value (numbers as xBase shows them, left-trimmed).
std::string display_text(const Value& v);

}  // namespace comun
