/*
 * Runs the SMTP mail layer against a Python script server that logs each client line as "C: ..."
 * and each reply as "S: ...", and saves each message's data as msgN.eml. The MailTest fixture
 * installs a scripted UI backend, a balloon hook that records progress, and a parameter reader
 * backed by a map. It also clears the state that ENVIAMAIL2 keeps between calls, both before and
 * after each test. Tests drive SmtpConnection directly, the ENVIAMAIL and ENVIAMAIL2 wrappers fed
 * by the parameter table, and the QMX_SENDMAIL family. They check the dialogue, the saved MIME
 * text, the UI boxes and the log files.
 */
#include "utillib/mail.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comun/lib_apli.h"
#include "platform/base64.h"
#include "dbf/dbf.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/param.h"
#include "utillib/public_vars.h"
#include "support/script_server.h"
#include "support/files.h"

namespace fs = std::filesystem;
using platform::W;
using platform::ui::Kind;
using platform::ui::ScriptedBackend;

namespace {

// A scripted SMTP server on a free loopback port: every line it hears is
// logged "C: ...", every reply "S: ...", each message body is saved as
// msgN.eml. Replies come from the JSON configuration.
const char* kServer = R"PY(
import json, socket, sys, threading
cfg = json.loads(sys.argv[1]); folder = sys.argv[2]
log = open(folder + '/dialogue.log', 'a', buffering=1, newline='')
lock = threading.Lock(); count = [0]
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], flush=True)
def serve(conn):
    f = conn.makefile('rb')
    def say(s):
        log.write('S: ' + s + '\n'); conn.sendall((s + '\r\n').encode('latin-1'))
    def hear():
        raw = f.readline()
        if not raw: return None
        line = raw.decode('latin-1')
        if line.endswith('\r\n'): line = line[:-2]
        log.write('C: ' + line + '\n'); return line
    say(cfg.get('greeting', '220 test ESMTP'))
    while True:
        line = hear()
        if line is None: log.write('EOF\n'); break
        up = line.upper()
        if up.startswith('EHLO'):
            for r in cfg.get('ehlo', ['250-test', '250 AUTH LOGIN']): say(r)
        elif up.startswith('HELO'): say(cfg.get('helo', '250 test'))
        elif up.startswith('AUTH LOGIN'):
            say('334 VXNlcm5hbWU6'); hear(); say('334 UGFzc3dvcmQ6'); hear()
            say(cfg.get('auth', '235 2.7.0 ok'))
        elif up.startswith('MAIL FROM'): say('250 ok')
        elif up.startswith('RCPT TO'):
            say('550 5.1.1 unknown user' if any(r in line for r in cfg.get('refuse', [])) else '250 ok')
        elif up == 'DATA':
            say('354 go ahead'); body = []
            while True:
                l = f.readline()
                if not l or l == b'.\r\n': break
                body.append(l)
            with lock:
                count[0] += 1; n = count[0]
            open('%s/msg%d.eml' % (folder, n), 'wb').write(b''.join(body))
            log.write('C: <message %d>\n' % n)
            say(cfg.get('data', '250 2.0.0 queued'))
        elif up == 'QUIT': say('221 bye'); break
        elif up == 'RSET': say('250 ok')
        else: say('502 unknown command')
    conn.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// Owns one running script server in its own folder. The JSON config picks its replies: greeting,
