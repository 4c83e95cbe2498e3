#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "comun/dbf_access.h"
#include "comun/lib_apli.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/param.h"
#include "utillib/public_vars.h"

namespace fs = std::filesystem;
using comun::Value;
using platform::ui::ScriptedBackend;

namespace {

struct Row {
  const char* item;
  const char* tipo;
  const char* valor;
  const char* publico;
  const char* descrip;
};

const Row kRows[] = {
    {"NUMERO", "N", "  12.5abc", "S", "un numero"},
    {"NOMBRE", "C", "  Hola Mundo", "S", "texto"},
    {"FECHA", "D", "25/12/2024", "S", ""},
    {"CLAVE", "X", " MiClave ", "S", ""},
    {"RARO", "Z", "algo", "N", ""},
    {"EMAILCC", "C", "cc@example.com", "N", ""},
    {"NOMBRE", "C", "Segundo", "S", ""},   // read last by CARGAPARAM
    {"oculto", "C", "no", "N", ""},
};

class ParamTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("zorv_param_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    folder = dir.string() + "/";
    utillib::release_all_publics();
    utillib::set_public("DE88", Value(folder));
    utillib::set_default_folder(folder);
    auto be = std::make_unique<ScriptedBackend>();
    ui = be.get();
    platform::ui::set_backend(std::move(be));
    comun::set_append_sleeper([](std::chrono::milliseconds) {});
    was_date = comun::SET_DATE(2);  // dd/mm/yyyy
    was_cent = comun::SETCENT(true);
  }
  void TearDown() override {
    dbf::close_all();
    comun::SET_DATE(was_date);
    comun::SETCENT(was_cent);
    utillib::release_all_publics();
    utillib::set_default_folder("");
    utillib::set_table_editor(nullptr);
    comun::set_append_sleeper(nullptr);
    platform::ui::set_backend(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string file() const { return folder + "param.dbf"; }

  // Creates param.dbf with the rows; `indexed` also builds param.cdx's tag.
  void make_table(bool indexed) {
    dbf::Table::create(file(), {{"ITEM", 'C', 10, 0},
                                {"TIPO", 'C', 1, 0},
                                {"VALOR", 'C', 40, 0},
                                {"PUBLICO", 'C', 1, 0},
                                {"DESCRIP", 'C', 30, 0}});
    auto t = dbf::Table::open(file(), true);
    for (const Row& r : kRows) {
      ASSERT_TRUE(t->append_blank());
      t->put("ITEM", r.item);
      t->put("TIPO", r.tipo);
      t->put("VALOR", r.valor);
      t->put("PUBLICO", r.publico);
      t->put("DESCRIP", r.descrip);
    }
    if (indexed) {
      ASSERT_TRUE(t->index_on("item", "UPPER(ITEM)", folder + "param.cdx"));
    }
    t->commit();
  }

  // The stored record of an item (by scan), as ITEM|TIPO|VALOR|PUBLICO|DESCRIP.
  std::vector<std::string> stored(const std::string& item) {
    std::vector<std::string> out;
    auto t = dbf::Table::open(file(), false);
    for (t->go_top(); !t->eof(); t->skip()) {
      if (platform::trim(t->get("ITEM")) != item) continue;
      out.push_back(platform::trim(t->get("ITEM")) + "|" + t->get("TIPO") + "|" + platform::trim(t->get("VALOR")) +
                    "|" + t->get("PUBLICO") + "|" + platform::trim(t->get("DESCRIP")));
    }
    return out;
  }

  fs::path dir;
  std::string folder;
  ScriptedBackend* ui = nullptr;
  int was_date = 0;
  bool was_cent = false;
};

std::string text_of(const Value& v) { return v.kind == Value::Kind::Text ? v.text : "<not text>"; }

TEST_F(ParamTable, IndexedReadsConvertByType) {
  make_table(true);
  EXPECT_EQ(utillib::TRAEPARAM("numero").number, 12.5);
  EXPECT_EQ(text_of(utillib::TRAEPARAM("NOMBRE")), "HOLA MUNDO");
  EXPECT_EQ(text_of(utillib::TRAEPARAM("NOMBRE", Value(), true, false)), "Hola Mundo");
  Value d = utillib::TRAEPARAM("FECHA");
  ASSERT_EQ(d.kind, Value::Kind::Date);
  EXPECT_EQ(d.date, (comun::Date{2024, 12, 25}));
  EXPECT_EQ(text_of(utillib::TRAEPARAM("CLAVE")), "MiClave");   // never upper-cased
  // Only a whole name matches: EMAIL is the start of EMAILCC.
  EXPECT_EQ(text_of(utillib::TRAEPARAM("EMAIL", Value("nada"))), "nada");
  EXPECT_TRUE(ui->boxes.empty());

  EXPECT_EQ(text_of(utillib::TRAEPARAM("RARO", Value("def"))), "def");
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, platform::ui::Kind::Warning);
  EXPECT_EQ(ui->boxes[0].text, "TIPO DE PARAMETRO INCORRECTO...Z");
}

TEST_F(ParamTable, ScanReadsRefuseTypeX) {
  for (bool with_cdx : {true, false}) {
    SCOPED_TRACE(with_cdx);
    TearDown();
    SetUp();
    make_table(with_cdx);
    // With the index file the caller turns the index off; without it the
    // scan is forced.
    EXPECT_EQ(text_of(utillib::TRAEPARAM("CLAVE", Value("def"), !with_cdx)), "def");
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "TIPO DE PARAMETRO INCORRECTO...X");
    EXPECT_EQ(text_of(utillib::TRAEPARAM("emailcc", Value(), false, false)), "cc@example.com");
    EXPECT_EQ(utillib::TRAEPARAM("NUMERO", Value(), false).number, 12.5);
  }
}

