// End to end against the simulator: PEM files, signature, loginCms, ticket
// file, reuse and renewal.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "access/access.h"
#include "access/login.h"
#include "access/transport_hook.h"
#include "fixture.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/zone.h"
#include "support/machine_zone.h"

using namespace accesstest;

namespace {

const std::string kLogin = "/ws/services/LoginCms";
const std::string kCuit = "20123456789";

struct World {
  zorvtest::Simulator sim;
  zorvtest::TempDir certs;
  zorvtest::Issuer issuer;
  World() { issuer = sim.make_issuer(certs.path(), kCuit, "la clave", "emisor"); }
};
World& world() {
  static World w;
  return w;
}

// The login service's form of an instant from now: Argentine time with its offset.
std::string iso_in(std::chrono::seconds from_now) {
  const auto t = platform::offset_time(std::chrono::system_clock::now() + from_now, -3 * 3600);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000-03:00", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Closes every socket this process inherited.
void drop_inherited_sockets() {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) fds.push_back(fd);
  }
  for (int fd : fds) close(fd);
}

// The program's clock stopped at one instant while it lives.
struct StoppedClock {
  explicit StoppedClock(std::chrono::system_clock::time_point at) {
    platform::set_clock([at] { return at; });
  }
  ~StoppedClock() { platform::set_clock(nullptr); }
};

}  // namespace

class Login : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    auto& w = world();
    w.sim.clear_scenarios();
    w.sim.settings(R"({"renew_window_seconds": 0, "ticket_seconds": 43200})");
    w.sim.point_env();
    // The simulator refuses a second ticket for a certificate and service
    // while the first is valid, and a test repeated in this process asks
    // for its service's ticket again: every test starts with none issued.
    ASSERT_TRUE(platform::http::post(w.sim.url() + "/_control/expire-tickets", {}, "").ok());
    std::filesystem::create_directories("in");
    std::filesystem::create_directories("out");
    job.CPATHIN = "in/";
    job.CPATHOUT = "out/";
    job.CCERTIFICADO = w.issuer.p12;
    job.CCERTIFICADOPASSWORD = w.issuer.password;
    job.endpoints = taxaccess::endpoints_for(taxaccess::Service::Invoice, comun::ServerMode::Homologation);
    logins_before = w.sim.requests(kLogin);
    file = taxaccess::ticket_file_name(job, taxaccess::Service::Invoice, kCuit);
  }
  void TearDown() override {
    unsetenv("SOLICITARTKT");
    AccessTest::TearDown();
  }
  int logins() const { return world().sim.requests(kLogin) - logins_before; }
  // Moves the stored ticket's expiration to `from_now`.
  void set_stored_expiration(std::chrono::seconds from_now) {
    std::string t = zorvtest::read_file(file);
    t = std::regex_replace(t, std::regex("<expirationTime>[^<]*</expirationTime>"),
                           "<expirationTime>" + iso_in(from_now) + "</expirationTime>");
    spit(file, t);
  }
  void use_service(const std::string& service) { job.endpoints.CSERVICIOWEB = service; }

  comun::JobContext job;
  comun::AccessCredentials cred;
  std::string file;
  int logins_before = 0;
};

// The simulator keys its "already has a ticket" rule on certificate and
// service; every test that obtains a ticket uses a service of its own.
TEST_F(Login, RequestedStoredAndReusedWithoutALogin) {
  use_service("wsfe");
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  EXPECT_EQ(logins(), 1);
  EXPECT_FALSE(cred.CTOKEN.empty());
  EXPECT_FALSE(cred.CSIGN.empty());
  bool issued = false;
  // The token is one the simulator issued (it checks business calls with it).
  const std::string tickets = zorvtest::read_file(world().sim.state_dir() + "/tickets.json");
  issued = tickets.find(cred.CTOKEN) != std::string::npos && tickets.find(cred.CSIGN) != std::string::npos;
  EXPECT_TRUE(issued);
  const std::string stored = zorvtest::read_file(file);
  EXPECT_EQ(stored.back(), '\x1A');
  EXPECT_NE(stored.find("<loginCmsReturn>\r\n<?xml version="), std::string::npos);  // decoded, tags broken
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of("in/" + kCuit + "_test.key"), 0600u);
  EXPECT_FALSE(exists("pedido_ticket.xml"));
  EXPECT_FALSE(exists("firmado.tmp"));
  EXPECT_TRUE(boxes().empty()) << all_box_text();

  comun::AccessCredentials again;
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, again));
  EXPECT_EQ(logins(), 1);  // reused
  EXPECT_EQ(again.CTOKEN, cred.CTOKEN);
  EXPECT_EQ(zorvtest::read_file(file), stored);
}