// ehlo, helo, auth and data, plus the "refuse" list of RCPT TO substrings that get a 550.
class SmtpServer {
 public:
  // The script gets the config and the folder as its two arguments and prints the port it bound.
  SmtpServer(const fs::path& folder, const std::string& config)
      : folder_(folder), server_(folder, kServer, {config, folder.string()}) {}
  // Tests assert a value above zero before using the port.
  long port() const { return server_.port(); }
  // The dialogue so far; waits a moment for the server to write the last lines.
  std::vector<std::string> dialogue(const std::string& until = "") const {
    // Rereads the whole log on each try, up to 100 tries 20 ms apart. It stops early once the last
    // line equals until, such as "S: 221 bye" after QUIT. If that never appears, it returns what
    // it read last.
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      lines.clear();
      std::ifstream in(folder_ / "dialogue.log");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (until.empty() || (!lines.empty() && lines.back() == until)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  // n counts DATA transfers across all connections to this server. A message that was never saved
  // gives an empty string.
  std::string message(int n) const {
    std::ifstream in(folder_ / ("msg" + std::to_string(n) + ".eml"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path folder_;
  zorvtest::ScriptServer server_;
};

using zorvtest::closed_port;

// AUTH LOGIN sends the user and the password base64-encoded, so expected dialogue lines are built
// with this.
std::string b64(const std::string& s) { return platform::base64_encode(s); }

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so no two tests share logs or
    // messages.
    dir = fs::temp_directory_path() /
          ("zorv_mail_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto b = std::make_unique<ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
    utillib::set_mail_connect_pause_ms(0);
    // Each balloon is kept as "title|text" so tests can compare the order and content of the
    // progress messages.
    utillib::set_mail_balloon([this](const std::string& t, const std::string& x) {
      balloons.push_back(t + "|" + x);
    });
    utillib::set_mail_param_reader([this](const std::string& item) { return params[item]; });
    // ENVIAMAIL2 can keep its connection open between calls, so a session left from one test would
    // otherwise serve the next.
    utillib::reset_enviamail2_state();
  }
  void TearDown() override {
    utillib::reset_enviamail2_state();
    utillib::set_mail_param_reader(nullptr);
    utillib::set_mail_balloon(nullptr);
    platform::ui::set_backend(nullptr);
    // Undoes the fixed clock that the logging test installs.
    platform::set_clock(nullptr);
    fs::remove_all(dir);
  }
  fs::path dir;
  ScriptedBackend* ui = nullptr;
  std::vector<std::string> balloons;
  std::map<std::string, std::string> params;
};

// Keeps only what the client said, without the "C: " prefix. This includes the "<message N>"
// marker that the server logs after each DATA.
std::vector<std::string> client_lines(const std::vector<std::string>& d) {
  std::vector<std::string> out;
  for (const auto& l : d)
    if (l.rfind("C: ", 0) == 0) out.push_back(l.substr(3));
  return out;
}

// Covers a full session on one connection: login, a refused recipient, copies, a dot-stuffed body
// and a binary attachment.
TEST_F(MailTest, ConnectionSpeaksTheWholeDialogueAndBuildsTheMimeMessage) {
  SmtpServer srv(dir / "srv", R"({"refuse": ["nadie@"]})");
  ASSERT_GT(srv.port(), 0);
  // The length is given explicitly because the content has a NUL byte, which would otherwise end
  // the string. It also holds 0xff, a CRLF and a line starting with a dot, and counts 22 bytes.
  const std::string bytes("PDF\0\x01\xff binario\r\n.linea", 22);
  std::ofstream(dir / "factura.pdf", std::ios::binary) << bytes;

  utillib::SmtpConnection c;
  ASSERT_TRUE(c.connect("127.0.0.1", srv.port())) << c.last_error();
  ASSERT_TRUE(c.login("ventas@empresa.com", "Secreto9"));
  c.clear_message();
  c.set_sender(W("Empresa Año"), "<ventas@empresa.com>");
  c.set_subject("Factura 0001");
  c.add_to("cliente@dominio.com", "<cliente@dominio.com>");
  c.add_to("nadie@dominio.com", "<nadie@dominio.com>");
  c.add_cc("copia@dominio.com", "<copia@dominio.com>");
  c.add_bcc("oculta@dominio.com", "<oculta@dominio.com>");
  c.set_body("Linea uno\n.punto al comienzo\nfin");
  c.add_attachment((dir / "factura.pdf").string());
  ASSERT_TRUE(c.send()) << c.last_error();
  // One refused recipient does not fail the send; last_error keeps that server reply.
  EXPECT_EQ(c.last_error(), "550 5.1.1 unknown user");  // the refused one
  ASSERT_TRUE(c.close());

  auto said = client_lines(srv.dialogue("S: 221 bye"));
  // EHLO plus the 11 lines of rest. RCPT TO goes out for To, Cc and Bcc in that order, each in the
  // order it was added.
  ASSERT_EQ(said.size(), 12u);
  EXPECT_EQ(said[0].substr(0, 5), "EHLO ");
  const std::vector<std::string> rest = {
      "AUTH LOGIN", b64("ventas@empresa.com"), b64("Secreto9"),
      "MAIL FROM:<ventas@empresa.com>", "RCPT TO:<cliente@dominio.com>",
      "RCPT TO:<nadie@dominio.com>", "RCPT TO:<copia@dominio.com>",
      "RCPT TO:<oculta@dominio.com>", "DATA", "<message 1>", "QUIT"};
  EXPECT_EQ(std::vector<std::string>(said.begin() + 1, said.end()), rest);

  const std::string m = srv.message(1);
  // The non-ASCII display name, passed through W, goes out as a base64 encoded word labelled
  // windows-1252.
  EXPECT_NE(m.find("From: =?windows-1252?B?" + b64(W("Empresa Año")) + "?= <ventas@empresa.com>\r\n"), std::string::npos) << m;
  // The To header is folded, with the second address on a continuation line that starts with a
  // blank.
  EXPECT_NE(m.find("To: \"cliente@dominio.com\" <cliente@dominio.com>,\r\n \"nadie@dominio.com\" <nadie@dominio.com>\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Cc: \"copia@dominio.com\" <copia@dominio.com>\r\n"), std::string::npos);
  EXPECT_EQ(m.find("oculta"), std::string::npos);  // blind copies stay out of the headers
  EXPECT_NE(m.find("Subject: Factura 0001\r\n"), std::string::npos);
  EXPECT_NE(m.find("Content-Type: multipart/mixed; boundary="), std::string::npos);
  // Dot-stuffed on the wire, so the saved data has the doubled dot.
  EXPECT_NE(m.find("Linea uno\r\n..punto al comienzo\r\nfin\r\n"), std::string::npos) << m;
  // The attachment's base64 runs from after its headers to the next boundary. Base64 never
  // contains '-', so the first "--" found is that boundary. CRLFs are removed before decoding.
  auto att = m.find("Content-Disposition: attachment; filename=\"factura.pdf\"\r\n\r\n");
  ASSERT_NE(att, std::string::npos);
  auto start = att + std::string("Content-Disposition: attachment; filename=\"factura.pdf\"\r\n\r\n").size();
  auto end = m.find("--", start);
  std::string encoded = platform::replace_all(m.substr(start, end - start), "\r\n", "");
  auto decoded = platform::base64_decode(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, bytes);
}

// Each case sets one failing reply and records whether connect and login succeed and what
// last_error then holds.
TEST_F(MailTest, ConnectAndLoginFailuresKeepTheServersReply) {
  struct Case {
    const char* config;
    bool connects;
    bool logs_in;
    std::string error;
  } cases[] = {
      {R"({"greeting": "554 go away"})", false, false, "554 go away"},
      {R"({"ehlo": ["500 no EHLO here"]})", true, true, ""},  // falls back to HELO
      {R"({"ehlo": ["500 no"], "helo": "501 no HELO either"})", false, false, "501 no HELO either"},
      {R"({"auth": "535 5.7.8 bad credentials"})", true, false, "535 5.7.8 bad credentials"},
  };
  // n gives each case its own folder, so each server logs separately.
  int n = 0;
  for (const auto& k : cases) {
    SmtpServer srv(dir / ("s" + std::to_string(++n)), k.config);
    utillib::SmtpConnection c;
    bool ok = c.connect("127.0.0.1", srv.port());
    EXPECT_EQ(ok, k.connects) << k.config;
    if (ok) {
      EXPECT_EQ(c.login("u", "p"), k.logs_in) << k.config;
    }
    // After a fully successful case, last_error is empty.
    EXPECT_EQ(c.last_error(), k.error) << k.config;
  }
  utillib::SmtpConnection c;
  // The timeout bounds the attempt on a port where nothing listens.
  c.set_timeout_ms(2000);
  EXPECT_FALSE(c.connect("127.0.0.1", closed_port()));
  EXPECT_FALSE(c.last_error().empty());
}

// The EMAIL item holds, comma-separated: SMTP host, POP3 host, port, sender, user and password.
// Each field is trimmed before use.
TEST_F(MailTest, EnviamailSendsWithTheAccountOfTheParameterTable) {
  SmtpServer srv(dir / "srv", "{}");
  // Fourth field empty: the user name is also the sender; password keeps its case.
  params["EMAIL"] = " 127.0.0.1 ,POP.X.COM," + std::to_string(srv.port()) + ",, Ventas@Empresa.COM , PaSs ";
  params["EMAILCC"] = " Copia@Empresa.com ";
  params["EMAILNOMBRE"] = "Mi Empresa";
  std::ofstream(dir / "a.txt") << "adjunto";
  const std::string log = (dir / "mail.log").string();
  const std::string longRcpt = "destinatario.de.nombre.muy.largo@dominio-extenso.com.ar";

  auto r = utillib::ENVIAMAIL(longRcpt + ";otro@x.com,y", "Asunto", "Cuerpo",
                              (dir / "a.txt").string(), true, log);
  // A send that was actually attempted returns an empty optional.
  EXPECT_FALSE(r.has_value());
  auto said = client_lines(srv.dialogue("S: 221 bye"));
  const std::vector<std::string> expect = {
      "AUTH LOGIN", b64("ventas@empresa.com"), b64("PaSs"), "MAIL FROM:<ventas@empresa.com>",
      "RCPT TO:<" + longRcpt + ">", "RCPT TO:<otro@x.com,y>", "RCPT TO:<Copia@Empresa.com>",
      "DATA", "<message 1>", "QUIT"};
  // One more for the EHLO that opens the dialogue.
  ASSERT_EQ(said.size(), expect.size() + 1);
  EXPECT_EQ(std::vector<std::string>(said.begin() + 1, said.end()), expect);
  EXPECT_NE(srv.message(1).find("From: \"Mi Empresa\" <ventas@empresa.com>\r\n"), std::string::npos);
  EXPECT_NE(srv.message(1).find("filename=\"a.txt\""), std::string::npos);

  const std::string attachment = (dir / "a.txt").string();
  // The progress balloons come in order, titled MI MAIL. The last one names only the first
  // recipient and notes the attachment.
  EXPECT_EQ(balloons, (std::vector<std::string>{
                          "MI MAIL|Conectando con 127.0.0.1", "MI MAIL|Logueando con ventas@empresa.com",
                          "MI MAIL|Adjuntado archivo " + attachment,
                          "MI MAIL|Enviando a " + longRcpt + " (puede demorar... se adjunta archivo)"}));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Info);
  EXPECT_EQ(ui->boxes[0].text, "MAIL ENVIADO EXITOSAMENTE...");
  // The log line is "ENVIADO: ", the first recipient cut to 40 characters, two blanks, the subject
  // and CRLF.
  EXPECT_EQ(zorvtest::read_file(log), "ENVIADO: " + longRcpt.substr(0, 40) + "  Asunto\r\n");
}

TEST_F(MailTest, AccountComesFromTheParameterTableAndProgressFromBalloons) {
  SmtpServer srv(dir / "srv", "{}");
  const std::string folder = dir.string() + "/";
  utillib::set_public("DE88", comun::Value(folder));
  utillib::set_default_folder(folder);
  dbf::Table::create(folder + "param.dbf", {{"ITEM", 'C', 12, 0}, {"TIPO", 'C', 1, 0},
                                            {"VALOR", 'C', 80, 0}, {"PUBLICO", 'C', 1, 0},
                                            {"DESCRIP", 'C', 10, 0}});
  {
    auto t = dbf::Table::open(folder + "param.dbf", true);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"EMAIL", "127.0.0.1,," + std::to_string(srv.port()) + ",Envios@X.com,Usuario@X.com,PaSs"},
        {"EMAILNOMBRE", "Casa Central"}};
    for (const auto& [item, value] : rows) {
      ASSERT_TRUE(t->append_blank());
      t->put("ITEM", item);
      t->put("TIPO", "C");
      t->put("VALOR", value);
    }
    t->commit();
  }
  // Closes the test's tables before ENVIAMAIL opens param.dbf itself.
  dbf::close_all();
  utillib::set_mail_param_reader(nullptr);
  utillib::set_mail_balloon(nullptr);
  EXPECT_FALSE(utillib::ENVIAMAIL("a@b.com", "s", "b", "", false).has_value());
  auto said = client_lines(srv.dialogue("S: 221 bye"));
  ASSERT_GE(said.size(), 5u);
  // said[0] is EHLO and said[1] is AUTH LOGIN. With the fourth field filled, the fifth field logs
  // in and the fourth is the sender, both lower-cased.
  EXPECT_EQ(said[2], b64("usuario@x.com"));
  EXPECT_EQ(said[3], b64("PaSs"));
  EXPECT_EQ(said[4], "MAIL FROM:<envios@x.com>");
  EXPECT_NE(srv.message(1).find("From: \"Casa Central\" <envios@x.com>"), std::string::npos);
  // The fifth argument is false here, so the success box seen in the previous test does not
  // appear; only the three balloons become boxes.
  ASSERT_EQ(ui->boxes.size(), 3u);  // the balloons
  EXPECT_EQ(ui->boxes[0].title, "MI MAIL");
  EXPECT_EQ(ui->boxes[2].text, "Enviando a a@b.com");
  // Undoes the shared tables, default folder and publics so later tests start without them.
  dbf::close_all();
  utillib::set_default_folder("");
  utillib::release_all_publics();
}

// With no EMAIL entry, the map reader returns an empty string, so ENVIAMAIL refuses with a held
// false and never connects.
TEST_F(MailTest, EnviamailFailureBoxesMaskThePassword) {
  // Nothing is attempted without an account or recipients.
  EXPECT_EQ(utillib::ENVIAMAIL("a@b.com", "s", "b"), std::optional<bool>(false));
  params["EMAIL"] = "127.0.0.1,pop,1,,u@x.com,abc";
  EXPECT_EQ(utillib::ENVIAMAIL("", "s", "b"), std::optional<bool>(false));
  EXPECT_EQ(utillib::ENVIAMAIL2("", "s", "b"), std::optional<bool>(false));
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_TRUE(balloons.empty());

  SmtpServer srv(dir / "srv", R"({"auth": "535 bad"})");
  params["EMAIL"] = "127.0.0.1,Pop.X.com," + std::to_string(srv.port()) + ",,u@x.com,Se6cre";
  EXPECT_FALSE(utillib::ENVIAMAIL("a@b.com", "s", "b").has_value());
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Warning);
  // The box lists the reply, the SMTP host, the POP3 host lower-cased, the port padded on the left
  // to 5, and the user. The password appears only as asterisks.
  EXPECT_EQ(ui->boxes[0].text, "ERROR DE LOGIN... 535 bad\r\nSMTP:127.0.0.1\r\nPOP3:pop.x.com\r\nPUERTO:" +
                                   platform::padl(std::to_string(srv.port()), 5) +
                                   "\r\nUSUARIO:u@x.com\r\n" + W("CONTRASEÑA:") + "******");

