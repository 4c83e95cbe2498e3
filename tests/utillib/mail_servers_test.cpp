// The mail senders against a real SMTP server (aiosmtpd): plain, STARTTLS
// and TLS from the first byte, with a certificate made for the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/mail.h"
#include "support/command.h"
#include "support/script_server.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedBackend;

namespace {

// What Python's mail parser reads in a saved message: its Message-ID and,
// for each attachment, the file name and the size of the decoded content.
const char* kParse = R"PY(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
parts = [{"name": p.get_filename(), "size": len(p.get_payload(decode=True))} for p in m.iter_attachments()]
print(json.dumps({"id": m["Message-ID"], "parts": parts, "defects": len(m.defects)}))
)PY";

// mode: plain | starttls | tls. Every message is saved as msgN.eml with its
// envelope (login, sender, recipients, whether TLS was on) in envN.json;
// every greeting of a client adds a line to connections.log.
const char* kServer = R"PY(
import json, os, socket, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
mode, folder, cert, key, port = sys.argv[1:6]
port = int(port)
if port == 0:
    s = socket.socket(); s.bind(('127.0.0.1', 0)); port = s.getsockname()[1]; s.close()
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)
logins = {}
count = [0]
def note(line):
    with open(os.path.join(folder, 'connections.log'), 'a') as f: f.write(line + '\n')
class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        note('EHLO ' + hostname); session.host_name = hostname; return responses
    async def handle_DATA(self, server, session, envelope):
        count[0] += 1; n = count[0]
        open(os.path.join(folder, 'msg%d.eml' % n), 'wb').write(envelope.original_content)
        env = {'from': envelope.mail_from, 'rcpt': envelope.rcpt_tos,
               'login': logins.get(id(session)),
               'tls': session.ssl is not None or server.transport.get_extra_info('ssl_object') is not None}
        open(os.path.join(folder, 'env%d.json' % n), 'w').write(json.dumps(env))
        return '250 2.0.0 queued'
def auth(server, session, envelope, mechanism, data):
    logins[id(session)] = [mechanism, data.login.decode('latin-1'), data.password.decode('latin-1')]
    return AuthResult(success=True)
kw = dict(hostname='127.0.0.1', port=port, authenticator=auth, auth_require_tls=(mode == 'starttls'))
if mode == 'starttls': kw.update(tls_context=ctx, require_starttls=True)
if mode == 'tls': kw.update(ssl_context=ctx)
try:
    c = Controller(Handler(), **kw); c.start()
except OSError:
    print(0, flush=True); sys.exit(0)
print(port, flush=True)
while True: time.sleep(3600)
)PY";

