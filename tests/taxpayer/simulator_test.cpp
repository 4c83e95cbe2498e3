// The registry lookups against the local simulator over HTTPS: the SOAP
// lookup with a ticket from the simulator's login service, and the public
// REST lookup and certificate download.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "fixture.h"
#include "platform/text.h"
#include "support/simulator.h"
#include "taxpayer/datoscuit.h"
#include "taxpayer/registry_rest.h"

namespace {

using taxpayer_test::JobFixture;
using Outcome = taxpayer::TaxpayerLookup::Outcome;

const std::string kIssuer = "20123456789";

// One simulator for the whole suite; every test works in its own folders.
class AgainstSimulator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new zorvtest::Simulator(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    sim_->point_env();
    ::setenv("ZORVTAK_REGISTRY_REST_URL", sim_->url().c_str(), 1);
    sim_->clear_scenarios();
  }
  void TearDown() override {
    ::unsetenv("ZORVTAK_AUTHORITY_URL");
    ::unsetenv("ZORVTAK_CA_FILE");
    ::unsetenv("ZORVTAK_REGISTRY_REST_URL");
  }
  static zorvtest::Simulator* sim_;
};
zorvtest::Simulator* AgainstSimulator::sim_ = nullptr;

std::vector<std::string> box_texts(const JobFixture& f) {
  std::vector<std::string> out;
  for (const auto& b : f.ui->boxes) out.push_back(b.text);
  return out;
}

// The whole chain: the ticket is requested from the login service with a
// test certificate, then the registry checks it on every lookup.
TEST_F(AgainstSimulator, SoapLookupsWithATicketFromTheLoginService) {
  JobFixture f("e2e");
  zorvtest::InTempDir here;  // scratch files of the ticket request
  f.port = nullptr;
  taxpayer::set_registry_port(nullptr);  // the real access layer
  const auto cert = sim_->make_issuer(f.dir.string(), kIssuer);
  f.job.CCUITPROPIO = kIssuer;
  f.job.CCERTIFICADO = cert.p12;
  f.job.CCERTIFICADOPASSWORD = cert.password;
  f.job.LXMLDIFERENCIADO = true;

  auto r = taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false);
  ASSERT_EQ(r.outcome, Outcome::Found) << f.box_texts() << f.errors();
  EXPECT_EQ(f.file("zorvcae.csv"),
            "CUIT,20111111112,FISICA,MU\xA5OZ PEREZ,JUAN  CARLOS,CALLE 7 1234,LA PLATA,1,B,BUENOS AIRES,1900,I,"
            "IVA INSCRIPTO,ACTIVO," + kIssuer + "\r\n");
  EXPECT_EQ(f.file("zorvcuitimp.csv"), "20111111112, 11\r\n20111111112, 30\r\n");
  EXPECT_TRUE(f.exists("zorva5_" + kIssuer + "_test.tkt"));
  const std::string copy = f.file("respuestaa5_20111111112.xml");
  EXPECT_NE(copy.find("<tipoPersona>FISICA</tipoPersona>"), std::string::npos);
  EXPECT_EQ(copy.back(), '\x1a');

  // Later lookups reuse the stored ticket.
  f.job.LSILENCIOSO = true;
  EXPECT_EQ(taxpayer::TRAIGODATOSCUIT(f.job, "20000000001", "", "", kIssuer, comun::ServerMode::Homologation, false).outcome,
            Outcome::NoData);
  EXPECT_EQ(taxpayer::TRAIGODATOSCUIT(f.job, "20444444445", "", "", kIssuer, comun::ServerMode::Homologation, false).outcome,
            Outcome::NoData);
  EXPECT_EQ(taxpayer::TRAIGODATOSCUIT(f.job, "30333333334", "", "", kIssuer, comun::ServerMode::Homologation, false).outcome,
            Outcome::Found);
  EXPECT_EQ(f.errors(),
            "ERROR FAULTSTRING: No existe persona con ese Id\r\n"
            "ERROR CONSTANCIA: La CUIT se encuentra inactiva\r\n"
            "ERROR CONSTANCIA: El contribuyente posee domicilio fiscal no confirmado\r\n");
  EXPECT_EQ(sim_->requests("/ws/services/LoginCms"), 1);

  // A fault of the service leaves no result line.
  f.job.CFILESALIDA = f.job.CPATHOUT + "other.csv";
  sim_->scenario(R"({"service": "padron", "kind": "fault", "text": "Error interno", "times": 1})");
  EXPECT_EQ(taxpayer::TRAIGODATOSCUIT(f.job, "20111111112", "", "", kIssuer, comun::ServerMode::Homologation, false).outcome,
            Outcome::NoData);
  EXPECT_FALSE(f.exists("other.csv"));
}

