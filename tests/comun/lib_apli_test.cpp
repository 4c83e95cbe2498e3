#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "comun/lib_apli.h"
#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/ui.h"

using namespace comun;

namespace {
// The driver's settings: day/month/year, century on, window from 1960.
struct DriverDates : ::testing::Test {
  void SetUp() override {
    SET_DATE(2);
    SETCENT(true);
    SET_EPOCH(1960);
  }
};
}  // namespace

TEST_F(DriverDates, StodReadsEightDigitsOrGivesTheEmptyDate) {
  struct Case { const char* in; Date want; };
  const Case cases[] = {
      {"20240415", {2024, 4, 15}}, {"20240229", {2024, 2, 29}}, {"", {}},
      {"20240231", {}}, {"20241301", {}}, {"20230229", {}}, {"202404", {}},
      {"00590101", {2059, 1, 1}}, {"00600101", {1960, 1, 1}}, {"20240400", {}},
      {"2024041", {2024, 4, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(STOD(c.in), c.want) << c.in;
  EXPECT_EQ(SET_DATE(), 2);
  EXPECT_TRUE(SETCENT());
}

TEST_F(DriverDates, SetDateSwitchesFormatsAndKeepsCentury) {
  const Date d{2024, 4, 15};
  EXPECT_EQ(DTOC(d), "15/04/2024");
  EXPECT_EQ(SET_DATE(1), 2);
  EXPECT_EQ(DTOC(d), "04/15/2024");
  EXPECT_EQ(SET_DATE(2), 1);
  EXPECT_EQ(SET_DATE(9), 2);  // not a code: nothing changes
  const std::pair<int, const char*> forms[] = {{3, "15.04.2024"}, {4, "2024.04.15"}, {5, "15-04-2024"}};
  for (auto [code, want] : forms) {
    SET_DATE(code);
    EXPECT_EQ(DTOC(d), want);
  }
  SETCENT(false);
  EXPECT_EQ(DTOC(d), "15-04-24");
  EXPECT_EQ(DTOC(Date{}), "  -  -  ");
}

TEST(LibApli, ListsAndConversions) {
  EXPECT_EQ(ALENG(std::vector<std::optional<std::string>>{}), 0u);
  EXPECT_EQ(ALENG(std::vector<std::optional<std::string>>{"a", std::nullopt, "b"}), 1u);
  EXPECT_EQ(ALENG(std::vector<std::optional<std::string>>{std::nullopt, "b"}), 0u);
  EXPECT_EQ(CONVFEC("20240415"), "2024-04-15");
  EXPECT_EQ(FECHASQL(Date{2024, 1, 2}), "2024-01-02");
  EXPECT_EQ(VERPATH("in/sub/file.csv"), "in/sub/");
  EXPECT_EQ(VERPATH("file.csv"), "");
  EXPECT_EQ(AGREGASEP("  "), "");
  EXPECT_EQ(AGREGASEP("a"), "a/");
  EXPECT_EQ(AGREGASEP("a/"), "a/");

  EXPECT_EQ(CSTRT(Value("  123.45 ")), "123.45");
  EXPECT_EQ(CSTRT(Value(1210.5)), "1210.5");
  EXPECT_EQ(CSTRT(Value(42)), "42");
  EXPECT_EQ(CSTRT(Value(Date{2024, 4, 5})), "0d20240405");
  EXPECT_EQ(CSTRT(Value(Date{})), "0d00000000");
  EXPECT_EQ(CSTRT(Value(true)), ".T.");
  EXPECT_EQ(CSTRT(Value()), "NIL");

  EXPECT_EQ(CONVSTRNUM2STR(), "         0");
  EXPECT_EQ(CONVSTRNUM2STR("123.9abc"), "       123");
  EXPECT_EQ(CONVSTRNUM2STR("123456789012"), "123456789012");
  EXPECT_EQ(VALORADECUADO(), " ");
  EXPECT_EQ(VALORADECUADO(2.345, 2), "2.35");
  EXPECT_EQ(VALORADECUADOSTR(Value(12345678901.0)), "**********");
  EXPECT_EQ(VALORADECUADOSTR(Value(12.5)), "12");
  EXPECT_EQ(VALORADECUADOSTR(Value(12.5), 1), "12.5");
  EXPECT_EQ(VALORADECUADOSTR(Value(" abc ")), "ABC");
  EXPECT_EQ(VALORADECUADOSTR(Value(false)), "N");
  EXPECT_EQ(VALORADECUADOSTR(Value()), "");
  EXPECT_EQ(VALORADECUADONUM().number, 0);
  EXPECT_EQ(VALORADECUADONUM(Value(), Value(7)).number, 7);
  EXPECT_DOUBLE_EQ(QMX_PORC2COEF(), 1);
  EXPECT_DOUBLE_EQ(QMX_PORC2COEF(100), 0);
  EXPECT_DOUBLE_EQ(QMX_PORC2COEF(21), 0.79);
  EXPECT_TRUE(VALMES(12));
  EXPECT_FALSE(VALMES(0));
}

TEST(LibApli, FtAt3CountsOverlappingOccurrences) {
  struct Case { const char* s; const char* t; int n; bool cs; int want; };
  const Case cases[] = {
      {",", "a,b,c", 2, true, 4}, {",", "a,b,c", 3, true, 4}, {",", "a,b,c", 1, true, 2},
      {"z", "a,b,c", 1, true, 0}, {"A", "xab_a", 2, false, 5}, {"A", "xab_a", 1, true, 0},
      {"aa", "aaaa", 3, true, 3}, {",", "a,b", 0, true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FT_AT3(c.s, c.t, c.n, c.cs), c.want) << c.s << " in " << c.t << " #" << c.n;
}

TEST(LibApli, FtAemaxlen) {
  std::vector<Value> l{Value("ab"), Value(std::vector<Value>{Value("x"), Value("12345")}), Value(123),
                       Value("abcdef")};
  EXPECT_EQ(FT_AEMAXLEN(l), 6u);
  EXPECT_EQ(FT_AEMAXLEN(l, 2, 1, 2), 5u);
  EXPECT_EQ(FT_AEMAXLEN(l, 1, 3, 1), 3u);
  EXPECT_EQ(FT_AEMAXLEN(l, 1, 9), 0u);
}

TEST(LibApli, NombreazarFromTheClock) {
  std::tm tm{};
  tm.tm_year = 124; tm.tm_mon = 3; tm.tm_mday = 15; tm.tm_hour = 12; tm.tm_min = 34; tm.tm_sec = 56;
  tm.tm_isdst = -1;
  auto tp = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(780);
  platform::set_clock([tp] { return tp; });
  ::setenv("TMPDIR", "/var/tmp", 1);
  auto backend = std::make_unique<platform::ui::ScriptedBackend>();
  auto* rec = backend.get();
  platform::ui::set_backend(std::move(backend));
  EXPECT_EQ(NOMBREAZAR(), "/var/tmp/Y4529734.TMP");
  EXPECT_EQ(NOMBREAZAR("txt", false, true), "Y4529734.TXT");
  ASSERT_EQ(rec->boxes.size(), 1u);
  EXPECT_EQ(rec->boxes[0].title, "FUNCION NOMBREAZAR");
  platform::ui::set_backend(nullptr);
  platform::set_clock(nullptr);
  ::unsetenv("TMPDIR");
}

TEST(LibApli, CreateObjectIsARunTimeError) {
  errorlog::LocalGuard guard;
  try {
    CREATEOBJECT("MSXML2.DOMDocument");
    FAIL() << "no error raised";
  } catch (const errorlog::GuardedError& e) {
    EXPECT_EQ(e.error.operation, "CREATEOBJECT(MSXML2.DOMDocument)");
    EXPECT_GT(e.error.severity, 1);
  }
}
