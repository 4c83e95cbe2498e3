// The invoice operations against the local simulator, over HTTPS through the
// real transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "fixture.h"
#include "invoicing/datosfac.h"
#include "invoicing/wsfe_frame.h"
#include "sim_process.h"

namespace {

using invoicing_test::JobFixture;
using invoicing_test::SimProcess;

const std::string kCuit = "20123456789";

// Points the program at the simulator for one test and undoes it whatever
// way the test ends.
struct SimulatorSettings {
  explicit SimulatorSettings(const SimProcess& sim) {
    ::setenv("ZORVTAK_AUTHORITY_URL", sim.url().c_str(), 1);
    ::setenv("ZORVTAK_CA_FILE", sim.ca_file().c_str(), 1);
  }
  ~SimulatorSettings() {
    invoicing::set_service_port(nullptr);
    std::filesystem::current_path(ZORV_BINARY_DIR);
    ::unsetenv("ZORVTAK_AUTHORITY_URL");
    ::unsetenv("ZORVTAK_CA_FILE");
  }
};

// Credentials of a ticket the simulator's login service issued; the posting
// is the access layer's own.
struct IssuedTicketPort : invoicing::ServicePort {
  bool ticket(comun::JobContext&, const std::string&, const std::string&,
              comun::AccessCredentials& cred) override {
    cred = {"TOKEN-E2E", "SIGN-E2E"};
    return true;
  }
  taxaccess::WsReply post(comun::JobContext& job, const std::string& request,
                          const std::string& action) override {
    return taxaccess::LLAMARALWSNEG(job, request, "", action);
  }
};

TEST(AgainstSimulator, LastNumberThenTwoAuthorizationsInSequence) {
  JobFixture f("e2e");
  SimProcess sim(f.dir);
  {
    std::ofstream t(std::filesystem::path(sim.state_dir()) / "tickets.json");
    const long now = static_cast<long>(std::time(nullptr));
    t << "[{\"token\": \"TOKEN-E2E\", \"sign\": \"SIGN-E2E\", \"service\": \"wsfe\", "
         "\"cuit\": \"" << kCuit << "\", \"dn\": \"x\", \"generated\": " << now
      << ", \"expires\": " << now + 3600 << "}]";
  }
  sim.start();
  SimulatorSettings settings(sim);
  invoicing::set_service_port(std::make_unique<IssuedTicketPort>());

  f.job.LXMLDIFERENCIADO = true;
  f.job.records.ACABENT = {{"0003", "011", "1", "20240105", "", "", "", "20111111112", "80",
                            "100.00", "", "", "121.00", "PES", "1.00", "1", ""}};
  f.job.records.ACABIVA = {{"5", "100.00", "21.00"}};

  auto last = invoicing::TRAERULTIMONRO(f.job, kCuit, comun::ServerMode::Homologation, false, "011", "0003");
  ASSERT_TRUE(last.has_value()) << f.box_texts() << f.errors();
  EXPECT_EQ(*last, 0);

  auto first = invoicing::GENERARFACTURA(f.job, kCuit, comun::ServerMode::Homologation, false, *last + 1, f.job.CVERSION);
  ASSERT_TRUE(first.has_value()) << f.box_texts() << f.errors();
  EXPECT_EQ(first->Resultado, "A");
  EXPECT_EQ(first->CbteDesde, "1");
  EXPECT_EQ(first->CAE.size(), 14u);
  EXPECT_EQ(f.job.CCAE, first->CAE);
  EXPECT_EQ(first->CbteFch, f.job.records.header().voucher_date());  // today, test mode

  last = invoicing::TRAERULTIMONRO(f.job, kCuit, comun::ServerMode::Homologation, false, "011", "0003");
  ASSERT_EQ(last, 1);
  auto second = invoicing::GENERARFACTURA(f.job, kCuit, comun::ServerMode::Homologation, false, *last + 1, f.job.CVERSION);
  ASSERT_TRUE(second.has_value()) << f.box_texts() << f.errors();
  EXPECT_EQ(second->CbteDesde, "2");
  EXPECT_NE(second->CAE, first->CAE);
  EXPECT_TRUE(f.exists("respuestafac_" + kCuit + "_011_0003_00000002.xml"));

  // The same number again is refused by the service.
  f.job.LSILENCIOSO = true;
  EXPECT_FALSE(invoicing::GENERARFACTURA(f.job, kCuit, comun::ServerMode::Homologation, false, 2, f.job.CVERSION));
  EXPECT_EQ(f.errors().substr(0, 8), "10016 - ");
}

// The whole chain: the access ticket is requested from the simulator's login
// service with a test certificate, then the invoice service checks it.
TEST(AgainstSimulator, WithATicketFromTheLoginService) {
  JobFixture f("e2e-login");
  SimProcess sim(f.dir);
  sim.start();
  const std::string out = invoicing_test::run_capture(
      {ZORV_PYTHON, std::string(ZORV_SOURCE_DIR) + "/tests/simulator/certs.py", "issuer", "--ca",
       sim.state_dir() + "/ca", "--out", f.dir.string(), "--cuit", kCuit});
  ASSERT_FALSE(out.empty());
  auto cert = nlohmann::json::parse(out);
  SimulatorSettings settings(sim);
  // Scratch files of the ticket request lie in the current folder.
  std::filesystem::current_path(f.dir);

  f.job.CCUITPROPIO = kCuit;
  f.job.CCERTIFICADO = cert["p12"].get<std::string>();
  f.job.CCERTIFICADOPASSWORD = cert["password"].get<std::string>();
  f.job.records.ACABENT = {{"2", "6", "1", "20240105", "", "", "", "", "99", "0", "", "100.00",
                            "100.00", "PES", "1.00", "1", ""}};

  auto last = invoicing::TRAERULTIMONRO(f.job, kCuit, comun::ServerMode::Homologation, false, "6", "2");
  ASSERT_EQ(last, 0) << f.box_texts() << f.errors();
  auto r = invoicing::GENERARFACTURA(f.job, kCuit, comun::ServerMode::Homologation, false, *last + 1, f.job.CVERSION);
  ASSERT_TRUE(r.has_value()) << f.box_texts() << f.errors();
  EXPECT_EQ(r->CbteDesde, "1");
  EXPECT_EQ(r->CAE.size(), 14u);
  // The second operation reuses the stored ticket.
  EXPECT_EQ(invoicing::TRAERULTIMONRO(f.job, kCuit, comun::ServerMode::Homologation, false, "6", "2"), 1);
  EXPECT_TRUE(f.exists("zorvtak4_" + kCuit + "_test.tkt"));
  EXPECT_TRUE(f.ui->boxes.empty()) << f.box_texts();
}

}  // namespace
