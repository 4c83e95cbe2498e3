// Field types that other xBase software writes (Visual FoxPro's integer,
// double, currency, date-time, binary character and memo), read and
// appended; memo texts written into FoxPro and dBASE memo files, read back
// by Debian's Python readers.
#include <fstream>

#include "cdx_support.h"

namespace {

class FieldTypes : public dbftest::TempDir {};

TEST_F(FieldTypes, VisualFoxProTypesReadAndAppended) {
  std::string f = dir + "vfp.dbf";
  std::string out = py(
      "import dbf, datetime\n"
      "t = dbf.Table('" + f + "', 'ID I; AMT B; PRICE Y; WHEN T; NAME C(6) BINARY; NOTE M; FL F(8,2); D D',"
      " dbf_type='vfp', codepage='cp1252')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((7, 2.5, 12.25, datetime.datetime(2024, 1, 5, 13, 45, 30), b'ab\\x00\\x01cd', 'memo one', 3.25,"
      " datetime.date(2024, 2, 3)))\n"
      "t.close()\n"
      "print('ok')\n");
  ASSERT_EQ(out, "ok\n");
  {
    auto t = dbf::Table::open(f, false);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->get("ID"), "7");
    EXPECT_DOUBLE_EQ(t->get_number("AMT"), 2.5);
    EXPECT_DOUBLE_EQ(t->get_number("PRICE"), 12.25);
    EXPECT_EQ(t->get("PRICE"), "12.2500");
    EXPECT_EQ(t->get("WHEN"), "20240105134530");
    EXPECT_EQ(t->get_date("WHEN"), "20240105");
    EXPECT_EQ(t->get("NAME"), std::string("ab\0\1cd", 6));
    EXPECT_EQ(t->get("NOTE"), "memo one");
    EXPECT_DOUBLE_EQ(t->get_number("FL"), 3.25);
    EXPECT_EQ(t->get_date("D"), "20240203");
    // A blank record holds zero bytes in the binary fields, not blanks.
    ASSERT_TRUE(t->append_blank());
    ASSERT_TRUE(t->append_blank([](dbf::Table& x) {
      x.put_number("ID", -42);
      x.put_number("AMT", -7.75);
      x.put_number("PRICE", 1.5);
      x.put_date("WHEN", "20231231");
      x.put("NAME", std::string("\xff\0z", 3));
      x.put_number("FL", 1.5);
      x.put_date("D", "20240229");
    }));
    t->put("NOTE", "nueva nota");
    t->put("WHEN", "20231231235959");
  }
  out = py(
      "import dbf\n"
      "t = dbf.Table('" + f + "')\n"
      "t.open(dbf.READ_ONLY)\n"
      "for r in t:\n"
      "    print(r.id, r.amt, r.price, r.when, bytes(r.name) if r.name is not None else None, repr(r.note.rstrip() if r.note else r.note), r.fl, r.d)\n");
  std::vector<std::string> lines = cdxtest::lines_of(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], "7 2.5 12.2500 2024-01-05 13:45:30 b'ab\\x00\\x01cd' 'memo one' 3.25 2024-02-03");
  EXPECT_EQ(lines[1], "0 0.0 0.0000 None b'      ' '' None None");
  EXPECT_EQ(lines[2], "-42 -7.75 1.5000 2023-12-31 23:59:59 b'\\xff\\x00z   ' 'nueva nota' 1.5 2024-02-29");
  out = dbftest::run(std::string(ZORV_PYTHON) + " -c \"import dbfread; print([dict(r)['ID'] for r in dbfread.DBF('" + f +
                     "', load=True)])\" 2>&1");
  EXPECT_EQ(out, "[7, 0, -42]\n");
}

