// Texts of the taxpayer registry: the mis-encoded capital N with tilde, and
// the registry's numeric province codes.
#pragma once

#include <string>
#include <string_view>

namespace comun {

// Every "+" followed by byte 0xE6 becomes 0xA5 (N with tilde, code page 850).
std::string RARO2OEM(std::string_view text);
// The same sequence becomes 0xD1 (N with tilde, Windows-1252).
std::string RARO2OEM1(std::string_view text);

struct ProvinceInfo {
  std::string letter;  // ISO 3166-2:AR letter, " " when unknown
  std::string name;    // "INEXISTENTE" when unknown
};

// Registry province code (a number read from the registry's text) to letter
// and name; {" ", "INEXISTENTE"} for a code outside the table, one that is
// not a whole number included.
ProvinceInfo PROVI2AFIP(double code);

}  // namespace comun
