#include "comun/dbf_upgrade.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using comun::ColumnTable;
using comun::Value;
using comun::WantedStructure;
using platform::ui::Kind;

// The table as an independent reader sees it: one line for the fields
// (name type length decimals), then one line per record, deleted ones
// marked, values separated by "|".
std::string read_back(const fs::path& file) {
  fs::path script = file.parent_path() / "read_back.py";
  std::ofstream(script) << "import sys\n"
                           "from dbfread import DBF\n"
                           "t = DBF(sys.argv[1], encoding='cp1252', ignore_missing_memofile=True)\n"
                           "print(' '.join('%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count)"
                           " for f in t.fields))\n"
                           "for r in t.records:\n"
                           "    print(' ' + '|'.join(str(v) for v in r.values()))\n"
                           "for r in t.deleted:\n"
                           "    print('*' + '|'.join(str(v) for v in r.values()))\n";
  std::string cmd = std::string(ZORV_PYTHON) + " '" + script.string() + "' '" + file.string() + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

class DbfUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("upg_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    de88_ = dir_.string() + "/";
    hidden_ = dbf::deleted_hidden();
    dbf::set_deleted_hidden(false);
    auto backend = std::make_unique<platform::ui::ScriptedBackend>();
    ui_ = backend.get();
    platform::ui::set_backend(std::move(backend));
  }
  void TearDown() override {
    dbf::close_all();
    dbf::set_deleted_hidden(hidden_);
    platform::ui::set_backend(nullptr);
    fs::remove_all(dir_);
  }
  // CLIENTES: CODIGO N(5), NOMBRE C(10), SALDO N(8,2), ALTA D, ACTIVO L;
  // three records, the second one deleted.
  void make_clients() {
    std::string name = de88_ + "clientes";
    dbf::Table::create(name, {{"CODIGO", 'N', 5, 0}, {"NOMBRE", 'C', 10, 0}, {"SALDO", 'N', 8, 2},
                              {"ALTA", 'D', 8, 0}, {"ACTIVO", 'L', 1, 0}});
    auto t = dbf::Table::open(name, true);
    const char* names[] = {"ANA", "BETO", "CAROLINA12"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t->append_blank());
      t->put_number("CODIGO", i + 1);
      t->put("NOMBRE", names[i]);
      t->put_number("SALDO", 10.5 * (i + 1));
      t->put_date("ALTA", "2024010" + std::to_string(i + 1));
      t->put_logical("ACTIVO", i != 1);
    }
    t->go_to(2);
    t->delete_record();
    t->commit();
  }
  static WantedStructure clients_structure() {
    return {{"CODIGO", "N", 5, 0, {}}, {"NOMBRE", "C", 10, 0, {}}, {"SALDO", "N", 8, 2, {}},
            {"ALTA", "D", 8, 0, {}}, {"ACTIVO", "L", 1, 0, {}}};
  }
  fs::path file(const std::string& n) const { return dir_ / n; }

  fs::path dir_;
  std::string de88_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
  bool hidden_ = false;
};

