#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "comun/borra.h"
#include "platform/ui.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace comun;

namespace {
struct Borra : ::testing::Test {
  fs::path dir;
  std::string err;
  platform::ui::ScriptedBackend* ui = nullptr;
  void SetUp() override {
    char tmpl[] = "/tmp/borratestXXXXXX";
    dir = ::mkdtemp(tmpl);
    err = (dir / "zorverro.txt").string();
    auto b = std::make_unique<platform::ui::ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
  }
  void TearDown() override {
    platform::ui::set_backend(nullptr);
    fs::remove_all(dir);
  }
};
}  // namespace

TEST_F(Borra, MissingOrDeletableFileIsQuiet) {
  const std::string f = (dir / "zorvcae.csv").string();
  EXPECT_TRUE(BORRA(f, err));
  std::ofstream(f) << "x";
  EXPECT_TRUE(BORRA(f, err));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_FALSE(fs::exists(err));
}

TEST_F(Borra, UndeletableFileGivesBoxAndLine) {
  // A non-empty folder under the file's name cannot be unlinked, even by root.
  const std::string f = (dir / "zorvcae.csv").string();
  fs::create_directories(fs::path(f) / "inner");
  std::ofstream(err, std::ios::binary) << "previous\r\n";
  EXPECT_FALSE(BORRA(f, err));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, platform::ui::Kind::Warning);
  EXPECT_EQ(ui->boxes[0].title, "");
  EXPECT_EQ(ui->boxes[0].text, "ERROR    5 ACCESS DENIED\r\nAL BORRAR ARCHIVO " + f);
  EXPECT_EQ(zorvtest::read_file(err), "previous\r\nERROR    5 ACCESS DENIED AL BORRAR " + f + "\r\n");
}

TEST(ErrorTxt, Table) {
  const std::pair<int, const char*> cases[] = {
      {2, "FILE NOT FOUND"}, {5, "ACCESS DENIED"}, {65, "ACCESS DENIED"}, {32, "SHARING VIOLATION"},
      {23, "CYCLIC REDUNDANCY CHECK (CRC) -- PART OF DISK IS BAD"}, {90, "REQUIRED SYSTEM COMPONENT NOT INSTALLED"},
      {14, "ERROR INDETERMINADO"}, {0, "ERROR INDETERMINADO"}, {1000, "ERROR INDETERMINADO"}, {-1, "ERROR INDETERMINADO"},
  };
  for (auto [code, want] : cases) EXPECT_EQ(ERRORTXT(code), want) << code;
}
