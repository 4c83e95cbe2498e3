#include "utillib/reportes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "platform/ui.h"
#include "platform/process.h"
#include "utillib/cups_server.h"
#include "utillib/public_vars.h"
#include "utillib/report_writers.h"

namespace fs = std::filesystem;
using platform::W;
using platform::ui::Kind;
using platform::ui::ScriptedBackend;

namespace {

ScriptedBackend* script(std::vector<bool> answers = {}) {
  auto b = std::make_unique<ScriptedBackend>(std::move(answers));
  auto* raw = b.get();
  platform::ui::set_backend(std::move(b));
  return raw;
}

class ReportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::ui::set_backend(nullptr);
    utillib::report().OPRINT.reset();
  }
};

TEST_F(ReportTest, SelectionAskedOnePerKind) {
  auto* ui = script({false, false, false, false, true});
  EXPECT_EQ(utillib::SELIMPRESORA(), 5);  // "Word"
  ASSERT_EQ(ui->boxes.size(), 5u);
  EXPECT_EQ(ui->boxes[0].title, "SELECCIONE IMPRESION");
  EXPECT_EQ(ui->boxes[0].text, "Seleccione\r\nPantalla");
  EXPECT_EQ(ui->boxes[4].text, "Seleccione\r\nWord");
  ui = script({true});
  EXPECT_EQ(utillib::SELIMPRESORA(7), 7);
  EXPECT_EQ(ui->boxes[0].text, "Seleccione\r\nImpresora (Sorvik)");
  script(std::vector<bool>(7, false));
  EXPECT_EQ(utillib::SELIMPRESORA(), 0);
}

TEST_F(ReportTest, ScreenReportWithTitleAndFooter) {
  using namespace utillib;
  auto* ui = script();
  auto& r = report();
  set_public("NLINEAI", comun::Value(9));
  set_public("NHOJAI", comun::Value(4));
  set_public("DE1", comun::Value("ACME SA"));
  for (std::string font : {"courier", "  Courier ", "COURIER"}) {
    ASSERT_TRUE(INICIOIMPRESION({.kind = 1, .document = "LISTADO", .font = font}));
    EXPECT_EQ(r.OPRINT->font_name, "COURIER NEW");
  }
  EXPECT_EQ(get_public("NLINEAI")->number, 0);
  EXPECT_EQ(get_public("NHOJAI")->number, 0);
  TIT_LIS(comun::Date{2024, 4, 5});
  PIEPAG(12, "LEGAL");
  const auto& page = r.OPRINT->page();
  ASSERT_EQ(page.size(), 87u);
  EXPECT_EQ(page[0], "ACME SA" + std::string(59, ' ') + comun::DTOC(comun::Date{2024, 4, 5}));
  EXPECT_EQ(page[85], std::string(132, '\xAF'));
  EXPECT_EQ(page[86], std::string(65, ' ') + W("Página   12"));
  FINIMPRESION2();
  EXPECT_TRUE(r.OPRINT_declared);
  EXPECT_EQ(r.OPRINT, nullptr);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::TextWindow);
  EXPECT_EQ(ui->boxes[0].title, "LISTADO");
  EXPECT_TRUE(ui->boxes[0].text.starts_with("ACME SA "));
  EXPECT_TRUE(ui->boxes[0].text.ends_with(W("Página   12") + "\r\n"));

  // A4 and any other paper: rows 65 and 66; page number off, only the rule.
  ASSERT_TRUE(INICIOIMPRESION());
  set_public("HOJAI", comun::Value(3));
  PIEPAG();
  EXPECT_EQ(r.OPRINT->page()[66], std::string(65, ' ') + W("Página    3"));
  FINIMPRESION();
  EXPECT_FALSE(r.OPRINT_declared);
  ASSERT_TRUE(INICIOIMPRESION());
  PIEPAG(1, "CARTA", false);
  EXPECT_EQ(r.OPRINT->page().size(), 66u);
  EXPECT_EQ(r.OPRINT->page()[65], std::string(132, '\xAF'));
  FINIMPRESION();
}

TEST_F(ReportTest, TestPageOfRulers) {
  using namespace utillib;
  auto* ui = script();
  ASSERT_TRUE(INICIOIMPRESION({.document = "APLICACION"}));
  IMPRIMEPLANTILLA();
  ASSERT_NE(report().OPRINT, nullptr);  // the application's report is untouched
  EXPECT_EQ(report().OPRINT->args().document, "APLICACION");
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].title, "PRUEBA");
  auto lines = platform::split(platform::replace_all(ui->boxes[0].text, "\r\n", "\n"), '\n');
  ASSERT_EQ(lines.size(), 60u);  // rows 0..58 and the end of the last line
  std::string digits, tens(171, ' ');
  for (int i = 0; i < 17; ++i) digits += "0123456789";
  digits += "0";
  for (int m = 0; m <= 17; ++m) tens[static_cast<std::size_t>(10 * m)] = static_cast<char>('0' + m % 10);
  for (int s = 7; s <= 18; ++s) {
    const int k = s - 7;
    EXPECT_EQ(lines[static_cast<std::size_t>(5 * k + 1)], platform::str_columns(s, 2));
    EXPECT_EQ(lines[static_cast<std::size_t>(5 * k + 2)], digits);
    EXPECT_EQ(lines[static_cast<std::size_t>(5 * k + 3)], tens);
  }
  EXPECT_EQ(lines[56], "18");
  EXPECT_EQ(tens.substr(160), "6         7");
}

