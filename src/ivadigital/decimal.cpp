#include "ivadigital/decimal.h"

#include <algorithm>

namespace ivadigital {

namespace {

// Magnitudes are digit strings without leading zeros ("0" for zero).
int compare_mag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_mag(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  auto i = a.rbegin(), j = b.rbegin();
  while (i != a.rend() || j != b.rend() || carry) {
    int d = carry;
    if (i != a.rend()) d += *i++ - '0';
    if (j != b.rend()) d += *j++ - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string sub_mag(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  auto i = a.rbegin(), j = b.rbegin();
  while (i != a.rend()) {
    int d = (*i++ - '0') - borrow;
    if (j != b.rend()) d -= *j++ - '0';
    borrow = d < 0 ? 1 : 0;
    out.push_back(static_cast<char>('0' + d + borrow * 10));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string strip_zeros(std::string s) {
  std::size_t k = s.find_first_not_of('0');
  if (k == std::string::npos) return "0";
  return s.substr(k);
}

}  // namespace

Decimal::Decimal(bool neg, std::string mag, int scale)
    : neg_(neg), mag_(std::move(mag)), scale_(scale) {
  normalize();
}

void Decimal::normalize() {
  mag_ = strip_zeros(mag_);
  if (mag_ == "0") neg_ = false;
}

Decimal Decimal::parse(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  std::string digits;
  int scale = 0;
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
      if (point) ++scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return Decimal();
  return Decimal(neg, digits, scale);
}

Decimal Decimal::from_int(long long v) {
  bool neg = v < 0;
  unsigned long long m = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  return Decimal(neg, std::to_string(m), 0);
}

Decimal Decimal::operator+(const Decimal& o) const {
  int scale = std::max(scale_, o.scale_);
  std::string a = mag_ + std::string(static_cast<std::size_t>(scale - scale_), '0');
  std::string b = o.mag_ + std::string(static_cast<std::size_t>(scale - o.scale_), '0');
  a = strip_zeros(a);
  b = strip_zeros(b);
  if (neg_ == o.neg_) return Decimal(neg_, add_mag(a, b), scale);
  int c = compare_mag(a, b);
  if (c == 0) return Decimal();
  if (c > 0) return Decimal(neg_, sub_mag(a, b), scale);
  return Decimal(o.neg_, sub_mag(b, a), scale);
}

Decimal Decimal::times(unsigned long long k) const {
  std::string f = std::to_string(k);
  std::string out(mag_.size() + f.size(), '0');
  for (std::size_t i = mag_.size(); i-- > 0;) {
    int carry = 0;
    for (std::size_t j = f.size(); j-- > 0;) {
      int d = (out[i + j + 1] - '0') + (mag_[i] - '0') * (f[j] - '0') + carry;
      out[i + j + 1] = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    std::size_t p = i;
    while (carry) {
      int d = (out[p] - '0') + carry;
      out[p] = static_cast<char>('0' + d % 10);
      carry = d / 10;
      if (p == 0) break;
      --p;
    }
  }
  return Decimal(neg_, out, scale_);
}

Decimal Decimal::rounded(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (scale_ <= decimals) return *this;
  std::size_t cut = static_cast<std::size_t>(scale_ - decimals);
  std::string m = mag_;
  if (m.size() <= cut) m = std::string(cut + 1 - m.size(), '0') + m;
  std::string keep = m.substr(0, m.size() - cut);
  bool up = m[m.size() - cut] >= '5';
  if (up) keep = add_mag(strip_zeros(keep), "1");
  return Decimal(neg_, keep, decimals);
}

bool Decimal::operator==(const Decimal& o) const {
  Decimal d = *this + Decimal(!o.neg_, o.mag_, o.scale_);
  return d.is_zero();
}

std::string Decimal::str(int decimals) const {
  if (decimals < 0) decimals = 0;
  Decimal r = rounded(decimals);
  std::string m = r.mag_ + std::string(static_cast<std::size_t>(decimals - r.scale_), '0');
  std::size_t d = static_cast<std::size_t>(decimals);
  if (m.size() <= d) m = std::string(d + 1 - m.size(), '0') + m;
  std::string out = r.neg_ ? "-" : "";
  out += m.substr(0, m.size() - d);
  if (d > 0) out += "." + m.substr(m.size() - d);
  return out;
}

std::string Decimal::columns(int width, int decimals) const {
  std::string s = str(decimals);
  if (width < 0) width = 0;
  std::size_t w = static_cast<std::size_t>(width);
  if (s.size() > w) return std::string(w, '*');
  return std::string(w - s.size(), ' ') + s;
}

}  // namespace ivadigital