  ui->boxes.clear();
  params["EMAIL"] = "127.0.0.1,," + std::to_string(closed_port()) + ",,u@x.com,Se6cre";
  EXPECT_FALSE(utillib::ENVIAMAIL("a@b.com", "s", "b").has_value());
  ASSERT_EQ(ui->boxes.size(), 1u);
  // A refused connection gets its own box prefix, and the password never appears in it.
  EXPECT_EQ(ui->boxes[0].text.rfind("FALLO EN CONEXION CON SERVER DE CORREO... ", 0), 0u);
  EXPECT_EQ(ui->boxes[0].text.find("Se6cre"), std::string::npos);
}

// The first three calls share one session: one EHLO, three DATA and a single QUIT at the end. Only
// the third call shows a success box, of Plain kind.
TEST_F(MailTest, Enviamail2KeepsItsConnectionUntilAskedToClose) {
  SmtpServer srv(dir / "srv", "{}");
  params["EMAIL"] = "127.0.0.1,,"+ std::to_string(srv.port()) + ",,u@x.com,p";
  params["EMAIL2"] = "127.0.0.1,,1,,otro@x.com,p";  // never used: the kept connection serves
  EXPECT_FALSE(utillib::ENVIAMAIL2("a@b.com", "uno", "b", "", false, "", false).has_value());
  EXPECT_FALSE(utillib::ENVIAMAIL2("a@b.com", "dos", "b", "", false, "", false, true).has_value());
  EXPECT_FALSE(utillib::ENVIAMAIL2("a@b.com", "tres", "b", "", true, "", true).has_value());
  auto said = client_lines(srv.dialogue("S: 221 bye"));
  int ehlo = 0, data = 0, quit = 0;
  for (const auto& l : said) {
    ehlo += l.rfind("EHLO", 0) == 0;
    data += l == "DATA";
    quit += l == "QUIT";
  }
  EXPECT_EQ(ehlo, 1);
  EXPECT_EQ(data, 3);
  EXPECT_EQ(quit, 1);
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Plain);
  EXPECT_EQ(ui->boxes[0].text, "MAIL ENVIADO EXITOSAMENTE...");
  EXPECT_TRUE(balloons.empty());

  // The next call connects anew.
  EXPECT_FALSE(utillib::ENVIAMAIL2("a@b.com", "cuatro", "b", "", false).has_value());
  EXPECT_EQ(srv.message(4).find("Subject: cuatro") != std::string::npos, true);
  int greetings = 0;
  // Counting the greetings shows that the fourth call opened a second session.
  for (const auto& l : srv.dialogue("S: 221 bye")) greetings += l == "S: 220 test ESMTP";
  EXPECT_EQ(greetings, 2);

  // A failed connection keeps nothing: the call after it connects again.
  ui->boxes.clear();
  params["EMAIL"] = "127.0.0.1,," + std::to_string(closed_port()) + ",,u@x.com,p";
  // Unlike ENVIAMAIL on the same failure, ENVIAMAIL2 returns a held false after showing its box.
  EXPECT_EQ(utillib::ENVIAMAIL2("a@b.com", "x", "b", "", false, "", false), std::optional<bool>(false));
  ASSERT_EQ(ui->boxes.size(), 1u);
  params["EMAIL"] = "127.0.0.1,,"+ std::to_string(srv.port()) + ",,u@x.com,p";
  // Nothing was kept from the failed call, so this call connects to the working port.
  EXPECT_FALSE(utillib::ENVIAMAIL2("a@b.com", "cinco", "b", "", false).has_value());
  EXPECT_NE(srv.message(5).find("Subject: cinco"), std::string::npos);
}

