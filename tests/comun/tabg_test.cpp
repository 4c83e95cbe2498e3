#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "comun/tabg.h"
#include "errorlog/errors.h"
#include "dbf/dbf.h"

namespace fs = std::filesystem;

namespace {

class DesTabg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("zorv_tabg_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const std::string name = (dir / "tabg.dbf").string();
    dbf::Table::create(name, {{"TABLA", 'C', 3, 0},
                              {"CODA", 'C', 5, 0},
                              {"CODN", 'N', 5, 0},
                              {"DESCRIP", 'C', 40, 0}});
    dbf::select(3);
    ASSERT_TRUE(dbf::use(name, "tabg", true));
    dbf::Table* t = dbf::current();
    auto add = [&](const char* tabla, const char* coda, double codn, const char* descrip) {
      ASSERT_TRUE(t->append_blank());
      t->put("TABLA", tabla);
      t->put("CODA", coda);
      t->put_number("CODN", codn);
      t->put("DESCRIP", descrip);
    };
    add("IVA", "RI", 1, "RESPONSABLE INSCRIPTO");
    add("IVA", "EX", 4, "  EXENTO");
    add("PRV", "RI", 5, "OTRA TABLA");
    ASSERT_TRUE(t->index_on("tabg_coa", "TABLA+CODA"));
    ASSERT_TRUE(t->index_on("tabg_con", "TABLA+STR(CODN,5)"));
    t->set_order(0);
    dbf::select(7);
  }
  void TearDown() override {
    dbf::close_all();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

}  // namespace

TEST_F(DesTabg, DescriptionsAndMissingCodes) {
  const std::string blanks30(30, ' ');
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {comun::DES_TABG("IVA", "RI"), ("RESPONSABLE INSCRIPTO" + blanks30).substr(0, 30)},
      {comun::DES_TABG("IVA", "EX", 60), "EXENTO" + blanks30},   // not padded to the width
      {comun::DES_TABG("IVA", "RI", 10), "RESPONSABL"},
      {comun::DES_TABG("PRV", "RI"), ("OTRA TABLA" + blanks30).substr(0, 30)},
      {comun::DES_TABG("IVA", "ZZ"), "ZZ INEXISTENTE"},
      {comun::DES_TABG("IVA", "ZZ", 4), "ZZ I"},
      {comun::DES_TABG("IVA", 4.0), ("EXENTO" + blanks30).substr(0, 30)},
      {comun::DES_TABG("PRV", 5.0, 5), "OTRA "},
      {comun::DES_TABG("IVA", 7.0), "    7 INEXISTENTE"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(DesTabg, TabgOpenedWithItsIndexFile) {
  dbf::close_all();
  dbf::select(3);
  ASSERT_TRUE(dbf::use((dir / "tabg").string(), "tabg", false));
  ASSERT_EQ(dbf::current()->orders().size(), 2u);
  dbf::select(7);
  EXPECT_EQ(comun::DES_TABG("IVA", "RI", 21), "RESPONSABLE INSCRIPTO");
  EXPECT_EQ(comun::DES_TABG("IVA", 4.0, 6), "EXENTO");
  EXPECT_EQ(dbf::current_area(), 7);
}

TEST_F(DesTabg, LeavesWorkAreaAndOrderAsFound) {
  comun::DES_TABG("IVA", "RI");
  comun::DES_TABG("IVA", 4.0);
  EXPECT_EQ(dbf::current_area(), 7);
  EXPECT_EQ(dbf::table("tabg")->order(), 0);
  dbf::table("tabg")->set_order("tabg_con");
  comun::DES_TABG("IVA", "EX");
  EXPECT_EQ(dbf::table("tabg")->order(), 2);
}

TEST_F(DesTabg, WithoutTheTableIsARunTimeError) {
  dbf::close_all();
  errorlog::LocalGuard guard;
  EXPECT_THROW(comun::DES_TABG("IVA", "RI"), errorlog::GuardedError);
}
