// The DBF fixtures are written by the Debian `dbf` Python module, so the
// reader is checked against tables it did not write itself.
#include "readers/dbf_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dbf/dbf.h"
#include "platform/ui.h"

namespace fs = std::filesystem;
using platform::ui::Kind;
using platform::ui::ScriptedBackend;

namespace {

const char* const kPrelude = R"PY(
import dbf, datetime, os, sys
D = sys.argv[1]
def table(name, layout, rows, deleted=(), folder=''):
    path = os.path.join(D, folder)
    os.makedirs(path, exist_ok=True)
    t = dbf.Table(os.path.join(path, name), layout, dbf_type='db3', codepage='cp1252')
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    for i in deleted:
        dbf.delete(t[i])
    t.close()
def d(y, m, dd):
    return datetime.date(y, m, dd)
CABE = ('PTOVTA N(6,0); TIPOCOMP N(4,0); CONCEPTO N(2,0); FECHACOMP D; FECHAVTO D; FECHADESDE D;'
        ' FECHAHASTA D; CUIT N(12,0); TIPODOC N(3,0); GRAVADO N(18,3); NOGRAVADO N(18,3); EXENTO N(18,3);'
        ' TOTAL N(18,3); MONEDA C(3); TIPOCAMBIO N(14,4); CANTCOMP N(6,0); RAZONSOC C(40)')
IVA = 'CODIGO N(2,0); GRAVADO N(15,3); IMPUESTO N(15,3)'
OTIM = 'CODIGO N(3,0); DESCRIP C(30); GRAVADO N(15,3); ALICUOTA N(8,3); IMPUESTO N(15,3)'
OPCI = 'ID C(10); DESCRIP C(30)'
MULT = 'DOCTIPO C(3); DOCNRO C(12); PORCENTAJE C(6)'
ASOC = 'TIPOCOMP N(3,0); PTOVTA N(6,0); NROCOMP N(8,0); CUIT N(11,0); FECHA N(8,0)'
PASO = 'FECHADESDE N(8,0); FECHAHASTA N(8,0)'
ONE = {'ptovta': 3, 'tipocomp': 11, 'concepto': 1, 'fechacomp': d(2024, 4, 5), 'cuit': 20123456786,
       'tipodoc': 80, 'gravado': 100, 'total': 121, 'moneda': 'PES', 'tipocambio': 1, 'cantcomp': 1}
)PY";

class DbfInput : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = fs::temp_directory_path() / ("zt_dbfinput_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(dir_);
    auto ui = std::make_unique<ScriptedBackend>();
    ui_ = ui.get();
    platform::ui::set_backend(std::move(ui));
    dbf::set_deleted_hidden(true);  // as the driver runs
    point_at(dir_);
  }
  void TearDown() override {
    dbf::close_all();
    platform::ui::set_backend(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void point_at(const fs::path& folder) {
    std::string in = folder.string() + "/";
    job_ = comun::JobContext{};
    job_.CVERSION = "ZORVTAK4 TEST";
    job_.CTIPOCONEX = comun::InputKind::Dbf;
    job_.CFILECABECERA = in + "zorvcabe.dbf";
    job_.CFILEIVA = in + "zorviva.dbf";
    job_.CFILEOTROSIMP = in + "zorvotim.dbf";
    job_.CFILEOPCI = in + "zorvopci.dbf";
    job_.CFILEMULT = in + "zorvmult.dbf";
    job_.CFILEASOC = in + "zorvasoc.dbf";
    job_.CFILEPERASOC = in + "zorvpaso.dbf";
    job_.CFILEACTI = in + "zorvacti.dbf";
  }
  void python(const std::string& body) {
    fs::path script = dir_ / "make.py";
    std::ofstream(script) << kPrelude << body;
    std::string cmd = std::string(ZORV_PYTHON) + " " + script.string() + " " + dir_.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << body;
  }

  fs::path dir_;
  ScriptedBackend* ui_ = nullptr;
  comun::JobContext job_;
};

TEST_F(DbfInput, HeaderFieldConversions) {
  struct Case {
    const char* record;  // Python dict of the first record of zorvcabe.dbf
    comun::Row expected;
  };
  const std::string B8(8, ' ');
  const Case cases[] = {
      // Rounding half away from zero on the decimals, asterisks, defaults.
      {"{'ptovta': 12345, 'tipocomp': 11, 'concepto': 10, 'fechacomp': d(2024, 4, 5), 'cuit': 20123456786,"
       " 'tipodoc': 80, 'gravado': 1234.565, 'nogravado': 0.005, 'exento': -1.005, 'total': 2.675,"
       " 'moneda': '   ', 'tipocambio': 0, 'cantcomp': 0, 'razonsoc': '  Pe\\xf1a S.A.  '}",
       {"12345", "11", "*", "20240405", B8, B8, B8, "20123456786", "80", "1234.57", "0.01", "-1.01", "2.68",
        "PES", "1.00", "1", "Pe\xF1" "a S.A."}},
      // Values too wide for their columns; lower-case currency kept as written.
      {"{'ptovta': 123456, 'tipocomp': 1000, 'concepto': 3, 'fechacomp': d(2024, 12, 31),"
       " 'fechavto': d(2025, 1, 15), 'fechadesde': d(2024, 12, 1), 'fechahasta': d(2024, 12, 31),"
       " 'cuit': 123456789012, 'tipodoc': 100, 'gravado': 12345678901.5, 'total': 1234567890.125,"
       " 'moneda': 'dol', 'tipocambio': 1234567.1234, 'cantcomp': 123456, 'razonsoc': '   '}",
       {"*****", "***", "3", "20241231", "20250115", "20241201", "20241231", "***********", "**",
        "*************", "0.00", "0.00", "1234567890.13", "dol", "**********", "*****", ""}},
      // Rounding can make a value too wide.
      {"{'ptovta': 7, 'tipocomp': 6, 'moneda': 'DOL', 'tipocambio': 350.5, 'cantcomp': 3,"
       " 'gravado': 0.004, 'nogravado': 9999999999.994, 'total': 9999999999.995}",
       {"7", "6", "0", B8, B8, B8, B8, "0", "0", "0.00", "9999999999.99", "0.00", "*************", "DOL",
        "350.500", "3", ""}},
  };
  std::string body;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    body += "table('zorvcabe.dbf', CABE, [" + std::string(cases[i].record) + "], folder='c" +
            std::to_string(i) + "')\n";
  python(body);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    point_at(dir_ / ("c" + std::to_string(i)));
    ASSERT_TRUE(readers::LEODATOSENTRADADBF(job_)) << i;
    ASSERT_EQ(job_.records.ACABENT.size(), 1u);
    EXPECT_EQ(job_.records.ACABENT[0], cases[i].expected) << "case " << i;
    EXPECT_TRUE(ui_->boxes.empty());
    dbf::close_all();
  }
}

