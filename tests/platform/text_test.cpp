#include <gtest/gtest.h>

#include "platform/text.h"

using namespace platform;

TEST(Text, NumberForms) {
  struct Case { double v; int w; int d; const char* want; };
  const Case cases[] = {
      {12.5, 10, 0, "        13"}, {-12.5, 6, 0, "   -13"}, {1.005, 8, 2, "    1.01"},
      {12345678901.0, 10, 0, "**********"}, {0.0, 4, 2, "0.00"}, {-0.001, 6, 2, "  0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(str_columns(c.v, c.w, c.d), c.want) << c.v;
  EXPECT_EQ(str_digits(42, 5), "00042");
  EXPECT_EQ(str_digits(123456, 5), "*****");
  EXPECT_EQ(str_digits(-7, 4), "-007");
  EXPECT_EQ(str_plain(1210.5, 2), "1210.50");
}

TEST(Text, NumericValueOfText) {
  EXPECT_DOUBLE_EQ(val("  12.50abc"), 12.5);
  EXPECT_DOUBLE_EQ(val("abc"), 0);
  EXPECT_DOUBLE_EQ(val("-3"), -3);
  EXPECT_DOUBLE_EQ(val("1.0"), 1);
  EXPECT_DOUBLE_EQ(val(""), 0);
}

TEST(Text, CodePageRoundTripAndUpperCase) {
  EXPECT_EQ(W("Nº"), std::string("N\xBA"));
  EXPECT_EQ(to_utf8(W("¿Continúa? €")), "¿Continúa? €");
  EXPECT_EQ(upper(W("año ñandú")), W("AÑO ÑANDÚ"));
  EXPECT_EQ(from_utf8("\xE2\x82\xAC\xF0\x9F\x98\x80"), std::string("\x80?"));
}

TEST(Text, ReplaceAll) {
  struct Case { const char* s; const char* from; const char* to; const char* want; };
  const Case cases[] = {
      {"<a/><b/><c/>", "><", ">\r\n<", "<a/>\r\n<b/>\r\n<c/>"},
      {"><><", "><", ">\r\n<", ">\r\n<>\r\n<"},      // matches at both ends, side by side
      {"aaaa", "aa", "b", "bb"},                     // left to right, never overlapping
      {"aaa", "aa", "b", "ba"},
      {"a,b", ",", ",,", "a,,b"},                    // the replacement is not searched again
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"abc", "", "x", "abc"},                       // nothing to look for
      {"abc", "b", "", "ac"},
      {"", "a", "b", ""},
      {"abc", "x", "y", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.s, c.from, c.to), c.want) << c.s << " " << c.from;
}
