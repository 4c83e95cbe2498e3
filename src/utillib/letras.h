// An amount of money in upper-case Spanish words, as printed on vouchers
// and cheques, cut into two print lines of 80 characters.
#pragma once

#include <string>

namespace utillib {

// The two print lines of the last MONTOESC call's text.
struct PrintLines {
  std::string line1;   // at most 80 characters
  std::string line2;   // the rest, or 80 blanks when the text fits in line 1
};

// Words of one group of three digits (0..999); "" for 0.
std::string RUTI(int group);

// The amount (0 .. 999 999 999 999.99) in words, "CON nn/100" unless the
// cents are left out, as line 1 + one blank + line 2. When `lines` is given
// it receives both lines. An amount outside that range (or not a number)
// gives no words: an empty line 1 and a blank line 2.
std::string MONTOESC(double amount, bool without_cents = false, PrintLines* lines = nullptr);

}  // namespace utillib