TEST_F(DbfInput, OptionalTablesAndAliases) {
  python(R"PY(
table('zorvcabe.dbf', CABE, [ONE, dict(ONE, ptovta=4)])
table('zorviva.dbf', IVA, [{'codigo': 5, 'gravado': 100, 'impuesto': 21},
                           {'codigo': 4, 'gravado': 50.005, 'impuesto': 5.255},
                           {'codigo': 10, 'gravado': 1, 'impuesto': 1}], deleted=[1])
table('zorvotim.dbf', OTIM, [{'codigo': 13, 'descrip': '  Percepcion IIBB ', 'gravado': 1000, 'alicuota': 3.5, 'impuesto': 35},
                             {'codigo': 99, 'descrip': 'Otro', 'impuesto': 1.005},
                             {'codigo': 100, 'descrip': 'Ancho'}])
table('zorvopci.dbf', OPCI, [{'id': ' 2101 ', 'descrip': ' 0000003100012345678901 '}])
table('zorvmult.dbf', MULT, [{'doctipo': '80', 'docnro': '20123456786', 'porcentaje': '60'},
                             {'doctipo': '96', 'docnro': '12345678', 'porcentaje': '40'}])
table('zorvasoc.dbf', ASOC, [{'tipocomp': 1, 'ptovta': 12345, 'nrocomp': 77, 'cuit': 20123456786, 'fecha': 20240101}])
table('zorvpaso.dbf', PASO, [{'fechadesde': 20240101, 'fechahasta': 20240131}, {'fechadesde': 1, 'fechahasta': 2}])
table('zorvacti.dbf', 'ID N(6,0)', [])
)PY");
  job_.CPTOVTADEFAULT = " 0009";
  ASSERT_TRUE(readers::LEODATOSENTRADADBF(job_));
  EXPECT_TRUE(ui_->boxes.empty());
  const auto& r = job_.records;
  ASSERT_EQ(r.ACABENT.size(), 1u);
  EXPECT_EQ(r.header().point_of_sale(), " 0009");
  EXPECT_EQ(r.header().voucher_type(), "11");
  // Deleted records are skipped; a code too wide for its column gives asterisks.
  EXPECT_EQ(r.ACABIVA, (std::vector<comun::Row>{{"5", "100.00", "21.00"}, {"*", "1.00", "1.00"}}));
  EXPECT_EQ(r.ACABOTI, (std::vector<comun::Row>{{"13", "Percepcion IIBB", "1000.00", "3.50", "35.00"},
                                                {"99", "Otro", "0.00", "0.00", "1.01"},
                                                {"**", "Ancho", "0.00", "0.00", "0.00"}}));
  EXPECT_EQ(r.ACABOPC, (std::vector<comun::Row>{{"2101", "0000003100012345678901"}}));
  // Only the first buyer, its texts unchanged.
  EXPECT_EQ(r.ACABMUL, (std::vector<comun::Row>{{"80 ", "20123456786 ", "60    "}}));
  EXPECT_EQ(r.AASOCENT, (std::vector<comun::Row>{{"1", "12345", "77", "20123456786", "20240101"}}));
  EXPECT_EQ(r.APERASOC, (std::vector<comun::Row>{{"20240101", "20240131"}}));
  EXPECT_TRUE(r.AACTIVI.empty());

  // Each table stays open, shared, in a work area of its own.
  std::vector<int> areas;
  for (const char* alias : {"CABE", "IVA", "OTIM", "OPCI", "MULT", "ASOC", "PASO"}) {
    int a = dbf::area_of(alias);
    EXPECT_GT(a, 0) << alias;
    EXPECT_FALSE(dbf::table_in(a)->exclusive()) << alias;
    areas.push_back(a);
  }
  std::sort(areas.begin(), areas.end());
  EXPECT_EQ(std::unique(areas.begin(), areas.end()), areas.end());
  EXPECT_EQ(dbf::area_of("ACTI"), 0);
}

