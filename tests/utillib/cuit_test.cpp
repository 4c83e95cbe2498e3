#include "utillib/cuit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dbf/dbf.h"
#include "platform/ui.h"
#include "utillib/public_vars.h"

namespace {

using comun::Value;
using utillib::CuitTableSettings;
using utillib::VALICUIT;

TEST(Valicuit, CheckDigit) {
  struct Case {
    Value cuit;
    std::string kind;
    int expected;
  };
  const Case cases[] = {
      {Value("20-12345678-6"), "C", 0},
      {Value("20-12345678-5"), "C", 1},
      {Value("20/12345678/6"), "C", 0},      // characters 3 and 12 are not read
      {Value("30-71234567-1"), "C", 0},
      {Value("20-12345676-1"), "C", 0},      // remainder 10 expects 1
      {Value("20-12345676-0"), "C", 1},
      {Value("20-12345678-"), "C", 1},       // a missing check digit counts as 0
      {Value("00-00000000-0"), "C", 0},
      {Value(20123456786.0), "N", 0},
      {Value(20123456785.0), "N", 1},
      {Value(20123456761.0), "", 0},
      {Value("20123456786"), "N", 0},        // a text read for its number
      {Value(5.0), "N", 1},                  // "          5": weighted sum 0, digit 5
      {Value(0.0), "N", 0},
      {Value(100000000000.0), "N", 1},       // twelve digits: no CUIT
      {Value(-20123456786.0), "N", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VALICUIT(c.cuit, false, c.kind), c.expected) << comun::CSTRT(c.cuit) << " " << c.kind;
}

class ValicuitLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cuit_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto backend = std::make_unique<platform::ui::ScriptedBackend>();
    ui_ = backend.get();
    platform::ui::set_backend(std::move(backend));
  }
  void TearDown() override {
    dbf::close_all();
    platform::ui::set_backend(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void make_table() {
    std::string name = (dir_ / "cuit").string();
    dbf::Table::create(name, {{"CUIT", 'N', 11, 0}, {"NOMBRE", 'C', 20, 0}});
    auto t = dbf::Table::open(name, true);
    for (double c : {20123456786.0, 30712345671.0}) {
      ASSERT_TRUE(t->append_blank());
      t->put_number("CUIT", c);
      t->put("NOMBRE", "X");
    }
    t->commit();
  }
  std::filesystem::path dir_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
};

TEST_F(ValicuitLookup, FoundNotFoundAndMissingTable) {
  CuitTableSettings s{{"DE88", "filecuit"}, dir_.string()};
  // No table yet: 2 for a right check digit, 1 for a wrong one.
  EXPECT_EQ(VALICUIT(Value("20-12345678-6"), true, "C", s), 2);
  EXPECT_EQ(VALICUIT(Value("20-12345678-5"), true, "C", s), 1);
  make_table();
  EXPECT_EQ(VALICUIT(Value("20-12345678-6"), true, "C", s), 0);
  EXPECT_EQ(VALICUIT(Value(30712345671.0), true, "N", s), 0);
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true, "C", s), 3);
  EXPECT_EQ(VALICUIT(Value("20-12345678-5"), true, "C", s), 1);
  // The table is closed again and the caller's area kept.
  EXPECT_EQ(dbf::area_of("CUIT"), 0);
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(ValicuitLookup, TheTagOfTheIndexFileWhateverTheKeyField) {
  CuitTableSettings s{{"FILECUIT"}, dir_.string()};
  struct Case {
    dbf::FieldDef field;
    const char* key;
  };
  // A number key on a field of another name, and a text key.
  const Case cases[] = {{{"NROCUIT", 'N', 11, 0}, "NROCUIT"}, {{"DOC", 'C', 11, 0}, "DOC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string name = (dir_ / "cuit").string();
    dbf::Table::create(name, {c.field, {"NOMBRE", 'C', 20, 0}});
    std::filesystem::remove(dir_ / "cuit.cdx");
    {
      auto t = dbf::Table::open(name, true);
      for (const char* v : {"30712345671", "20123456786"}) {
        ASSERT_TRUE(t->append_blank());
        t->put(c.key, v);
      }
      ASSERT_TRUE(t->index_on("cuit", c.key));
    }
    EXPECT_EQ(VALICUIT(Value("20-12345678-6"), true, "C", s), 0);
    EXPECT_EQ(VALICUIT(Value(30712345671.0), true, "N", s), 0);
    EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true, "C", s), 3);
    EXPECT_EQ(dbf::area_of("CUIT"), 0);
  }
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(ValicuitLookup, NoLookupUnlessTheParameterNamesTheTable) {
  CuitTableSettings s{{"DE88", "FILECUITX"}, (dir_ / "absent").string()};
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true, "C", s), 0);
  EXPECT_EQ(VALICUIT(Value("20-12345676-2"), true, "C", s), 1);
  s.anomparam = {"FILECUIT"};
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), false, "C", s), 0);   // not asked
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true, "C", s), 2);
}

TEST_F(ValicuitLookup, SettingsFromThePublicVariables) {
  make_table();
  utillib::set_public("ANOMPARAM", Value(std::vector<Value>{Value("DE88"), Value("filecuit")}));
  utillib::set_public("FILECUIT", Value(dir_.string()));
  EXPECT_EQ(VALICUIT(Value("20-12345678-6"), true), 0);
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true), 3);
  utillib::release_public("ANOMPARAM");
  EXPECT_EQ(VALICUIT(Value("20-12345676-1"), true), 0);
  utillib::release_public("FILECUIT");
}

}  // namespace