TEST_F(ReportTest, PrintersOfThePrintServer) {
  using namespace utillib;
  auto* ui = script();
  const fs::path dir = fs::temp_directory_path() / ("zcups_" + std::to_string(getpid()));
  zorvtest::CupsServer cups(dir, {"ZORVPDF", "OTRA"});
  ASSERT_TRUE(cups.ok()) << "cupsd did not start";
  setenv("ZORVTAK_UI", "headless", 1);
  std::vector<std::string> names;
  std::string def;
  ASSERT_TRUE(report_printers(names, def));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OTRA", "ZORVPDF"}));
  EXPECT_EQ(def, "ZORVPDF");

  set_public("DE1", comun::Value("ACME"));
  // A printer named in any case; kind 7 prints like kind 2.
  ASSERT_TRUE(INICIOIMPRESION({.kind = 7, .document = "VENTAS", .printer = "otra"}));
  EXPECT_EQ(report().OPRINT->printer(), "OTRA");
  TIT_LIS(comun::Date{2024, 4, 5});
  report().OPRINT->say(3, 10, W("Año fiscal"));
  FINIMPRESION();
  EXPECT_TRUE(ui->boxes.empty());
  std::string pdf = cups.printed("OTRA");
  ASSERT_FALSE(pdf.empty());
  auto r = platform::process::run({"pdftotext", "-fixed", "4.8", pdf, "-"});
  EXPECT_NE(r.out.find("ACME"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(platform::to_utf8(W("Año fiscal"))), std::string::npos) << r.out;

  // The screen without preview: the default printer, no question asked.
  ASSERT_TRUE(INICIOIMPRESION({.kind = 1, .preview = false}));
  EXPECT_EQ(report().OPRINT->printer(), "ZORVPDF");
  TIT_LIS(std::nullopt, false);
  FINIMPRESION();
  pdf = cups.printed("ZORVPDF");
  ASSERT_FALSE(pdf.empty());
  EXPECT_NE(platform::process::run({"pdftotext", pdf, "-"}).out.find("ACME"), std::string::npos);

  // A printer the server does not have: the start reports an error.
  EXPECT_FALSE(INICIOIMPRESION({.kind = 2, .printer = "mala"}));
  EXPECT_EQ(report().OPRINT, nullptr);
  EXPECT_TRUE(ui->boxes.empty());
  unsetenv("ZORVTAK_UI");
}

TEST_F(ReportTest, WithoutAPrintServerOnlyTheScreenAndFilesRemain) {
  using namespace utillib;
  script();
  setenv("ZORVTAK_UI", "headless", 1);
  setenv("CUPS_SERVER", "/nonexistent/zorv/cups.sock", 1);
  EXPECT_FALSE(INICIOIMPRESION({.kind = 2}));
  EXPECT_FALSE(INICIOIMPRESION({.kind = 1, .preview = false}));
  EXPECT_TRUE(INICIOIMPRESION({.kind = 1}));
  report().OPRINT.reset();
  unsetenv("CUPS_SERVER");
  unsetenv("ZORVTAK_UI");
}

// Where the report module cannot be loaded, printing goes through the
// spooler's `lp` as plain text. Run in a child of its own (the module is
// loaded once per process): see the test below.
TEST_F(ReportTest, WithoutTheReportModulePrintersGoThroughLp) {
  if (!std::getenv("ZORV_TEST_NO_REPORT_MODULE")) GTEST_SKIP() << "run by LpFallbackInAProcessWithoutTheModule";
  using namespace utillib;
  auto* ui = script();
  const fs::path dir = fs::temp_directory_path() / ("zorv_lp_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);
  EXPECT_FALSE(INICIOIMPRESION({.kind = 2}));  // no spooler
  EXPECT_FALSE(INICIOIMPRESION({.kind = 1, .preview = false}));
  EXPECT_FALSE(INICIOIMPRESION({.kind = 3}));  // PDF needs the module
  EXPECT_TRUE(INICIOIMPRESION({.kind = 1}));
  report().OPRINT.reset();

  // A stand-in spooler that keeps its arguments and the file it was given.
  {
    std::ofstream lp(dir / "lp");
    lp << "#!/bin/sh\n"
       << "for a in \"$@\"; do echo \"$a\"; done > '" << (dir / "args").string() << "'\n"
       << "for a in \"$@\"; do f=\"$a\"; done; cat \"$f\" > '" << (dir / "body").string() << "'\n"
       << "[ \"$3\" = mala ] && { echo 'lp: impresora inexistente' >&2; exit 1; }\nexit 0\n";
  }
  fs::permissions(dir / "lp", fs::perms::owner_all);
  setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  set_public("DE1", comun::Value("ACME"));
  ASSERT_TRUE(INICIOIMPRESION({.kind = 7, .document = "VENTAS", .landscape = true, .printer = "laser"}));
  TIT_LIS(std::nullopt, false);
  FINIMPRESION();
  EXPECT_TRUE(ui->boxes.empty());
  std::ifstream args(dir / "args"), body(dir / "body");
  std::stringstream a, b;
  a << args.rdbuf();
  b << body.rdbuf();
  EXPECT_TRUE(a.str().starts_with("-s\n-d\nlaser\n-t\nVENTAS\n-o\nlandscape\n--\n")) << a.str();
  EXPECT_EQ(b.str(), "ACME\n");

  ASSERT_TRUE(INICIOIMPRESION({.kind = 1, .preview = false}));
  FINIMPRESION();
  EXPECT_TRUE(ui->boxes.empty());  // straight to the default printer
  std::ifstream args2(dir / "args");
  std::stringstream a2;
  a2 << args2.rdbuf();
  EXPECT_TRUE(a2.str().starts_with("-s\n--\n")) << a2.str();

  ASSERT_TRUE(INICIOIMPRESION({.kind = 2, .printer = "mala"}));
  FINIMPRESION();
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Stop);
  EXPECT_EQ(ui->boxes[0].text, "lp: impresora inexistente");
  setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

TEST(ReportLp, LpFallbackInAProcessWithoutTheModule) {
  const fs::path empty = fs::temp_directory_path() / ("zorv_nomod_" + std::to_string(getpid()));
  fs::create_directories(empty);
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto r = platform::process::run(
      {"env", "ZORV_TEST_NO_REPORT_MODULE=1", "ZORVTAK_MODULE_DIR=" + empty.string(), self,
       "--gtest_filter=ReportTest.WithoutTheReportModulePrintersGoThroughLp"});
  fs::remove_all(empty);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// What a printed text is in a spreadsheet cell.
TEST(ReportCells, NumbersAndDatesAsTheReportWritesThem) {
  using Kind = platform::report::Item::Kind;
  const int code = comun::SET_DATE(2);
  const bool century = comun::SETCENT(false);
  struct Case {
    int date_code;
    bool century;
    std::string text;
    Kind kind;
    double value;
    std::string format;
  } cases[] = {
      {2, false, "   1234.50", Kind::Number, 1234.5, "0.00"},
      {2, false, "1,234.50", Kind::Number, 1234.5, "#,##0.00"},
      {2, false, "1.234,5", Kind::Number, 1234.5, "#,##0.0"},
      {2, false, "1.234.567", Kind::Number, 1234567, "#,##0"},
      {2, false, "1,234", Kind::Number, 1234, "#,##0"},
      {2, false, "12,50", Kind::Number, 12.5, "0.00"},
      {2, false, "-7", Kind::Number, -7, "0"},
      {2, false, "0.75", Kind::Number, 0.75, "0.00"},
      {2, false, "0001", Kind::Text, 0, ""},           // a code keeps its zeros
      {2, false, "20111111112345678", Kind::Text, 0, ""},  // more digits than a number holds
      {2, false, "1.2.3,4", Kind::Text, 0, ""},
      {2, false, "12,", Kind::Text, 0, ""},
      {2, false, "12 50", Kind::Text, 0, ""},
      {2, false, W("Página   12"), Kind::Text, 0, ""},
      {2, false, "", Kind::Text, 0, ""},
      {2, false, "05/04/24", Kind::Date, 45387, "dd/mm/yy"},  // the window of the process: 2024 here
      {2, false, "31/02/24", Kind::Text, 0, ""},
      {2, false, "05/04/2024", Kind::Text, 0, ""},            // not the format in force
      {2, true, "05/04/2024", Kind::Date, 45387, "dd/mm/yyyy"},
      {1, true, "04/05/2024", Kind::Date, 45387, "mm/dd/yyyy"},
      {4, true, "2024.04.05", Kind::Date, 45387, "yyyy.mm.dd"},
      {5, false, "05-04-24", Kind::Date, 45387, "dd-mm-yy"},
  };
  comun::SET_EPOCH(1960);
  for (const auto& c : cases) {
    comun::SET_DATE(c.date_code);
    comun::SETCENT(c.century);
    platform::report::Item item;
    utillib::classify_cell(c.text, item);
    EXPECT_EQ(item.kind, c.kind) << c.text;
    EXPECT_EQ(item.value, c.value) << c.text;
    EXPECT_EQ(item.format, c.format) << c.text;
  }
  comun::SET_EPOCH(1900);
  comun::SET_DATE(code);
  comun::SETCENT(century);
}

}  // namespace
