// Tables with compound indexes made by other xBase software (Harbour's
// DBFCDX, Visual FoxPro): every tag read as index_dump reads it, seeks in
// them, and copies appended to and changed by this engine that index_dump
// still reads right.
#include <cmath>

#include "cdx_support.h"

namespace {

using cdxtest::ExpectedKey;

// One tag of a sample index. `key` works out a record's expected key from its field values,
// without the engine's key expressions; `take` is the tag's condition, and a null `take` admits
// every record.
struct TagCase {
  const char* tag;
  const char* expected;  // file with index_dump's reading of the sample
  char type;             // 'C' text, 'N' number, 'D' date (index_dump -type)
  std::function<ExpectedKey(dbf::Table&)> key;
  std::function<bool(dbf::Table&)> take;
};

// One sample folder. `fill` runs after each blank append with the append's index counted from 0;
// `change` runs once after all the appends, on records the sample already had.
struct Sample {
  const char* folder;
  const char* table;
  const char* index;
  std::vector<TagCase> tags;  // in the directory's order
  std::function<void(dbf::Table&, int)> fill;  // values of appended record i
  std::function<void(dbf::Table&)> change;     // changes to existing records
};

// Any type other than 'N' or 'D' is dumped as "char".
std::string dump_type(char t) { return t == 'N' ? "num" : t == 'D' ? "date" : "char"; }

// Key of a single field: printed without trailing blanks but sorted on its full bytes, blanks
// included.
ExpectedKey str_key(dbf::Table& t, const char* f) { return cdxtest::text_key(t.get(f)); }

// Built anew on each call, so tests can share it without changes carrying over between them.
std::vector<Sample> samples() {
  std::vector<Sample> s;
  s.push_back({"harbour-cotacao", "cotacao.dbf", "cotacao.cdx",
               {{"COTACAO1", "COTACAO1.expected.txt", 'C',
                 [](dbf::Table& t) { return cdxtest::text_key(t.get("CDINDX") + t.get_date("DTCOTA")); }, nullptr}},
               [](dbf::Table& t, int i) {
                 // The blank code sorts ahead of every digit code, because a space is a lower byte
                 // than '0'.
                 const char* codes[] = {"01", "02", "04", "99", "  "};
                 t.put("CDINDX", codes[i % 5]);
                 char d[16];
                 // Years 2010 to 2022 and days 1 to 28, so every date is valid; for i = 15 this
                 // gives "20120416".
                 std::snprintf(d, sizeof d, "20%02d%02d%02d", 10 + i % 13, 1 + i % 12, 1 + i % 28);
                 // For i = 3, 20, 37 and so on, no date is put, so those records keep a blank date
                 // in their key.
                 if (i % 17 != 3) t.put_date("DTCOTA", d);
                 // VLCOTA is in no key; it only fills the record.
                 t.put_number("VLCOTA", i * 1.25);
               },
               [](dbf::Table& t) {
                 // Moves record 5's key to the front under the "00" code. Record 2000's date moves
                 // its key elsewhere, and record 7 is deleted; COTACAO1 has no condition, so
                 // record 7 keeps its entry.
                 t.go_to(5);
                 t.put("CDINDX", "00");
                 t.go_to(2000);
                 t.put_date("DTCOTA", "19991231");
                 t.go_to(7);
                 t.delete_record();
               }});
  s.push_back({"minigui-test1", "Test1.dbf", "TEST1.CDX",
               {{"AGE", "AGE.expected.txt", 'N', [](dbf::Table& t) { return cdxtest::number_key(t.get_number("AGE")); },
                 nullptr},
                {"FIRST NAME", "FIRST_NAME.expected.txt", 'C',
                 [](dbf::Table& t) { return cdxtest::text_key(t.get("FIRST") + t.get("LAST")); }, nullptr},
                {"HIRE DATE", "HIRE_DATE.expected.txt", 'D',
                 [](dbf::Table& t) { return cdxtest::date_key(t.get_date("HIREDATE")); }, nullptr},
                {"LAST NAME", "LAST_NAME.expected.txt", 'C', [](dbf::Table& t) { return str_key(t, "LAST"); }, nullptr},
                {"MARRIED", "MARRIED.expected.txt", 'C',
                 [](dbf::Table& t) { return cdxtest::text_key(t.get_logical("MARRIED") ? "T" : "F"); }, nullptr}},
               [](dbf::Table& t, int i) {
                 // Only seven first names, so keys that differ only in the last name are common.
                 t.put("FIRST", "Zed" + std::to_string(i % 7));
                 // Last names run from "Aaron60" down to "Aaron1". As bytes, "Aaron10" sorts
                 // before "Aaron2".
                 t.put("LAST", "Aaron" + std::to_string(60 - i));
                 char d[16];
                 // Hire years fall between 1970 and 1999, all with valid days.
                 std::snprintf(d, sizeof d, "19%02d%02d%02d", 70 + i % 30, 1 + i % 12, 1 + i % 28);
                 t.put_date("HIREDATE", d);
                 t.put_number("AGE", 18 + i % 50);
                 t.put_logical("MARRIED", i % 3 == 0);
                 // Every tenth record gets a memo, so the memo file grows too; the dbfread check
                 // at the end reads it back.
                 if (i % 10 == 0) t.put("NOTES", "memo text of appended record " + std::to_string(i));
               },
               [](dbf::Table& t) {
                 // Record 3 moves in both LAST NAME and AGE. Record 50 flips MARRIED and gets a
                 // longer note over its old one.
                 t.go_to(3);
                 t.put("LAST", "Zuniga");
                 t.put_number("AGE", 99);
                 t.go_to(50);
                 t.put_logical("MARRIED", !t.get_logical("MARRIED"));
                 t.put("NOTES", "a longer note written over the old one, which may not fit in its blocks at all");
               }});
  s.push_back({"minigui-errorview", "TEST.dbf", "TEST.cdx",
               {{"DEL", "DEL.expected.txt", 'N', [](dbf::Table& t) { return cdxtest::number_key(t.recno()); },
                 [](dbf::Table& t) { return t.deleted(); }},
                {"DTN", "DTN.expected.txt", 'C',
                 [](dbf::Table& t) {
                   // F0 is written as text 7 columns wide after the date. A seek text such as
                   // "20181011      1" has this shape.
                   return cdxtest::text_key(t.get_date("F1") + platform::str_columns(t.get_number("F0"), 7));
                 },
                 [](dbf::Table& t) { return !t.deleted(); }}},
               [](dbf::Table& t, int i) {
                 // When i is a multiple of 4, F0 is left unset.
                 if (i % 4) t.put_number("F0", 1000 - i);
                 // Every fifth record gets 29 February 2020, a leap day.
                 t.put_date("F1", i % 5 ? "20181011" : "20200229");
                 t.put("F2", "appended");
                 // A delete made right after the fill moves the new record into DEL and out of
                 // DTN.
                 if (i % 6 == 0) t.delete_record();
               },
               [](dbf::Table& t) {
                 t.go_to(3);
                 t.delete_record();
                 t.go_to(55);
                 t.delete_record();
                 // Record 10 is deleted and then recalled, so it must end up back in DTN and out
                 // of DEL.
                 t.go_to(10);
                 t.delete_record();
                 t.recall();
                 t.go_to(20);
                 // A negative value, to cover the sign inside the 7 columns of DTN's key.
                 t.put_number("F0", -5);
               }});
  // Captures the field name's pointer by value, for use in the tag cases below.
  auto field = [](const char* f) { return [f](dbf::Table& t) { return str_key(t, f); }; };
  s.push_back({"vfp-employees", "employees.dbf", "employees.CDX",
               {{"DEPARTMENT", "DEPARTMENT.expected.txt", 'C', field("DEPARTMENT"), nullptr},
                {"EMAILNAME", "EMAILNAME.expected.txt", 'C', field("EMAILNAME"), nullptr},
                {"LASTNAME", "LASTNAME.expected.txt", 'C', field("LASTNAME"), nullptr},
                {"POSTALCODE", "POSTALCODE.expected.txt", 'C', field("POSTALCODE"), nullptr},
                {"PRIMARYKEY", "PRIMARYKEY.expected.txt", 'N',
                 [](dbf::Table& t) {
                   // The printed text is the plain number, but the sort bytes come from the 4-byte
                   // integer key. dump_text also reads a 4-byte key as an integer.
                   ExpectedKey k = cdxtest::number_key(t.get_number("EMPLOYEEID"));
                   k.sort = dbf::detail::int_key(static_cast<std::int32_t>(t.get_number("EMPLOYEEID")));
                   return k;
                 },
                 nullptr}},
               [](dbf::Table& t, int i) {
                 t.put_number("EMPLOYEEID", 100 + i);
                 t.put("DEPARTMENT", i % 2 ? "Engineering" : "Accounting");
                 t.put("LASTNAME", "Newman" + std::to_string(i));
                 t.put("EMAILNAME", "new" + std::to_string(i));
                 // Postal codes as text, for example "10021" for i = 3.
                 t.put("POSTALCODE", std::to_string(10000 + i * 7));
                 t.put("NOTES", "note " + std::to_string(i));
               },
               [](dbf::Table& t) {
                 t.go_to(1);
                 t.put("LASTNAME", "Zeta");
                 t.put_number("EMPLOYEEID", 77);
               }});
  return s;
}

class CdxReference : public dbftest::TempDir {
 protected:
  void SetUp() override {
    dbftest::TempDir::SetUp();
    // Without the reference samples, every test here is skipped rather than failed.
    if (cdxtest::reference_dir().empty()) GTEST_SKIP() << "shared/reference/cdx not found";
  }
  // A copy of the sample opened shared, its same-named index with it
  // (whatever the case of its name), as the current table.
  dbf::Table* open_copy(const Sample& s) {
    // Each sample goes into its own subfolder of the temp dir. The test writes to this copy, never
    // to the reference files.
    std::string d = folder(s);
    std::filesystem::create_directories(d);
    cdxtest::copy_sample(s.folder, d);
    dbf::select(0);
    // The false argument opens the table shared. A failed open returns null, and the caller's
    // ASSERT stops the test there.
    if (!dbf::use(d + s.table, "smp", false)) return nullptr;
    return dbf::current();
  }
  std::string folder(const Sample& s) const { return dir + s.folder + "/"; }
};

TEST_F(CdxReference, EveryTagReadsAsIndexDumpReadsIt) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.folder);
    dbf::Table* t = open_copy(s);
    ASSERT_TRUE(t);
    auto infos = t->orders();
    ASSERT_EQ(infos.size(), s.tags.size());
    // Right after opening, the natural order (0) is current, not the first tag.
    EXPECT_EQ(t->order(), 0);
    for (std::size_t i = 0; i < s.tags.size(); ++i) {
      const TagCase& c = s.tags[i];
      SCOPED_TRACE(c.tag);
      EXPECT_EQ(infos[i].tag, c.tag);
      // The expected lines come from the reference folder, not from the copy.
      std::vector<std::string> want =
          cdxtest::lines_of(zorvtest::read_file(cdxtest::reference_dir() + "/" + s.folder + "/" + c.expected));
      std::vector<std::string> got;
      // Tags are numbered from 1, since order 0 is the natural order.
      for (const auto& [key, rec] : t->order_keys(static_cast<int>(i) + 1))
        got.push_back(cdxtest::dump_text(key, c.type) + " " + std::to_string(rec));
      EXPECT_EQ(got, want);
      // Navigation in the order visits the same records.
      ASSERT_TRUE(t->set_order(c.tag));
      std::vector<std::string> visited;
      for (t->go_top(); !t->eof(); t->skip()) visited.push_back(std::to_string(t->recno()));
      ASSERT_EQ(visited.size(), want.size());
      // The record number is the text after the last space; text keys such as FIRST NAME can
      // contain spaces themselves.
      for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(want[k].substr(want[k].rfind(' ') + 1), visited[k]);
      // And the keys worked out from the records agree with both.
      EXPECT_EQ(cdxtest::expected_lines(*t, c.key, c.take), want);
    }
    // Closes the table before the next sample's copy is opened in the same work area.
    dbf::close_all();
  }
}

