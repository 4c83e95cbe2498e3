// Files written anew: the whole content is replaced, a link is written
// through as before.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/simulator.h"
#include "support/files.h"

namespace {

void write_anew(const std::string& path, const std::string& text) {
  ASSERT_TRUE(platform::write_replacing(path, text)) << path;
}

TEST(WriteReplacing, ContentIsReplacedWholeLinksAreWrittenThrough) {
  zorvtest::TempDir dir;
  const std::string plain = dir / "qr.jpg";
  write_anew(plain, "first, longer text");
  write_anew(plain, "second");  // nothing of the longer text is left
  EXPECT_EQ(zorvtest::read_file(plain), "second");
  write_anew(plain, "third, longest text of all");
  EXPECT_EQ(zorvtest::read_file(plain), "third, longest text of all");
  // A read-only file is made anew, as long as its folder lets it go.
  ::chmod(plain.c_str(), 0444);
  write_anew(plain, "fourth");
  EXPECT_EQ(zorvtest::read_file(plain), "fourth");

  // A symbolic link keeps pointing where it did; its target gets the text.
  const std::string target = dir / "target.xml", link = dir / "copy.xml";
  std::ofstream(target) << "old old old";
  std::filesystem::create_symlink(target, link);
  write_anew(link, "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(zorvtest::read_file(target), "new");

  // A file with a second name: both names still see one file.
  const std::string other = dir / "other.xml";
  std::filesystem::create_hard_link(target, other);
  write_anew(target, "both");
  EXPECT_EQ(zorvtest::read_file(other), "both");
}

}  // namespace