TEST_F(ParamTable, FolderAndCallerAreaComeBack) {
  make_table(true);
  // The caller's own table stays selected.
  dbf::select(5);
  ASSERT_TRUE(dbf::use(file(), "mine", false));
  utillib::set_default_folder("/nowhere/");
  EXPECT_EQ(text_of(utillib::TRAEPARAM("NOMBRE", Value("def"))), "def");  // no param.dbf there: silent
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_EQ(utillib::default_folder(), folder);
  EXPECT_EQ(dbf::current_area(), 5);

  // Asking for the current folder clears the default folder for the read.
  fs::path cwd = fs::current_path();
  fs::current_path(dir);
  utillib::set_default_folder("/nowhere/");
  EXPECT_EQ(utillib::TRAEPARAM("NUMERO", Value(), true, true, true).number, 12.5);
  fs::current_path(cwd);
  EXPECT_EQ(utillib::default_folder(), folder);
  EXPECT_EQ(dbf::current_area(), 5);
  EXPECT_EQ(dbf::alias(), "MINE");
  EXPECT_EQ(dbf::area_of("par"), 0);  // the parameter table is closed

  // An empty name: a warning and nothing else, the folder left alone.
  utillib::set_default_folder("/elsewhere/");
  EXPECT_EQ(text_of(utillib::TRAEPARAM("  ", Value("d"))), "d");
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text, "FALTA ESPECIFICAR PARAMETRO...");
  EXPECT_EQ(utillib::default_folder(), "/elsewhere/");
}

TEST_F(ParamTable, TableHeldByAnotherOpen) {
  make_table(true);
  auto other = dbf::Table::open(file(), true);
  ASSERT_TRUE(other);
  Value v = utillib::TRAEPARAM("NOMBRE");
  EXPECT_TRUE(v.is_nil());
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[0].kind, platform::ui::Kind::YesNo);
  EXPECT_EQ(ui->boxes[1].text, "ERROR AL ABRIR TABLA DE PARAMETROS...\r\nNOMBRE\r\nNIL");
  EXPECT_EQ(utillib::default_folder(), folder);

  ui->boxes.clear();
  EXPECT_EQ(utillib::GRABAPARAM("NOMBRE", "C", "x"), "E");
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[1].text, "ERROR AL ABRIR TABLA DE PARAMETROS...");
}