TEST_F(FieldTypes, MemoTextsOfOurTablesAndOfDBaseTables) {
  // A table of ours with memo fields: a FoxPro table with its .fpt.
  std::string f = dir + "notas";
  dbf::Table::create(f, {{"NOM", 'C', 5, 0}, {"NOTA", 'M', 10, 0}, {"OTRA", 'M', 10, 0}});
  EXPECT_TRUE(std::filesystem::exists(f + ".fpt"));
  {
    auto t = dbf::Table::open(f, false);
    ASSERT_TRUE(t);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t->append_blank());
      t->put("NOM", "n" + std::to_string(i));
      t->put("NOTA", std::string(static_cast<std::size_t>(50 + i * 100), static_cast<char>('a' + i)));
    }
    t->go_to(1);
    t->put("NOTA", "short");                       // fits where the old text was
    t->put("OTRA", std::string(700, 'x') + "end");  // several blocks
    t->go_to(2);
    t->put("NOTA", std::string(500, 'L'));           // longer: to the end of the file
    t->go_to(3);
    t->put("NOTA", "");                              // no text
    t->go_to(1);
    EXPECT_EQ(t->get("NOTA"), "short");
  }
  std::string out = dbftest::run(std::string(ZORV_PYTHON) + " -c \"import dbfread\nfor r in dbfread.DBF('" + f +
                                 ".dbf', load=True): print(r['NOM'], len(r['NOTA'] or ''), (r['NOTA'] or '')[:5], len(r['OTRA'] or ''), (r['OTRA'] or '')[-3:])\" 2>&1");
  EXPECT_EQ(out, "n0 5 short 703 end\nn1 500 LLLLL 0 \nn2 0  0 \n");
  out = dbftest::run("dbf_dump '" + f + ".dbf' 2>&1");
  EXPECT_EQ(out, "n0:short:" + std::string(700, 'x') + "end\nn1:" + std::string(500, 'L') + ":\nn2::\n");

  // A dBASE III table with its .dbt, made by other software.
  std::string g = dir + "memo3.dbf";
  out = py(
      "import dbf\n"
      "t = dbf.Table('" + g + "', 'NAME C(5); NOTE M', dbf_type='db3', codepage='cp1252')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('one', 'first'))\n"
      "t.close()\n"
      "print('ok')\n");
  ASSERT_EQ(out, "ok\n");
  {
    auto t = dbf::Table::open(g, false);
    ASSERT_TRUE(t);
    t->put("NOTE", "first, longer now " + std::string(600, '-'));
    ASSERT_TRUE(t->append_blank());
    t->put("NAME", "two");
    t->put("NOTE", "second memo");
  }
  out = py(
      "import dbf\n"
      "t = dbf.Table('" + g + "')\n"
      "t.open(dbf.READ_ONLY)\n"
      "for r in t: print(r.name.strip(), len(r.note.rstrip()), r.note[:11])\n");
  EXPECT_EQ(out, "one 618 first, long\ntwo 11 second memo\n");
}

TEST_F(FieldTypes, CompanionFilesTakeTheCaseOfTheTableExtension) {
  // Another xBase reader on this system looks for "NOTAS.FPT" beside
  // "NOTAS.DBF"; a lower-case table keeps lower-case companions.
  struct Case {
    std::string table, memo, index;
  } cases[] = {{"NOTAS.DBF", "NOTAS.FPT", "NOTAS.CDX"}, {"notas.dbf", "notas.fpt", "notas.cdx"}, {"mixto", "mixto.fpt", "mixto.cdx"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::string f = dir + c.table;
    dbf::Table::create(f, {{"NOM", 'C', 5, 0}, {"NOTA", 'M', 10, 0}});
    {
      auto t = dbf::Table::open(f, false);
      ASSERT_TRUE(t);
      ASSERT_TRUE(t->append_blank());
      t->put("NOM", "uno");
      t->put("NOTA", "texto de la nota");
      ASSERT_TRUE(t->index_on("NOM", "NOM"));
    }
    EXPECT_TRUE(std::filesystem::exists(dir + c.memo));
    EXPECT_TRUE(std::filesystem::exists(dir + c.index));
    std::string out = py(
        "import dbf\n"
        "t = dbf.Table('" + dbf::table_file_name(f) + "')\n"
        "t.open(dbf.READ_ONLY)\n"
        "for r in t: print(r.nom.strip(), r.nota.strip())\n");
    EXPECT_EQ(out, "uno texto de la nota\n");
    std::filesystem::remove(dir + c.memo);
    std::filesystem::remove(dir + c.index);
  }
}

}  // namespace
