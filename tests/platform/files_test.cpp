// Files written anew: a plain file is replaced by a new one, a link is
// written through as before.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/simulator.h"

namespace {

std::string slurp(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_anew(const std::string& path, const std::string& text) {
  const int fd = platform::open_replacing(path, 0666);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(OpenReplacing, PlainFilesAreMadeAnewLinksAreWrittenThrough) {
  zorvtest::TempDir dir;
  const std::string plain = dir / "qr.jpg";
  write_anew(plain, "first, longer text");
  // A reader that has the old file open keeps reading the old text.
  std::ifstream reader(plain, std::ios::binary);
  write_anew(plain, "second");
  EXPECT_EQ(slurp(plain), "second");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "first, longer text");

  // A symbolic link keeps pointing where it did; its target gets the text.
  const std::string target = dir / "target.xml", link = dir / "copy.xml";
  std::ofstream(target) << "old old old";
  std::filesystem::create_symlink(target, link);
  write_anew(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(target), "new");

  // A file with a second name: both names still see one file.
  const std::string other = dir / "other.xml";
  std::filesystem::create_hard_link(target, other);
  write_anew(target, "both");
  EXPECT_EQ(slurp(other), "both");
}

}  // namespace
