// Files written anew: the whole content is replaced, a link is written
// through as before.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/simulator.h"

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

// What stands in the folder besides the given names.
std::vector<std::string> others_in(const zorvtest::TempDir& dir,
                                   std::initializer_list<std::string> known) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A whole file put in place as a new one: a link found under its name is
// replaced and the file it named stays as it was; the mode is the old
// file's, a plain create's for a new one, 0600 for a secret; a write that
// fails leaves the old file and no scratch file.
TEST(WriteWhole, ANewFileReplacesWhatStoodThereAndWritesThroughNothing) {
  zorvtest::TempDir dir;
  const mode_t umask_before = ::umask(027);
  const std::string file = dir / "zorvtak.ini", victim = dir / "victim.txt";
  std::ofstream(victim) << "precious";
  const mode_t victim_mode = mode_of(victim);

  // A new file: the umask's mode.
  ASSERT_TRUE(platform::write_whole(file, "one"));
  EXPECT_EQ(zorvtest::read_file(file), "one");
  EXPECT_EQ(mode_of(file), 0640u);
  // An old file's mode is kept.
  ::chmod(file.c_str(), 0604);
  ASSERT_TRUE(platform::write_whole(file, "two"));
  EXPECT_EQ(zorvtest::read_file(file), "two");
  EXPECT_EQ(mode_of(file), 0604u);
  // A secret is the owner's alone, whatever stood there.
  ASSERT_TRUE(platform::write_whole(file, "secret", platform::NewFile::Mode::Private));
  EXPECT_EQ(mode_of(file), 0600u);

  // A link planted under the name is replaced, not written through.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  ASSERT_TRUE(platform::write_whole(file, "three"));
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(zorvtest::read_file(file), "three");
  EXPECT_EQ(zorvtest::read_file(victim), "precious");
  EXPECT_EQ(mode_of(victim), victim_mode);
  EXPECT_EQ(others_in(dir, {"zorvtak.ini", "victim.txt"}), std::vector<std::string>{});

  // A file that is never put in place goes with its owner.
  {
    platform::NewFile scratch(file);
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE(scratch.write("never installed"));
    EXPECT_EQ(scratch.read(), "never installed");
    EXPECT_NE(scratch.name(), file);
  }
  EXPECT_EQ(zorvtest::read_file(file), "three");
  EXPECT_EQ(others_in(dir, {"zorvtak.ini", "victim.txt"}), std::vector<std::string>{});

  // A folder that takes no new file: nothing written, the old file stays.
  ::chmod(dir.path().c_str(), 0500);
  if (::access(dir.path().c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_FALSE(platform::write_whole(file, "four"));
    EXPECT_EQ(zorvtest::read_file(file), "three");
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(platform::write_whole(dir / "no/such/folder.ini", "x"));
  ::umask(umask_before);
}

// A name the program makes from a caller's text (Windows-1252 bytes) goes
// to the disk in UTF-8; a folder or file the disk already holds under the
// very bytes given, in either spelling, is that one.
TEST(DiskPath, CallersNamesInUtf8AndWhatTheDiskHoldsAsGiven) {
  zorvtest::TempDir dir;
  std::filesystem::create_directory(dir / "viejo_a\xf1o");       // made in the old code page
  std::filesystem::create_directory(dir / "nuevo_a\xc3\xb1o");   // made in UTF-8
  std::ofstream(dir / "viejo_a\xf1o/lista_\xe1.txt") << "x";
  const struct {
    const char *given, *on_disk;
  } cases[] = {
      {"informe.pdf", "informe.pdf"},
      {"informe_a\xf1o_\xe1rbol.pdf", "informe_a\xc3\xb1o_\xc3\xa1rbol.pdf"},
      // The caller's spelling of a folder made in UTF-8.
      {"nuevo_a\xf1o/hoja_\xe1.ods", "nuevo_a\xc3\xb1o/hoja_\xc3\xa1.ods"},
      // A folder named in UTF-8 (a command line) stays as it is.
      {"nuevo_a\xc3\xb1o/hoja_\xe1.ods", "nuevo_a\xc3\xb1o/hoja_\xc3\xa1.ods"},
      // A folder and a file on disk in the old code page are found.
      {"viejo_a\xf1o/hoja_\xe1.ods", "viejo_a\xf1o/hoja_\xc3\xa1.ods"},
      {"viejo_a\xf1o/lista_\xe1.txt", "viejo_a\xf1o/lista_\xe1.txt"},
      {"viejo_a\xf1o/", "viejo_a\xf1o/"},
      // A name still to be made, given in UTF-8 (a UTF-8 job line), stays
      // UTF-8 rather than being read as Windows-1252 twice.
      {"nuevo_a\xc3\xb1o/hoja_\xc3\xa1.ods", "nuevo_a\xc3\xb1o/hoja_\xc3\xa1.ods"},
      {"falta_\xc3\xb1/hoja.ods", "falta_\xc3\xb1/hoja.ods"},
      // Below a folder the disk holds in neither form, every part is UTF-8.
      {"falta_\xf1/lista_\xe1.txt", "falta_\xc3\xb1/lista_\xc3\xa1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(platform::disk_path(dir / c.given), dir / c.on_disk);
    // A disk path is its own: the rule applied twice changes nothing.
    EXPECT_EQ(platform::disk_path(platform::disk_path(dir / c.given)), dir / c.on_disk);
  }
  EXPECT_EQ(platform::disk_path("a\xf1o.txt"), "a\xc3\xb1o.txt");  // relative, in the current folder
  EXPECT_EQ(platform::disk_path("/"), "/");
  EXPECT_EQ(platform::disk_path(""), "");
}

// Every call of the file layer takes the program's name and reaches the
// file under its name on disk: the same file for all of them.
TEST(DiskPath, TheFileLayerFindsAFileUnderItsNameOnDisk) {
  zorvtest::TempDir dir;
  std::filesystem::create_directory(dir / "salida_\xc3\xb1");
  const std::string name = dir / "salida_\xf1/zorvtak4_1_test.tkt";  // as the job line gives it
  const std::string on_disk = dir / "salida_\xc3\xb1/zorvtak4_1_test.tkt";
  const int fd = platform::open_file(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ticket", 6), 6);
  ::close(fd);
  EXPECT_EQ(zorvtest::read_file(on_disk), "ticket");
  struct stat st {};
  EXPECT_TRUE(platform::stat_file(name, st));
  EXPECT_TRUE(platform::lstat_file(name, st));
  EXPECT_TRUE(platform::path_exists(name));
  EXPECT_TRUE(platform::is_regular_file(name));
  std::string text;
  EXPECT_TRUE(platform::read_file(name, text));
  EXPECT_EQ(text, "ticket");
  EXPECT_TRUE(platform::write_replacing(name, "nuevo"));
  EXPECT_EQ(zorvtest::read_file(on_disk), "nuevo");
  EXPECT_TRUE(platform::can_make_beside(name));
  const std::string moved = dir / "salida_\xf1/otro_\xe1.tkt";
  EXPECT_TRUE(platform::rename_file(name, moved));
  EXPECT_EQ(zorvtest::read_file(dir / "salida_\xc3\xb1/otro_\xc3\xa1.tkt"), "nuevo");
  EXPECT_TRUE(platform::remove_file(moved));
  EXPECT_FALSE(platform::path_exists(moved));
  platform::make_in_place(name, [](const std::string& scratch) { std::ofstream(scratch) << "hecho"; });
  EXPECT_EQ(zorvtest::read_file(on_disk), "hecho");
  // Nothing was made under the name as given.
  EXPECT_FALSE(std::filesystem::exists(dir / "salida_\xf1"));
  EXPECT_FALSE(platform::can_make_beside(dir / "falta/x.tkt"));
}

}  // namespace
