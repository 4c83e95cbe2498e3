#include "utillib/planilla.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/text.h"
#include "platform/ui.h"

using platform::W;

namespace {

using platform::ui::Kind;
using platform::ui::ScriptedBackend;

class PlanillaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = std::make_unique<ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
  }
  void TearDown() override { platform::ui::set_backend(nullptr); }
  ScriptedBackend* ui = nullptr;
};

TEST_F(PlanillaTest, AvailabilityChecksSayNoAndShowOnlyWhenAsked) {
  EXPECT_FALSE(utillib::QMX_ISEXCEL());
  EXPECT_FALSE(utillib::QMX_ISCALC(false));
  EXPECT_TRUE(ui->boxes.empty());

  EXPECT_FALSE(utillib::QMX_ISEXCEL(true));
  EXPECT_FALSE(utillib::QMX_ISCALC(true));
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Warning);
  EXPECT_EQ(ui->boxes[0].title, "");
  EXPECT_EQ(ui->boxes[0].text, "Excel no esta disponible!");
  EXPECT_EQ(ui->boxes[1].text, "Calc no esta disponible!");
}

TEST_F(PlanillaTest, OpeningFailsWithTheBoxAndMessageOfItsKind) {
  struct Case {
    const char* kind;
    std::string box;
    std::string message;
  } cases[] = {
      {"E", W("Excel no está disponible!"), W("Excel no está disponible...")},
      {"C", W("OpenOffice no está disponible!"), W("OpenOffice no está disponible...")},
      {"e", "Tipo de planilla incorrecto...", "Tipo de planilla incorrecto"},
      {"X", "Tipo de planilla incorrecto...", "Tipo de planilla incorrecto"},
  };
  for (const auto& c : cases) {
    ui->boxes.clear();
    auto r = utillib::QMX_INITSHEET(c.kind, "lista");
    EXPECT_FALSE(r.open) << c.kind;
    EXPECT_EQ(r.message, c.message) << c.kind;
    ASSERT_EQ(ui->boxes.size(), 1u) << c.kind;
    EXPECT_EQ(ui->boxes[0].kind, Kind::Warning);
    EXPECT_EQ(ui->boxes[0].title, "");
    EXPECT_EQ(ui->boxes[0].text, c.box) << c.kind;
  }
}

TEST_F(PlanillaTest, WithoutAnOpenSpreadsheetWritingAndClosingDoNothing) {
  utillib::QMX_INITSHEET();  // fails: nothing is open afterwards
  ui->boxes.clear();
  EXPECT_FALSE(utillib::QMX_WRITECELL(1, 1, std::string("texto"), "Calibri", true));
  EXPECT_FALSE(utillib::QMX_WRITECELL(2, 1, 12.5));
  auto used = utillib::QMX_USEDROWCOL();
  EXPECT_EQ(used.rows, 0);
  EXPECT_EQ(used.columns, 0);
  auto closed = utillib::QMX_CLOSESHEET(true, true);
  EXPECT_EQ(closed.rows, 0);
  EXPECT_EQ(closed.columns, 0);
  EXPECT_TRUE(ui->boxes.empty());
}

}  // namespace
