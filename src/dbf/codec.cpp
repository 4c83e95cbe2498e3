/*
 * Converts values between a table's text or binary field forms and the sortable key bytes of the
 * index. Dates as YYYYMMDD text go to and from Julian day numbers. Doubles and 32-bit integers
 * become big-endian byte strings whose byte order matches numeric order. Little-endian binary
 * fields are read as numbers or text and written back from numbers, and datetimes pair a day
 * number with milliseconds since midnight.
 */
#include "dbf/codec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace dbf::detail {

namespace {

// True only for a non-empty run of ASCII digits; num() does no checking of its own, so callers
// test with this first.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

double double_of(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// Builds the value from the highest-addressed byte down, so p[0] ends up in the low byte
// (little-endian).
std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string le64_bytes(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

// Only month 1–12 and day 1–31 are checked, so an impossible date such as 20230231 still yields a
// day number. a is -1 for January and February and 0 otherwise, counting those months as the end
// of the previous year. Example: 20000101 gives 2483334 + 336 - 51 + 1 - 32075 = 2451545.
long julian_day(std::string_view d) {
  if (d.size() < 8 || !digits(d.substr(0, 8))) return 0;
  long y = num(d.substr(0, 4)), m = num(d.substr(4, 2)), day = num(d.substr(6, 2));
  if (m < 1 || m > 12 || day < 1 || day > 31) return 0;
  long a = (m - 14) / 12;
  return (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 - (3 * ((y + 4900 + a) / 100)) / 4 + day -
         32075;
}

// Inverse of julian_day; a day number of zero or below, or a year outside 0–9999, gives eight
// blanks, the empty date.
std::string date_of_julian(long jd) {
  if (jd <= 0) return std::string(8, ' ');
  long l = jd + 68569;
  long n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  long j = 80 * l / 2447;
  long d = l - 2447 * j / 80;
  l = j / 11;
  long m = j + 2 - 12 * l;
  long y = 100 * (n - 49) + i + l;
  if (y < 0 || y > 9999) return std::string(8, ' ');
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04ld%02ld%02ld", y, m, d);
  return buf;
}

std::string number_key(double v) {
  if (v == 0) v = 0;  // -0 sorts as 0
  std::uint64_t b = bits_of(v);
  // A negative has every bit inverted, so larger magnitudes sort lower; a non-negative gets the
  // sign bit set, so it sorts above every negative. With the bytes written high first, byte order
  // equals numeric order: 1.0 (0x3FF0…) becomes 0xBFF0…, while -1.0 becomes 0x400F….
  b = (b >> 63) ? ~b : (b | (std::uint64_t(1) << 63));
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((b >> (56 - 8 * i)) & 0xFF);
  return s;
}

double number_of_key(std::string_view k) {
  if (k.size() < 8) return 0;
  std::uint64_t b = 0;
  for (int i = 0; i < 8; ++i) b = (b << 8) | static_cast<unsigned char>(k[i]);
  // A set top bit marks a value that was non-negative, so only that bit is cleared; otherwise
  // every bit is inverted back.
  b = (b >> 63) ? (b & ~(std::uint64_t(1) << 63)) : ~b;
  return double_of(b);
}

std::string int_key(std::int32_t v) {
  // Flipping the sign bit maps the signed range onto the unsigned one in order: -1 becomes
  // 0x7FFFFFFF and 0 becomes 0x80000000.
  std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
  std::string s(4, '\0');
  put_be32(reinterpret_cast<unsigned char*>(s.data()), u);
  return s;
}

std::int32_t int_of_key(std::string_view k) {
  if (k.size() < 4) return 0;
  return static_cast<std::int32_t>(be32(reinterpret_cast<const unsigned char*>(k.data())) ^ 0x80000000u);
}

bool binary_field(char type, int len) {
  switch (type) {
    case 'I': case 'B': case 'Y': case 'T': case '0': case 'W': case 'Q': case 'P':
      return true;
    // Memo and general fields count as binary only at length 4.
    case 'M': case 'G':
      return len == 4;
    default:
      return false;
  }
}

double binary_field_number(char type, std::string_view raw) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  switch (type) {
    case 'I':
      return raw.size() >= 4 ? static_cast<std::int32_t>(le32(p)) : 0;
    case 'B':
      return raw.size() >= 8 ? double_of(le64(p)) : 0;
    case 'Y':
      // Currency is a 64-bit count of ten-thousandths: a stored 12345 reads as 1.2345.
      return raw.size() >= 8 ? static_cast<double>(static_cast<std::int64_t>(le64(p))) / 10000.0 : 0;
    case 'T':
      return datetime_value(raw);
    default:
      return platform::val(raw);
  }
}

double datetime_value(std::string_view raw) {
  if (raw.size() < 8) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  // Day number from the first four bytes, plus milliseconds from the next four taken as a fraction
  // of a day.
  return static_cast<double>(le32(p)) + static_cast<double>(le32(p + 4)) / 86400000.0;
}

std::string binary_field_text(char type, std::string_view raw) {
  switch (type) {
    case 'I':
      return platform::str_plain(binary_field_number(type, raw));
    case 'B': {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", binary_field_number(type, raw));
      return buf;
    }
    case 'Y':
      return platform::str_plain(binary_field_number(type, raw), 4);
    case 'T': {
      if (raw.size() < 8) return std::string(14, ' ');
      const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
      long jd = static_cast<long>(le32(p));
      std::uint32_t ms = le32(p + 4);
      // Fourteen blanks stand for an empty datetime: eight for the date and six for the time.
      if (jd <= 0) return std::string(14, ' ');
      std::uint32_t secs = ms / 1000;
      char buf[48];
      std::snprintf(buf, sizeof buf, "%02u%02u%02u", secs / 3600 % 24, secs / 60 % 60, secs % 60);
      return date_of_julian(jd) + buf;
    }
    default:
      return std::string(raw);
  }
}

std::string binary_field_bytes(char type, int len, double v) {
  switch (type) {
    case 'I': {
      std::string s(4, '\0');
      // Rounds, then clamps to the int32 range before converting, because converting an
      // out-of-range double to an integer is undefined.
      double r = std::nearbyint(v);
      if (r > 2147483647.0) r = 2147483647.0;
      if (r < -2147483648.0) r = -2147483648.0;
      put_le32(reinterpret_cast<unsigned char*>(s.data()), static_cast<std::uint32_t>(static_cast<std::int32_t>(r)));
      return s;
    }
    case 'B':
      return le64_bytes(bits_of(v));
    case 'Y':
      return le64_bytes(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(v * 10000.0))));
    default:
      return std::string(static_cast<std::size_t>(len), '\0');
  }
}

std::string datetime_bytes(std::string_view stamp) {
  std::string s(8, '\0');
  long jd = julian_day(stamp);
  if (jd <= 0) return s;
  std::uint32_t ms = 0;
  // The time is used only when six digits follow the date; otherwise the stamp means midnight.
  if (stamp.size() >= 14 && digits(stamp.substr(8, 6)))
    ms = static_cast<std::uint32_t>((num(stamp.substr(8, 2)) * 3600 + num(stamp.substr(10, 2)) * 60 +
                                     num(stamp.substr(12, 2))) *
                                    1000);
  auto* p = reinterpret_cast<unsigned char*>(s.data());
  put_le32(p, static_cast<std::uint32_t>(jd));
  put_le32(p + 4, ms);
  return s;
}

}  // namespace dbf::detail
