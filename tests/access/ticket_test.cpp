#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "access/access.h"
#include "access/login.h"
#include "fixture.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/zone.h"
#include "support/machine_zone.h"

using namespace accesstest;
using Clock = std::chrono::system_clock;

namespace {

// The instant of an Argentine civil time (UTC-3 all through 2026).
Clock::time_point art(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return platform::offset_instant(platform::LocalTime{y, mo, d, h, mi, s, ms}, -3 * 3600).value();
}

// A stored login reply as the login call leaves it: tags broken by CR LF.
std::string stored_ticket(const std::string& expiration, const std::string& token = std::string(900, 'T'),
                          const std::string& sign = std::string(172, 'S'), const std::string& extra = "") {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"x\"><soapenv:Body>"
                  "<loginCmsResponse><loginCmsReturn><?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                  "<loginTicketResponse version=\"1.0\"><header><source>CN=wsaahomo, O=AFIP, C=AR, SERIALNUMBER=CUIT "
                  "33693450239</source><destination>SERIALNUMBER=CUIT 20123456789, CN=zorvtest</destination>"
                  "<uniqueId>1</uniqueId><generationTime>2026-01-01T00:00:00.000-03:00</generationTime>";
  if (!expiration.empty()) t += "<expirationTime>" + expiration + "</expirationTime>";
  t += "</header><credentials>";
  if (!token.empty()) t += "<token>" + token + "</token>";
  if (!sign.empty()) t += "<sign>" + sign + "</sign>";
  t += "</credentials>" + extra + "</loginTicketResponse>\n</loginCmsReturn></loginCmsResponse></soapenv:Body>"
       "</soapenv:Envelope>";
  t = platform::replace_all(t, "><", ">\r\n<");
  if (t.size() < 1200) t += std::string(1200 - t.size(), ' ');
  return t + '\x1A';
}

// The login service's form of an instant from now: Argentine time with its offset.
std::string iso_in(std::chrono::seconds from_now) {
  const auto t = platform::offset_time(Clock::now() + from_now, -3 * 3600);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.000-03:00", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

TEST(Renewal, RealTimesWithTenMinutesMargin) {
  // The flattened expirations carry no offset (or only its hours): read as
  // the authority's Argentine time, the same on a machine in any zone.
  struct Case {
    const char* expiration;
    Clock::time_point now;
    bool renew;
  } cases[] = {
      {"2026-05-10 12:30:00.000", art(2026, 5, 10, 12, 20, 0), true},        // exactly ten minutes left
      {"2026-05-10 12:30:00.000", art(2026, 5, 10, 12, 19, 59, 999), false},  // a millisecond more
      {"2026-05-10 13:05:00.000", art(2026, 5, 10, 12, 58, 0), true},         // seven minutes, across the hour
      {"2026-05-10 13:05:00.000", art(2026, 5, 10, 12, 50, 0), false},
      {"2026-05-11 00:05:00.000", art(2026, 5, 10, 23, 58, 0), true},          // across midnight
      {"2026-05-11 00:15:00.000", art(2026, 5, 10, 23, 58, 0), false},
      {"2026-05-10 12:00:00.000", art(2026, 5, 10, 12, 0, 1), true},          // expired
      {"2026-05-10 21:22:00-03:", art(2026, 5, 10, 12, 0, 0), false},         // no milliseconds: still a time
      {"2026-05-10 21:22:00-03:", art(2026, 5, 10, 21, 15, 0), true},
      {"2026-05-10 21:22:00+09:", art(2026, 5, 10, 9, 11, 0), false},         // 09:22 in Argentina
      {"2026-05-10 21:22:00+09:", art(2026, 5, 10, 9, 12, 0), true},
      {"basura", art(2026, 5, 10, 12, 0, 0), true},                          // unreadable: renew
      {"", art(2026, 5, 10, 12, 0, 0), true},
      // Years the clock cannot count are unreadable, never a wrapped time.
      {"9999-12-31 23:59:59.999", art(2026, 5, 10, 12, 0, 0), true},
      {"2263-01-01 00:00:00.000", art(2026, 5, 10, 12, 0, 0), true},
      {"2201-01-01 00:00:00-03:", art(2026, 5, 10, 12, 0, 0), true},
      {"1677-09-21 00:12:43.145", art(2026, 5, 10, 12, 0, 0), true},
      {"-999-01-01 00:00:00.000", art(2026, 5, 10, 12, 0, 0), true},
      {"2199-06-30 12:00:00.000", art(2026, 5, 10, 12, 0, 0), false},
  };
  for (const char* zone : zorvtest::kMachineZones) {
    zorvtest::MachineZone machine(zone);
    for (const auto& c : cases)
      EXPECT_EQ(taxaccess::needs_renewal(c.expiration, c.now), c.renew)
          << c.expiration << " at " << Clock::to_time_t(c.now) << " in " << zone;
  }
}

TEST(Renewal, TheStoredTicketsOwnOffsetDecides) {
  // The flattening cuts the offset off a time with milliseconds; the one
  // the ticket itself carries is read from its text.
  const std::string text = "<loginTicketResponse><header><expirationTime>2026-05-10T21:22:00.396+09:00"
                           "</expirationTime></header></loginTicketResponse>";
  const auto offset = taxaccess::expiration_offset(text);
  ASSERT_EQ(offset, 9 * 3600);
  const std::string flat = "2026-05-10 21:22:00.396";  // 12:22:00.396 UTC, 09:22 in Argentina
  for (const char* zone : zorvtest::kMachineZones) {
    zorvtest::MachineZone machine(zone);
    EXPECT_FALSE(taxaccess::needs_renewal(flat, art(2026, 5, 10, 9, 12, 0), offset)) << zone;
    EXPECT_TRUE(taxaccess::needs_renewal(flat, art(2026, 5, 10, 9, 12, 0, 396), offset)) << zone;
    // Without it the time would be Argentine: hours later.
    EXPECT_FALSE(taxaccess::needs_renewal(flat, art(2026, 5, 10, 12, 0, 0))) << zone;
  }
  EXPECT_EQ(taxaccess::expiration_offset("<expirationTime>2026-05-10T21:22:00</expirationTime>"), std::nullopt);
  EXPECT_EQ(taxaccess::expiration_offset("<r><token>x</token></r>"), std::nullopt);
}

TEST(Time2Txt, MachineTimeWithItsOffsetAcrossMidnight) {
  // One instant, 23:30:15.5 in Argentina, on machines in three zones.
  const auto t = art(2026, 3, 31, 23, 30, 15, 500);
  struct Case {
    const char* zone;
    const char* before;
    const char* at;
    const char* after;
  } cases[] = {
      {"America/Argentina/Buenos_Aires", "2026-03-31T22:30:15-03:00", "2026-03-31T23:30:15-03:00",
       "2026-04-01T00:30:15-03:00"},
      {"UTC", "2026-04-01T01:30:15+00:00", "2026-04-01T02:30:15+00:00", "2026-04-01T03:30:15+00:00"},
      {"Asia/Tokyo", "2026-04-01T10:30:15+09:00", "2026-04-01T11:30:15+09:00", "2026-04-01T12:30:15+09:00"},
  };
  for (const auto& c : cases) {
    zorvtest::MachineZone machine(c.zone);
    EXPECT_EQ(taxaccess::TIME2TXT(t, -1), c.before) << c.zone;
    EXPECT_EQ(taxaccess::TIME2TXT(t, 0), c.at) << c.zone;
    EXPECT_EQ(taxaccess::TIME2TXT(t, 1), c.after) << c.zone;
  }
}

class StoredTicket : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    job.CPATHIN = "./";
    job.CCERTIFICADO = "missing.p12";  // any request fails before the network
  }
  bool read(const std::string& content, std::vector<bool> answers = {}) {
    spit(file, content);
    answer(std::move(answers));
    return taxaccess::LEERULTIMOTKT(job, file, "20123456789", cred);
  }
  comun::JobContext job;
  comun::AccessCredentials cred;
  const std::string file = "zorvtak4_20123456789_test.tkt";
};

