#include "comun/provincias.h"

#include <array>
#include <cmath>

namespace comun {

namespace {

std::string replace_plus_ae(std::string_view text, char with) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xE6) {
      out += with;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Province {
  int code;
  const char* letter;
  const char* name;
};

// Registry code 15 has no province.
constexpr std::array<Province, 24> kProvinces{{
    {0, "C", "C.A.B.A"},          {1, "B", "BUENOS AIRES"},      {2, "K", "CATAMARCA"},
    {3, "X", "CORDOBA"},          {4, "W", "CORRIENTES"},        {5, "E", "ENTRE RIOS"},
    {6, "Y", "JUJUY"},            {7, "M", "MENDOZA"},           {8, "F", "LA RIOJA"},
    {9, "A", "SALTA"},            {10, "J", "SAN JUAN"},         {11, "D", "SAN LUIS"},
    {12, "S", "SANTA FE"},        {13, "G", "SGO. DEL ESTERO"},  {14, "T", "TUCUMAN"},
    {16, "H", "CHACO"},           {17, "U", "CHUBUT"},           {18, "P", "FORMOSA"},
    {19, "N", "MISIONES"},        {20, "Q", "NEUQUEN"},          {21, "L", "LA PAMPA"},
    {22, "R", "RIO NEGRO"},       {23, "Z", "SANTA CRUZ"},       {24, "V", "TIERRA DEL FUEGO"},
}};

}  // namespace

std::string RARO2OEM(std::string_view text) { return replace_plus_ae(text, '\xA5'); }

std::string RARO2OEM1(std::string_view text) { return replace_plus_ae(text, '\xD1'); }

ProvinceInfo PROVI2AFIP(double code) {
  if (std::isfinite(code) && code == std::floor(code)) {
    for (const Province& p : kProvinces)
      if (p.code == code) return {p.letter, p.name};
  }
  return {" ", "INEXISTENTE"};
}

}  // namespace comun