// The stamp is built from the same fixed instant through localtime_r and the same format, so the
// expectation holds in any time zone.
TEST_F(MailTest, Sendmail2LogsWithAStampAndNothingWhenTheMessageIsRefused) {
  // 2026-03-05 14:07:09 in Buenos Aires (UTC-3); the stamp is local time.
  const std::time_t when = 1772730429;
  platform::set_clock([when] { return std::chrono::system_clock::from_time_t(when); });
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d %H:%M:%S  ", &tm);
  const std::string log = (dir / "envios.log").string();
  utillib::SendMailArgs a;
  a.sender = "ventas@x.com";
  a.password = "clave7";
  // The recipients are trimmed; the log names only the first one.
  a.recipients = {" a@b.com ", "c@d.com"};
  a.subject = "Asunto";
  a.body = "Hola";
  a.server = "127.0.0.1";
  // With show_success false, and from the empty box list at the end, QMX_SENDMAIL2 reports both
  // success and failure only through its log.
  a.show_success = false;
  a.log_file = log;
  {
    SmtpServer srv(dir / "ok", "{}");
    a.port = srv.port();
    EXPECT_TRUE(utillib::QMX_SENDMAIL2(a));
    // With no display name, the sender's address doubles as the quoted name.
    EXPECT_NE(srv.message(1).find("From: \"ventas@x.com\" <ventas@x.com>\r\n"), std::string::npos);
  }
  {
    SmtpServer srv(dir / "refused", R"({"data": "554 rejected"})");
    a.port = srv.port();
    // A refused DATA returns false and writes no log line; the final log holds only the success
    // line and the login failure line.
    EXPECT_FALSE(utillib::QMX_SENDMAIL2(a));
  }
  {
    SmtpServer srv(dir / "login", R"({"auth": "535 no"})");
    a.port = srv.port();
    EXPECT_FALSE(utillib::QMX_SENDMAIL2(a));
    // Each line is stamp + text + CRLF. The failure line carries the reply, host, port padded to
    // 5, user and the masked password.
    EXPECT_EQ(zorvtest::read_file(log),
              std::string(stamp) + "MAIL ENVIADO OK: a@b.com  Asunto\r\n" +
              stamp + "535 no SMTP:127.0.0.1 PUERTO:" + platform::padl(std::to_string(srv.port()), 5) +
                  " USUARIO:ventas@x.com " + W("CONTRASEÑA:") + "******\r\n");
  }
  EXPECT_TRUE(ui->boxes.empty());
}