TEST_F(StoredTicket, ValidTicketIsUsedWithoutAnyBox) {
  ASSERT_TRUE(read(stored_ticket(iso_in(std::chrono::hours(2)), "tok", "sig", std::string(1200, ' '))));
  EXPECT_EQ(cred.CTOKEN, "tok");
  EXPECT_EQ(cred.CSIGN, "sig");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(StoredTicket, ShortFaultAsksAndNoLeavesTheFileAlone) {
  const std::string fault =
      "<soapenv:Envelope xmlns:soapenv=\"x\">\r\n<soapenv:Body>\r\n<soapenv:Fault>\r\n<faultcode>ns1:coe."
      "alreadyAuthenticated</faultcode>\r\n<faultstring>El CEE ya posee un TA valido para el acceso al WSN "
      "solicitado</faultstring>\r\n</soapenv:Fault>\r\n</soapenv:Body>\r\n</soapenv:Envelope>\x1A";
  EXPECT_FALSE(read(fault, {false}));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].kind, platform::ui::Kind::YesNo);
  EXPECT_EQ(boxes()[0].title, job.CVERSION);
  EXPECT_EQ(boxes()[0].text, "TICKET DE ACCESO INCORRECTO\r\n"
                             "SOLO DEJE TRASCURRIR ALREDEDOR DE 15 MINUTOS E INTENTE NUEVAMENTE\r\n"
                             "EL CEE YA POSEE UN TA VALIDO PARA EL ACCESO AL WSN SOLICITADO\r\n\r\n" +
                                 fault.substr(0, fault.size() - 1) + "\r\n\r\n" + platform::W("¿Desea Reintentar?"));
  EXPECT_EQ(zorvtest::read_file(file), fault);
}

