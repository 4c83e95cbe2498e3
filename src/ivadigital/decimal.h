// Exact decimal numbers for the VAT book's money fields. Amounts arrive as
// texts such as "1.005"; in binary floating point 1.005 is 1.00499999..., so
// 1.005 x 100 would round to 100 instead of 101. Every sum and scaling here
// works on the decimal digits instead.
#pragma once

#include <string>
#include <string_view>

namespace ivadigital {

class Decimal {
 public:
  Decimal() = default;

  // The numeric value of a text: leading blanks skipped, an optional sign,
  // digits with at most one decimal point; reading stops at the first other
  // character; a text that starts with no number is 0.
  static Decimal parse(std::string_view text);
  static Decimal from_int(long long v);

  Decimal operator+(const Decimal& o) const;
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal times(unsigned long long k) const;
  // Rounded to `decimals` places, half away from zero.
  Decimal rounded(int decimals) const;

  bool is_zero() const { return mag_ == "0"; }
  bool negative() const { return neg_; }
  bool operator==(const Decimal& o) const;
  bool equals_int(long long v) const { return *this == from_int(v); }

  // Rounded to `decimals` places and written without blanks: "-12.50", "0".
  std::string str(int decimals) const;
  // Right-aligned in `width` columns with `decimals` places; `width`
  // asterisks when it does not fit.
  std::string columns(int width, int decimals) const;

 private:
  Decimal(bool neg, std::string mag, int scale);
  void normalize();

  bool neg_ = false;
  std::string mag_ = "0";  // unscaled magnitude, decimal digits, no leading zeros
  int scale_ = 0;          // value = mag_ x 10^-scale_
};

}  // namespace ivadigital