TEST_F(DbfUpgrade, TableWithEveryWantedFieldStaysUnchanged) {
  make_clients();
  std::string before = zorvtest::read_file(file("clientes.dbf"));
  WantedStructure wanted = clients_structure();
  wanted.pop_back();   // the table has one field more than wanted
  comun::ACTUESTRUC(" clientes ", wanted, de88_);
  wanted[1].name = "nombre";   // compared upper-cased here
  comun::ACTUESTRUC("clientes", wanted, de88_);
  std::ostringstream console;
  wanted[1].name = "NOMBRE";
  EXPECT_FALSE(comun::QMX_DYNCHSTRUC("clientes", wanted, dir_.string(), "", &console));
  EXPECT_EQ(zorvtest::read_file(file("clientes.dbf")), before);
  EXPECT_FALSE(fs::exists(file("clientes.BAK")));
  EXPECT_FALSE(fs::exists(file("clientes.nue")));
  EXPECT_EQ(console.str(), "");
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(DbfUpgrade, ActuestrucRebuildsWithEveryRecordAndKeepsTheOldFile) {
  make_clients();
  std::string before = zorvtest::read_file(file("clientes.dbf"));
  // NOMBRE one character longer, SALDO with three decimals, ACTIVO
  // dropped, a new field EMAIL.
  WantedStructure wanted = {{"codigo", "n", 5, 0, {}}, {"NOMBRE", "C", 11, 0, {}}, {"SALDO", "N", 9, 3, {}},
                            {"ALTA", "D", 8, 0, {}}, {"EMAIL", "C", 6, 0, {}}};
  comun::ACTUESTRUC("clientes", wanted, de88_);
  EXPECT_TRUE(ui_->boxes.empty());
  EXPECT_EQ(zorvtest::read_file(file("clientes.BAK")), before);
  EXPECT_FALSE(fs::exists(file("clientes.nue")));
  EXPECT_EQ(read_back(file("clientes.dbf")),
            "CODIGO N 5 0 NOMBRE C 11 0 SALDO N 9 3 ALTA D 8 0 EMAIL C 6 0\n"
            " 1|ANA|10.5|2024-01-01|\n"
            " 3|CAROLINA12|31.5|2024-01-03|\n"
            "*2|BETO|21.0|2024-01-02|\n");
  // The new table is usable by the engine: the work areas were left closed.
  EXPECT_EQ(dbf::current_area(), 1);
  auto t = dbf::Table::open(de88_ + "clientes", false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->reccount(), 3u);
}

TEST_F(DbfUpgrade, DynchstrucConvertsFillsNewFieldsAndReports) {
  make_clients();
  WantedStructure wanted = clients_structure();
  wanted[1].len = 12;
  wanted.push_back({"CUOTA", "N", 6, 2, Value(0.0)});
  wanted.push_back({"ZONA", "C", 3, 0, Value("NOR")});
  wanted.push_back({"BAJA", "L", 1, 0, Value(true)});
  wanted.push_back({"NOTA", "C", 4, 0, {}});
  std::ostringstream console;
  EXPECT_TRUE(comun::QMX_DYNCHSTRUC("clientes", wanted, std::nullopt, de88_, &console));
  EXPECT_EQ(read_back(file("clientes.dbf")),
            "CODIGO N 5 0 NOMBRE C 12 0 SALDO N 8 2 ALTA D 8 0 ACTIVO L 1 0 CUOTA N 6 2 ZONA C 3 0 "
            "BAJA L 1 0 NOTA C 4 0\n"
            " 1|ANA|10.5|2024-01-01|True|0.0|NOR|True|\n"
            " 3|CAROLINA12|31.5|2024-01-03|True|0.0|NOR|True|\n"
            "*2|BETO|21.0|2024-01-02|False|0.0|NOR|True|\n");
  std::string table_file = de88_ + "clientes.dbf";
  EXPECT_EQ(console.str(), "\nESPERE UN MOMENTO... CONVIRTIENDO ARCHIVO " + table_file +
                               "\nProcesando:          de: 0000000003\n"
                               "\nCONVERSION TERMINADA..."
                               "\nSe convirtieron 3 registros"
                               "\nLa base de datos original se conserv\xA2 como clientes.BAK"
                               "\nPOR FAVOR INGRESE AL SISTEMA Y EFECTUE LA REORGANIZACION CORRESPONDIENTE\n");
  EXPECT_TRUE(fs::exists(file("clientes.BAK")));
  // Names are compared exactly: a lower-case wanted name is a new field.
  WantedStructure lower = {{"codigo", "N", 5, 0, {}}};
  EXPECT_TRUE(comun::QMX_DYNCHSTRUC("clientes", lower, dir_.string(), "", &console));
}

TEST_F(DbfUpgrade, MissingTableIsCreatedEmpty) {
  comun::ACTUESTRUC("nuevo", clients_structure(), de88_);
  EXPECT_EQ(read_back(file("nuevo.dbf")), "CODIGO N 5 0 NOMBRE C 10 0 SALDO N 8 2 ALTA D 8 0 ACTIVO L 1 0\n");
  std::ostringstream console;
  EXPECT_TRUE(comun::QMX_DYNCHSTRUC("otro", {{"A", "C", 3, 0, Value("x")}}, dir_.string(), "", &console));
  EXPECT_EQ(read_back(file("otro.dbf")), "A C 3 0\n");
  EXPECT_EQ(console.str(), "");
}

TEST_F(DbfUpgrade, NoBackupMeansTheOldTableStaysInPlace) {
  make_clients();
  std::string before = zorvtest::read_file(file("clientes.dbf"));
  // A folder named like the backup cannot be replaced by the old table.
  fs::create_directories(file("clientes.BAK") / "x");
  WantedStructure wanted = clients_structure();
  wanted[1].len = 11;
  comun::ACTUESTRUC("clientes", wanted, de88_);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[0].text, "NO SE PUEDE RENOMBRAR EL ARCHIVO ORIGINAL.  RESTAURE EL BACKUP!!!");
  EXPECT_EQ(zorvtest::read_file(file("clientes.dbf")), before);
  EXPECT_FALSE(fs::exists(file("clientes.nue")));
  std::ostringstream console;
  EXPECT_FALSE(comun::QMX_DYNCHSTRUC("clientes", wanted, dir_.string(), "", &console));
  EXPECT_EQ(zorvtest::read_file(file("clientes.dbf")), before);
}