TEST_F(DbfInput, HeaderOfDeletedRecordsOnlyIsTheBlankRecord) {
  python("table('zorvcabe.dbf', CABE, [ONE], deleted=[0])\n"
         "table('zorviva.dbf', IVA, [{'codigo': 5}], deleted=[0])\n");
  ASSERT_TRUE(readers::LEODATOSENTRADADBF(job_));
  const std::string B8(8, ' ');
  EXPECT_EQ(job_.records.ACABENT.at(0), (comun::Row{"0", "0", "0", B8, B8, B8, B8, "0", "0", "0.00", "0.00",
                                                    "0.00", "0.00", "PES", "1.00", "1", ""}));
  EXPECT_TRUE(job_.records.ACABIVA.empty());
  EXPECT_TRUE(ui_->boxes.empty());
}

TEST_F(DbfInput, EmptyTablesStopTheReader) {
  struct Case {
    const char* empty_table;
    const char* layout;
    const char* box;
  } cases[] = {
      {"zorvcabe.dbf", "CABE", "ARCHIVO CABECERA VACIO"},
      {"zorviva.dbf", "IVA", "ARCHIVO IVA VACIO"},
      {"zorvotim.dbf", "OTIM", "ARCHIVO OTROS IMPUESTOS VACIO"},
      {"zorvopci.dbf", "OPCI", "ARCHIVO OPCIONALES VACIO"},
      {"zorvmult.dbf", "MULT", "ARCHIVO COMPRADORES MULTIPLES"},
      {"zorvasoc.dbf", "ASOC", "ARCHIVO COMPROBANTES ASOCIADOS VACIO"},
      {"zorvpaso.dbf", "PASO", "ARCHIVO PERIODOS ASOCIADOS VACIO"},
  };
  std::string body;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string folder = "folder='c" + std::to_string(i) + "'";
    if (std::string(cases[i].empty_table) != "zorvcabe.dbf") body += "table('zorvcabe.dbf', CABE, [ONE], " + folder + ")\n";
    body += "table('" + std::string(cases[i].empty_table) + "', " + cases[i].layout + ", [], " + folder + ")\n";
  }
  python(body);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    point_at(dir_ / ("c" + std::to_string(i)));
    ui_->boxes.clear();
    EXPECT_FALSE(readers::LEODATOSENTRADADBF(job_)) << cases[i].empty_table;
    ASSERT_EQ(ui_->boxes.size(), 2u) << cases[i].empty_table;
    EXPECT_EQ(ui_->boxes[0].kind, Kind::Beep);
    EXPECT_EQ(ui_->boxes[1].kind, Kind::Warning);
    EXPECT_EQ(ui_->boxes[1].title, "ZORVTAK4 TEST");
    EXPECT_EQ(ui_->boxes[1].text, cases[i].box);
    dbf::close_all();
  }
}

TEST_F(DbfInput, MissingOrMistypedFieldIsNamed) {
  python(R"PY(
table('zorvcabe.dbf', CABE, [ONE], folder='a')
table('zorviva.dbf', 'CODIGO N(2,0); IMPUESTO N(15,3)', [{'codigo': 5}], folder='a')
table('zorvcabe.dbf', CABE.replace('FECHAVTO D', 'FECHAVTO C(8)'), [ONE], folder='b')
table('zorvcabe.dbf', CABE.replace('PTOVTA N(6,0)', 'PTOVTA C(6)'), [dict(ONE, ptovta='3')], folder='c')
)PY");
  const std::pair<const char*, const char*> cases[] = {
      {"a", "FALTA EL CAMPO GRAVADO EN ZORVIVA.DBF"},
      {"b", "EL CAMPO FECHAVTO DE ZORVCABE.DBF DEBE SER FECHA"},
      {"c", "EL CAMPO PTOVTA DE ZORVCABE.DBF DEBE SER NUMERICO"},
  };
  for (const auto& [folder, box] : cases) {
    point_at(dir_ / folder);
    ui_->boxes.clear();
    EXPECT_FALSE(readers::LEODATOSENTRADADBF(job_)) << folder;
    ASSERT_EQ(ui_->boxes.size(), 2u);
    EXPECT_EQ(ui_->boxes[1].text, box);
    dbf::close_all();
  }
}

}  // namespace