TEST_F(AgainstSimulator, RestLookupFindsATaxpayerAndDownloadsItsCertificate) {
  JobFixture f("rest");
  zorvtest::InTempDir here;
  auto r = taxpayer::TRAERDATOSCUITAFIP(f.job, "20111111112", "s", "N", true);
  ASSERT_EQ(r.size(), 14u) << f.box_texts();
  EXPECT_EQ(r[0].text, "20111111112");
  EXPECT_EQ(r[4].text, "MU+\xC6OZ, JUAN");  // the returned texts are only upper-cased and trimmed
  EXPECT_EQ(r[5].text, "CALLE 7, 1234");
  EXPECT_EQ(r[8].text, "1");
  ASSERT_TRUE(r[11].is_list);
  EXPECT_EQ(r[11].list, (std::vector<double>{21, 30}));
  EXPECT_EQ(r[12].text, "");
  EXPECT_EQ(r[13].text, "M");
  EXPECT_EQ(f.file("zorvcae.csv"),
            "CUIT,20111111112,FISICA,MU\xD1OZ; JUAN,CALLE 7; 1234,LA PLATA,1,B,BUENOS AIRES,1900,M,MONOTRIBUTO,"
            "ACTIVO,DNI,11111111\r\n");
  ASSERT_EQ(f.ui->boxes.size(), 1u) << f.box_texts();
  EXPECT_EQ(f.ui->boxes[0].kind, platform::ui::Kind::Warning);
  EXPECT_EQ(f.ui->boxes[0].title, f.job.CVERSION);
  EXPECT_EQ(f.ui->boxes[0].text,
            "DATOS CONSULTADOS:\r\n\r\nTIPO INSCRIPCION: CUIT\r\n" + platform::W("Nº INSCRIPCION: ") +
                "20111111112\r\nTIPO PERSONA: FISICA\r\nNOMBRE/RAZON SOCIAL: MU\xD1OZ; JUAN\r\n"
                "DOMICILIO: CALLE 7; 1234\r\nLOCALIDAD: LA PLATA\r\nPROVINCIA: 1 BUENOS AIRES\r\n"
                "COD.POSTAL: 1900\r\nINSCRIPCION: M MONOTRIBUTO\r\nSTATUS: ACTIVO\r\nTIPO DOCUMENTO: DNI\r\n" +
                platform::W("Nº DOCUMENTO: ") + "11111111");
  // Debug: the raw reply in the current folder.
  EXPECT_NE(zorvtest::read_file(here / "tokens1.txt").find("\"success\": true"), std::string::npos);
  // The certificate, written through the line writer (so with a trailing CR LF).
  const std::string pdf = zorvtest::read_file(here / "constancia_20111111112.pdf");
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_EQ(pdf.substr(pdf.size() - 8), "%%EOF\n\r\n");
}

TEST_F(AgainstSimulator, RestLookupOfACompanyAndOfATaxpayerWithoutTaxes) {
  JobFixture f("rest-more");
  zorvtest::InTempDir here;
  f.job.LSILENCIOSO = true;
  auto company = taxpayer::TRAERDATOSCUITAFIP(f.job, "30333333334", "N", "N", false);
  ASSERT_EQ(company.size(), 14u);
  EXPECT_EQ(company[6].text, "C.A.B.A.");
  EXPECT_EQ(company[13].text, "E");
  // No certificate of 1000 bytes or more: its box, no file.
  auto none = taxpayer::TRAERDATOSCUITAFIP(f.job, "20666666667", "S", "S", false);
  ASSERT_EQ(none.size(), 14u);
  EXPECT_EQ(f.file("zorvcae.csv"),
            "CUIT,30333333334,JURIDICA,EMPRESA DEL SUR S.A.,AV. SIEMPRE VIVA 742,C.A.B.A.,0,C,C.A.B.A,1425,E,"
            "IVA EXENTO,ACTIVO,NIL,NIL\r\n"
            "CUIT,20666666667,FISICA,SOSA LUIS,MAIPU 10,SAN MIGUEL DE TUCUMAN,14,T,TUCUMAN,4000,F,CONSUMIDOR FINAL,"
            "ACTIVO,DNI,6666666\r\n");
  EXPECT_EQ(box_texts(f), (std::vector<std::string>{
                              platform::W("Error al traer Constancia de Inscripción ") +
                              "\r\nNo se pudo generar la constancia"}));
  EXPECT_FALSE(std::filesystem::exists(here / "constancia_20666666667.pdf"));
  EXPECT_FALSE(f.exists("zorverro.txt"));
}