TEST_F(Login, ATicketStoredInOneZoneIsReusedInAnother) {
  // The login service writes the expiration in Argentine time with its
  // offset. A ticket of two hours, stored on a machine in Argentine time,
  // is still good for hours on machines three and twelve hours ahead.
  // An issuer of its own (another one each time the test runs), so the
  // login service's rule of one ticket at a time ties it to no other test.
  static int runs = 0;
  const std::string cuit = "209876543" + std::to_string(10 + runs++ % 90);
  zorvtest::TempDir certs;
  const auto own = world().sim.make_issuer(certs.path(), cuit, "", "zonas");
  job.CCERTIFICADO = own.p12;
  job.CCERTIFICADOPASSWORD = own.password;
  const std::string own_file = taxaccess::ticket_file_name(job, taxaccess::Service::Invoice, cuit);
  world().sim.settings(R"({"ticket_seconds": 7200})");
  {
    zorvtest::MachineZone machine("America/Argentina/Buenos_Aires");
    ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, own_file, cuit, cred)) << all_box_text();
  }
  EXPECT_EQ(logins(), 1);
  const std::string stored = zorvtest::read_file(own_file);
  for (const char* zone : zorvtest::kMachineZones) {
    zorvtest::MachineZone machine(zone);
    comun::AccessCredentials again;
    ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, own_file, cuit, again)) << zone << all_box_text();
    EXPECT_EQ(again.CTOKEN, cred.CTOKEN) << zone;
  }
  EXPECT_EQ(logins(), 1);  // reused everywhere, never renewed
  EXPECT_EQ(zorvtest::read_file(own_file), stored);
  EXPECT_TRUE(boxes().empty()) << all_box_text();
}

TEST_F(Login, RenewedNearExpiry) {
  use_service("wsmtxca");
  world().sim.settings(R"({"renew_window_seconds": 86400})");  // the service hands out a new one
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  const std::string first = cred.CTOKEN;
  set_stored_expiration(std::chrono::minutes(9));
  comun::AccessCredentials renewed;
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, renewed)) << all_box_text();
  EXPECT_EQ(logins(), 2);
  EXPECT_NE(renewed.CTOKEN, first);
  // Eleven minutes left: reused.
  set_stored_expiration(std::chrono::minutes(11));
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, renewed));
  EXPECT_EQ(logins(), 2);
}

TEST_F(Login, AlreadyAuthenticatedRefusalKeepsTheValidTicket) {
  use_service("wsfex");
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  set_stored_expiration(std::chrono::minutes(5));
  const std::string stored = zorvtest::read_file(file);
  comun::AccessCredentials next;
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, next)) << all_box_text();
  EXPECT_EQ(logins(), 2);  // one renewal attempt, refused, and no second one
  EXPECT_EQ(next.CTOKEN, cred.CTOKEN);
  EXPECT_EQ(next.CSIGN, cred.CSIGN);
  EXPECT_EQ(zorvtest::read_file(file), stored);
  EXPECT_TRUE(boxes().empty()) << all_box_text();
}

TEST_F(Login, RefusalAfterExpiryIsStoredAndAsked) {
  use_service("ws_sr_padron_a5");
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  set_stored_expiration(-std::chrono::minutes(1));
  answer({false});
  EXPECT_FALSE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text.rfind("TICKET DE ACCESO INCORRECTO\r\n"
                                  "SOLO DEJE TRASCURRIR ALREDEDOR DE 15 MINUTOS E INTENTE NUEVAMENTE\r\n",
                                  0),
            0u)
      << boxes()[0].text;
  EXPECT_NE(zorvtest::read_file(file).find("coe.alreadyAuthenticated"), std::string::npos);
}

