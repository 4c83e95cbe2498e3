// A table as the desktop browsers write it: a typed date that does not
// exist never blanks the stored one.
#include "comun/table_browse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "comun/dbf_access.h"
#include "comun/lib_apli.h"
#include "dbf/dbf.h"
#include "platform/ui.h"

namespace {

namespace fs = std::filesystem;

class TableBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("browse_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto ui = std::make_unique<platform::ui::ScriptedBackend>();
    ui_ = ui.get();
    platform::ui::set_backend(std::move(ui));
    code_ = comun::SET_DATE(2);
    century_ = comun::SETCENT(true);
    comun::set_append_sleeper([](std::chrono::milliseconds) {});
    const std::string name = (dir_ / "ventas.dbf").string();
    dbf::Table::create(name, {{"FECHA", 'D', 8, 0}, {"NOMBRE", 'C', 10, 0}});
    {
      auto t = dbf::Table::open(name, true);
      ASSERT_TRUE(t->append_blank());
      t->put_date("FECHA", "20240503");
      t->put("NOMBRE", "ALFA");
    }
    ASSERT_TRUE(dbf::use(name, "VENTAS", false));
  }
  void TearDown() override {
    dbf::close_all();
    comun::SET_DATE(code_);
    comun::SETCENT(century_);
    comun::set_append_sleeper(nullptr);
    platform::ui::set_backend(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
  int code_ = 1;
  bool century_ = false;
};

TEST_F(TableBrowse, ADateThatDoesNotExistIsRefusedAndNothingOfTheRecordWritten) {
  comun::DbfTableSource source("ventas");
  EXPECT_EQ(source.change(1, {"31/02/2025", "BETA"}), 0u);
  EXPECT_EQ(source.append({"29/02/2023", "GAMA"}), 0u);
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, platform::ui::Kind::Info);
  EXPECT_EQ(ui_->boxes[0].title, "Error");
  EXPECT_EQ(ui_->boxes[0].text, "FECHA INVALIDA EN FECHA: 31/02/2025");
  EXPECT_EQ(ui_->boxes[1].text, "FECHA INVALIDA EN FECHA: 29/02/2023");
  dbf::Table* t = dbf::table("VENTAS");
  EXPECT_EQ(t->reccount(), 1u);
  t->go_to(1);
  EXPECT_EQ(t->get("FECHA"), "20240503");
  EXPECT_EQ(t->get("NOMBRE"), "ALFA      ");

  // A real date, and an emptied box, are written.
  EXPECT_EQ(source.change(1, {"29/02/2024", "BETA"}), 1u);
  t->go_to(1);
  EXPECT_EQ(t->get("FECHA"), "20240229");
  EXPECT_EQ(source.append({"  /  /    ", "GAMA"}), 2u);
  t->go_to(2);
  EXPECT_EQ(t->get("FECHA"), "        ");
  EXPECT_EQ(ui_->boxes.size(), 2u);
}

TEST(DatePattern, FollowsTheDateFormAndTheCenturySwitch) {
  const int code = comun::SET_DATE();
  const bool century = comun::SETCENT();
  const struct {
    int code;
    bool century;
    const char* pattern;
  } cases[] = {{1, false, "mm/dd/yy"}, {2, true, "dd/mm/yyyy"}, {3, false, "dd.mm.yy"},
               {4, true, "yyyy.mm.dd"}, {5, false, "dd-mm-yy"}};
  for (const auto& c : cases) {
    comun::SET_DATE(c.code);
    comun::SETCENT(c.century);
    EXPECT_EQ(comun::date_pattern(), c.pattern);
    // The pattern has the length of a date as DTOC writes it.
    EXPECT_EQ(comun::date_pattern().size(), comun::DTOC({2024, 5, 3}).size());
  }
  comun::SET_DATE(code);
  comun::SETCENT(century);
}

}  // namespace