// Checks the optional headers and the stderr trace, first with presets off so the given host and
// port are used.
TEST_F(MailTest, OneCallSenderAppliesProviderPresetsOnlyWhenAsked) {
  SmtpServer srv(dir / "srv", "{}");
  utillib::SendMailArgs a;
  a.sender = "alguien@gmail.com";
  a.password = "pw";
  a.recipients = {"a@b.com"};
  a.cc = {"c@d.com"};
  a.subject = "Hola";
  a.body = "Texto";
  a.server = "127.0.0.1";
  a.port = srv.port();
  a.priority = 1;
  a.read_receipt = true;
  a.reply_to = "resp@x.com";
  a.presets = false;
  a.trace = true;
  ::testing::internal::CaptureStderr();
  const bool sent = utillib::QMX_SENDMAIL(a);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent);
  // Trace lines for the client's commands start with "> ".
  EXPECT_NE(trace.find("> RCPT TO:<c@d.com>"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(b64("pw")), std::string::npos) << trace;  // the login stays masked
  a.trace = false;
  auto said = client_lines(srv.dialogue("S: 221 bye"));
  auto has = [&](const std::string& l) { return std::find(said.begin(), said.end(), l) != said.end(); };
  EXPECT_TRUE(has("AUTH LOGIN"));
  EXPECT_TRUE(has(b64("alguien@gmail.com")));
  EXPECT_TRUE(has(b64("pw")));
  EXPECT_TRUE(has("RCPT TO:<c@d.com>"));
  const std::string m = srv.message(1);
  EXPECT_NE(m.find("X-Priority: 1\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Disposition-Notification-To: <alguien@gmail.com>\r\n"), std::string::npos);
  EXPECT_NE(m.find("Reply-To: <resp@x.com>\r\n"), std::string::npos);

  // With presets the provider's host and port replace the given ones; the
  // host is pointed at a loopback port with nothing listening.
  utillib::set_mail_provider_host("GMAIL", "127.0.0.2");
  a.presets = true;
  // The timeout bounds the failing attempt on 127.0.0.2.
  a.timeout = 2000;
  EXPECT_FALSE(utillib::QMX_SENDMAIL(a));
  a.sender = "gmail@otro.com";  // the label before the at sign matches nothing
  EXPECT_TRUE(utillib::QMX_SENDMAIL(a));
  // Restores the provider host so other tests see the usual preset.
  utillib::set_mail_provider_host("GMAIL", "smtp.gmail.com");
}