TEST_F(Login, StoredFaultYesDeletesAndRequestsAgain) {
  use_service("ws_sr_constancia_inscripcion");
  spit(file, "<r><faultstring>cms.bad</faultstring></r>\x1A");
  answer({true});
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  EXPECT_EQ(logins(), 1);
  EXPECT_FALSE(cred.CTOKEN.empty());
  EXPECT_NE(zorvtest::read_file(file).find("<token>"), std::string::npos);
}

TEST_F(Login, ExternalSigningRouteAndDebugCopies) {
  // A fault is stored like a ticket; here the request and its copies matter.
  world().sim.scenario(R"({"service": "wsaa", "kind": "fault", "code": "cms.bad", "times": 1})");
  setenv("SOLICITARTKT", "openssl", 1);
  job.LDEBUG = true;
  ASSERT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0) << all_box_text();
  EXPECT_EQ(logins(), 1);
  const std::string bat = zorvtest::read_file("comando.bat");
  EXPECT_NE(bat.find("smime -sign -md sha1 -in pedido_ticket.xml -out firmado.tmp -signer in/" + kCuit +
                     "_test.crt -inkey in/" + kCuit + "_test.key -outform DER -nodetach -passin env:"),
            std::string::npos)
      << bat;
  EXPECT_EQ(bat.find("la clave"), std::string::npos);
  // Debug mode keeps the request; the request is the ten lines.
  const std::string req = zorvtest::read_file("pedido_ticket.xml");
  EXPECT_TRUE(std::regex_match(
      req, std::regex("<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?>\r\n<loginTicketRequest version=\"1.0\">\r\n"
                      "  <header>\r\n    <destination>cn=wsaahomo,o=AFIP,c=AR,serialNumber=CUIT 33693450239"
                      "</destination>\r\n    <uniqueId>6325605695</uniqueId>\r\n"
                      "    <generationTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d</generationTime>\r\n"
                      "    <expirationTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d</expirationTime>\r\n"
                      "  </header>\r\n  <service>wsfe</service>\r\n</loginTicketRequest>\r\n")))
      << req;
  // The signed request is a credential: gone after the login, debug mode or not.
  EXPECT_FALSE(exists("firmado.tmp"));
  EXPECT_NE(zorvtest::read_file(file).find("No se ha podido interpretar el CMS"), std::string::npos);
}

TEST_F(Login, TheRequestCarriesTheMachinesTimeWithItsOffset) {
  // 19:50:29 in Argentina. On a machine in Argentine time the request is
  // what it always was, the offset added; on any other, the same window in
  // that machine's own time.
  const auto at = platform::offset_instant(platform::LocalTime{2026, 12, 14, 19, 50, 29, 0}, -3 * 3600).value();
  struct Case {
    const char* zone;
    const char* generation;
    const char* expiration;
  } cases[] = {
      {"America/Argentina/Buenos_Aires", "2026-12-14T18:50:29-03:00", "2026-12-14T20:50:29-03:00"},
      {"UTC", "2026-12-14T21:50:29+00:00", "2026-12-14T23:50:29+00:00"},
      {"Asia/Tokyo", "2026-12-15T06:50:29+09:00", "2026-12-15T08:50:29+09:00"},
  };
  job.LDEBUG = true;  // the request stays
  for (const auto& c : cases) {
    zorvtest::MachineZone machine(c.zone);
    StoppedClock clock(at);
    world().sim.scenario(R"({"service": "wsaa", "kind": "fault", "code": "cms.bad", "times": 1})");
    ASSERT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0) << all_box_text();
    EXPECT_EQ(zorvtest::read_file("pedido_ticket.xml"),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<loginTicketRequest version=\"1.0\">\r\n"
                          "  <header>\r\n    <destination>cn=wsaahomo,o=AFIP,c=AR,serialNumber=CUIT 33693450239"
                          "</destination>\r\n    <uniqueId>6325605695</uniqueId>\r\n    <generationTime>") +
                  c.generation + "</generationTime>\r\n    <expirationTime>" + c.expiration +
                  "</expirationTime>\r\n  </header>\r\n  <service>wsfe</service>\r\n</loginTicketRequest>\r\n")
        << c.zone;
  }
}

