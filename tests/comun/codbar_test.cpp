#include <gtest/gtest.h>

#include "comun/codbar.h"

namespace {

TEST(Codbar, CheckDigitTable) {
  struct Case {
    const char* digits;
    int want;
  };
  const Case cases[] = {
      {"123456789", 5},   // 25*3 + 20 = 95
      {"", 0},
      {"0000000000", 0},
      {"55", 0},          // 5*3 + 5 = 20: already a multiple of 10
      {"9", 3},           // 27
      {"1 3", 8},         // a blank counts as 0 but keeps its place: 1*3 + 0 + 3*3 = 12
      {"12a4", 1},        // (1 + 0)*3 + (2 + 4) = 9
      {"20123456786001000057412345678901220240415", 7},
      {"30714562317011000037415910253847220240425", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(comun::CALCMOD10(c.digits), c.want) << '"' << c.digits << '"';
}

TEST(Codbar, BarcodeTextIsTrimmedTextPlusDigit) {
  const std::string body = "20123456786001000057412345678901220240415";
  ASSERT_EQ(body.size(), 41u);
  const std::string full = comun::CODBARAFIP(body);
  EXPECT_EQ(full, body + "7");
  EXPECT_EQ(full.size(), 42u);
  // The query passes the text untrimmed, the authorization step trimmed: same result.
  EXPECT_EQ(comun::CODBARAFIP("  " + body + " "), full);
  // Blanks inside stay and count as 0.
  EXPECT_EQ(comun::CODBARAFIP(" 1 3 "), "1 38");
  EXPECT_EQ(comun::CODBARAFIP(""), "0");
}

}  // namespace
