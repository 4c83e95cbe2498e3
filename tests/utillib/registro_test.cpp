#include "utillib/registro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/date_settings.h"

namespace fs = std::filesystem;
using comun::Value;
using utillib::RegRoot;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zorv_reg_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    file_ = (dir_ / "settings" / "registry.ini").string();
    setenv("ZORVTAK_REGISTRY_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORVTAK_REGISTRY_FILE");
    fs::remove_all(dir_);
  }
  std::string file_text() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(RegistryTest, KeysAreCreatedTestedAndDeleted) {
  using namespace utillib;
  EXPECT_FALSE(ISREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\App"));
  EXPECT_TRUE(ISREGISTRYKEY(RegRoot::CurrentUser, ""));  // a root always exists
  ASSERT_TRUE(CREATEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\App"));
  EXPECT_TRUE(ISREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\App"));
  EXPECT_TRUE(ISREGISTRYKEY(RegRoot::CurrentUser, "software\\ZORV"));  // parents too, any case
  EXPECT_FALSE(ISREGISTRYKEY(RegRoot::LocalMachine, "Software\\Zorv\\App"));

  // Existing key: still true, values kept.
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv\\App", "Empresa", Value("ACME SA")));
  EXPECT_TRUE(CREATEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\App"));
  EXPECT_EQ(GETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv\\App", "Empresa")->text, "ACME SA");

  // A key with subkeys is not deleted; its leaf is.
  EXPECT_FALSE(DELETEREGISTRYKEY(RegRoot::CurrentUser, "Software", "Zorv"));
  EXPECT_TRUE(DELETEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv", "App"));
  EXPECT_FALSE(ISREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\App"));
  EXPECT_FALSE(DELETEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv", "App"));
  EXPECT_TRUE(DELETEREGISTRYKEY(RegRoot::CurrentUser, "Software", "Zorv"));
  EXPECT_FALSE(DELETEREGISTRYKEY(RegRoot::CurrentUser, "Nada", "Zorv"));
}

TEST_F(RegistryTest, ValuesReadBackByKind) {
  using namespace utillib;
  const std::string k = "Software\\Zorv";
  ASSERT_TRUE(CREATEREGISTRYKEY(RegRoot::CurrentUser, k));
  zorvtest::DateSettingsGuard date_settings;
  comun::SET_DATE(2);
  comun::SETCENT(true);
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Activo", Value(true)));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Nro", Value(1234.5)));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Alta", Value(comun::Date{2024, 4, 5})));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "", Value("por defecto")));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Raro=@[;%\r\n", Value("a\r\nb%41")));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Bytes", Value(std::vector<Value>{Value(1), Value(0), Value(255)})));
  EXPECT_FALSE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Malo", Value(std::vector<Value>{Value(256)})));
  EXPECT_FALSE(SETREGISTRYVALUE(RegRoot::CurrentUser, k, "Nil", Value()));

  auto get = [&](const std::string& name, const std::string& kind) {
    auto v = GETREGISTRYVALUE(RegRoot::CurrentUser, k, name, kind);
    EXPECT_TRUE(v.has_value()) << name;
    return v.value_or(Value());
  };
  EXPECT_TRUE(get("activo", "L").logical);
  EXPECT_EQ(get("Activo", "C").text, ".T.");
  EXPECT_EQ(get("Nro", "N").number, 1234.5);
  EXPECT_EQ(get("Nro", "C").text, "1234.5");
  EXPECT_EQ(get("Alta", "D").date, (comun::Date{2024, 4, 5}));
  EXPECT_EQ(get("Alta", "C").text, "05/04/2024");
  EXPECT_EQ(get("", "x").text, "por defecto");  // unknown kind counts as text
  EXPECT_EQ(get("Raro=@[;%\r\n", "C").text, "a\r\nb%41");
  EXPECT_EQ(get("Bytes", "C").text, std::string("\x01\x00\xff", 3));
  EXPECT_EQ(get("Bytes", "N").number, 0xff0001);

  // Missing value of an existing key: the empty value of the kind.
  Value n = get("Falta", "N");
  EXPECT_EQ(n.kind, Value::Kind::Number);
  EXPECT_EQ(n.number, 0);
  EXPECT_TRUE(get("Falta", "D").date.empty());
  EXPECT_FALSE(get("Falta", "L").logical);
  EXPECT_EQ(get("Falta", "C").kind, Value::Kind::Text);
  // Missing key: nothing at all.
  EXPECT_FALSE(GETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Otro", "Nro", "N").has_value());

  EXPECT_TRUE(DELETEREGISTRYVAR(RegRoot::CurrentUser, k, "NRO"));
  EXPECT_FALSE(DELETEREGISTRYVAR(RegRoot::CurrentUser, k, "Nro"));
  EXPECT_EQ(get("Nro", "N").number, 0);
  EXPECT_TRUE(DELETEREGISTRYVAR(RegRoot::CurrentUser, k));
  EXPECT_EQ(get("", "C").text, "");
  EXPECT_EQ(get("Activo", "L").logical, true);  // the others stay
}

TEST_F(RegistryTest, WritesFailOnAMissingKeyOrAReadOnlyStore) {
  using namespace utillib;
  EXPECT_FALSE(SETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Nada", "x", Value("1")));
  EXPECT_FALSE(ISREGISTRYKEY(RegRoot::CurrentUser, "Software\\Nada"));
  ASSERT_TRUE(CREATEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv"));
  ASSERT_TRUE(SETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv", "x", Value("1")));
  if (geteuid() != 0) {
    chmod(file_.c_str(), 0400);
    // Read-only: the key still opens for reading.
    EXPECT_TRUE(ISREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv"));
    EXPECT_EQ(GETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv", "x")->text, "1");
    EXPECT_FALSE(SETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv", "x", Value("2")));
    EXPECT_FALSE(CREATEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv\\Sub"));
    EXPECT_FALSE(DELETEREGISTRYVAR(RegRoot::CurrentUser, "Software\\Zorv", "x"));
    chmod(file_.c_str(), 0600);
  }
  // No settings folder at all: nothing is available.
  setenv("ZORVTAK_REGISTRY_FILE", "/proc/no/such/registry.ini", 1);
  EXPECT_FALSE(CREATEREGISTRYKEY(RegRoot::CurrentUser, "Software\\Zorv"));
  EXPECT_FALSE(GETREGISTRYVALUE(RegRoot::CurrentUser, "Software\\Zorv", "x").has_value());
}

}  // namespace