TEST_F(Login, ExternalSigningWithWrongPasswordKeepsItsOwnMessage) {
  // Good PEM files first, then a wrong password for the signing.
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, kCuit));
  setenv("SOLICITARTKT", "OpenSSL", 1);
  job.CCERTIFICADOPASSWORD = "otra";
  std::filesystem::last_write_time("in/" + kCuit + "_test.crt", std::filesystem::file_time_type::clock::now());
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text.rfind("ERROR OPENSSL.EXE AL SOLICITAR TICKET DE ACCESO \r\n    2 FILE NOT FOUND\r\n" +
                                      platform::W("ERROR DE CONTRASEÑA EN CERTIFICADO DIGITAL") + "\r\n",
                                  0),
            0u)
      << boxes()[0].text;
  EXPECT_EQ(logins(), 0);
}

TEST_F(Login, ExternalSigningProgramMissing) {
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, kCuit));
  setenv("SOLICITARTKT", "openssl", 1);
  setenv("ZORVTAK_OPENSSL", "zorv-no-openssl-here", 1);
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 1);
  unsetenv("ZORVTAK_OPENSSL");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text.rfind("ERROR OPENSSL.EXE AL SOLICITAR TICKET DE ACCESO \r\n   -1 ERROR INDETERMINADO\r\n"
                                  "FALTA OPENSSL.EXE O NO ESTA EN EL PATH\r\n",
                                  0),
            0u)
      << boxes()[0].text;
}

TEST_F(Login, InternalSigningFailureMessage) {
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, kCuit));
  job.CCERTIFICADOPASSWORD = "otra";
  std::filesystem::last_write_time("in/" + kCuit + "_test.crt", std::filesystem::file_time_type::clock::now());
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "SIGNFILE: Error al crear clave privada in/" + kCuit + "_test.key\r\n" +
                                 platform::W("POR FAVOR BORRE MANUALMENTE LOS ARCHIVOS .CRT, .KEY y .TKT Y LUEGO "
                                             "REINTENTE LA OPERACIÓN"));
}

TEST_F(Login, NewerPkcs12RemakesThePemFiles) {
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, kCuit));
  const std::string crt = "in/" + kCuit + "_test.crt";
  spit(crt, "garbage");
  std::filesystem::last_write_time(crt, std::filesystem::last_write_time(job.CCERTIFICADO) - std::chrono::hours(1));
  world().sim.scenario(R"({"service": "wsaa", "kind": "fault", "code": "cms.bad", "times": 1})");
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0) << all_box_text();
  EXPECT_EQ(zorvtest::read_file(crt).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
}

TEST_F(Login, TransportFailuresOfTheLoginCall) {
  struct Case {
    const char* scenario;
    std::string url;
    platform::ui::Kind kind;
    std::string start;
  } cases[] = {
      {"", "https://127.0.0.1:1/ws/services/LoginCms", platform::ui::Kind::Warning,
       "NO HAY CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP\r\nCausas posibles:\r\n1. AFIP fuera de servicio\r\n"
       "2. Sin servicio de internet\r\n3. Problemas de red o conexionado\r\n4. Otras causas no determinadas\r\n\r\n"
       "CONSULTE CON SU PROFESIONAL DE SISTEMAS"},
      {R"({"service": "wsaa", "kind": "close", "times": 1})", "", platform::ui::Kind::Warning,
       "ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE AUTENTICACION DE LA AFIP\r\n"},
      {R"({"service": "wsaa", "kind": "empty", "times": 1})", "", platform::ui::Kind::Plain, "ERROR\r\nrespuesta VACIA"},
  };
  for (const auto& c : cases) {
    answer({});
    if (*c.scenario) world().sim.scenario(c.scenario);
    if (!c.url.empty()) unsetenv("ZORVTAK_AUTHORITY_URL");
    job.endpoints.CWSAAURL = c.url.empty() ? "https://wsaahomo.afip.gov.ar/ws/services/LoginCms" : c.url;
    spit(file, "previous\x1A");
    EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 1);
    world().sim.point_env();
    ASSERT_EQ(boxes().size(), 1u) << c.start;
    EXPECT_EQ(boxes()[0].kind, c.kind);
    EXPECT_EQ(boxes()[0].text.rfind(c.start, 0), 0u) << boxes()[0].text;
    EXPECT_EQ(zorvtest::read_file(file), "previous\x1A");  // left as it was
    EXPECT_TRUE(exists("pedido_ticket.xml"));  // the request stays after a failure
    EXPECT_FALSE(exists("firmado.tmp"));       // the signed request does not
  }
  // The indeterminate box carries libcurl's own text.
  EXPECT_GT(boxes()[0].text.size(), 2u);
}

