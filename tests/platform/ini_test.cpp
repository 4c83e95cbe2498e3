#include "platform/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {
struct IniFile : ::testing::Test {
  fs::path dir;
  std::string file;
  void SetUp() override {
    char tmpl[] = "/tmp/initestXXXXXX";
    dir = ::mkdtemp(tmpl);
    file = (dir / "zorvtak.ini").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void put(const std::string& s) { std::ofstream(file, std::ios::binary) << s; }
  std::string get() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};
}  // namespace

TEST_F(IniFile, ReadFollowsPrivateProfileRules) {
  put("; comment\r\n[Conexion]\r\n  Servidor = localhost  \r\nPUERTO=\"3306\"\r\nempty=\r\n"
      "[OTRA]\r\nservidor=otro\r\n");
  struct Case { const char* sec; const char* key; const char* want; };
  const Case cases[] = {
      {"CONEXION", "servidor", "localhost"},  // case and blanks ignored
      {"conexion", "Puerto", "3306"},         // quotes removed
      {"CONEXION", "EMPTY", ""},              // present but empty is not the default
      {"CONEXION", "missing", "def"},
      {"NOSUCH", "servidor", "def"},
      {"OTRA", "SERVIDOR", "otro"},
      {"CONEXION", "; comment", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini::read(file, c.sec, c.key, "def"), c.want) << c.sec << "/" << c.key;
  EXPECT_EQ(ini::read((dir / "none.ini").string(), "A", "B", "x"), "x");
}

TEST_F(IniFile, WriteCreatesAndKeepsTheRest) {
  ASSERT_TRUE(ini::write(file, "CONEXION", "SERVIDOR", ""));
  ASSERT_TRUE(ini::write(file, "CONEXION", "PUERTO", "3306"));
  ASSERT_TRUE(ini::write(file, "OTRA", "X", "1"));
  EXPECT_EQ(get(), "[CONEXION]\r\nSERVIDOR=\r\nPUERTO=3306\r\n[OTRA]\r\nX=1\r\n");
  // Replacing a value keeps comments, other entries and their line ends.
  put("; keep\n[conexion]\nservidor=a\n; note\npuerto=1\n[OTRA]\nX=1");
  ASSERT_TRUE(ini::write(file, "CONEXION", "PUERTO", "2"));
  ASSERT_TRUE(ini::write(file, "CONEXION", "BASE", "b"));
  ASSERT_TRUE(ini::write(file, "OTRA", "Y", "2"));
  EXPECT_EQ(get(), "; keep\n[conexion]\nservidor=a\n; note\nPUERTO=2\nBASE=b\r\n[OTRA]\nX=1\r\nY=2\r\n");
  EXPECT_EQ(ini::read(file, "Conexion", "puerto", ""), "2");
}

TEST_F(IniFile, WriteFailsInMissingFolder) {
  EXPECT_FALSE(ini::write((dir / "no" / "x.ini").string(), "A", "B", "c"));
}

TEST_F(IniFile, ReadAndWriteAgreeOnLineEnds) {
  // Files whose lines end in a lone CR (old Mac editors) or mix the forms:
  // a written key is read back, and every other byte stays.
  struct Case { const char* before; const char* after; };
  const Case cases[] = {
      {"[CONEXION]\r", "[CONEXION]\rIP=1.2.3.4\r\n"},
      {"[CONEXION]\rPuerto=1\r", "[CONEXION]\rPuerto=1\rIP=1.2.3.4\r\n"},
      {"[OTRA]\rX=1\r", "[OTRA]\rX=1\r[CONEXION]\r\nIP=1.2.3.4\r\n"},
      {"[CONEXION]\n\rIP=old\r\n", "[CONEXION]\n\rIP=1.2.3.4\r\n"},
      {"[CONEXION]\rIP=old\r[OTRA]\rIP=x", "[CONEXION]\rIP=1.2.3.4\r[OTRA]\rIP=x"},
  };
  for (const auto& c : cases) {
    put(c.before);
    ASSERT_TRUE(ini::write(file, "CONEXION", "IP", "1.2.3.4"));
    EXPECT_EQ(get(), c.after) << c.before;
    EXPECT_EQ(ini::read(file, "CONEXION", "IP", "def"), "1.2.3.4") << c.before;
  }
  put("[A]\rK=v\r[B]\rK=w");
  EXPECT_EQ(ini::read(file, "A", "K", ""), "v");
  EXPECT_EQ(ini::read(file, "B", "K", ""), "w");
}

// A link planted beside the file, under the name a scratch file of this
// process would once have had, receives nothing: the file it names stays
// as it was and the INI file is written.
TEST_F(IniFile, WriteNeverGoesThroughALinkPlantedBesideTheFile) {
  const std::string victim = (dir / "victim.txt").string();
  std::ofstream(victim, std::ios::binary) << "precious";
  fs::create_symlink(victim, file + ".tmp" + std::to_string(::getpid()));
  ASSERT_TRUE(ini::write(file, "CONEXION", "Ip", ""));
  ASSERT_TRUE(ini::write(file, "PROXY", "Host", ""));
  EXPECT_EQ(get(), "[CONEXION]\r\nIp=\r\n[PROXY]\r\nHost=\r\n");
  EXPECT_FALSE(fs::is_symlink(file));
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}