TEST_F(ParamTable, WritesChangeOrAppend) {
  for (bool with_cdx : {true, false}) {
    SCOPED_TRACE(with_cdx);
    TearDown();
    SetUp();
    make_table(with_cdx);
    // A change keeps the stored type, public flag and description.
    EXPECT_EQ(utillib::GRABAPARAM("numero", "D", "99", "S", "otra"), "M");
    EXPECT_EQ(stored("NUMERO"), (std::vector<std::string>{"NUMERO|N|99|S|un numero"}));
    // A name that only begins a stored one is a new parameter.
    EXPECT_EQ(utillib::GRABAPARAM("email", std::nullopt, "yo@example.com"), "A");
    EXPECT_EQ(stored("EMAIL"), (std::vector<std::string>{"EMAIL|C|yo@example.com|N|"}));
    EXPECT_EQ(stored("EMAILCC").size(), 1u);
    EXPECT_EQ(text_of(utillib::TRAEPARAM("EMAIL", Value(), true, false)), "yo@example.com");
    EXPECT_TRUE(ui->boxes.empty());
    if (with_cdx) {
      // The appended parameter is in param.cdx for the application's other programs too.
      std::string dump;
      FILE* p = popen(("index_dump -type=char '" + folder + "param.cdx' ITEM 2>&1").c_str(), "r");
      char buf[256];
      while (p && fgets(buf, sizeof buf, p)) dump += buf;
      if (p) pclose(p);
      EXPECT_NE(dump.find("EMAIL " + std::to_string(std::size(kRows) + 1) + "\n"), std::string::npos) << dump;
    }

    EXPECT_EQ(utillib::GRABAPARAM("NUEVO", "c", "x"), "E");
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "TIPO DE PARAMETRO INCORRECTO...c");
    EXPECT_TRUE(stored("NUEVO").empty());
    EXPECT_EQ(utillib::GRABAPARAM("", "C", "x"), "E");
    EXPECT_EQ(ui->boxes.back().text, "FALTA ESPECIFICAR PARAMETRO...");
  }
}

TEST_F(ParamTable, WriteRefusedByARecordLock) {
  make_table(true);
  auto other = dbf::Table::open(file(), false);
  ASSERT_TRUE(other->lock_record(1));   // NUMERO
  ui->answers = {true, false};          // one more try, then give up
  EXPECT_EQ(utillib::GRABAPARAM("NUMERO", "N", "5"), "E");
  ASSERT_EQ(ui->boxes.size(), 2u);
  EXPECT_EQ(ui->boxes[0].text, "Registro en PAR bloqueado por otro usuario, Reintenta (S/N)?");
  other.reset();
  EXPECT_EQ(stored("NUMERO"), (std::vector<std::string>{"NUMERO|N|12.5abc|S|un numero"}));
}

TEST_F(ParamTable, WriteWithoutTableIsSilent) {
  EXPECT_EQ(utillib::GRABAPARAM("NUMERO", "N", "5"), "E");
  EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(ParamTable, PublishesPublicParameters) {
  make_table(true);
  ASSERT_TRUE(utillib::CARGAPARAM());
  EXPECT_EQ(utillib::get_public("NUMERO")->number, 12.5);
  EXPECT_EQ(utillib::get_public("FECHA")->date, (comun::Date{2024, 12, 25}));
  // Text as stored, trailing blanks included; the later record wins.
  EXPECT_EQ(utillib::get_public("NOMBRE")->text, platform::padr("Segundo", 40));
  ASSERT_TRUE(utillib::public_exists("CLAVE"));
  EXPECT_TRUE(utillib::get_public("CLAVE")->is_nil());
  EXPECT_FALSE(utillib::public_exists("RARO"));
  EXPECT_FALSE(utillib::public_exists("EMAILCC"));
  EXPECT_EQ(dbf::area_of("par"), 0);
}

TEST_F(ParamTable, PublishingWithoutTable) {
  EXPECT_FALSE(utillib::CARGAPARAM());
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].title, "Error");
  EXPECT_EQ(ui->boxes[0].text, "Archivo " + file() + " no encontrado... no puede seguir el programa.");
}

TEST_F(ParamTable, EditorsOpenTheirTable) {
  make_table(true);
  std::vector<std::string> calls;
  utillib::set_table_editor([&](const std::string& alias, const std::string& title) {
    ASSERT_NE(dbf::table(alias), nullptr);
    EXPECT_EQ(dbf::table(alias)->order(), 0);   // no controlling order
    calls.push_back(alias + "|" + title);
  });
  dbf::select(4);
  ASSERT_TRUE(dbf::use(file(), "mine", false));
  utillib::MANE_PARAM();
  utillib::MANE_NUMER();   // no tab_comp.dbf: no editor
  EXPECT_EQ(calls, (std::vector<std::string>{"PARAM|" + platform::W("Parámetros del Sistema")}));
  EXPECT_EQ(dbf::area_of("mine"), 0);   // every table closed
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text, "Archivo " + folder + "tab_comp.dbf no encontrado... no puede seguir el programa.");
}

}  // namespace