// A ticket that could not be stored would be lost, and the service gives
// no other while it lasts: a folder that takes no ticket file is found
// before anything is asked (or signed: no request file is written).
TEST_F(Login, TicketFileThatCannotBeWrittenIsRefusedBeforeTheLogin) {
  spit("a-file", "not a folder\n");
  for (const std::string ticket : {"no/such/folder/t.tkt", "a-file/t.tkt"}) {
    SCOPED_TRACE(ticket);
    answer({});
    EXPECT_EQ(taxaccess::PEDIRTICKET(job, ticket, kCuit), 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(
        boxes()[0].text,
        "EL ARCHIVO " + ticket +
            " NO ADMITE ESCRITURA\r\nNO SE SOLICITA EL TICKET DE ACCESO: NO PODRIA GUARDARSE");
    EXPECT_EQ(logins(), 0);
    EXPECT_FALSE(exists("pedido_ticket.xml"));
  }
}

TEST_F(Login, TheSignedRequestNeverLiesOnDisk) {
  // A stand-in for openssl looks for a signed file (under any name) while
  // it signs; the signed request reaches the run through a pipe.
  ASSERT_TRUE(taxaccess::CREARFILESCERT(job, kCuit));
  spit("fake-openssl",
       "#!/bin/sh\nls -a | grep -c firmado > signed-mode.txt\nexec openssl \"$@\"\n");
  ::chmod("fake-openssl", 0755);
  setenv("SOLICITARTKT", "OPENSSL", 1);
  setenv("ZORVTAK_OPENSSL", "./fake-openssl", 1);
  ::umask(022);
  struct Case {
    const char* scenario;  // of the login service
    bool debug;
    int answer;
  } cases[] = {
      {R"({"service": "wsaa", "kind": "fault", "code": "cms.bad", "times": 1})", true, 0},
      {R"({"service": "wsaa", "kind": "close", "times": 1})", false, 1},
      {R"({"service": "wsaa", "kind": "close", "times": 1})", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    answer({});
    std::remove("signed-mode.txt");
    world().sim.scenario(c.scenario);
    job.LDEBUG = c.debug;
    EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), c.answer) << all_box_text();
    EXPECT_EQ(zorvtest::read_file("signed-mode.txt"), "0\n");
    EXPECT_FALSE(exists("firmado.tmp"));
  }
  // A signing that fails leaves no signed file either.
  answer({});
  job.CCERTIFICADOPASSWORD = "otra";
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 1);
  EXPECT_FALSE(exists("firmado.tmp"));
  unsetenv("ZORVTAK_OPENSSL");
}

