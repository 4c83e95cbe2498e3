#include "utillib/letras.h"

#include <cmath>

#include "platform/text.h"

namespace utillib {
namespace {

const char* const kUnits[] = {"", "UNO", "DOS", "TRES", "CUATRO", "CINCO", "SEIS", "SIETE", "OCHO", "NUEVE"};
const char* const kTeens[] = {"DIEZ", "ONCE", "DOCE", "TRECE", "CATORCE", "QUINCE"};
const char* const kTens[] = {"", "DIEZ", "VEINTE", "TREINTA", "CUARENTA", "CINCUENTA",
                             "SESENTA", "SETENTA", "OCHENTA", "NOVENTA"};
const char* const kHundreds[] = {"", "", "DOSCIENTOS", "TRESCIENTOS", "CUATROCIENTOS", "QUINIENTOS",
                                 "SEISCIENTOS", "SETECIENTOS", "OCHOCIENTOS", "NOVECIENTOS"};

std::string tens_and_units(int t, int u) {
  if (t == 0) return kUnits[u];
  if (t == 1) return u <= 5 ? kTeens[u] : std::string("DIECI") + kUnits[u];
  if (u == 0) return kTens[t];
  if (t == 2) return std::string("VEINTI") + kUnits[u];
  return std::string(kTens[t]) + " Y " + kUnits[u];
}

// The thousands, millions and thousands-of-millions groups say "UN", not
// "UNO", when their words are exactly that.
std::string shortened(const std::string& words) { return words == "UNO" ? "UN" : words; }

}  // namespace

std::string RUTI(int group) {
  if (group <= 0 || group > 999) return "";
  int h = group / 100, t = group / 10 % 10, u = group % 10;
  std::string low = tens_and_units(t, u);
  if (low.empty()) return h == 1 ? "CIEN " : kHundreds[h];
  if (h == 0) return low;
  if (h == 1) return "CIENTO " + low;
  return std::string(kHundreds[h]) + " " + low;
}

std::string MONTOESC(double amount, bool without_cents, PrintLines* lines) {
  PrintLines out;
  std::string text;
  bool in_range = std::isfinite(amount) && amount >= 0 && amount < 1e12;
  long long total = in_range ? static_cast<long long>(platform::round_half_away(amount * 100, 0)) : 0;
  if (total >= 100000000000000LL) in_range = false;  // 999 999 999 999.995 rounds past the top
  if (in_range) {
    long long whole = total / 100;
    int cents = static_cast<int>(total % 100);
    std::string cents_text = " CON " + platform::str_digits(cents, 2) + "/100";
    if (whole == 0) {
      text = without_cents ? "CERO" : "CERO" + cents_text;
    } else {
      int units = static_cast<int>(whole % 1000);
      int thousands = static_cast<int>(whole / 1000 % 1000);
      int millions = static_cast<int>(whole / 1000000 % 1000);
      int billions = static_cast<int>(whole / 1000000000 % 1000);
      std::string g_billions = billions ? shortened(RUTI(billions)) + " MIL " : "";
      std::string g_millions;
      if (billions) {
        // Thousands of millions are read as such: "DOS MIL MILLONES",
        // "UN MIL UN MILLONES", never as plain thousands.
        g_millions = shortened(RUTI(millions)) + " MILLONES ";
      } else if (millions) {
        std::string w = RUTI(millions);
        g_millions = w == "UNO" ? "UN MILLON " : w + " MILLONES ";
      }
      std::string g_thousands = thousands ? shortened(RUTI(thousands)) + " MIL " : "";
      std::string g_units = RUTI(units);
      text = platform::trim(g_billions) + " " + platform::trim(g_millions) + " " +
             platform::trim(g_thousands) + " " + platform::trim(g_units);
      if (!without_cents) text += cents_text;
      text = platform::ltrim(text);
    }
  }
  if (text.size() <= 80) {
    out.line1 = text;
    out.line2 = std::string(80, ' ');
  } else {
    std::size_t cut = text.rfind(' ', 80);   // the last blank at or before position 81
    if (cut == std::string::npos) {
      out.line1 = text.substr(0, 80);
      out.line2 = platform::ltrim(text.substr(80));
    } else {
      out.line1 = text.substr(0, cut);
      out.line2 = platform::ltrim(text.substr(cut + 1));
    }
  }
  if (lines) *lines = out;
  return out.line1 + " " + out.line2;
}

}  // namespace utillib
