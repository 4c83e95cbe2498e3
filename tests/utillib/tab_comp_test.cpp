/*
 * Tests the code-table lookups on tabg and the voucher-number counters on tab_comp against real
 * DBF files in a fresh temporary folder. The fixture points utillib's default folder there and
 * clears public variables. It installs a scripted UI backend that records every box shown and
 * answers questions from a preset list, and it replaces the append sleeper with one that returns
 * at once. Each test opens its table in a work area of its own. The tests then check that the
 * helpers leave the current area, order and filter as the caller expects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "comun/dbf_access.h"
#include "comun/lib_apli.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/code_table.h"
#include "utillib/param.h"
#include "utillib/public_vars.h"
#include "utillib/tab_comp.h"

namespace fs = std::filesystem;
using comun::Value;
using platform::ui::ScriptedBackend;

namespace {

class TempFolder : public ::testing::Test {
 protected:
  // Two random numbers in the folder name keep concurrent runs apart. folder ends in a slash
  // because file names are built by appending to it.
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("zorv_tabcomp_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    folder = dir.string() + "/";
    utillib::release_all_publics();
    utillib::set_default_folder(folder);
    // ui keeps a raw pointer to the backend that set_backend takes over; it stays usable until
    // TearDown installs nullptr.
    auto be = std::make_unique<ScriptedBackend>();
    ui = be.get();
    platform::ui::set_backend(std::move(be));
    comun::set_append_sleeper([](std::chrono::milliseconds) {});
  }
  // Tables are closed before the folder is removed, and remove_all errors go into ec so a failed
  // cleanup doesn't fail the test.
  void TearDown() override {
    dbf::close_all();
    utillib::release_all_publics();
    utillib::set_default_folder("");
    comun::set_append_sleeper(nullptr);
    platform::ui::set_backend(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::string folder;
  ScriptedBackend* ui = nullptr;
};

// ---- tabg -------------------------------------------------------------------

class CodeTable : public TempFolder {
 protected:
  // Creates tabg with two lists, IVA and PRV, where each row has a letter code, a number code and
  // a description. One description starts with blanks so trimming shows. The same file is then
  // opened as the caller's table in area 6 under another alias.
  void SetUp() override {
    TempFolder::SetUp();
    const std::string name = folder + "tabg.dbf";
    ASSERT_NO_FATAL_FAILURE(zorvtest::make_code_table(name,
                                                      {{"IVA", "RI", 1, "  RESPONSABLE INSCRIPTO"},
                                                       {"IVA", "EX", 4, "EXENTO"},
                                                       {"PRV", "BA", 2, "BUENOS AIRES"},
                                                       {"PRV", "CO", 3, "CORDOBA"}},
                                                      "ALLTRIM(DESCRIP)"));
    // Descriptions checks that tabg is still in this order after its lookups.
    dbf::current()->set_order("tabg_coa");
    // The caller works in another table.
    dbf::select(6);
    ASSERT_TRUE(dbf::use(name, "mine", false));
  }
  dbf::Table* tabg() { return dbf::table("tabg"); }
};

// A match by letter code and one by number code both pass without showing any box.
TEST_F(CodeTable, KnownCodesNeedNoPicker) {
  EXPECT_TRUE(utillib::VALTABGXXX("IVA", Value("RI")));
  EXPECT_TRUE(utillib::VALTABGXXX("PRV", Value(3)));
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_EQ(dbf::current_area(), 6);
}

// None of these codes match: wrong letters, a leading blank, zero, or a number not in the list. In
// each case one picker window must appear, listing only IVA rows in alphabetical order.
TEST_F(CodeTable, UnknownCodesShowTheListsPicker) {
  const Value codes[] = {Value("XX"), Value(" RI"), Value(0), Value(9)};
  for (const Value& code : codes) {
    SCOPED_TRACE(comun::display_text(code));
    ui->boxes.clear();
    EXPECT_TRUE(utillib::VALTABGXXX("IVA", code));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].kind, platform::ui::Kind::TextWindow);
    EXPECT_EQ(ui->boxes[0].title, "Tablas Generales");
    // Only the list, in the picker's order; tabg stays filtered on it and
    // positioned on the row left selected.
    const std::string& text = ui->boxes[0].text;
    EXPECT_NE(text.find("EXENTO"), std::string::npos);
    EXPECT_LT(text.find("EXENTO"), text.find("RESPONSABLE INSCRIPTO"));
    EXPECT_EQ(text.find("CORDOBA"), std::string::npos);
    EXPECT_EQ(dbf::current_area(), 6);
    // order() is 1-based, hence the minus one when indexing orders().
    EXPECT_EQ(tabg()->orders()[static_cast<std::size_t>(tabg()->order() - 1)].tag, "TABG_ALF");
    EXPECT_EQ(platform::trim(tabg()->get("DESCRIP")), "EXENTO");
    int rows = 0;
    // Two rows means the filter limits tabg to the IVA list.
    for (tabg()->go_top(); !tabg()->eof(); tabg()->skip()) ++rows;
    EXPECT_EQ(rows, 2);
    tabg()->go_top();
  }
  // A later check clears the filter first.
  ui->boxes.clear();
  EXPECT_TRUE(utillib::VALTABGXXX("PRV", Value("CO")));
  EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(CodeTable, EmptyListCode) {
  // With no list code, a warning is shown and the check fails.
  EXPECT_FALSE(utillib::VALTABGXXX());
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, platform::ui::Kind::Warning);
  EXPECT_EQ(ui->boxes[0].text, "FALTA CODIGO DE TABLA...");
}

// The default width is 100. A shorter width cuts, and a longer one pads with at most 100 blanks,
// so width 150 gives EXENTO plus 100 blanks. An unknown code gives the code, a number
// right-aligned in five, then INEXISTENTE. For example, 7 becomes '    7 INEXISTENTE', and width 8
// cuts it to '    7 IN'.
TEST_F(CodeTable, Descriptions) {
  const std::string blanks(100, ' ');
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {utillib::DES_TABG("IVA", Value("RI")), ("RESPONSABLE INSCRIPTO" + blanks).substr(0, 100)},
      {utillib::DES_TABG("IVA", Value("R"), 10), "RESPONSABL"},          // a shorter code finds the first match
      {utillib::DES_TABG("PRV", Value(3), 12), "CORDOBA     "},
      {utillib::DES_TABG("PRV", Value(7), 30), "    7 INEXISTENTE"},
      {utillib::DES_TABG("PRV", Value(7), 8), "    7 IN"},
      {utillib::DES_TABG("IVA", Value("ZZ")), "ZZ INEXISTENTE"},
      {utillib::DES_TABG("IVA", Value("EX"), 150), "EXENTO" + blanks},   // at most 100 blanks added
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(dbf::current_area(), 6);
  EXPECT_EQ(tabg()->orders()[static_cast<std::size_t>(tabg()->order() - 1)].tag, "TABG_COA");
}

TEST_F(CodeTable, TabgOpenedWithItsIndexFile) {
  // As the application opens it: a later run, tabg and its tabg.cdx.
  dbf::close_all();
  // tabg gets its own area and index file, with four orders and order 1 active; the caller opens
  // the same file again as mine.
  dbf::select(2);
  ASSERT_TRUE(comun::ABREBASE(folder + "tabg", "tabg"));
  ASSERT_EQ(tabg()->orders().size(), 4u);
  EXPECT_EQ(tabg()->order(), 1);
  dbf::select(0);
  ASSERT_TRUE(comun::ABREBASE(folder + "tabg", "mine"));
  const int caller = dbf::current_area();
  EXPECT_TRUE(utillib::VALTABGXXX("PRV", Value(3)));
  EXPECT_EQ(utillib::DES_TABG("PRV", Value("CO"), 7), "CORDOBA");
  EXPECT_EQ(utillib::DES_TABG("IVA", Value(4), 6), "EXENTO");
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_EQ(dbf::current_area(), caller);
  // A code added through another open of the table is found in the index.
  ASSERT_TRUE(comun::NAPPEND());
  dbf::current()->put("TABLA", "PRV");
  dbf::current()->put("CODIGOA", "SF");
  dbf::current()->put_number("CODIGON", 12);
  dbf::current()->put("DESCRIP", "SANTA FE");
  comun::MYUNLOCK();
  EXPECT_EQ(utillib::DES_TABG("PRV", Value("SF"), 8), "SANTA FE");
  EXPECT_TRUE(utillib::VALTABGXXX("PRV", Value(12)));
  EXPECT_TRUE(ui->boxes.empty());
}

// ---- tab_comp -----------------------------------------------------------------

class VoucherNumbers : public TempFolder {
 protected:
  // tab_comp starts with UB and RE at 125 and FB at 77, all for branch 3, and UA at 0 for branch
  // 1.
  void SetUp() override {
    TempFolder::SetUp();
    dbf::Table::create(file(), {{"COD_COMP", 'C', 2, 0},
                                {"COD_SUCUR", 'N', 4, 0},
                                {"NRO_COMP", 'N', 8, 0},
                                {"DESCRIP", 'C', 30, 0}});
    auto t = dbf::Table::open(file(), true);
    auto add = [&](const char* code, double branch, double number) {
      ASSERT_TRUE(t->append_blank());
      t->put("COD_COMP", code);
      t->put_number("COD_SUCUR", branch);
      t->put_number("NRO_COMP", number);
      t->put("DESCRIP", "X");
    };
    add("UB", 3, 125);
    add("FB", 3, 77);
    add("RE", 3, 125);
    add("UA", 1, 0);
    t.reset();
    dbf::select(2);
    ASSERT_TRUE(dbf::use(file(), "mine", false));
  }
  std::string file() const { return folder + "tab_comp.dbf"; }
  // COD_COMP|COD_SUCUR|NRO_COMP|DESCRIP of every record.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    auto t = dbf::Table::open(file(), false);
    for (t->go_top(); !t->eof(); t->skip()) {
      out.push_back(t->get("COD_COMP") + "|" + platform::trim(t->get("COD_SUCUR")) + "|" +
                    platform::trim(t->get("NRO_COMP")) + "|" + platform::trim(t->get("DESCRIP")));
    }
    return out;
  }
};

// Without DP13, FB and a bare B both read UB's 125, so the codes ending in a letter share that
// counter. A missing counter or one holding 0 gives 1. With DP13 set, FB reads its own record, 77.
// The caller's area 2 stays current and CO is not left open.
TEST_F(VoucherNumbers, ReadsSharedAndOwnCounters) {
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3)), 125);   // counter UB
  EXPECT_EQ(utillib::TRATO_FORMUL("B", Value(3)), 125);    // a letter of the group
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(4)), 1);     // no counter for the branch
  EXPECT_EQ(utillib::TRATO_FORMUL("FA", Value(1)), 1);     // counter holding 0
  EXPECT_EQ(utillib::TRATO_FORMUL("RE", Value(3)), 125);
  utillib::set_public("DP13", Value(true));
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3)), 77);
  EXPECT_EQ(dbf::current_area(), 2);
  EXPECT_EQ(dbf::area_of("co"), 0);
  EXPECT_TRUE(ui->boxes.empty());
}

// Each write returns the number given. FB at 120 leaves UB at 125 and CB at 130 raises it to 130.
// RE keeps its own record and drops from 125 to 120. For branch 9, NC and ND get records of their
// own, and FC makes the shared UC.
TEST_F(VoucherNumbers, WritesNeverLowerASharedCounter) {
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3), 120), 120);
  EXPECT_EQ(utillib::TRATO_FORMUL("RE", Value(3), 120), 120);
  EXPECT_EQ(utillib::TRATO_FORMUL("CB", Value(3), 130), 130);
  // New records: a per-code one with its description, a counter without.
  EXPECT_EQ(utillib::TRATO_FORMUL("NC", Value(9), 5, "NOTA"), 5);
  EXPECT_EQ(utillib::TRATO_FORMUL("ND", Value(9), 6), 6);
  EXPECT_EQ(utillib::TRATO_FORMUL("FC", Value(9), 7), 7);
  EXPECT_EQ(records(), (std::vector<std::string>{"UB|3|130|X", "FB|3|77|X", "RE|3|120|X", "UA|1|0|X",
                                                 "NC|9|5|NOTA", "ND|9|6|SIN DESCRIPCION", "UC|9|7|"}));
  EXPECT_EQ(dbf::current_area(), 2);
}

// With DP13, FB writes its own record, so a later read gives 70 while UB keeps 125.
TEST_F(VoucherNumbers, PerCodeCountersWithDP13) {
  utillib::set_public("DP13", Value(true));
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3), 70), 70);
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3)), 70);
  EXPECT_EQ(utillib::TRATO_FORMUL("UB", Value(3)), 125);
}

// The first read of @@ appends a record for it, so the second read finds it and the table grows
// from four records to five.
TEST_F(VoucherNumbers, SpecialCodeIsStoredOnFirstRead) {
  EXPECT_EQ(utillib::TRATO_FORMUL("@@", Value(3)), 98765432);
  EXPECT_EQ(utillib::TRATO_FORMUL("@@", Value(3)), 98765432);
  EXPECT_EQ(records().back(), "@@|3|98765432|");
  EXPECT_EQ(records().size(), 5u);
}

// Another handle locks record 3, which is RE, and the scripted answer declines the retry. The call
// still returns the number given, but the record keeps 125.
TEST_F(VoucherNumbers, RefusedLockStoresNothing) {
  auto other = dbf::Table::open(file(), false);
  ASSERT_TRUE(other->lock_record(3));   // RE
  ui->answers = {false};
  EXPECT_EQ(utillib::TRATO_FORMUL("RE", Value(3), 200), 200);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text, "Registro en CO bloqueado por otro usuario, Reintenta (S/N)?");
  other.reset();
  EXPECT_EQ(records()[2], "RE|3|125|X");
}

// With the file gone, both a read and a write return 1, and each shows an error box naming the
// file.
TEST_F(VoucherNumbers, MissingTable) {
  fs::remove(file());
  dbf::close_all();
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3)), 1);
  EXPECT_EQ(utillib::TRATO_FORMUL("FB", Value(3), 50), 1);
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[0].title, "Error");
  EXPECT_EQ(ui->boxes[0].text, "Archivo " + file() + " no encontrado... no puede seguir el programa.");
}

}  // namespace
