// A memo block whose length field runs past the end of its memo file: the
// table is damaged and the engine says so, instead of trying to allocate
// the length it read (0xFFFFFFF0 asked for 4 GiB).
#include <fstream>
#include <sstream>

#include "dbf_fixture.h"
#include "errorlog/errors.h"
#include "platform/text.h"
#include "support/files.h"

using namespace dbftest;

namespace {

class MemoBounds : public TempDir {
 protected:
  void spit(const std::string& f, const std::string& bytes) {
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The memo text of the table's only record, read under a guard: the
  // engine's error comes back as its generic code, 0 when there was none.
  int read_note(const std::string& table, std::string& note) {
    try {
      errorlog::FatalGuard guard;
      auto t = dbf::Table::open(table, false);
      if (!t) return -1;
      note = t->get("NOTE");
      return 0;
    } catch (const errorlog::GuardedError& e) {
      return e.error.gencode;
    }
  }
  std::string make(const char* type, const std::string& name) {
    const std::string f = dir + name;
    std::string out = py("import dbf\n"
                         "t = dbf.Table('" + f + "', 'NAME C(5); NOTE M', dbf_type='" + type +
                         "', codepage='cp1252')\n"
                         "t.open(dbf.READ_WRITE)\n"
                         "t.append(('one', 'a long memo text'))\n"
                         "t.close()\n"
                         "print('ok')\n");
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
    return f;
  }
};

}  // namespace

TEST_F(MemoBounds, FoxProBlockLongerThanTheFileIsCorruption) {
  const std::string f = make("fp", "fox.dbf");
  std::string memo = zorvtest::read_file(dir + "fox.fpt");
  const auto at = memo.find("a long memo text");
  ASSERT_NE(at, std::string::npos);
  std::string note;
  ASSERT_EQ(read_note(f, note), 0);
  EXPECT_EQ(platform::rtrim(note), "a long memo text");

  // Big-endian length in front of the text.
  for (const std::string& len : {std::string("\xFF\xFF\xFF\xF0", 4), std::string("\x00\x00\x10\x00", 4)}) {
    memo.replace(at - 4, 4, len);
    spit(dir + "fox.fpt", memo);
    EXPECT_EQ(read_note(f, note), errorlog::EG_CORRUPTION);
  }
  // A length that ends exactly at the end of the file is still read.
  memo.replace(at - 4, 4, std::string("\x00\x00\x00", 3) + char(memo.size() - at));
  spit(dir + "fox.fpt", memo);
  ASSERT_EQ(read_note(f, note), 0);
  EXPECT_EQ(note.size(), memo.size() - at);
}

TEST_F(MemoBounds, DbaseFourBlockLongerThanTheFileIsCorruption) {
  const std::string f = make("db3", "four.dbf");
  std::string memo = zorvtest::read_file(dir + "four.dbt");
  const auto at = memo.find("a long memo text");
  ASSERT_NE(at, std::string::npos);
  // A dBASE IV block header: FF FF 08 00, then the little-endian length
  // counting the eight header bytes.
  memo.replace(at, 8, std::string("\xFF\xFF\x08\x00\xF0\xFF\xFF\xFF", 8));
  spit(dir + "four.dbt", memo);
  std::string note;
  EXPECT_EQ(read_note(f, note), errorlog::EG_CORRUPTION);
  memo.replace(at + 4, 4, std::string("\x0C\x00\x00\x00", 4));
  spit(dir + "four.dbt", memo);
  ASSERT_EQ(read_note(f, note), 0);
  EXPECT_EQ(note, "emo ");
}

TEST_F(MemoBounds, BlockNumberNoMemoFileCanHaveIsCorruption) {
  const std::string f = make("db3", "ptr.dbf");
  std::string table = zorvtest::read_file(f);
  const auto at = table.find("one  ");  // NAME C(5), then the ten-digit block number
  ASSERT_NE(at, std::string::npos);
  std::string note;
  for (const char* ptr : {"-633520000", "9999999999", "      -1.5"}) {
    table.replace(at + 5, 10, ptr);
    spit(f, table);
    EXPECT_EQ(read_note(f, note), errorlog::EG_CORRUPTION) << ptr;
  }
  table.replace(at + 5, 10, "          ");  // no memo at all
  spit(f, table);
  ASSERT_EQ(read_note(f, note), 0);
  EXPECT_EQ(note, "");
}
