// Byte-string helpers shared by every layer. Texts are Windows-1252 bytes
// (the code page of the program's callers); UTF-8 appears only at the
// boundaries named in encoding.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Literal written in UTF-8 in the source, turned into the callers' code page.
// Use it for every literal that holds a non-ASCII letter ("Nº", "¿Continúa?").
std::string W(std::string_view utf8);

// Windows-1252 <-> UTF-8. Characters outside Windows-1252 become "?".
std::string to_utf8(std::string_view cp1252);
std::string from_utf8(std::string_view utf8);

std::string upper(std::string_view s);   // knows the Windows-1252 letters (ñ -> Ñ)
std::string lower(std::string_view s);
std::string trim(std::string_view s);    // blanks at both ends (xBase ALLTRIM)
std::string ltrim(std::string_view s);
std::string rtrim(std::string_view s);
std::string padr(std::string_view s, std::size_t width, char fill = ' ');  // cut or fill on the right
std::string padl(std::string_view s, std::size_t width, char fill = ' ');  // cut on the right, fill on the left
std::string replace_all(std::string s, std::string_view from, std::string_view to);
bool starts_with(std::string_view s, std::string_view prefix);
std::vector<std::string> split(std::string_view s, char sep);   // empty fields kept

// True when `part` is non-empty and occurs in `whole` (xBase `$`).
bool is_part_of(std::string_view part, std::string_view whole);

// The numeric value of a text: the number it begins with (after leading
// blanks, with an optional sign and one decimal point), 0 when none.
double val(std::string_view s);

// Half away from zero, on the decimal digits of the value.
double round_half_away(double v, int decimals);

// "in w columns": right-aligned with leading blanks, `decimals` digits after
// the point; w asterisks when it does not fit.
std::string str_columns(double v, int width, int decimals = 0);
// "in w digits": integer with leading zeros to w characters (a minus sign
// takes the first place); w asterisks when it does not fit.
std::string str_digits(double v, int width);
// "plain digits": the number without blanks or leading zeros.
std::string str_plain(double v, int decimals = 0);

}  // namespace platform