TEST_F(AgainstSimulator, RestLookupFailures) {
  struct Case {
    std::string name, cuit, scenario;
    std::vector<std::string> alerts;
  } cases[] = {
      {"not registered: the success flag is false", "20999999990", "",
       {"Error al recuperar datos de AFIP", "ERROR AL RECUPERAR DATOS"}},
      {"one member only", "20111111112", R"({"kind": "raw", "body": "{\"data\": {}}"})",
       {"Error al recuperar datos de AFIP", "ERROR AL RECUPERAR DATOS"}},
      {"a success flag that is no logical value", "20111111112",
       R"({"kind": "raw", "body": "{\"data\": {\"idPersona\": 1}, \"success\": \"true\"}"})",
       {"ERROR AL RECUPERAR DATOS"}},
      {"members in the other order", "20111111112",
       R"({"kind": "raw", "body": "{\"success\": true, \"data\": {\"idPersona\": 1}}"})",
       {"ERROR AL RECUPERAR DATOS"}},
      {"an HTML error page", "20111111112", R"({"kind": "http_error", "status": 503})",
       {"ERROR AL RECUPERAR DATOS"}},
      {"a path the service does not know", "20000000001", "", {"ERROR AL RECUPERAR DATOS"}},
      {"a CUIT that would change the URL", "20111111112/../x", "", {"ERROR AL RECUPERAR DATOS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->clear_scenarios();
    if (!c.scenario.empty()) sim_->scenario(c.scenario);
    JobFixture f("rest-fail");
    zorvtest::InTempDir here;
    auto r = taxpayer::TRAERDATOSCUITAFIP(f.job, c.cuit, "N", "N", false);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(box_texts(f), c.alerts);
    for (const auto& b : f.ui->boxes) EXPECT_EQ(b.kind, platform::ui::Kind::Alert);
    EXPECT_FALSE(f.exists("zorvcae.csv"));
    EXPECT_FALSE(f.exists("zorverro.txt"));
  }
  // An empty CUIT asks nothing and says nothing.
  JobFixture f("rest-empty");
  EXPECT_TRUE(taxpayer::TRAERDATOSCUITAFIP(f.job, "", "N", "N", false).empty());
  EXPECT_TRUE(f.ui->boxes.empty());
}

TEST_F(AgainstSimulator, CertificateDownloadOfTheRegistryModule) {
  JobFixture f("cert");
  const std::string pdf = taxpayer::TRAERCONSTANCIA(f.job, "30333333334");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_GT(pdf.size(), 1000u);
  EXPECT_TRUE(f.ui->boxes.empty());
  EXPECT_EQ(taxpayer::TRAERCONSTANCIA(f.job, ""), "");
  EXPECT_TRUE(f.ui->boxes.empty());
}

TEST(RegistryRest, ConnectionFailures) {
  // A port nobody listens on.
  ::setenv("ZORVTAK_REGISTRY_REST_URL", "https://127.0.0.1:1", 1);
  {
    JobFixture f("refused");
    EXPECT_EQ(taxpayer::TRAERCONSTANCIA(f.job, "20111111112"), "");
    ASSERT_EQ(f.ui->boxes.size(), 2u);
    EXPECT_EQ(f.ui->boxes[0].kind, platform::ui::Kind::Warning);
    EXPECT_EQ(f.ui->boxes[0].title, f.job.CVERSION);
    EXPECT_EQ(f.ui->boxes[0].text.rfind(platform::W("Error de conexión:") + "\r\n", 0), 0u);
    EXPECT_EQ(f.ui->boxes[1].kind, platform::ui::Kind::Alert);
    EXPECT_EQ(f.ui->boxes[1].text, "ERROR AL RECUPERAR DATOS;20111111112");
    const std::string errors = f.errors();
    EXPECT_EQ(errors.rfind("ERROR EN PDF: ", 0), 0u);
    EXPECT_NE(errors.find("\r\nERROR INDETERMINADO EN PDF AL RECUPERAR DATOS 20111111112\r\n"),
              std::string::npos);
  }
  {
    JobFixture f("refused-lookup");
    auto r = taxpayer::TRAERDATOSCUITAFIP(f.job, "20111111112", "S", "N", false);
    EXPECT_TRUE(r.empty());
    // Lookup: connection box and alert; certificate: the same untitled pair,
    // then its own box with nothing received.
    ASSERT_EQ(f.ui->boxes.size(), 5u) << f.box_texts();
    EXPECT_EQ(f.ui->boxes[0].title, "");
    EXPECT_EQ(f.ui->boxes[1].text, "ERROR AL RECUPERAR DATOS");
    EXPECT_EQ(f.ui->boxes[2].title, "");
    EXPECT_EQ(f.ui->boxes[3].text, "ERROR AL RECUPERAR DATOS");
    EXPECT_EQ(f.ui->boxes[4].text, platform::W("Error al traer Constancia de Inscripción ") + "\r\n");
    EXPECT_FALSE(f.exists("zorverro.txt"));
  }
  ::unsetenv("ZORVTAK_REGISTRY_REST_URL");
}

}  // namespace
