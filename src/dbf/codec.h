// Byte-level helpers shared by the table file, the key expressions and the
// compound index: integer byte orders, day numbers, the sortable key forms
// of numbers, and the binary field types that other xBase software writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf::detail {

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline void put_le16(unsigned char* p, std::uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
inline void put_le32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline void put_be32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xFF;
}

// Julian day number of a Gregorian date (2024-01-01 -> 2460311); 0 for a
// text that is not an eight-digit date.
long julian_day(std::string_view yyyymmdd);
// "YYYYMMDD" of a Julian day number; 8 blanks for 0 or less.
std::string date_of_julian(long jd);

// The sortable 8-byte key of a number: the IEEE double high byte first, the
// sign bit set for positive numbers and every bit inverted for negative
// ones, so that a byte comparison orders the numbers.
std::string number_key(double v);
double number_of_key(std::string_view key8);
// The 4-byte key of an integer field: high byte first, sign bit flipped.
std::string int_key(std::int32_t v);
std::int32_t int_of_key(std::string_view key4);

// Field types that hold binary data rather than text (their blank is
// zero bytes, not blanks): I integer, B double, Y currency, T date-time,
// memo-like fields kept as a 4-byte block number, the null flags.
bool binary_field(char type, int len);

// Text of a binary field's stored bytes, as get() shows it: I, B, Y as a
// plain number ("12", "3.5", "12.3400"), T as "YYYYMMDDhhmmss" (14 blanks
// when empty); anything else is returned unchanged.
std::string binary_field_text(char type, std::string_view raw);
// The numeric value of I, B or Y bytes.
double binary_field_number(char type, std::string_view raw);
// Stored bytes of a value for I, B, Y (from a number) and T (from
// "YYYYMMDD[hhmmss]"). `len` is the field width.
std::string binary_field_bytes(char type, int len, double number);
std::string datetime_bytes(std::string_view stamp);
// The Julian day with the day's fraction of a T field.
double datetime_value(std::string_view raw);

}  // namespace dbf::detail
