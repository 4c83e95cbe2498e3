// The connectivity check against the simulator, and the status boxes.
#include <nlohmann/json.hpp>

#include "access/status.h"
#include "fixture.h"
#include "platform/text.h"

namespace {

using accesstest::exists;
using platform::ui::Kind;

zorvtest::Simulator& sim() {
  static zorvtest::Simulator s;
  return s;
}

std::string production_login_scenario() {
  nlohmann::json s = {{"service", "wsaa"}, {"operation", "GET"}, {"kind", "raw"}, {"status", 200},
                      {"body", zorvtest::read_file(zorvtest::simulator_dir() + "/data/wsaa-logincms-prod.wsdl")}};
  return s.dump();
}

class Connectivity : public accesstest::AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    sim().clear_scenarios();
    sim().point_env();
    job_.CVERSION = "ZORVTAK4 2.63  20240405";
  }
  void TearDown() override {
    unsetenv("ZORVTAK_AUTHORITY_URL");
    unsetenv("ZORVTAK_CA_FILE");
    AccessTest::TearDown();
  }
  const platform::ui::Recorded& only_box() {
    EXPECT_EQ(boxes().size(), 1u) << all_box_text();
    return boxes().back();
  }
  comun::JobContext job_;
};

TEST_F(Connectivity, BothServicesOnLine) {
  sim().scenario(production_login_scenario());
  const int login_before = sim().requests("/ws/services/LoginCms");
  const int invoice_before = sim().requests("/wsfev1/service.asmx");
  taxaccess::VERIFICARCONEXAFIP(job_);
  const auto& box = only_box();
  EXPECT_EQ(box.kind, Kind::Plain);
  EXPECT_EQ(box.title, job_.CVERSION);
  EXPECT_EQ(box.text, "CONEXION CON AFIP OK");
  EXPECT_EQ(sim().requests("/ws/services/LoginCms"), login_before + 1);
  EXPECT_EQ(sim().requests("/wsfev1/service.asmx"), invoice_before + 1);
}

TEST_F(Connectivity, InvoiceServiceDown) {
  sim().scenario(production_login_scenario());
  sim().scenario(R"({"service": "wsfe", "operation": "GET", "kind": "http_error", "status": 503,
                     "body": "<html>Servicio no disponible</html>"})");
  taxaccess::VERIFICARCONEXAFIP(job_);
  const auto& box = only_box();
  EXPECT_EQ(box.kind, Kind::Warning);
  EXPECT_EQ(box.title, job_.CVERSION);
  EXPECT_EQ(box.text, "SERVIDOR DE NEGOCIOS AFIP FUERA DE LINEA\r\n<html>Servicio no disponible</html>");
}

TEST_F(Connectivity, LoginServiceNotProductionOrDown) {
  // The test environment's description lacks the production address.
  taxaccess::VERIFICARCONEXAFIP(job_);
  const std::string wsdl = platform::from_utf8(zorvtest::read_file(zorvtest::simulator_dir() + "/data/wsaa-logincms.wsdl"));
  EXPECT_EQ(only_box().text, "SERVIDOR DE AUTENTICACION AFIP FUERA DE LINEA\r\n" + wsdl);

  // A dropped connection counts as an empty reply, whatever the invoice side says.
  answer({});
  sim().scenario(R"({"service": "wsaa", "operation": "GET", "kind": "close"})");
  taxaccess::VERIFICARCONEXAFIP(job_);
  EXPECT_EQ(only_box().kind, Kind::Warning);
  EXPECT_EQ(only_box().text, "SERVIDOR DE AUTENTICACION AFIP FUERA DE LINEA\r\n");
}

TEST_F(Connectivity, NetworkDown) {
  setenv("ZORVTAK_AUTHORITY_URL", "https://127.0.0.1:1", 1);
  taxaccess::VERIFICARCONEXAFIP(job_);
  EXPECT_EQ(only_box().kind, Kind::Warning);
  EXPECT_EQ(only_box().text, "SERVIDOR DE AUTENTICACION AFIP FUERA DE LINEA\r\n");
}

TEST_F(Connectivity, GivenInvoiceDescriptionReplacesTheProductionOne) {
  sim().scenario(production_login_scenario());
  const int invoice_before = sim().requests("/wsfev1/service.asmx");
  // The login description does not carry the invoice namespace.
  taxaccess::VERIFICARCONEXAFIP(job_, "https://servicios1.afip.gov.ar/ws/services/LoginCms?wsdl");
  EXPECT_EQ(only_box().kind, Kind::Warning);
  EXPECT_EQ(only_box().text.rfind("SERVIDOR DE NEGOCIOS AFIP FUERA DE LINEA\r\n<?xml", 0), 0u);
  EXPECT_EQ(sim().requests("/wsfev1/service.asmx"), invoice_before);
}

// ---------------------------------------------------------------------------

class StatusBoxes : public accesstest::AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    job_.CVERSION = "ZORVTAK4 2.63  20240405";
    job_.CPTOVTADEFAULT = "0003";
    job_.CCUITPROPIO = "20123456789";
    job_.CFILEERROR = cwd_ / "zorverro.txt";
  }
  comun::JobContext job_;
};

const char* const kProgramLines =
    "UTILITARIO           \r\n"
    "   VERSION EXE        : ZORVTAK4 2.63  20240405\r\n"
    "   COMPILACION        : 20240405 00:20:00\r\n"
    "   ALMACENA TICKET    : SI\r\n"
    "   PUNTO VTA. DEFAULT : 0003\r\n"
    "\r\n"
    "   CUIT EMISOR            : 20123456789";

TEST_F(StatusBoxes, ActiveBoxShowsTheServersInReverseOrder) {
  taxaccess::BOXCONEXIONACTIVANG(job_, "WSFEV1", "OK-APP", "OK-DB", "OK-AUTH");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, Kind::Plain);
  EXPECT_EQ(boxes()[0].title, job_.CVERSION);
  EXPECT_EQ(boxes()[0].text, std::string("CONEXION ACTIVA A WSFEV1\r\n"
                                         "\r\n"
                                         "AFIP                 \r\n"
                                         "   AUTH. SERVER    : OK-AUTH\r\n"
                                         "   DATABASE SERVER : OK-DB\r\n"
                                         "   APPLIC. SERVER  : OK-APP\r\n"
                                         "\r\n") +
                                 kProgramLines);
  EXPECT_FALSE(exists(job_.CFILEERROR));
}

TEST_F(StatusBoxes, InactiveBoxWritesTheErrorLine) {
  job_.LGUARDOTICKET = false;
  job_.CPTOVTADEFAULT = "";
  taxaccess::BOXCONEXIONINACTIVANG(job_, "WSFEV1");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, Kind::Warning);
  EXPECT_EQ(boxes()[0].title, job_.CVERSION);
  std::string lines = platform::replace_all(kProgramLines, "TICKET    : SI", "TICKET    : NO");
  lines = platform::replace_all(lines, "DEFAULT : 0003", "DEFAULT : ");
  EXPECT_EQ(boxes()[0].text, "CONEXION INACTIVA A WSFEV1\r\n\r\n" + lines);
  EXPECT_EQ(zorvtest::read_file(job_.CFILEERROR), "CONEXION INACTIVA WSFEV1\r\n");
}

TEST(DateText, Convfec) {
  EXPECT_EQ(taxaccess::CONVFEC("20240405"), "2024-04-05");
  EXPECT_EQ(taxaccess::CONVFEC("2024"), "2024--");
}

}  // namespace