// A link planted, before the run, under the name of a private file that a
// ticket request writes, pointing to a file of someone else's: the run
// writes nothing through it. The link is replaced by the run's own file
// (or by nothing, where the run removes its scratch file afterwards), the
// other file keeps its content and mode, and the ticket is signed and
// stored as always.
TEST_F(Login, ALinkPlantedUnderAPrivateFileNameRedirectsNothing) {
  use_service("wsfe");
  const std::string crt = "in/" + kCuit + "_test.crt";
  const std::string key = "in/" + kCuit + "_test.key";
  struct Case {
    std::string name;
    bool openssl_signs;
    bool stays;  // the run leaves its own file under the name
  } cases[] = {
      {"tempcrt.pem", false, false},      {crt, false, true},           {key, false, true},
      {"pedido_ticket.xml", false, false}, {"firmado.tmp", false, false}, {"firmado.tmp", true, false},
      {file, false, true},
  };
  zorvtest::TempDir elsewhere;
  const std::string victim = elsewhere / "victim.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.openssl_signs ? " (openssl signs)" : ""));
    ASSERT_TRUE(platform::http::post(world().sim.url() + "/_control/expire-tickets", {}, "").ok());
    for (const auto& f : {crt, key, file}) std::filesystem::remove(f);
    spit(victim, "not the run's\n");
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::symlink(victim.c_str(), c.name.c_str()), 0);
    if (c.openssl_signs) setenv("SOLICITARTKT", "OPENSSL", 1);
    answer({});
    EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0) << all_box_text();
    unsetenv("SOLICITARTKT");
    EXPECT_TRUE(boxes().empty()) << all_box_text();
    EXPECT_EQ(zorvtest::read_file(victim), "not the run's\n");
    EXPECT_EQ(mode_of(victim), 0644u);
    struct stat st {};
    if (c.stays) {
      ASSERT_EQ(::lstat(c.name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_NE(::lstat(c.name.c_str(), &st), 0);
    }
    EXPECT_NE(zorvtest::read_file(file).find("<token>"), std::string::npos);
    EXPECT_EQ(zorvtest::read_file(key).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    // No file is left under the new name it was written with.
    for (const char* folder : {".", "in", "out"})
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        for (const auto& c2 : cases) {
          const std::string base = std::filesystem::path(c2.name).filename().string() + ".";
          EXPECT_FALSE(name.rfind(base, 0) == 0 && name.size() == base.size() + 6) << name;
        }
      }
    std::filesystem::remove(c.name);
  }
}

TEST_F(Login, TwoRunsStartingWithoutATicketShareOneLogin) {
  // Two processes need the ticket at the same moment and none is stored:
  // one asks the login service, the other waits and takes what it stored.
  // Without that, the second login is refused ("already has a valid
  // ticket") and the refusal would replace the first one's ticket.
  use_service("wsfe");
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto r = platform::http::post(world().sim.url() + "/_control/expire-tickets", {}, "");
    ASSERT_TRUE(r.ok());
    std::remove(file.c_str());
    const int before = logins();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        // The parent's kept connection is not the child's: two processes
        // writing to one TLS stream break it for both, and the parent's next
        // request (in a later test) would meet a dropped connection.
        drop_inherited_sockets();
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) < 0) _exit(90);  // both start on the same signal
        answer({});
        comun::AccessCredentials mine;
        bool ok = taxaccess::LEERULTIMOTKT(job, file, kCuit, mine);
        spit("token" + std::to_string(k), mine.CTOKEN);
        _exit(ok && !mine.CTOKEN.empty() && boxes().empty() ? 0 : 1);
      }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : kids) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run found no usable ticket";
    }
    EXPECT_EQ(logins() - before, 1);
    EXPECT_EQ(zorvtest::read_file("token0"), zorvtest::read_file("token1"));
    EXPECT_NE(zorvtest::read_file(file).find("<token>" + zorvtest::read_file("token0") + "</token>"), std::string::npos);
  }
}

TEST_F(Login, ARefusalNeverReplacesAValidTicket) {
  // Another run stored a good ticket; a request of this run is refused
  // ("already has a valid ticket") and the good ticket stays.
  use_service("wsfex");
  ASSERT_TRUE(taxaccess::LEERULTIMOTKT(job, file, kCuit, cred)) << all_box_text();
  const std::string stored = zorvtest::read_file(file);
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0) << all_box_text();
  EXPECT_EQ(logins(), 2);
  EXPECT_EQ(zorvtest::read_file(file), stored);
  // Once that ticket has expired a refusal is stored, as always.
  set_stored_expiration(-std::chrono::minutes(1));
  EXPECT_EQ(taxaccess::PEDIRTICKET(job, file, kCuit), 0);
  EXPECT_NE(zorvtest::read_file(file).find("coe.alreadyAuthenticated"), std::string::npos);
}