TEST_F(StoredTicket, EmptyFileAndTheLengthBoundary) {
  EXPECT_FALSE(read("", {false}));
  EXPECT_EQ(boxes().at(0).text,
            "TICKET DE ACCESO INCORRECTO\r\n\r\n\r\n\r\n\r\n\r\n" + platform::W("¿Desea Reintentar?"));

  // 1199 characters are a failed login, 1200 a ticket.
  std::string t = stored_ticket(iso_in(std::chrono::hours(2)), "tok", "sig");
  t = t.substr(0, t.find('\x1A'));
  t = platform::rtrim(t);
  ASSERT_LT(t.size(), 1199u);
  EXPECT_FALSE(read(t + std::string(1199 - t.size(), ' '), {false}));
  EXPECT_EQ(boxes().at(0).text.rfind("TICKET DE ACCESO INCORRECTO", 0), 0u);
  EXPECT_TRUE(read(t + std::string(1200 - t.size(), ' ')));
}

TEST_F(StoredTicket, GenerationTimeHintNamesTheTimeServer) {
  EXPECT_FALSE(read("<r><faultstring>Generation time posee formato o dato invalido</faultstring></r>", {false}));
  EXPECT_NE(boxes().at(0).text.find("SE SUGIERE SINCRONIZAR EL RELOJ DE WINDOWS CON EL SERVIDOR DE HORA DE LA "
                                    "AFIP: time.afip.gov.ar\r\n"),
            std::string::npos);
}

TEST_F(StoredTicket, MissingTokenOrSign) {
  const auto exp = iso_in(std::chrono::hours(2));
  struct Case {
    std::string token, sign;
    const char* line;
  } cases[] = {{"tok", "", "NO HAY SIGN..."}, {"", "sig", "NO HAY TOKEN..."}, {"", "", "NO HAY SIGN..."}};
  for (const auto& c : cases) {
    EXPECT_FALSE(read(stored_ticket(exp, c.token, c.sign, std::string(1200, ' ')), {false}));
    EXPECT_EQ(boxes().at(0).text, std::string("PROBLEMAS AL OBTENER TICKET DE ACCESO\r\n") + c.line + "\r\n\r\n" +
                                      platform::W("¿Desea Reintentar?"));
  }
  // A long text with nothing readable lands there too.
  EXPECT_FALSE(read(std::string(1300, 'x'), {false}));
  EXPECT_EQ(boxes().at(0).text.find("NO HAY SIGN..."), 39u);
}

TEST_F(StoredTicket, FaultInALongReplyKeepsItsCase) {
  EXPECT_FALSE(read(stored_ticket(iso_in(std::chrono::hours(2)), "t", "s",
                                  "<faultstring>Certificado Expirado hace dias</faultstring>"),
                    {false}));
  EXPECT_EQ(boxes().at(0).text, "PROBLEMAS AL OBTENER TICKET DE ACCESO\r\n"
                                "EL CERTIFICADO DIGITAL (PFX) DE LA AFIP HA EXPIRADO\r\n"
                                "PARA PODER CONTINUAR OPERANDO SE DEBE RENOVAR EL CERTIFICADO\r\n"
                                "Certificado Expirado hace dias\r\n\r\n" +
                                    platform::W("¿Desea Reintentar?"));
}

TEST_F(StoredTicket, MissingExpiryIsAFailureBox) {
  EXPECT_FALSE(read(stored_ticket("", "t", "s", std::string(1200, ' '))));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "PROBLEMAS AL OBTENER TICKET DE ACCESO...");
}

TEST_F(StoredTicket, YesDeletesTheFileBeforeRequesting) {
  // The request fails at once here (no certificate), so the file is simply gone.
  EXPECT_FALSE(read("<r><faultstring>x</faultstring></r>", {true}));
  EXPECT_FALSE(exists(file));
  EXPECT_GE(boxes().size(), 2u);  // the question, then the request's own box
}