TEST_F(DbfUpgrade, TableHeldByAnotherOpenAsksAndLeavesItAlone) {
  make_clients();
  std::string before = zorvtest::read_file(file("clientes.dbf"));
  auto holder = dbf::Table::open(de88_ + "clientes", true);
  ASSERT_TRUE(holder);
  WantedStructure wanted = clients_structure();
  wanted[1].len = 11;
  comun::ACTUESTRUC("clientes", wanted, de88_);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui_->boxes[0].title, "Pregunta");
  std::ostringstream console;
  EXPECT_FALSE(comun::QMX_DYNCHSTRUC("clientes", wanted, dir_.string(), "", &console));
  holder.reset();
  EXPECT_EQ(zorvtest::read_file(file("clientes.dbf")), before);
  EXPECT_FALSE(fs::exists(file("clientes.BAK")));
  EXPECT_FALSE(fs::exists(file("clientes.nue")));
}

TEST_F(DbfUpgrade, ASharedHolderKeepsTheUpgradeFromTakingTheTable) {
  make_clients();
  std::string before = zorvtest::read_file(file("clientes.dbf"));
  auto holder = dbf::Table::open(de88_ + "clientes", false);
  ASSERT_TRUE(holder);
  WantedStructure wanted = clients_structure();
  wanted[1].len = 11;
  // The structure is read shared; the copy needs the table alone: the retry
  // question, and after a no the open box.
  comun::ACTUESTRUC("clientes", wanted, de88_);
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::YesNo);
  EXPECT_EQ(ui_->boxes[0].text, "Archivo " + de88_ + "clientes.dbf Bloqueado por otro usuario, Reintenta (S/N)?");
  EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[1].text, "ERROR APERTURA " + de88_ + "clientes.dbf");
  std::ostringstream console;
  EXPECT_FALSE(comun::QMX_DYNCHSTRUC("clientes", wanted, dir_.string(), "", &console));
  EXPECT_EQ(ui_->boxes.size(), 3u);
  holder.reset();
  EXPECT_EQ(zorvtest::read_file(file("clientes.dbf")), before);
  EXPECT_FALSE(fs::exists(file("clientes.BAK")));
  EXPECT_FALSE(fs::exists(file("clientes.nue")));
}

TEST_F(DbfUpgrade, EditarbasesOffersEachTableAndShowsTheChosenOne) {
  make_clients();
  dbf::Table::create(de88_ + "ARTIC.DBF", {{"COD", 'C', 3, 0}});
  std::ofstream(file("notas.txt")) << "x";
  // Nothing chosen: a question per table, no table opened.
  comun::EDITARBASES(de88_);
  ASSERT_EQ(ui_->boxes.size(), 2u);
  EXPECT_EQ(ui_->boxes[0].title, "EDICION BASES DE DATOS");
  EXPECT_EQ(ui_->boxes[0].text, "BASES DE DATOS (*.DBF)\r\nARTIC.DBF");
  EXPECT_EQ(ui_->boxes[1].text, "BASES DE DATOS (*.DBF)\r\nclientes.dbf");
  EXPECT_EQ(dbf::area_of("TRANSIT"), 0);

  ui_->boxes.clear();
  ui_->answers = {false, true};
  ui_->next = 0;
  comun::EDITARBASES(de88_);
  ASSERT_EQ(ui_->boxes.size(), 3u);
  EXPECT_EQ(ui_->boxes[2].kind, Kind::TextWindow);
  EXPECT_EQ(ui_->boxes[2].title, de88_ + "clientes.dbf");
  EXPECT_EQ(ui_->boxes[2].text,
            "  CODIGO NOMBRE     SALDO    ALTA     ACTIVO\r\n"
            "       1 ANA           10.50 20240101 T\r\n"
            "*      2 BETO          21.00 20240102 F\r\n"
            "       3 CAROLINA12    31.50 20240103 T");
  EXPECT_EQ(dbf::area_of("TRANSIT"), 0);

  // With deleted records hidden the browser hides them too, and an
  // upgrade still copies them.
  dbf::set_deleted_hidden(true);
  ui_->answers = {false, true};
  ui_->next = 0;
  comun::EDITARBASES(de88_);
  EXPECT_EQ(ui_->boxes.back().text.find("BETO"), std::string::npos);
  comun::ACTUESTRUC("clientes", {{"NOMBRE", "C", 4, 0, {}}}, de88_);
  EXPECT_EQ(read_back(file("clientes.dbf")), "NOMBRE C 4 0\n ANA\n CARO\n*BETO\n");
}

