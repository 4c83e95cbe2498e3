/*
 * Checks that DVS and dvs_checked turn a value into fixed-width text, and that Decimal adds,
 * rounds and formats exactly. One table of cases drives both conversion functions, so their texts
 * must agree and dvs_checked's lost flag must match the table. Scale 1 treats the value as text,
 * which is trimmed, zero-padded and cut on the left. A larger scale reads a number, multiplies and
 * rounds it, and gives all stars when the result cannot fit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivadigital/decimal.h"
#include "ivadigital/ivadigital.h"
#include "ivadigital/record.h"

namespace ivadigital {
namespace {

// One conversion case: the input text, the output width, the multiplier (1 keeps the text, 100
// gives cents, 1000000 gives millionths), the expected text, and whether significant characters
// had to be cut.
struct DvsCase {
  std::string value;
  int width;
  long long scale;
  std::string want;
  bool lost;
};

TEST(Dvs, FixedWidthForms) {
  // Worked numbers: "1.567" at scale 100 is 156.7, rounded to 157 and padded to 15. "-0.125" is
  // -12.5, rounded away from zero to -13, with the sign after the padding zeros. "12345.5" at
  // scale 1000000 is 12345500000, eleven digits, so width 10 keeps the right-hand 2345500000 and
  // reports a loss.
  const std::vector<DvsCase> cases = {
      // texts: trimmed, zeros on the left, cut on the left
      {"1", 5, 1, "00001", false},
      {"  123  ", 20, 1, "00000000000000000123", false},
      {"20240105", 8, 1, "20240105", false},
      {"", 8, 1, "00000000", false},
      {"        ", 8, 1, "00000000", false},
      {"PES", 3, 1, "PES", false},
      {"dol", 3, 1, "dol", false},
      {"123456", 3, 1, "456", true},
      {"000123", 3, 1, "123", false},  // only zeros dropped: nothing lost
      {"-123", 3, 1, "123", true},     // the sign is significant
      {"2024-01-05", 8, 1, "24-01-05", true},
      {"7", 0, 1, "", true},
      {"", 0, 1, "", false},
      // money in cents
      {"9.50", 15, 100, "000000000000950", false},
      {"0.00", 15, 100, "000000000000000", false},
      {"1.567", 15, 100, "000000000000157", false},
      {"1.005", 15, 100, "000000000000101", false},   // 100.4999... in binary
      {"1.015", 15, 100, "000000000000102", false},
      {"8.345", 15, 100, "000000000000835", false},
      {"0.125", 15, 100, "000000000000013", false},
      {"-0.125", 15, 100, "000000000000-13", false},  // half away from zero
      {"-5", 15, 100, "00000000000-500", false},
      {"-1210.50", 15, 100, "00000000-121050", false},
      {"-0.004", 15, 100, "000000000000000", false},  // no minus zero
      {"  12.5abc", 15, 100, "000000000001250", false},
      {"abc", 15, 100, "000000000000000", false},
      {"", 15, 100, "000000000000000", false},
      {".5", 15, 100, "000000000000050", false},
      {"1,5", 15, 100, "000000000000100", false},      // reading stops at the comma
      {"+3", 15, 100, "000000000000300", false},
      {"9999999999999.99", 15, 100, "999999999999999", false},
      {"10000000000000", 15, 100, "***************", true},
      {"-999999999999.99", 15, 100, "-99999999999999", false},
      {"-9999999999999.99", 15, 100, "***************", true},
      // exchange rate in millionths
      {"1.00", 10, 1000000, "0001000000", false},
      {"1", 10, 1000000, "0001000000", false},
      {"865.5", 10, 1000000, "0865500000", false},
      {"1234.5678915", 10, 1000000, "1234567892", false},
      {"0.0000005", 10, 1000000, "0000000001", false},
      {"12345.5", 10, 1000000, "2345500000", true},
      {"", 10, 1000000, "0000000000", false},
      // scale 1 keeps the text as it is, even a number with decimals
      {"1.5", 5, 1, "001.5", false},
  };
  // Every case is run through both calls, so DVS must return the same text that dvs_checked
  // builds.
  for (const auto& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\" width " + std::to_string(c.width) + " scale " +
                 std::to_string(c.scale));
    Fixed f = dvs_checked(c.value, c.width, c.scale);
    EXPECT_EQ(f.text, c.want);
    EXPECT_EQ(f.lost, c.lost);
    EXPECT_EQ(DVS(c.value, c.width, c.scale), c.want);
  }
}

// With no scale given the value stays text, so the decimals of "1.567" are kept and only
// zero-padded to 8.
TEST(Dvs, DefaultScaleIsOne) { EXPECT_EQ(DVS("1.567", 8), "0001.567"); }

// The four parts sum to exactly zero, with no binary residue. str(n) rounds half away from zero,
// as in -2.345 to -2.35 and 99.995 to 100.00. columns(w, d) right-aligns the value in w
// characters, or fills them with stars when it is too wide.
TEST(Decimal, SumsAndForms) {
  Decimal s;
  for (const char* t : {"0.1", "0.2", "0.3", "-0.6"}) s += Decimal::parse(t);
  EXPECT_TRUE(s.is_zero());
  EXPECT_EQ(s.str(2), "0.00");

  Decimal a = Decimal::parse("1.005") + Decimal::parse("2.0051");
  EXPECT_EQ(a.str(4), "3.0101");
  EXPECT_EQ(a.str(2), "3.01");
  EXPECT_EQ(Decimal::parse("-2.345").str(2), "-2.35");
  EXPECT_EQ(Decimal::parse("-2.5").str(0), "-3");
  EXPECT_EQ(Decimal::parse("99.995").str(2), "100.00");
  EXPECT_EQ(Decimal::parse("5").str(2), "5.00");
  EXPECT_EQ(Decimal::parse("0.004").columns(6, 2), "  0.00");
  EXPECT_EQ(Decimal::parse("123456.789").columns(8, 2), "********");
  EXPECT_EQ(Decimal::parse("-1").columns(6, 2), " -1.00");
  EXPECT_EQ(Decimal::parse("12.34").times(1000000).str(0), "12340000");
  // The product 99999999999999999999 × 99 = 9899999999999999999901 has 22 digits, beyond the range
  // of long long, so times must carry exact digits.
  EXPECT_EQ(Decimal::parse("99999999999999999999").times(99).str(0), "9899999999999999999901");
  EXPECT_TRUE(Decimal::parse("4.0").equals_int(4));
  EXPECT_FALSE(Decimal::parse("4.5").equals_int(4));
  EXPECT_TRUE(Decimal::parse(" 013").equals_int(13));
}

}  // namespace
}  // namespace ivadigital