// A missing attachment is skipped without failing the send.
TEST_F(MailTest, CdoSenderGoesOverSmtpAndReportsErrorsInItsBox) {
  SmtpServer srv(dir / "srv", "{}");
  utillib::SendMailArgs a;
  a.sender = "v@x.com";
  a.password = "pw";
  a.recipients = {"a@b.com", "c@d.com"};
  a.body = "Texto";
  a.server = "127.0.0.1";
  a.port = srv.port();
  std::ofstream(dir / "si.txt") << "hay";
  a.attachments = {(dir / "no-existe.txt").string(), (dir / "si.txt").string()};
  EXPECT_TRUE(utillib::QMX_SENDMAILCDO(a));
  const std::string m = srv.message(1);
  EXPECT_NE(m.find("filename=\"si.txt\""), std::string::npos);
  EXPECT_EQ(m.find("no-existe"), std::string::npos);
  EXPECT_TRUE(ui->boxes.empty());

  SmtpServer bad(dir / "bad", R"({"auth": "535 5.7.8 rechazado"})");
  a.port = bad.port();
  EXPECT_FALSE(utillib::QMX_SENDMAILCDO(a));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Warning);
  // Each number is right-aligned in 11 columns after its label. 1001 is fixed, SubCode is the
  // reply code (535) and OS_Code is 0.
  EXPECT_EQ(ui->boxes[0].text,
            "Error....:       1001\r\nSubCode..:        535\r\nOS_Code..:          0\r\n"
            "SubSystem: SMTP\r\nMessage..: 535 5.7.8 rechazado");
}