TEST_F(DbfUpgrade, ValuesOfAChangedTypeAreConverted) {
  make_clients();
  {
    auto t = dbf::Table::open(de88_ + "clientes", true);
    t->go_to(1);
    t->put_logical("ACTIVO", true);
  }
  // Every field changes its kind; SALDO into a text too narrow for 21.00
  // keeps what fits, CODIGO into a logical is true for a number other than 0.
  WantedStructure wanted = {{"CODIGO", "L", 1, 0, {}}, {"NOMBRE", "M", 10, 0, {}}, {"SALDO", "C", 4, 0, {}},
                            {"ALTA", "C", 8, 0, {}},   {"ACTIVO", "N", 1, 0, {}}};
  comun::ACTUESTRUC("clientes", wanted, de88_);
  EXPECT_TRUE(ui_->boxes.empty());
  EXPECT_EQ(read_back(file("clientes.dbf")),
            "CODIGO L 1 0 NOMBRE M 10 0 SALDO C 4 0 ALTA C 8 0 ACTIVO N 1 0\n"
            " True|ANA|10.5|20240101|1\n"
            " True|CAROLINA12|31.5|20240103|1\n"
            "*True|BETO|21.0|20240102|0\n");
  // And back: texts that read as numbers and dates, a memo into a text.
  WantedStructure back = {{"CODIGO", "N", 3, 0, {}}, {"NOMBRE", "C", 4, 0, {}}, {"SALDO", "N", 6, 2, {}},
                          {"ALTA", "D", 8, 0, {}},   {"ACTIVO", "L", 1, 0, {}}};
  comun::ACTUESTRUC("clientes", back, de88_);
  EXPECT_EQ(read_back(file("clientes.dbf")),
            "CODIGO N 3 0 NOMBRE C 4 0 SALDO N 6 2 ALTA D 8 0 ACTIVO L 1 0\n"
            " 1|ANA|10.5|2024-01-01|True\n"
            " 1|CARO|31.5|2024-01-03|True\n"
            "*1|BETO|21.0|2024-01-02|False\n");
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(DbfUpgrade, MemoTextsGoAlongInAMemoFileOfTheNewTable) {
  std::string name = de88_ + "notas";
  dbf::Table::create(name, {{"COD", 'C', 3, 0}, {"TEXTO", 'M', 10, 0}});
  {
    auto t = dbf::Table::open(name, true);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t->append_blank());
      t->put("COD", std::to_string(i));
      t->put("TEXTO", "nota " + std::to_string(i) + std::string(100 * i, '.'));
    }
  }
  std::string old_memo = zorvtest::read_file(file("notas.fpt"));
  std::ostringstream console;
  WantedStructure wanted = {{"COD", "C", 5, 0, {}}, {"TEXTO", "M", 10, 0, {}}, {"OTRA", "M", 10, 0, {}}};
  EXPECT_TRUE(comun::QMX_DYNCHSTRUC("notas", wanted, dir_.string(), "", &console));
  EXPECT_EQ(read_back(file("notas.dbf")),
            "COD C 5 0 TEXTO M 10 0 OTRA M 10 0\n"
            " 0|nota 0|None\n"
            " 1|nota 1" + std::string(100, '.') + "|None\n"
            " 2|nota 2" + std::string(200, '.') + "|None\n");
  // The old table and its memo file stay as backups; nothing is left over.
  EXPECT_EQ(zorvtest::read_file(file("notas.TBK")), old_memo);
  EXPECT_TRUE(fs::exists(file("notas.BAK")));
  EXPECT_FALSE(fs::exists(file("notas.nue")));
  EXPECT_FALSE(fs::exists(file("notas.nue.fpt")));
  // A table that loses its memo fields.
  comun::ACTUESTRUC("notas", {{"COD", "C", 6, 0, {}}}, de88_);
  EXPECT_EQ(read_back(file("notas.dbf")), "COD C 6 0\n 0\n 1\n 2\n");
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(DbfUpgrade, AnUpperCaseFileNameKeepsOneFile) {
  dbf::Table::create(de88_ + "ARTIC.DBF", {{"COD", 'C', 3, 0}});
  {
    auto t = dbf::Table::open(de88_ + "ARTIC.DBF", true);
    ASSERT_TRUE(t->append_blank());
    t->put("COD", "A1");
  }
  comun::ACTUESTRUC("artic", {{"COD", "C", 6, 0, {}}}, de88_);
  std::ostringstream console;
  EXPECT_TRUE(comun::QMX_DYNCHSTRUC("artic", {{"COD", "C", 7, 0, {}}}, dir_.string(), "", &console));
  EXPECT_FALSE(fs::exists(file("artic.dbf")));
  EXPECT_EQ(read_back(file("ARTIC.DBF")), "COD C 7 0\n A1\n");
  EXPECT_TRUE(fs::exists(file("ARTIC.BAK")));
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(DbfUpgrade, TheTableIndexIsBuiltAgain) {
  make_clients();
  {
    auto t = dbf::Table::open(de88_ + "clientes", true);
    ASSERT_TRUE(t->index_on("NOMBRE", "UPPER(NOMBRE)"));
    ASSERT_TRUE(t->index_on("VIVOS", "STR(CODIGO,5)", "", {"!DELETED()", false, false}));
    ASSERT_TRUE(t->index_on("ACTIVO", "ACTIVO"));
  }
  // NOMBRE wider, ACTIVO gone: its tag goes with it.
  WantedStructure wanted = {{"CODIGO", "N", 5, 0, {}}, {"NOMBRE", "C", 12, 0, {}}};
  comun::ACTUESTRUC("clientes", wanted, de88_);
  EXPECT_TRUE(ui_->boxes.empty());
  auto dump = [&](const std::string& tag) {
    std::string out;
    FILE* p = popen(("index_dump -type=char '" + de88_ + "clientes.cdx' " + tag + " 2>&1").c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  };
  EXPECT_EQ(dump(""), "NOMBRE\nVIVOS\n");
  EXPECT_EQ(dump("NOMBRE"), "ANA 1\nBETO 2\nCAROLINA12 3\n");
  EXPECT_EQ(dump("VIVOS"), "    1 1\n    3 3\n");
  auto t = dbf::Table::open(de88_ + "clientes", false);
  ASSERT_TRUE(t->attach_index(de88_ + "clientes.cdx"));
  EXPECT_EQ(t->orders()[0].key_expr, "UPPER(NOMBRE)");
  EXPECT_EQ(t->orders()[0].key_len, 12);
}

// The header's structural-index flag (byte 28) chooses where other programs
// lock a table: an upgrade keeps it as the table had it, whether its index
// is built again or there is none.
TEST_F(DbfUpgrade, TheStructuralIndexFlagStaysAsItWas) {
  struct Case {
    bool flagged, indexed;
  };
  for (Case c : {Case{false, true}, Case{true, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.flagged ? "flagged" : "not flagged") + (c.indexed ? ", indexed" : ""));
    dbf::close_all();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make_clients();
    {
      // An index built on the table held exclusively flags it; built on a
      // shared open, it leaves the flag alone.
      auto t = dbf::Table::open(de88_ + "clientes", c.flagged);
      if (c.indexed) {
        ASSERT_TRUE(t->index_on("NOMBRE", "NOMBRE"));
      } else if (c.flagged) {
        ASSERT_TRUE(t->set_structural_flag(true));
      }
    }
    ASSERT_EQ(zorvtest::read_file(file("clientes.dbf"))[28] & 1, c.flagged ? 1 : 0);
    WantedStructure wanted = clients_structure();
    wanted[1].len = 12;
    comun::ACTUESTRUC("clientes", wanted, de88_);
    EXPECT_TRUE(ui_->boxes.empty());
    EXPECT_EQ(read_back(file("clientes.dbf")).substr(0, 52), "CODIGO N 5 0 NOMBRE C 12 0 SALDO N 8 2 ALTA D 8 0 AC");
    EXPECT_EQ(zorvtest::read_file(file("clientes.dbf"))[28] & 1, c.flagged ? 1 : 0);
    if (c.indexed) {
      std::string out;
      FILE* p = popen(("index_dump -type=char '" + de88_ + "clientes.cdx' NOMBRE 2>&1").c_str(), "r");
      char buf[256];
      while (p && fgets(buf, sizeof buf, p)) out += buf;
      if (p) pclose(p);
      EXPECT_EQ(out, "ANA 1\nBETO 2\nCAROLINA12 3\n");
    }
  }
}

// A Visual FoxPro table whose wanted structure keeps its own binary field
// types: no new table of those types can be made here, so the upgrade
// gives the box of a new table it cannot open and leaves the table as it
// was; the other upgrade answers false.
TEST_F(DbfUpgrade, WantedVisualFoxProTypesGiveTheOpenBoxAndKeepTheTable) {
  fs::path script = dir_ / "make_vfp.py";
  std::ofstream(script) << "import dbf, sys\n"
                           "t = dbf.Table(sys.argv[1], 'ID I; NOMBRE C(10)', dbf_type='vfp', codepage='cp1252')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "t.append((7, 'ANA'))\n"
                           "t.close()\n";
  ASSERT_EQ(std::system((std::string(ZORV_PYTHON) + " '" + script.string() + "' '" + file("vfp.dbf").string() + "'").c_str()), 0);
  const std::string before = zorvtest::read_file(file("vfp.dbf"));
  const WantedStructure wanted = {{"ID", "I", 4, 0, {}}, {"NOMBRE", "C", 12, 0, {}}};
  comun::ACTUESTRUC("vfp", wanted, de88_);
  ASSERT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(ui_->boxes[0].kind, Kind::Warning);
  EXPECT_EQ(ui_->boxes[0].text, "ERROR APERTURA " + de88_ + "vfp.nue");
  std::ostringstream console;
  EXPECT_FALSE(comun::QMX_DYNCHSTRUC("vfp", wanted, dir_.string(), "", &console));
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(ui_->boxes.size(), 1u);
  EXPECT_EQ(zorvtest::read_file(file("vfp.dbf")), before);
  EXPECT_FALSE(fs::exists(file("vfp.nue")));
  EXPECT_FALSE(fs::exists(file("vfp.BAK")));
}

// Answers every retry question with yes, a little later each time, and
// counts them.
struct PatientUser : platform::ui::Backend {
  int questions = 0;
  bool show(Kind kind, const std::string&, const std::string&, std::string& word) override {
    if (kind != Kind::YesNo) return false;
    ++questions;
    usleep(20000);
    word = "yes";
    return questions < 500;
  }
};

TEST_F(DbfUpgrade, RecordsOfAnotherProcessAreNotLost) {
  make_clients();
  // One process has the table open and appends for a while; another one
  // opens, appends and closes again and again, as a recording run does.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t holder = fork();
  if (holder == 0) {
    auto t = dbf::Table::open(de88_ + "clientes", false);
    if (!t) _exit(2);
    char c;
    if (write(go[1], "x", 1) != 1) _exit(3);
    for (int i = 0; i < 40; ++i) {
      // A refused append is tried again, as NAPPEND does.
      while (!t->append_blank([&](dbf::Table& x) { x.put_number("CODIGO", 100 + i); })) usleep(1000);
      usleep(5000);
    }
    (void)c;
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(go[0], &c, 1), 1);
  pid_t recorder = fork();
  if (recorder == 0) {
    for (int i = 0; i < 40; ++i) {
      std::unique_ptr<dbf::Table> t;
      while (!(t = dbf::Table::open(de88_ + "clientes", false))) usleep(2000);
      while (!t->append_blank([&](dbf::Table& x) { x.put_number("CODIGO", 200 + i); })) usleep(1000);
      t.reset();
      usleep(3000);
    }
    _exit(0);
  }
  auto patient = std::make_unique<PatientUser>();
  PatientUser* user = patient.get();
  platform::ui::set_backend(std::move(patient));
  WantedStructure wanted = clients_structure();
  wanted[1].len = 11;
  comun::ACTUESTRUC("clientes", wanted, de88_);
  EXPECT_GT(user->questions, 0);  // the holder kept it from being taken at once
  for (pid_t k : {holder, recorder}) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Every record of both processes is in the table now in place.
  auto t = dbf::Table::open(de88_ + "clientes", false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->fields()[1].len, 11);
  std::set<int> codes;
  for (std::uint32_t r = 1; r <= t->reccount(); ++r) {
    t->go_to(r);
    codes.insert(static_cast<int>(t->get_number("CODIGO")));
  }
  EXPECT_EQ(t->reccount(), 83u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(codes.count(100 + i)) << 100 + i;
    EXPECT_TRUE(codes.count(200 + i)) << 200 + i;
  }
}

std::vector<std::string> texts(const comun::TableColumn& col) {
  std::vector<std::string> out;
  for (const auto& v : col) out.push_back(comun::CSTRT(v));
  return out;
}

TEST(QmxTablesort, SortsRowsByTheKeys) {
  using V = std::vector<std::string>;
  ColumnTable t = {{Value("b"), Value("a"), Value("c")}, {Value(2), Value(1), Value(3)}};
  ColumnTable same = t;
  comun::QMX_TABLESORT(same, "A", 0);   // no key: untouched
  EXPECT_EQ(texts(same[0]), texts(t[0]));

  comun::QMX_TABLESORT(t, "A", 1);
  EXPECT_EQ(texts(t[0]), (V{"a", "b", "c"}));
  EXPECT_EQ(texts(t[1]), (V{"1", "2", "3"}));   // rows move whole
  comun::QMX_TABLESORT(t, "D", 2);
  EXPECT_EQ(texts(t[0]), (V{"c", "b", "a"}));
  comun::QMX_TABLESORT(t, "Asc", 9);            // no such column: untouched
  EXPECT_EQ(texts(t[0]), (V{"c", "b", "a"}));

  // Joined keys: numbers right-aligned, so 9 sorts before 10.
  ColumnTable j = {{Value("x"), Value("x"), Value("a")}, {Value(10), Value(9), Value(50)}};
  comun::QMX_TABLESORT(j, "A", 1, 2);
  EXPECT_EQ(texts(j[1]), (V{"50", "9", "10"}));

  // Rows with an empty first key are left out and the columns shortened.
  ColumnTable e = {{Value("b"), Value("  "), Value(0), Value("a")}, {Value(1), Value(2), Value(3), Value(4)}};
  comun::QMX_TABLESORT(e, "A", 1);
  EXPECT_EQ(texts(e[0]), (V{"a", "b"}));
  EXPECT_EQ(texts(e[1]), (V{"4", "1"}));
  ColumnTable n = {{Value(3), Value(0), Value(1)}, {Value(true), Value(false), Value(false)}};
  comun::QMX_TABLESORT(n, "A", 2);
  EXPECT_EQ(texts(n[0]), (V{"3"}));
}

TEST(QmxTablesort, PrefixTextsSortSafely) {
  // Descending, "ab" and "abc" count as equal while "abd" is greater than
  // both: no strict order, yet the sort ends with every row kept.
  ColumnTable t;
  t.emplace_back();
  for (int i = 0; i < 200; ++i) t[0].push_back(Value(i % 3 == 0 ? "ab" : i % 3 == 1 ? "abc" : "abd"));
  comun::QMX_TABLESORT(t, "D", 1);
  ASSERT_EQ(t[0].size(), 200u);
  int abd = 0;
  for (const auto& v : t[0]) abd += v.text == "abd";
  EXPECT_EQ(abd, 66);
  ColumnTable a = {{Value("abc"), Value("ab"), Value("b"), Value("a")}};
  comun::QMX_TABLESORT(a, "A", 1);
  EXPECT_EQ(texts(a[0]), (std::vector<std::string>{"a", "ab", "abc", "b"}));
}

}  // namespace
