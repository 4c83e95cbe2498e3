/*
 * Checks that MONTOESC turns an amount into upper-case Spanish words, with cents as NN/100 unless
 * dropped, and splits them over two print lines. It also checks that RUTI gives the words for a
 * single group of up to three digits. Each case compares the returned string and both lines of
 * PrintLines.
 */
#include "utillib/letras.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using utillib::MONTOESC;
using utillib::PrintLines;

const std::string k81(81, ' ');

struct Case {
  double amount;
  bool without_cents;
  std::string text;  // the words before the padding of line 2
};

TEST(MontoEsc, ShortTextsAreLineOneFollowedByBlankLineTwo) {
  const Case cases[] = {
      {0.05, false, "CERO CON 05/100"},
      {0, true, "CERO"},
      {0, false, "CERO CON 00/100"},
      {1, false, "UNO CON 00/100"},
      {1, true, "UNO"},
      {15, false, "QUINCE CON 00/100"},
      {16, false, "DIECISEIS CON 00/100"},
      {20, false, "VEINTE CON 00/100"},
      {21, false, "VEINTIUNO CON 00/100"},
      {29.5, false, "VEINTINUEVE CON 50/100"},
      {31, false, "TREINTA Y UNO CON 00/100"},
      {90, false, "NOVENTA CON 00/100"},
      {100, false, "CIEN CON 00/100"},
      {101, false, "CIENTO UNO CON 00/100"},
      {110, false, "CIENTO DIEZ CON 00/100"},
      {500, false, "QUINIENTOS CON 00/100"},
      {999, false, "NOVECIENTOS NOVENTA Y NUEVE CON 00/100"},
      {1000, false, "UN MIL  CON 00/100"},
      {1001, false, "UN MIL UNO CON 00/100"},
      {21000, false, "VEINTIUNO MIL  CON 00/100"},
      {100000, false, "CIEN  MIL  CON 00/100"},
      {1000000, false, "UN MILLON   CON 00/100"},
      {2000000, false, "DOS MILLONES   CON 00/100"},
      {21000000, true, "VEINTIUNO MILLONES  "},   // empty groups keep their blanks,
      {1234567.89, false,
       "UN MILLON DOSCIENTOS TREINTA Y CUATRO MIL QUINIENTOS SESENTA Y SIETE CON 89/100"},
      {12.345, false, "DOCE CON 35/100"},   // rounded to whole cents, half away
      // Thousands of millions read as such, whatever the millions hold.
      {2000000000, false, "DOS MIL MILLONES   CON 00/100"},
      {1001000000, false, "UN MIL UN MILLONES   CON 00/100"},
      {5003000000, false, "CINCO MIL TRES MILLONES   CON 00/100"},
  };
  // A fresh PrintLines for each case keeps one case's lines from carrying into the next.
  for (const auto& c : cases) {
    PrintLines lines;
    std::string got = MONTOESC(c.amount, c.without_cents, &lines);
    EXPECT_EQ(got, c.text + k81) << c.amount;
    EXPECT_EQ(lines.line1, c.text) << c.amount;
    EXPECT_EQ(lines.line2, std::string(80, ' ')) << c.amount;
  }
  // With the default arguments the words of 1234567.89 take 79 characters, so the result is 79 +
  // 81 = 160 long.
  EXPECT_EQ(MONTOESC(1234567.89).size(), 79u + 81u);   // one line of 79 characters
}

TEST(MontoEsc, LongTextBreaksAtTheLastBlankWithinEightyOneCharacters) {
  PrintLines lines;
  std::string got = MONTOESC(999999999999.99, false, &lines);
  EXPECT_EQ(lines.line1,
            "NOVECIENTOS NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE MILLONES NOVECIENTOS");
  EXPECT_EQ(lines.line1.size(), 80u);
  EXPECT_EQ(lines.line2, "NOVENTA Y NUEVE MIL NOVECIENTOS NOVENTA Y NUEVE CON 99/100");
  EXPECT_EQ(got, lines.line1 + " " + lines.line2);

  // A break before position 81 when the 81st character is no blank.
  got = MONTOESC(888888888888.88, false, &lines);
  EXPECT_EQ(lines.line1,
            "OCHOCIENTOS OCHENTA Y OCHO MIL OCHOCIENTOS OCHENTA Y OCHO MILLONES OCHOCIENTOS");
  EXPECT_EQ(lines.line2, "OCHENTA Y OCHO MIL OCHOCIENTOS OCHENTA Y OCHO CON 88/100");
}

TEST(MontoEsc, AmountsOutsideTheRangeGiveNoWords) {
  for (double a : {-1.0, -0.01, 1e12, 1e15}) {
    PrintLines lines;
    EXPECT_EQ(MONTOESC(a, false, &lines), k81) << a;
    EXPECT_EQ(lines.line1, "");
  }
}

// Zero and any value above 999 give an empty string. 100 gives "CIEN " with a trailing blank,
// which is where the doubled blank in "CIEN  MIL" comes from, while 101 to 199 give CIENTO.
TEST(Ruti, GroupWords) {
  EXPECT_EQ(utillib::RUTI(0), "");
  EXPECT_EQ(utillib::RUTI(100), "CIEN ");
  EXPECT_EQ(utillib::RUTI(119), "CIENTO DIECINUEVE");
  EXPECT_EQ(utillib::RUTI(222), "DOSCIENTOS VEINTIDOS");
  EXPECT_EQ(utillib::RUTI(905), "NOVECIENTOS CINCO");
  EXPECT_EQ(utillib::RUTI(1000), "");
}

}  // namespace