TEST_F(StoredTicket, AStoredTicketThatCannotBeReadIsABrokenTicket) {
  // A login reply nested 50,000 deep (stored as it came), and a ticket
  // "file" that is a folder: both are judged like any broken ticket.
  std::string deep = "<soapenv:Envelope><soapenv:Body>";
  for (int i = 0; i < 50000; ++i) deep += "<x>";
  for (int i = 0; i < 50000; ++i) deep += "</x>";
  deep += "</soapenv:Body></soapenv:Envelope>\x1A";
  EXPECT_FALSE(read(deep, {false}));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "PROBLEMAS AL OBTENER TICKET DE ACCESO\r\nNO HAY SIGN...\r\n\r\n" +
                                 platform::W("¿Desea Reintentar?"));

  std::remove(file.c_str());
  std::filesystem::create_directory(file);
  answer({false});
  EXPECT_FALSE(taxaccess::LEERULTIMOTKT(job, file, "20123456789", cred));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text.rfind("TICKET DE ACCESO INCORRECTO\r\n", 0), 0u);
  std::filesystem::remove(file);
}

TEST_F(StoredTicket, NoFileAndAFailedRequestAsksNothing) {
  answer({});
  EXPECT_FALSE(taxaccess::LEERULTIMOTKT(job, file, "20123456789", cred));
  for (const auto& b : boxes()) EXPECT_NE(b.kind, platform::ui::Kind::YesNo);
  EXPECT_FALSE(boxes().empty());
}

TEST_F(StoredTicket, ExpiryBeyondTheClockIsRenewedNotReused) {
  // Year 9999 once wrapped round in the time arithmetic; it is unreadable,
  // so a new ticket is asked for (and fails here, without a certificate).
  EXPECT_FALSE(read(stored_ticket("9999-12-31T23:59:59.999-03:00", "tok", "sig")));
  EXPECT_FALSE(boxes().empty());
}

// A stored file longer than any login reply this program stores is no
// ticket: it is not read through (every run would read it first), and is
// judged as a broken ticket. Up to that length a ticket is read.
TEST_F(StoredTicket, AFileLongerThanAnyStoredReplyIsABrokenTicket) {
  const std::size_t longest = 2 * platform::http::kMaxReplyBytes;  // text, without the end byte
  std::string t = stored_ticket(iso_in(std::chrono::hours(2)), "tok", "sig");
  t.insert(t.size() - 1, std::string(longest + 1 - (t.size() - 1), ' '));
  EXPECT_FALSE(read(t, {false}));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text,
            "TICKET DE ACCESO INCORRECTO\r\n\r\n\r\n\r\n\r\n\r\n" + platform::W("¿Desea Reintentar?"));
  EXPECT_EQ(zorvtest::read_file(file).size(), t.size());  // No leaves it as it was

  t.erase(t.size() - 2, 1);
  EXPECT_TRUE(read(t));
  EXPECT_EQ(cred.CTOKEN, "tok");
}

// Another run holding the ticket lock is waited for a bounded time, then
// the user is asked as for a table another process holds: No gives up,
// Yes waits again, and once the other run lets go the ticket is read.
TEST_F(StoredTicket, ALockHeldElsewhereIsWaitedForThenAsked) {
  struct ShortWait {
    ShortWait() { taxaccess::set_ticket_lock_wait_for_tests(std::chrono::milliseconds(100)); }
    ~ShortWait() { taxaccess::set_ticket_lock_wait_for_tests(std::chrono::seconds(20)); }
  } short_wait;
  spit(file, stored_ticket(iso_in(std::chrono::hours(2)), "tok", "sig"));
  int holder = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  answer({true, false});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(taxaccess::LEERULTIMOTKT(job, file, "20123456789", cred));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  ASSERT_EQ(boxes().size(), 2u);
  for (const auto& b : boxes()) {
    EXPECT_EQ(b.kind, platform::ui::Kind::YesNo);
    EXPECT_EQ(b.title, "Pregunta");
    EXPECT_EQ(b.text, "Archivo " + file + " Bloqueado por otro usuario, Reintenta (S/N)?");
  }
  EXPECT_TRUE(cred.CTOKEN.empty());

  answer(std::vector<bool>(50, true));
  std::thread other_run_ends([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::close(holder);
  });
  const bool got = taxaccess::LEERULTIMOTKT(job, file, "20123456789", cred);
  other_run_ends.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(cred.CTOKEN, "tok");
  EXPECT_GE(boxes().size(), 1u);
  EXPECT_LT(boxes().size(), 50u);
}