class AioSmtp {
 public:
  AioSmtp(const fs::path& folder, const std::string& mode, const fs::path& cert, const fs::path& key,
          long port = 0)
      : folder_(folder),
        server_(folder, kServer, {mode, folder.string(), cert.string(), key.string(), std::to_string(port)}) {}
  long port() const { return server_.port(); }
  // Envelope of message n, waiting a moment for the server to write it.
  nlohmann::json envelope(int n) const {
    const fs::path p = folder_ / ("env" + std::to_string(n) + ".json");
    for (int i = 0; i < 100 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(p);
    if (!in) return nlohmann::json();
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::string message(int n) const {
    std::ifstream in(folder_ / ("msg" + std::to_string(n) + ".eml"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool any_connection() const { return fs::exists(folder_ / "connections.log"); }

 private:
  fs::path folder_;
  zorvtest::ScriptServer server_;
};

class MailServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zorv_mailsrv_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                            (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() +
                            "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    setenv("ZORVTAK_CA_FILE", (dir_ / "cert.pem").c_str(), 1);
    auto b = std::make_unique<ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
    utillib::set_mail_connect_pause_ms(0);
    utillib::set_mail_balloon([](const std::string&, const std::string&) {});
    utillib::set_mail_param_reader([this](const std::string& item) { return params[item]; });
  }
  void TearDown() override {
    unsetenv("ZORVTAK_CA_FILE");
    utillib::set_mail_param_reader(nullptr);
    utillib::set_mail_balloon(nullptr);
    platform::ui::set_backend(nullptr);
  }
  AioSmtp server(const std::string& name, const std::string& mode, long port = 0) {
    return AioSmtp(dir_ / name, mode, dir_ / "cert.pem", dir_ / "key.pem", port);
  }
  utillib::SendMailArgs args(long port) {
    utillib::SendMailArgs a;
    a.presets = false;
    a.sender = "ventas@empresa.test";
    a.password = "S3creto";
    a.recipients = {"ana@cliente.test"};
    a.cc = {"copia@cliente.test"};
    a.bcc = {"oculta@cliente.test"};
    a.subject = "Factura 0001";
    a.body = "Adjuntamos la factura.";
    a.server = "127.0.0.1";
    a.port = port;
    a.timeout = 5000;
    return a;
  }
  static fs::path dir_;
  ScriptedBackend* ui = nullptr;
  std::map<std::string, std::string> params;
};
fs::path MailServers::dir_;

TEST_F(MailServers, PlainServerTakesTheAccountSendersAndTheOneCallSender) {
  auto srv = server("plain", "plain");
  ASSERT_GT(srv.port(), 0);
  params["EMAIL"] = "127.0.0.1,pop.empresa.test," + std::to_string(srv.port()) + ",Ventas@Empresa.test,usuario,Cl4ve";
  params["EMAILNOMBRE"] = "Empresa SA";
  EXPECT_FALSE(utillib::ENVIAMAIL("ana@cliente.test; beto@cliente.test", "Aviso", "Texto", "", false).has_value());
  auto env = srv.envelope(1);
  ASSERT_TRUE(env.is_object());
  EXPECT_EQ(env["from"], "ventas@empresa.test");
  EXPECT_EQ(env["rcpt"], (nlohmann::json{"ana@cliente.test", "beto@cliente.test"}));
  EXPECT_EQ(env["login"], (nlohmann::json{"LOGIN", "usuario", "Cl4ve"}));
  EXPECT_FALSE(env["tls"].get<bool>());
  EXPECT_NE(srv.message(1).find("From: \"Empresa SA\" <ventas@empresa.test>"), std::string::npos) << srv.message(1);
  EXPECT_NE(srv.message(1).find("Subject: Aviso"), std::string::npos);

  EXPECT_TRUE(utillib::QMX_SENDMAIL(args(srv.port())));
  env = srv.envelope(2);
  ASSERT_TRUE(env.is_object());
  EXPECT_EQ(env["rcpt"], (nlohmann::json{"ana@cliente.test", "copia@cliente.test", "oculta@cliente.test"}));
  EXPECT_EQ(env["login"][1], "ventas@empresa.test");
  EXPECT_EQ(env["login"][2], "S3creto");
  // The blind copy is in the envelope only.
  EXPECT_EQ(srv.message(2).find("oculta@"), std::string::npos);
  EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(MailServers, StartTlsServerNeedsTheTlsFlag) {
  auto srv = server("starttls", "starttls");
  ASSERT_GT(srv.port(), 0);
  auto a = args(srv.port());
  // Without TLS the server refuses to go on before STARTTLS.
  EXPECT_FALSE(utillib::QMX_SENDMAIL(a));
  a.tls = true;
  EXPECT_TRUE(utillib::QMX_SENDMAIL(a));
  auto env = srv.envelope(1);
  ASSERT_TRUE(env.is_object());
  EXPECT_TRUE(env["tls"].get<bool>());
  EXPECT_EQ(env["login"][2], "S3creto");
  // A certificate nobody vouches for is refused.
  unsetenv("ZORVTAK_CA_FILE");
  EXPECT_FALSE(utillib::QMX_SENDMAIL(a));
}

TEST_F(MailServers, ImplicitTlsServer) {
  auto srv = server("tls", "tls");
  ASSERT_GT(srv.port(), 0);
  // The connection object speaks TLS from the first byte when asked to.
  utillib::SmtpConnection c;
  c.set_tls(true);
  c.set_timeout_ms(5000);
  ASSERT_TRUE(c.connect("127.0.0.1", srv.port())) << c.last_error();
  ASSERT_TRUE(c.login("ventas@empresa.test", "S3creto")) << c.last_error();
  c.set_sender("Ventas", "<ventas@empresa.test>");
  c.set_subject("Resumen");
  c.add_to("ana@cliente.test", "<ana@cliente.test>");
  c.set_body("Texto");
  EXPECT_TRUE(c.send()) << c.last_error();
  EXPECT_TRUE(c.close());
  auto env = srv.envelope(1);
  ASSERT_TRUE(env.is_object());
  EXPECT_TRUE(env["tls"].get<bool>());

  // The one-call sender takes port 465 as TLS from the start (the port of
  // the provider presets); it can only be had where the test may listen there.
  auto smtps = server("smtps", "tls", 465);
  if (smtps.port() != 465) GTEST_SKIP() << "port 465 not available to the test";
  auto a = args(465);
  a.tls = true;
  EXPECT_TRUE(utillib::QMX_SENDMAIL(a));
  env = smtps.envelope(1);
  ASSERT_TRUE(env.is_object());
  EXPECT_TRUE(env["tls"].get<bool>());
}

// TLS asked for is had on whatever port the server listens, from the first
// byte or after STARTTLS, whichever it speaks.
TEST_F(MailServers, TlsOnAnyPortWhenAsked) {
  for (const char* mode : {"tls", "starttls"}) {
    auto srv = server(std::string("any_") + mode, mode);
    ASSERT_GT(srv.port(), 0);
    auto a = args(srv.port());
    a.tls = true;
    EXPECT_TRUE(utillib::QMX_SENDMAIL(a)) << mode;
    auto env = srv.envelope(1);
    ASSERT_TRUE(env.is_object()) << mode;
    EXPECT_TRUE(env["tls"].get<bool>()) << mode;
    EXPECT_EQ(env["login"][2], "S3creto") << mode;
    // One message, whatever way was tried first.
    EXPECT_TRUE(srv.message(2).empty()) << mode;
  }
}

// Every message has its own Message-ID; attachment names outside ASCII
// reach a mail reader as they are, whether the path is given in the
// callers' code page (the file named in UTF-8 on disk) or in UTF-8.
TEST_F(MailServers, MessageIdAndAttachmentNamesAsMailReadersReadThem) {
  auto srv = server("names", "plain");
  ASSERT_GT(srv.port(), 0);
  const fs::path files = dir_ / "adjuntos";
  fs::create_directories(files);
  const std::string short_name = "Ñandú año.pdf";
  const std::string long_name = "Liquidación de haberes — enero, febrero y marzo (año 2024) «copia».txt";
  std::ofstream(files / short_name, std::ios::binary) << std::string(100, 'x');
  std::ofstream(files / long_name, std::ios::binary) << std::string(7, 'y');
  std::ofstream(files / "plano \"a\".txt", std::ios::binary) << "z";
  auto a = args(srv.port());
  a.attachments = {platform::W((files / short_name).string()), (files / long_name).string(),
                   (files / "plano \"a\".txt").string()};
  ASSERT_TRUE(utillib::QMX_SENDMAIL(a));
  ASSERT_TRUE(utillib::QMX_SENDMAIL(args(srv.port())));
  srv.envelope(2);
  auto first = zorvtest::python_json(kParse, (dir_ / "names" / "msg1.eml").string(), "message 1: ");
  auto second = zorvtest::python_json(kParse, (dir_ / "names" / "msg2.eml").string(), "message 2: ");
  ASSERT_TRUE(first.is_object() && second.is_object());
  EXPECT_EQ(first["parts"], (nlohmann::json{{{"name", short_name}, {"size", 100}},
                                            {{"name", long_name}, {"size", 7}},
                                            {{"name", "plano \"a\".txt"}, {"size", 1}}}))
      << srv.message(1);
  EXPECT_EQ(first["defects"], 0);
  const std::string id1 = first["id"].is_string() ? first["id"].get<std::string>() : "";
  const std::string id2 = second["id"].is_string() ? second["id"].get<std::string>() : "";
  EXPECT_TRUE(id1.size() > 20 && id1.front() == '<' && id1.ends_with("@empresa.test>")) << id1;
  EXPECT_NE(id1, id2);
  // Lines stay short, the parameters' included.
  for (const auto& line : platform::split(srv.message(1), '\n')) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