// Each kind of injection gets its own box. ENVIAMAIL boxes are Warning and ENVIAMAIL2 boxes are
// Plain, both prefixed "ERROR CREACION OBJETO MAIL... ".
TEST_F(MailTest, LineBreaksInAddressesNamesOrSubjectAreRefusedBeforeAnySmtpCommand) {
  SmtpServer srv(dir / "srv", "{}");
  params["EMAIL"] = "127.0.0.1,," + std::to_string(srv.port()) + ",v@x.com,v@x.com,pw";
  const std::string log = (dir / "m.log").string();
  // A second RCPT TO smuggled in the recipient, a header in the subject, in
  // the display name, in the copy address.
  EXPECT_EQ(utillib::ENVIAMAIL("a@b.com>\r\nRCPT TO:<evil@x.com", "s", "b", "", true, log), false);
  EXPECT_EQ(utillib::ENVIAMAIL("a@b.com", "s\nBcc: evil@x.com", "b"), false);
  params["EMAILNOMBRE"] = "Empresa\r\nBcc: evil@x.com";
  EXPECT_EQ(utillib::ENVIAMAIL2("a@b.com", "s", "b"), false);
  params["EMAILNOMBRE"] = "";
  params["EMAILCC"] = "c@d.com\r\nX: y";
  EXPECT_EQ(utillib::ENVIAMAIL2("a@b.com", "s", "b"), false);
  params["EMAILCC"] = "";
  ASSERT_EQ(ui->boxes.size(), 4u);
  EXPECT_EQ(ui->boxes[0].kind, Kind::Warning);
  EXPECT_EQ(ui->boxes[0].text.rfind("ERROR CREACION OBJETO MAIL... ", 0), 0u);
  EXPECT_EQ(ui->boxes[2].kind, Kind::Plain);
  EXPECT_EQ(ui->boxes[2].text.rfind("ERROR CREACION OBJETO MAIL... ", 0), 0u);

  utillib::SendMailArgs a;
  a.sender = "v@x.com";
  a.password = "pw";
  a.recipients = {"a@b.com"};
  a.bcc = {"o@b.com\r\nDATA"};
  a.subject = "s";
  a.body = "b";
  a.server = "127.0.0.1";
  a.port = srv.port();
  a.presets = false;
  a.log_file = log;
  // The bad BCC is refused by all three one-call senders.
  EXPECT_FALSE(utillib::QMX_SENDMAIL(a));
  EXPECT_FALSE(utillib::QMX_SENDMAIL2(a));
  ui->boxes.clear();
  EXPECT_FALSE(utillib::QMX_SENDMAILCDO(a));
  ASSERT_EQ(ui->boxes.size(), 1u);
  EXPECT_EQ(ui->boxes[0].text.rfind("Error....:       1001\r\n", 0), 0u);
  EXPECT_NE(ui->boxes[0].text.find("Message..: line break"), std::string::npos);
  EXPECT_FALSE(fs::exists(log));
  // The server never heard a word.
  EXPECT_TRUE(srv.dialogue().empty());

  // The connection object refuses such a message too, before MAIL FROM.
  utillib::SmtpConnection c;
  // Connecting sends EHLO, send stops before MAIL FROM, and close still sends QUIT, so those are
  // the only client lines.
  ASSERT_TRUE(c.connect("127.0.0.1", srv.port()));
  c.set_sender("", "<v@x.com>");
  c.add_to("a", "<a@b.com>\r\nRCPT TO:<evil@x.com>");
  c.set_body("b");
  EXPECT_FALSE(c.send());
  EXPECT_NE(c.last_error().find("line break"), std::string::npos);
  EXPECT_TRUE(c.close());
  for (const auto& l : client_lines(srv.dialogue("S: 221 bye")))
    EXPECT_TRUE(l.rfind("EHLO", 0) == 0 || l == "QUIT") << l;
}