TEST_F(CdxReference, SeeksInTheSampleTags) {
  struct Seek {
    const char* folder;
    const char* table;
    const char* tag;
    std::string text;     // sought as text, unless number is set
    // A NaN number means the seek is made with `text`.
    double number = NAN;
    bool soft = false;
    bool found;
    std::uint32_t rec;    // record reached; 0 = end of file
  };
  // The third and fourth entries seek the same absent key. A hard seek ends at end of file, while
  // a soft seek stops on the next greater key, record 3. The second entry finds record 3 from a
  // key prefix.
  const Seek seeks[] = {
      {"harbour-cotacao", "cotacao", "COTACAO1", "0119930331", NAN, false, true, 3},
      {"harbour-cotacao", "cotacao", "COTACAO1", "01199303", NAN, false, true, 3},
      {"harbour-cotacao", "cotacao", "COTACAO1", "0119930301", NAN, false, false, 0},
      {"harbour-cotacao", "cotacao", "COTACAO1", "0119930301", NAN, true, false, 3},
      {"minigui-test1", "Test1", "AGE", "", 23, false, true, 11},
      {"minigui-test1", "Test1", "AGE", "", 24, true, false, 4},
      {"minigui-test1", "Test1", "HIRE DATE", "19810909", NAN, false, true, 26},
      {"minigui-test1", "Test1", "LAST NAME", "Abe", NAN, false, true, 43},
      {"minigui-test1", "Test1", "FIRST NAME", "Ahab                Khan", NAN, false, true, 27},
      {"minigui-test1", "Test1", "MARRIED", "T", NAN, false, true, 0 /* checked below */},
      {"minigui-errorview", "TEST", "DTN", "20181011      1", NAN, false, true, 56},
      {"vfp-employees", "employees", "PRIMARYKEY", "", 2, false, true, 2},
      {"vfp-employees", "employees", "LASTNAME", "Davolio", NAN, false, true, 1},
      {"vfp-employees", "employees", "POSTALCODE", "98200", NAN, true, false, 1},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(std::string(s.folder) + " " + s.tag + " " + s.text);
    std::string d = dir + s.folder + "/";
    // Several seeks share a folder, so it is copied only on its first use.
    if (!std::filesystem::exists(d)) {
      std::filesystem::create_directories(d);
      cdxtest::copy_sample(s.folder, d);
    }
    dbf::select(0);
    ASSERT_TRUE(dbf::use(d + s.table, "smp", false));
    dbf::Table* t = dbf::current();
    ASSERT_TRUE(t->set_order(s.tag));
    // The number overload is used only when `number` is set.
    bool f = std::isnan(s.number) ? t->seek(s.text, s.soft) : t->seek(s.number, s.soft);
    EXPECT_EQ(f, s.found);
    EXPECT_EQ(t->found(), s.found);
    if (std::string(s.tag) == "MARRIED") {
      EXPECT_TRUE(t->get_logical("MARRIED"));
    } else if (s.rec == 0) {
      EXPECT_TRUE(t->eof());
    } else {
      EXPECT_EQ(t->recno(), s.rec);
    }
    dbf::close_all();
  }
}