class Business : public Login {};

TEST_F(Business, ReplyLinesHeadersAndDebugCopy) {
  job.LDEBUG = true;
  job.endpoints.CWSNEGURL = "https://wswhomo.afip.gov.ar/ws/services/LoginCms";  // any path the simulator serves
  auto r = taxaccess::LLAMARALWSNEG(job, "<x/>");
  ASSERT_EQ(r.kind, taxaccess::WsReply::Kind::Text);
  EXPECT_NE(r.text.find("<soapenv:Envelope"), std::string::npos);
  EXPECT_NE(r.text.find(">\r\n<soapenv:Body>\r\n<soapenv:Fault>"), std::string::npos);
  EXPECT_EQ(r.text.find("><"), std::string::npos);
  const std::string raw = zorvtest::read_file("rawresponse.txt");
  EXPECT_NE(raw.find("<soapenv:Body><soapenv:Fault>"), std::string::npos);  // as received
  EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
  // Headers as sent: the default action, the content type, keep-alive.
  std::string last;
  for (const auto& e : std::filesystem::directory_iterator(world().sim.record_dir()))
    if (e.path().string() > last && e.path().string().find("-request.txt") != std::string::npos)
      last = e.path().string();
  const std::string req = zorvtest::read_file(last);
  EXPECT_NE(req.find("SOAPAction: NONE\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Content-Type: text/xml;charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(req.find("Connection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Business, EmptyReplyAndNoConnection) {
  job.endpoints.CWSNEGURL = "https://wswhomo.afip.gov.ar/ws/services/LoginCms";
  world().sim.scenario(R"({"service": "wsaa", "kind": "empty", "times": 1})");
  auto r = taxaccess::LLAMARALWSNEG(job, "<x/>", "", "urn:op");
  EXPECT_EQ(r.kind, taxaccess::WsReply::Kind::Empty);
  EXPECT_TRUE(r.empty_or_false());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, platform::ui::Kind::Plain);
  EXPECT_EQ(boxes()[0].text, "Error;Respuesta VACIA");

  answer({});
  unsetenv("ZORVTAK_AUTHORITY_URL");
  job.endpoints.CWSNEGURL = "https://127.0.0.1:1/wsfev1/service.asmx";
  r = taxaccess::LLAMARALWSNEG(job, "<x/>");
  EXPECT_EQ(r.kind, taxaccess::WsReply::Kind::Error);
  EXPECT_EQ(r.text, "ERROR");
  EXPECT_FALSE(r.empty_or_false());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, job.CVERSION);
  EXPECT_EQ(boxes()[0].text.rfind("NO HAY CONEXION CON EL SERVIDOR DE NEGOCIOS DE LA AFIP\r\n", 0), 0u);
  EXPECT_EQ(r.arrived, "");
}

// A request that fails after part of the reply came (a time-out in the
// middle of it) still reads as the transport's failure; what came is handed
// on, with the reply's line breaks, for the reply copy.
TEST_F(Business, WhatArrivedBeforeAFailureIsHandedOn) {
  taxaccess::set_post_for_tests(
      [](const std::string&, const std::vector<platform::http::Header>&, const std::string&) {
        platform::http::Response r;
        r.outcome = platform::http::Response::Outcome::Failed;
        r.error = "Operation timed out after 600001 milliseconds";
        r.body = "<soap:Envelope><soap:Body><Resultado>A</Res";
        return r;
      });
  auto r = taxaccess::LLAMARALWSNEG(job, "<x/>");
  taxaccess::set_post_for_tests(nullptr);
  EXPECT_EQ(r.kind, taxaccess::WsReply::Kind::Error);
  EXPECT_EQ(r.text, "ERROR");
  EXPECT_EQ(r.arrived, "<soap:Envelope>\r\n<soap:Body>\r\n<Resultado>A</Res");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text,
            "ERROR INDETERMINADO EN LA CONEXION CON EL SERVIDOR DE NEGOCIOS DE LA AFIP\r\n"
            "Operation timed out after 600001 milliseconds");
}