// Addresses made only of blanks are refused like empty ones, before any connection to the port in
// EMAIL.
TEST_F(MailTest, BlankRecipientsCountAsEmpty) {
  params["EMAIL"] = "127.0.0.1,,1,v@x.com,v@x.com,pw";
  EXPECT_EQ(utillib::ENVIAMAIL("   ", "s", "b"), false);
  EXPECT_EQ(utillib::ENVIAMAIL2("     ", "s", "b"), false);
  EXPECT_TRUE(ui->boxes.empty());
  EXPECT_TRUE(balloons.empty());
}

// ENVIOEMAIL hands a mailto: URL to the program named by ZORVTAK_URL_OPENER. The fake opener
// writes its argument count and first argument to a temporary file, then renames it to "seen", so
// the test never reads a half-written file.
TEST_F(MailTest, MailProgramOpensThroughTheUrlOpener) {
  const fs::path opener = dir / "opener";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/seen.$$\"\n"
                           "mv \"$(dirname \"$0\")/seen.$$\" \"$(dirname \"$0\")/seen\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  setenv("ZORVTAK_URL_OPENER", opener.c_str(), 1);
  utillib::ENVIOEMAIL("ana@example.test");
  unsetenv("ZORVTAK_URL_OPENER");
  // Polls up to 200 times, 25 ms apart, because nothing here waits for the opener to finish.
  for (int i = 0; i < 200 && !fs::exists(dir / "seen"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(zorvtest::read_file(dir / "seen"), "1|mailto:ana@example.test");
}

}  // namespace