TEST_F(CdxReference, ChangedCopiesStayReadableByIndexDump) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.folder);
    dbf::Table* t = open_copy(s);
    ASSERT_TRUE(t);
    const std::string d = folder(s);
    const std::uint32_t before = t->reccount();
    // Cotacao gets 400 appends and each other sample 60. The fill lambdas were written for these
    // counts; Test1's last names, for example, use 60 - i.
    const int added = std::string(s.folder) == "harbour-cotacao" ? 400 : 60;
    for (int i = 0; i < added; ++i) {
      ASSERT_TRUE(t->append_blank());
      s.fill(*t, i);
    }
    s.change(*t);
    // Releases any locks left by the appends and changes before the file is read from outside.
    t->unlock();
    EXPECT_EQ(t->reccount(), before + static_cast<std::uint32_t>(added));
    for (std::size_t i = 0; i < s.tags.size(); ++i) {
      const TagCase& c = s.tags[i];
      SCOPED_TRACE(c.tag);
      // The expected lines come from the changed records, so the appends and changes must show up
      // in each tag.
      std::vector<std::string> want = cdxtest::expected_lines(*t, c.key, c.take);
      EXPECT_EQ(cdxtest::index_dump(d + s.index, c.tag, dump_type(c.type)), want);
      // The engine's own reading of the file agrees.
      std::vector<std::string> got;
      for (const auto& [key, rec] : t->order_keys(static_cast<int>(i) + 1))
        got.push_back(cdxtest::dump_text(key, c.type) + " " + std::to_string(rec));
      EXPECT_EQ(got, want);
    }
    // An empty string means the engine's own check of its orders found no fault.
    EXPECT_EQ(t->verify_orders(), "");
    // Closes the table so dbfread reads it as the engine left it.
    dbf::close_all();
    // The table itself stays readable by dbfread, memo texts included.
    std::string out = dbftest::run(std::string(ZORV_PYTHON) + " -c \"import dbfread; t = dbfread.DBF('" + d +
                                   s.table + "', load=True, ignore_missing_memofile=False); print(len(t.records) + "
                                   "len(t.deleted))\" 2>&1");
    // Compared with the newline that Python's print adds.
    EXPECT_EQ(out, std::to_string(before + static_cast<std::uint32_t>(added)) + "\n");
  }
}

}  // namespace
