// A table, memo or index file whose name on disk differs from the one asked
// for only in case is found, and the folder is read only when none of the
// usual spellings is there: a folder of a hundred thousand QR images must
// not be read by every run.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "dbf_fixture.h"

using namespace dbftest;

namespace {

class FileNames : public TempDir {
 protected:
  // A folder of its own holding `names` (empty files) and some others.
  std::string folder(const std::string& sub, const std::vector<std::string>& names) {
    const std::string f = dir + sub + "/";
    std::filesystem::create_directory(f);
    for (const auto& n : names) std::ofstream(f + n).put('x');
    for (int i = 0; i < 20; ++i)
      std::ofstream(f + "006-00007-0000000" + std::to_string(i) + ".jpg");
    return f;
  }
  // A table of one field; `structural` sets its header's structural-index flag.
  std::string table(const std::string& file, bool structural) {
    dbf::Table::create(file, {{"A", 'C', 4, 0}});
    if (structural) {
      auto t = dbf::Table::open(file, true);
      EXPECT_TRUE(t->set_structural_flag(true));
    }
    return file;
  }
};

TEST_F(FileNames, UsualSpellingsAreFoundWithoutReadingTheFolder) {
  struct Case {
    const char* asked;
    const char* on_disk;  // "" : no such file
    bool found;
    unsigned long reads;  // listings of the folder the find needs
  };
  const Case cases[] = {
      {"zorvivadig.cdx", "zorvivadig.cdx", true, 0},
      {"zorvivadig.cdx", "ZORVIVADIG.CDX", true, 0},  // FoxPro 2, Clipper
      // Harbour's own extension after a name in upper case.
      {"zorvivadig.cdx", "ZORVIVADIG.cdx", true, 0},
      {"zorvivadig.cdx", "zorvivadig.CDX", true, 0},
      {"zorvivadig.cdx", "Zorvivadig.cdx", true, 0},
      {"zorvivadig.cdx", "Zorvivadig.CDX", true, 0},
      {"Book.DBF", "Book.dbf", true, 0},
      {"Book.DBF", "book.dbf", true, 0},
      {"BOOK.dbf", "book.DBF", true, 0},
      {"book", "BOOK", true, 0},                      // no extension
      {"zorvivadig.cdx", "ZorvIvaDig.cdx", true, 1},  // a spelling of its own: the folder is read
      {"zorvivadig.cdx", "zORVIVADIG.cDX", true, 1},
      {"zorvivadig.cdx", "", false, 1},
      {"zorvivadig.cdx", "zorvivadig.cdx.bak", false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " on disk as " + c.on_disk);
    std::vector<std::string> names;
    if (*c.on_disk) names.push_back(c.on_disk);
    const std::string f = folder("c" + std::to_string(n++), names);
    const unsigned long before = dbf::folder_reads();
    EXPECT_EQ(dbf::existing_file(f + c.asked), c.found ? f + c.on_disk : "");
    EXPECT_EQ(dbf::folder_reads() - before, c.reads);
  }
  // A folder of that name is no file.
  const std::string f = folder("dir", {});
  std::filesystem::create_directory(f + "ZorvIvaDig.cdx");
  std::filesystem::create_directory(f + "ZORVIVADIG.CDX");
  EXPECT_EQ(dbf::existing_file(f + "zorvivadig.cdx"), "");
}

TEST_F(FileNames, AFolderIsReadOnceARun) {
  const std::string f = folder("once", {"Book.DbF", "Other.DbF"});
  const unsigned long before = dbf::folder_reads();
  EXPECT_EQ(dbf::existing_file(f + "book.dbf"), f + "Book.DbF");
  EXPECT_EQ(dbf::existing_file(f + "other.dbf"), f + "Other.DbF");
  EXPECT_EQ(dbf::existing_file(f + "missing.dbf"), "");
  // A file gone since the folder was read is not found from the listing.
  std::filesystem::remove(f + "Other.DbF");
  EXPECT_EQ(dbf::existing_file(f + "other.dbf"), "");
  EXPECT_EQ(dbf::existing_file(f + "book.dbf"), f + "Book.DbF");
  EXPECT_EQ(dbf::folder_reads() - before, 1u);
}

TEST_F(FileNames, AMemoFileIsLookedForUnderEverySpellingOfEveryKindBeforeTheFolderIsRead) {
  // A dBASE table with its memo in BOOK.DBT: the .fpt that is looked for
  // first is missing in every case.
  const std::string f = folder("memo", {});
  dbf::Table::create(f + "BOOK.DBF", {{"A", 'C', 4, 0}, {"M", 'M', 10, 0}});
  std::filesystem::rename(f + "BOOK.FPT", f + "BOOK.DBT");
  const unsigned long before = dbf::folder_reads();
  auto t = dbf::Table::open(f + "book.dbf", false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->file(), f + "BOOK.DBF");
  EXPECT_EQ(t->memo_file(), f + "BOOK.DBT");
  EXPECT_EQ(dbf::folder_reads() - before, 0u);
}

TEST_F(FileNames, AnIndexInASpellingOfItsOwnIsLookedForOnlyWhenTheTableSaysItHasOne) {
  // Written by a program on Windows that named the table its own way.
  const std::string plain = folder("plain", {});
  table(plain + "zorvivadig.dbf", false);
  std::ofstream(plain + "ZorvIvaDig.cdx").put('x');
  const std::string marked = folder("marked", {});
  table(marked + "zorvivadig.dbf", true);
  std::ofstream(marked + "ZorvIvaDig.cdx").put('x');

  const unsigned long before = dbf::folder_reads();
  auto t = dbf::Table::open(plain + "zorvivadig", false);
  EXPECT_FALSE(dbf::index_available(plain + "zorvivadig.cdx", *t));
  EXPECT_EQ(dbf::folder_reads() - before, 0u);

  auto m = dbf::Table::open(marked + "zorvivadig", false);
  EXPECT_EQ(dbf::existing_index(marked + "zorvivadig.cdx", m.get()), marked + "ZorvIvaDig.cdx");
  EXPECT_TRUE(dbf::index_available(marked + "zorvivadig.cdx", *m));
  EXPECT_EQ(dbf::folder_reads() - before, 1u);

  // A table found under a spelling of its own finds its index under the
  // same spelling, flag or not, without reading the folder again.
  const std::string own = folder("own", {});
  table(own + "ZorvIvaDig.dbf", false);
  std::ofstream(own + "ZorvIvaDig.cdx").put('x');
  auto o = dbf::Table::open(own + "zorvivadig", false);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->file(), own + "ZorvIvaDig.dbf");
  const unsigned long after_table = dbf::folder_reads();
  EXPECT_EQ(dbf::existing_index(own + "zorvivadig.cdx", o.get()), own + "ZorvIvaDig.cdx");
  EXPECT_EQ(dbf::folder_reads(), after_table);
}

}  // namespace
