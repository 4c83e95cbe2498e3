// The HTTPS client against peers of the test's own (tests/simulator/peers.py)
// and curl on the same cases: certificates whose names do or do not fit the
// host, the server name sent, proxies and what they are told, and slow peers
// bounded by the time-outs. curl must agree with every row.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/script_server.h"
#include "support/simulator.h"

using platform::http::Response;

namespace {

const std::string kLogin = "/ws/services/LoginCms";

// The JSON lines of a peer's log, once it holds at least `count` (`wait_ms`
// at most).
std::vector<nlohmann::json> log_lines(const std::string& file, std::size_t count, int wait_ms = 10000) {
  std::vector<nlohmann::json> lines;
  for (int waited = 0; waited <= wait_ms; waited += 50) {
    lines.clear();
    std::istringstream in(zorvtest::read_file(file));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lines;
}

struct CurlRun {
  int code = -1;
  std::string err;
};

// curl with the given arguments, its body written to `body_file`, no proxy
// unless named. A --max-time among `args` comes after the default one, and wins.
CurlRun curl_into(const std::string& body_file, std::vector<std::string> args) {
  std::vector<std::string> argv = {"curl", "-sS", "-o", body_file, "--max-time", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = platform::process::run(argv);
  return {r.exit_code, r.err};
}

// The same, its body thrown away.
CurlRun curl(std::vector<std::string> args) { return curl_into("/dev/null", std::move(args)); }

// A time-out's words without the milliseconds they name.
std::string without_ms(const std::string& said) {
  return std::regex_replace(said, std::regex("after [0-9]+ milliseconds"), "after # milliseconds");
}

void unset_proxies() {
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
}

// A CA of the test's own, trusted through ZORVTAK_CA_FILE, and certificates
// it signs.
class OwnCa {
 public:
  OwnCa() {
    auto r = platform::process::run({ZORV_PYTHON, zorvtest::simulator_dir() + "/certs.py", "ca", dir_ / "ca"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::string ca_file() const { return dir_ / "ca/ca.pem"; }
  // <name>.pem and <name>.key with the subject CN and subjectAltName given.
  std::string make(const std::string& name, const std::string& cn, const std::string& san) const {
    std::vector<std::string> args = {ZORV_PYTHON, zorvtest::simulator_dir() + "/certs.py", "tls", "--ca", dir_ / "ca",
                                     "--out", dir_.path(), "--name", name, "--cn", cn};
    if (!san.empty()) args.insert(args.end(), {"--san", san});
    auto r = platform::process::run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ / name;
  }
  const zorvtest::TempDir& dir() const { return dir_; }
  // A CA this one signs, in the folder <name> (its ca.pem), to sign with.
  std::string intermediate(const std::string& name) const {
    auto r = platform::process::run({ZORV_PYTHON, zorvtest::simulator_dir() + "/certs.py",
                                     "intermediate", "--ca", dir_ / "ca", "--out", dir_ / name});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ / name;
  }
  // <name>.pem and <name>.key, signed by the CA in the folder `ca`.
  std::string make_by(const std::string& ca, const std::string& name,
                      const std::string& san) const {
    auto r = platform::process::run({ZORV_PYTHON, zorvtest::simulator_dir() + "/certs.py", "tls",
                                     "--ca", ca, "--out", dir_.path(), "--name", name, "--cn", "x",
                                     "--san", san});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_ / name;
  }

 private:
  zorvtest::TempDir dir_;
};

class HttpsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    unset_proxies();
    setenv("ZORVTAK_CA_FILE", ca_.ca_file().c_str(), 1);
  }
  void TearDown() override {
    unset_proxies();
    unsetenv("ZORVTAK_CA_FILE");
  }
  OwnCa ca_;
  zorvtest::TempDir dir_;
};

}  // namespace

// Each certificate against the host it is presented for, straight and
// through a CONNECT proxy (which joins any name to the loopback address):
// what we do, what curl --cacert does, the bytes of the request the server
// got, and the server name each client sent (none for an address).
TEST_F(HttpsPeers, CertificateNamesAreCheckedAsCurlChecksThem) {
  struct Row {
    const char* name;
    const char* cn;
    const char* san;  // "" for none
    const char* host;
    const char* error;  // "" when the certificate fits the host
  };
  const std::string no_alt = "SSL: no alternative certificate subject name matches target host name '";
  const std::string no_alt_ip_text = no_alt + "127.0.0.1'";
  const char* no_alt_ip = no_alt_ip_text.c_str();
  const std::vector<Row> rows = {
      {"dns_other_cn_ip", "127.0.0.1", "DNS:other.example", "127.0.0.1", ""},
      {"dns_other_cn_localhost", "localhost", "DNS:other.example", "localhost", ""},
      {"dns_star", "localhost", "DNS:*", "localhost", ""},
      {"cn_stars_no_san", "*.*.*.*", "", "127.0.0.1",
       "SSL: certificate subject name '*.*.*.*' does not match target host name '127.0.0.1'"},
      {"ipv6_san_v4_host", "127.0.0.1", "IP:7f00:1::1", "127.0.0.1", ""},
      {"partial_wildcard", "foo.example.test", "DNS:f*.example.test", "foo.example.test", ""},
      {"wildcard_two_labels", "x", "DNS:*.example.test", "a.b.example.test", ""},
      {"ip_san_cn_localhost", "localhost", "IP:127.0.0.1", "localhost", ""},
      {"ip_san", "x", "IP:127.0.0.1", "127.0.0.1", nullptr},
      {"dns_san", "x", "DNS:localhost", "localhost", nullptr},
      {"wildcard", "x", "DNS:*.example.test", "a.example.test", nullptr},
      // IPv4 written another way is the address it stands for, checked as one.
      {"dns_short_ipv4", "127.0.0.1", "DNS:127.1", "127.1", no_alt_ip},
      {"dns_hex_ipv4", "x", "DNS:0x7f.0.0.1", "0x7f.0.0.1", no_alt_ip},
      {"dns_number_ipv4", "x", "DNS:2130706433", "2130706433", no_alt_ip},
      {"ip_san_octal_host", "x", "IP:127.0.0.1", "0177.0.0.1", nullptr},
      // A trailing dot, of the host or of the certificate's name, is no part
      // of the name checked nor of the server name sent.
      {"dns_trailing_dot", "x", "DNS:localhost.", "localhost", nullptr},
      {"dns_for_dotted_host", "x", "DNS:localhost", "localhost.", nullptr},
      {"dns_dotted_both", "x", "DNS:localhost.", "localhost.", nullptr},
      {"wildcard_dotted_host", "x", "DNS:*.example.test", "a.example.test.", nullptr},
  };
  const std::string proxy_log = dir_ / "proxy.log";
  zorvtest::ScriptServer proxy(dir_ / "proxy", zorvtest::peers_script().c_str(), {"proxy", proxy_log});
  ASSERT_GT(proxy.port(), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());

  for (const Row& row : rows) {
    const std::string cert = ca_.make(row.name, row.cn, row.san);
    const std::string log = dir_ / (std::string(row.name) + ".log");
    zorvtest::ScriptServer peer(dir_ / row.name, zorvtest::peers_script().c_str(), {"tls", cert + ".pem", cert + ".key", log});
    ASSERT_GT(peer.port(), 0);
    const std::string host = row.host;
    const bool accepted = row.error == nullptr;
    const std::string error = accepted ? "" : *row.error ? row.error : no_alt + host + "'";
    const std::string url = "https://" + host + ":" + std::to_string(peer.port()) + "/x";
    in_addr ipv4;
    const bool address = inet_aton(host.c_str(), &ipv4) == 1;  // any form of 127.0.0.1
    std::size_t connections = 0;
    for (const bool proxied : {false, true}) {
      // Names other than localhost reach the peer through the proxy only.
      if (!proxied && !address && host != "localhost") continue;
      SCOPED_TRACE(std::string(row.name) + (proxied ? " through the proxy" : " straight"));
      if (proxied) setenv("https_proxy", proxy_url.c_str(), 1);
      else unsetenv("https_proxy");
      const Response ours = platform::http::get(url);
      const auto mine = log_lines(log, ++connections);
      ASSERT_EQ(mine.size(), connections);
      const CurlRun theirs = curl({"--cacert", ca_.ca_file(), proxied ? "--proxy" : "--noproxy",
                                   proxied ? proxy_url : "*", url});
      const auto curls = log_lines(log, ++connections);
      ASSERT_EQ(curls.size(), connections);
      if (accepted) {
        EXPECT_EQ(ours.outcome, Response::Outcome::Ok) << ours.error;
        EXPECT_EQ(ours.body, "ok");
        EXPECT_GT(mine.back()["bytes"].get<int>(), 0);
        EXPECT_EQ(theirs.code, 0) << theirs.err;
      } else {
        EXPECT_EQ(ours.outcome, Response::Outcome::Failed);
        EXPECT_EQ(ours.error, error);
        EXPECT_EQ(mine.back()["bytes"].get<int>(), 0) << "the request reached a server the certificate does not name";
        EXPECT_EQ(theirs.code, 60) << theirs.err;
        EXPECT_NE(theirs.err.find(error), std::string::npos) << theirs.err;
        EXPECT_EQ(curls.back()["bytes"].get<int>(), 0);
      }
      // RFC 6066: a name is sent, an address is not.
      const std::string name = host.substr(0, host.size() - (host.back() == '.'));
      const nlohmann::json sni = address ? nlohmann::json(nullptr) : nlohmann::json(name);
      EXPECT_EQ(mine.back()["sni"], sni);
      EXPECT_EQ(curls.back()["sni"], sni);
    }
  }
  unsetenv("https_proxy");
}

// The CA file may hold the CA that issued the server's certificate though
// it is no root, or the server's own certificate, as curl's --cacert may: a
// trusted certificate ends the chain (curl sets OpenSSL's partial chains
// whenever it checks a peer without a CRL file). A chain that reaches
// nothing trusted is refused all the same. Each row beside curl.
TEST_F(HttpsPeers, ACaFileMayHoldTheIssuerThatIsNoRoot) {
  const std::string inter = ca_.intermediate("inter");
  const std::string leaf = ca_.make_by(inter, "leaf", "IP:127.0.0.1");
  const std::string chain = dir_ / "chain.pem";
  std::ofstream(chain) << zorvtest::read_file(leaf + ".pem")
                       << zorvtest::read_file(inter + "/ca.pem");
  zorvtest::ScriptServer alone(dir_ / "alone", zorvtest::peers_script().c_str(),
                               {"tls", leaf + ".pem", leaf + ".key", dir_ / "alone.log"});
  zorvtest::ScriptServer with_issuer(dir_ / "chain", zorvtest::peers_script().c_str(),
                                     {"tls", chain, leaf + ".key", dir_ / "chain.log"});
  ASSERT_GT(alone.port(), 0);
  ASSERT_GT(with_issuer.port(), 0);
  struct Row {
    std::string trusted;  // ZORVTAK_CA_FILE, curl's --cacert
    const zorvtest::ScriptServer& server;
    const char* refused;  // nullptr when taken
  };
  const std::vector<Row> rows = {
      {inter + "/ca.pem", alone, nullptr},
      {inter + "/ca.pem", with_issuer, nullptr},
      {leaf + ".pem", alone, nullptr},
      {ca_.ca_file(), with_issuer, nullptr},
      {ca_.ca_file(), alone, "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const Row& row : rows) {
    const std::string url = "https://127.0.0.1:" + std::to_string(row.server.port()) + "/x";
    SCOPED_TRACE(row.trusted + " for " + url);
    setenv("ZORVTAK_CA_FILE", row.trusted.c_str(), 1);
    const Response ours = platform::http::get(url);
    const CurlRun theirs = curl({"--cacert", row.trusted, url});
    if (!row.refused) {
      EXPECT_EQ(ours.outcome, Response::Outcome::Ok) << ours.error;
      EXPECT_EQ(ours.body, "ok");
      EXPECT_EQ(theirs.code, 0) << theirs.err;
    } else {
      EXPECT_EQ(ours.outcome, Response::Outcome::Failed);
      EXPECT_EQ(ours.error, row.refused);
      EXPECT_EQ(theirs.code, 60) << theirs.err;
      EXPECT_NE(theirs.err.find(row.refused), std::string::npos) << theirs.err;
    }
  }
}

// Through a proxy that wants a user and password: they go on the CONNECT,
// and nothing sent through the tunnel carries them. A refusal reads as the
// proxy's, with its status, as curl says it. A proxy of a kind the client
// cannot use is named without its credentials, and nothing goes straight
// to the server instead.
TEST_F(HttpsPeers, ProxyCredentialsGoToTheProxyOnly) {
  zorvtest::Simulator sim;
  setenv("ZORVTAK_CA_FILE", sim.ca_file().c_str(), 1);
  const std::string log = dir_ / "proxy.log";
  zorvtest::ScriptServer proxy(dir_ / "proxy", zorvtest::peers_script().c_str(), {"proxy", log, "zorv", "s@cret:x"});
  ASSERT_GT(proxy.port(), 0);
  const std::string port = std::to_string(proxy.port());
  const std::string good = "http://zorv:s%40cret%3Ax@127.0.0.1:" + port;
  const std::string bad = "http://zorv:wrong@127.0.0.1:" + port;
  const std::string url = sim.url() + kLogin;
  const std::string sim_port = sim.url().substr(sim.url().rfind(':') + 1);

  setenv("https_proxy", good.c_str(), 1);
  const Response ok = platform::http::post(url, {{"SOAPAction:", "None"}}, "<a/>");
  ASSERT_EQ(ok.outcome, Response::Outcome::Ok) << ok.error;
  EXPECT_EQ(sim.requests(kLogin), 1);
  std::string recorded;
  for (const auto& e : std::filesystem::directory_iterator(sim.record_dir()))
    if (e.path().string().find("-request.txt") != std::string::npos) recorded += zorvtest::read_file(e.path());
  ASSERT_NE(recorded.find("POST " + kLogin), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("Proxy-Authorization"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("User-Agent"), std::string::npos) << recorded;
  auto lines = log_lines(log, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["line"], "CONNECT 127.0.0.1:" + sim_port + " HTTP/1.1");
  EXPECT_EQ(lines[0]["authorization"], "Basic em9ydjpzQGNyZXQ6eA==");  // zorv:s@cret:x
  const CurlRun curl_ok = curl({"--cacert", sim.ca_file(), "--proxy", good, url + "?WSDL"});
  EXPECT_EQ(curl_ok.code, 0) << curl_ok.err;

  setenv("https_proxy", bad.c_str(), 1);
  const Response refused = platform::http::post(url, {}, "<a/>");
  EXPECT_EQ(refused.outcome, Response::Outcome::Failed);
  EXPECT_EQ(refused.error, "CONNECT tunnel failed, response 407");
  const CurlRun curl_refused = curl({"--cacert", sim.ca_file(), "--proxy", bad, url});
  EXPECT_EQ(curl_refused.code, 56);
  EXPECT_NE(curl_refused.err.find(refused.error), std::string::npos) << curl_refused.err;

  const int before = sim.requests(kLogin);
  setenv("https_proxy", ("socks5://zorv:s3cret@127.0.0.1:" + port).c_str(), 1);
  const Response socks = platform::http::post(url, {}, "<a/>");
  EXPECT_EQ(socks.outcome, Response::Outcome::Failed);
  EXPECT_EQ(socks.error, "Unsupported proxy scheme for 'socks5://127.0.0.1:" + port + "'");
  setenv("https_proxy", "zorv:s3cret@[::1", 1);
  const Response broken = platform::http::post(url, {}, "<a/>");
  EXPECT_EQ(broken.error, "Unsupported proxy syntax in '[::1'");
  unsetenv("https_proxy");
  EXPECT_EQ(sim.requests(kLogin), before);
  // Only the proxy's own lines: the two CONNECTs of ours and curl's, its refused one.
  EXPECT_EQ(log_lines(log, 4).size(), 4u);
}

// A proxy's answer to CONNECT in the forms proxies write it, read as curl
// reads it: the status line by its status (no reason phrase, no blank after
// the status, HTTP/1.0 or a later HTTP/1 minor version, blanks between),
// lines ended by a bare LF, any 2xx a tunnel. Curl's verdict on each row
// beside ours; where a header line is not HTTP (a blank before the colon, a
// control byte in a value) curl takes the tunnel and we refuse it, on purpose.
TEST_F(HttpsPeers, AProxysAnswerIsReadAsCurlReadsIt) {
  const std::string cert = ca_.make("tunneled", "x", "DNS:*.answers.test");
  zorvtest::ScriptServer peer(dir_ / "tls", zorvtest::peers_script().c_str(),
                              {"tls", cert + ".pem", cert + ".key", dir_ / "tls.log"});
  ASSERT_GT(peer.port(), 0);
  const std::string unreadable = "Proxy CONNECT aborted: the proxy's answer cannot be read";
  struct Row {
    const char* answer;  // with Python's escapes, as peers.py takes it
    std::string ours;    // "" when the tunnel is taken
    std::string curls;   // "" when curl takes it
  };
  const std::vector<Row> rows = {
      {R"(HTTP/1.1 200 Connection established\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200 \r\n\r\n)", "", ""},
      {R"(HTTP/1.0 200\r\n\r\n)", "", ""},
      {R"(HTTP/1.0 200 OK\r\nProxy-agent: tiny/1.0\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200 OK\n\n)", "", ""},
      {R"(HTTP/1.1 200 OK\r\nProxy-agent: tiny\n\r\n)", "", ""},
      {R"(HTTP/1.2 200 OK\r\n\r\n)", "", ""},
      {R"(HTTP/1.1  200  OK\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200OK\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200 Conn\x01ected\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 201\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 200 OK\r\nContent-Length: 5\r\nFolded: a\r\n b\r\n\r\n)", "", ""},
      {R"(HTTP/1.1 407\r\n\r\n)", "CONNECT tunnel failed, response 407",
       "CONNECT tunnel failed, response 407"},
      {R"(HTTP/1.1 099 Odd\r\n\r\n)", "CONNECT tunnel failed, response 99",
       "CONNECT tunnel failed, response 99"},
      {R"(HTTP/1.1 2000 OK\r\n\r\n)", unreadable, "CONNECT tunnel failed, response 2000"},
      {R"(HTTP/2 200\r\n\r\n)", unreadable, "CONNECT tunnel failed, response 0"},
      {R"(http/1.1 200 OK\r\n\r\n)", unreadable, "CONNECT tunnel failed, response 0"},
      {R"(SSH-2.0-OpenSSH_9.2\r\n\r\n)", unreadable, "CONNECT tunnel failed, response 0"},
      {R"(HTTP/1.1 200 OK\r\nProxy-agent : tiny\r\n\r\n)", unreadable, ""},
      {R"(HTTP/1.1 200 OK\r\nProxy-agent: \x01\r\n\r\n)", unreadable, ""},
  };
  // One proxy for every row: the host a<N>.answers.test gets answer N.
  std::vector<std::string> args = {"answer", dir_ / "proxy.log"};
  for (const Row& row : rows) args.push_back(row.answer);
  zorvtest::ScriptServer proxy(dir_ / "proxy", zorvtest::peers_script().c_str(), args);
  ASSERT_GT(proxy.port(), 0);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  platform::http::Options o;
  o.connect_timeout_s = 10;  // an answer never read to its end is a failure too, sooner
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[n];
    SCOPED_TRACE(row.answer);
    const std::string url =
        "https://a" + std::to_string(n) + ".answers.test:" + std::to_string(peer.port()) + "/x";
    setenv("https_proxy", proxy_url.c_str(), 1);
    const Response ours = platform::http::get(url, {}, o);
    unsetenv("https_proxy");
    if (row.ours.empty()) {
      EXPECT_EQ(ours.outcome, Response::Outcome::Ok) << ours.error;
      EXPECT_EQ(ours.body, "ok");
    } else {
      EXPECT_EQ(ours.outcome, Response::Outcome::Failed);
      EXPECT_EQ(ours.error, row.ours);
    }
    const CurlRun theirs = curl({"--cacert", ca_.ca_file(), "--proxy", proxy_url, url});
    if (row.curls.empty()) {
      EXPECT_EQ(theirs.code, 0) << theirs.err;
    } else {
      EXPECT_EQ(theirs.code, 56) << theirs.err;
      EXPECT_NE(theirs.err.find(row.curls), std::string::npos) << theirs.err;
    }
  }
}

// A peer that passes the server's side of the TLS handshake on one byte at
// a time: the total time-out ends the call, and so does the connection's
// own; the request never leaves. curl gives up the same way.
TEST_F(HttpsPeers, ASlowHandshakeIsBoundedByTheTimeOuts) {
  const std::string cert = ca_.make("slow", "x", "IP:127.0.0.1");
  const std::string log = dir_ / "tls.log";
  zorvtest::ScriptServer peer(dir_ / "tls", zorvtest::peers_script().c_str(), {"tls", cert + ".pem", cert + ".key", log});
  ASSERT_GT(peer.port(), 0);
  zorvtest::ScriptServer relay(dir_ / "relay", zorvtest::peers_script().c_str(),
                               {"trickle", std::to_string(peer.port()), "0.5"});
  ASSERT_GT(relay.port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/x";

  struct Case {
    long connect_s, total_s;
    const char* said;
    const char* curl_option;
  };
  for (const Case& c : {Case{60, 2, "Connection timed out after ", "--max-time"},
                        Case{2, 600, "SSL connection timeout", "--connect-timeout"}}) {
    SCOPED_TRACE(c.said);
    platform::http::Options o;
    o.connect_timeout_s = c.connect_s;
    o.total_timeout_s = c.total_s;
    const auto started = std::chrono::steady_clock::now();
    const Response r = platform::http::post(url, {}, "<a/>", o);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.outcome, Response::Outcome::Failed);
    EXPECT_EQ(r.error.rfind(c.said, 0), 0u) << r.error;
    EXPECT_GE(took, std::chrono::seconds(2));
    // Not one wait more: a wait per handshake byte would take minutes.
    EXPECT_LT(took, std::chrono::seconds(10));
    const CurlRun theirs = curl({"--cacert", ca_.ca_file(), c.curl_option, "2", url});
    EXPECT_EQ(theirs.code, 28) << theirs.err;
    EXPECT_NE(theirs.err.find(c.said), std::string::npos) << theirs.err;
  }
  const auto lines = log_lines(log, 4);
  EXPECT_EQ(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line["bytes"], 0);
}

// A plain HTTP server that answers each path with a reply written in
// pieces, a moment apart: the head before the body, a body in chunks, a
// body that ends with the connection, an interim answer before the reply.
const char* kPieces = R"(
import socket, sys, threading, time
REPLIES = {
    "/length": [b"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", b"hello", b" world"],
    "/chunked": [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", b"lo\r\n6\r\n world\r\n",
                 b"0\r\n\r\n"],
    "/eof": [b"HTTP/1.0 200 OK\r\n\r\nhello", b" world"],
    "/interim": [b"HTTP/1.1 100 Continue\r\n\r\n", b"HTTP/1.1 201 Created\r\nContent-Length: 11\r\n\r\nhello world"],
}
def serve(c):
    with c:
        while True:
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(4096)
                if not d:
                    return
                head += d
            path = head.split(b" ")[1].decode()
            for piece in REPLIES[path]:
                c.sendall(piece)
                time.sleep(0.1)
            if path == "/eof":
                return
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

TEST_F(HttpsPeers, RepliesThatArriveInPiecesAreReadWhole) {
  zorvtest::ScriptServer server(dir_ / "pieces", kPieces, {});
  ASSERT_GT(server.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  for (const char* path : {"/length", "/chunked", "/eof", "/interim", "/length"}) {
    SCOPED_TRACE(path);
    const Response r = platform::http::get(base + path);
    ASSERT_EQ(r.outcome, Response::Outcome::Ok) << r.error;
    EXPECT_EQ(r.status, std::string(path) == "/interim" ? 201 : 200);
    EXPECT_EQ(r.body, "hello world");
  }
}

// A connection made ahead of its request (prepare) is set up while nothing
// is asked, sends nothing, and is the one the first request takes; a child
// forked meanwhile leaves it to its parent and makes its own.
TEST_F(HttpsPeers, AConnectionMadeAheadIsTheFirstRequests) {
  const std::string cert = ca_.make("ahead", "x", "IP:127.0.0.1");
  const std::string log = dir_ / "tls.log";
  zorvtest::ScriptServer peer(dir_ / "tls", zorvtest::peers_script().c_str(), {"tls", cert + ".pem", cert + ".key", log});
  ASSERT_GT(peer.port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/x";

  platform::http::prepare(url);
  EXPECT_EQ(log_lines(log + ".open", 1).size(), 1u) << "no handshake before the request";
  EXPECT_EQ(log_lines(log, 1, 0).size(), 0u) << "the connection made ahead ended";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Response r = platform::http::get(url);
    _exit(r.ok() && r.body == "ok" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const Response r = platform::http::get(url);
  ASSERT_EQ(r.outcome, Response::Outcome::Ok) << r.error;
  EXPECT_EQ(r.body, "ok");
  const auto done = log_lines(log, 2);
  ASSERT_EQ(done.size(), 2u);  // the child's connection and the one made ahead
  for (const auto& line : done) EXPECT_GT(line["bytes"].get<int>(), 0);
  EXPECT_EQ(log_lines(log + ".open", 3, 200).size(), 2u) << "the request did not take the connection made ahead";
}

// What goes wrong ahead of the request fails the request as it fails
// without being made ahead: same outcome, same words, told by the request,
// within the request's own bound (not the one the connection made ahead
// began with). The bounds leave a loaded machine time to reach the step
// whose time-out is said: the connection made ahead is in its handshake
// before the request is made, and a request's own connection has two
// seconds to get there.
TEST_F(HttpsPeers, WhatFailsAheadFailsTheRequestInItsOwnWords) {
  const std::string cert = ca_.make("silent", "x", "IP:127.0.0.1");
  zorvtest::ScriptServer peer(dir_ / "tls", zorvtest::peers_script().c_str(),
                              {"tls", cert + ".pem", cert + ".key", dir_ / "tls.log"});
  ASSERT_GT(peer.port(), 0);
  // A relay that passes one byte of the server's a minute: a server that
  // says nothing. Its log has a line once a client's handshake has begun.
  const std::string relay_log = dir_ / "relay.log";
  zorvtest::ScriptServer silent(dir_ / "relay", zorvtest::peers_script().c_str(),
                                {"trickle", std::to_string(peer.port()), "60", relay_log});
  ASSERT_GT(silent.port(), 0);
  const auto at = [](long port) { return "https://127.0.0.1:" + std::to_string(port) + "/x"; };
  platform::http::Options short_connect, short_total;
  short_connect.connect_timeout_s = 2;
  short_total.total_timeout_s = 1;
  struct Case {
    std::string url;
    platform::http::Options options;
    std::string said;  // "" for a failed connection, whose words hold the port
  };
  const std::regex number("[0-9]+ (ms|milliseconds)");
  std::size_t handshakes = 0;
  for (const Case& c :
       {Case{at(zorvtest::closed_port()), {}, ""},
        Case{at(silent.port()), short_connect, "SSL connection timeout"},
        Case{at(silent.port()), short_total, "Connection timed out after # milliseconds"}}) {
    SCOPED_TRACE(c.url);
    const bool silent_server = !c.said.empty();
    const auto bound =
        std::chrono::seconds(std::min(c.options.connect_timeout_s, c.options.total_timeout_s));
    auto started = std::chrono::steady_clock::now();
    const Response alone = platform::http::get(c.url, {}, c.options);
    const auto alone_took = std::chrono::steady_clock::now() - started;
    platform::http::prepare(c.url);
    if (silent_server) {
      handshakes += 2;  // the request's own and the one made ahead
      ASSERT_EQ(log_lines(relay_log, handshakes).size(), handshakes);
    }
    started = std::chrono::steady_clock::now();
    const Response ahead = platform::http::get(c.url, {}, c.options);
    const auto ahead_took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ahead.outcome, alone.outcome);
    EXPECT_FALSE(alone.error.empty());
    EXPECT_EQ(std::regex_replace(ahead.error, number, "#"), std::regex_replace(alone.error, number, "#"));
    if (silent_server) {
      EXPECT_EQ(std::regex_replace(alone.error, number, "# milliseconds"), c.said);
      // Each waits out its own bound, and not a wait more: the connection
      // made ahead would have waited 60 s.
      for (const auto took : {alone_took, ahead_took}) {
        EXPECT_GE(took, bound - std::chrono::milliseconds(50));
        EXPECT_LT(took, bound + std::chrono::seconds(8));
      }
    }
  }
}

// A reply cut short, by a closed connection or by the total time-out, fails
// the call in curl's words, and the part of its body that came (as curl
// writes it: a chunked body without its framing) goes with the failure, for
// the reply copies. A reply whose head is cut before it ends is no reply to
// us; curl takes it for an empty reply (kept apart on purpose).
TEST_F(HttpsPeers, AReplyCutShortFailsInCurlsWordsAndKeepsWhatCame) {
  const std::string cert = ca_.make("cut", "x", "IP:127.0.0.1");
  zorvtest::ScriptServer peer(dir_ / "cut", zorvtest::peers_script().c_str(),
                              {"cut", cert + ".pem", cert + ".key"});
  ASSERT_GT(peer.port(), 0);
  const std::string part = "<?xml version=\"1.0\"?><soap";  // the first 26 bytes of the body
  const std::string timed_out = "Operation timed out after # milliseconds with ";
  struct Row {
    const char* path;
    std::string said;  // ours, the milliseconds left out
    std::string body;
    int curl_code;  // curl says `said` too, unless it succeeds (0)
  };
  const std::vector<Row> rows = {
      {"/length/close", "transfer closed with 474 bytes remaining to read", part, 18},
      {"/chunked/close", "transfer closed with outstanding read data remaining", part, 18},
      {"/head/close", "transfer closed with 500 bytes remaining to read", "", 18},
      {"/start/close", "Failure when receiving data from the peer", "", 0},
      {"/length/stall", timed_out + "26 out of 500 bytes received", part, 28},
      {"/chunked/stall", timed_out + "26 bytes received", part, 28},
      {"/head/stall", timed_out + "0 out of 500 bytes received", "", 28},
      {"/start/stall", timed_out + "0 bytes received", "", 28},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + row.path;
    const std::string theirs_body = dir_ / "curl.out";
    std::filesystem::remove(theirs_body);
    // A stalled reply waits out its time: curl waits beside us.
    auto theirs = std::async(std::launch::async, [&] {
      return curl_into(theirs_body,
                       {"--cacert", ca_.ca_file(), "--max-time", "2", "-d", "<a/>", url});
    });
    platform::http::Options o;
    o.total_timeout_s = 2;
    const auto started = std::chrono::steady_clock::now();
    const Response ours = platform::http::post(url, {}, "<a/>", o);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ours.outcome, Response::Outcome::Failed);
    EXPECT_EQ(without_ms(ours.error), row.said);
    EXPECT_EQ(ours.body, row.body);
    // Not a wait more than the call's bound.
    EXPECT_LT(took, std::chrono::seconds(8));
    const CurlRun curl_run = theirs.get();
    EXPECT_EQ(curl_run.code, row.curl_code) << curl_run.err;
    if (row.curl_code != 0) {
      EXPECT_NE(without_ms(curl_run.err).find(row.said), std::string::npos) << curl_run.err;
    }
    EXPECT_EQ(zorvtest::read_file(theirs_body), row.body);
  }
}

namespace {

// The servers of the rows of several addresses, around a TLS server on
// 127.0.0.1:PORT: [::1]:PORT never answers (its queue is full, so the SYNs
// it gets are dropped: an address whose route loses packets); an HTTP
// server on 127.0.0.2:Q answers every request with "ok", and 127.0.0.1:Q
// and [::1]:Q never answer. Prints Q.
const char* kAddresses = R"(
import socket, sys, time, select, threading
def silent(addr, port):
    family = socket.AF_INET6 if ":" in addr else socket.AF_INET
    s = socket.socket(family)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((addr, port))
    s.listen(0)
    held = [s]
    while len(held) < 64:
        c = socket.socket(family)
        c.setblocking(False)
        c.connect_ex((addr, port))
        held.append(c)
        if not select.select([], [c], [], 0.5)[1]:
            return held
def serve(s):
    while True:
        c, _ = s.accept()
        with c:
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(4096)
                if not d:
                    break
                head += d
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
server = socket.socket()
server.bind(("127.0.0.2", 0))
server.listen(16)
q = server.getsockname()[1]
held = [silent("::1", int(sys.argv[1])), silent("127.0.0.1", q), silent("::1", q)]
print(q, flush=True)
threading.Thread(target=serve, args=(server,), daemon=True).start()
time.sleep(3600)
)";

// What `work` answers, run in a child process that has a mount namespace of
// its own where `hosts` stands in for /etc/hosts (the machine's file is left
// alone); nullopt, with why, when no such namespace can be had.
std::optional<std::string> with_hosts(const std::string& hosts,
                                      const std::function<std::string()>& work, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "!";
    if (unshare(CLONE_NEWNS) != 0) out += std::string("unshare: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      out += std::string("mount: ") + std::strerror(errno);
    else out = work();
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  waitpid(child, nullptr, 0);
  if (out.rfind("!", 0) == 0) {
    why = out.substr(1);
    return std::nullopt;
  }
  return out;
}

}  // namespace

// A name with several addresses whose first never answers: each address is
// tried in turn with a share of the connection's time, the other family
// after a head start of 200 ms, as curl tries them; the call connects to
// the one that answers, made ahead or not. When none answers, the time-out
// is said in curl's words. curl runs on every row, under the same names.
TEST_F(HttpsPeers, EveryAddressOfAHostIsTriedAsCurlTriesThem) {
  {
    const int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool loopback6 = v6 >= 0 && bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (v6 >= 0) ::close(v6);
    if (!loopback6) GTEST_SKIP() << "no IPv6 loopback address here";
  }
  const std::string cert = ca_.make("dual", "x", "DNS:dual.zorv.test");
  zorvtest::ScriptServer tls(dir_ / "tls", zorvtest::peers_script().c_str(),
                             {"tls", cert + ".pem", cert + ".key", dir_ / "tls.log"});
  ASSERT_GT(tls.port(), 0);
  const std::string p = std::to_string(tls.port());
  zorvtest::ScriptServer around(dir_ / "around", kAddresses, {p});
  ASSERT_GT(around.port(), 0) << "no silent listeners or server around port " << p;
  const std::string q = std::to_string(around.port());
  const std::string hosts = dir_ / "hosts";
  std::ofstream(hosts) << "::1 dual.zorv.test\n127.0.0.1 dual.zorv.test\n"
                          "127.0.0.1 four.zorv.test\n127.0.0.2 four.zorv.test\n";

  // A connection made ahead has the default time-outs, whose shares would
  // make the row of two IPv4 addresses wait 30 s: that row only calls. Its
  // time-out leaves curl room: curl 7.88 sees the second address's
  // connection up to a second after it is made (with 2 s it gives up).
  struct Row {
    std::string url;
    long connect_s;
    const char* error;  // "" for a reply
    long at_least_ms;   // the call must have waited for the silent address
    bool ahead;         // made ahead too
  };
  const std::vector<Row> rows = {
      {"https://dual.zorv.test:" + p + "/x", 6, "", 150, true},
      {"http://four.zorv.test:" + q + "/", 4, "", 1800, false},
      {"http://dual.zorv.test:" + q + "/", 1,
       "Failed to connect to dual.zorv.test port # after # ms: Timeout was reached", 950, true},
  };
  const std::regex number("[0-9]+");
  const auto ms_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
  };
  std::string why;
  const auto out = with_hosts(
      hosts,
      [&] {
        nlohmann::json lines = nlohmann::json::array();
        addrinfo* res = nullptr;
        std::string order;
        if (getaddrinfo("four.zorv.test", nullptr, nullptr, &res) == 0) {
          char text[INET6_ADDRSTRLEN];
          for (const addrinfo* a = res; a; a = a->ai_next)
            if (a->ai_socktype == SOCK_STREAM)
              order += std::string(inet_ntop(AF_INET,
                                             &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr,
                                             text, sizeof text)) +
                       " ";
          freeaddrinfo(res);
        }
        for (const Row& row : rows) {
          nlohmann::json line{{"order", order}};
          // curl on the same row meanwhile: the rows wait for their time-outs.
          std::thread by_curl([&] {
            const auto t = std::chrono::steady_clock::now();
            const CurlRun theirs =
                curl({"--cacert", ca_.ca_file(), "--noproxy", "*", "--connect-timeout",
                      std::to_string(row.connect_s), row.url});
            line["curl"] = {{"code", theirs.code}, {"error", theirs.err}, {"ms", ms_since(t)}};
          });
          platform::http::Options o;
          o.connect_timeout_s = row.connect_s;
          nlohmann::json ours;
          for (const bool ahead : {false, true}) {
            if (ahead && !row.ahead) continue;
            if (ahead) platform::http::prepare(row.url);
            const auto t = std::chrono::steady_clock::now();
            const Response r = platform::http::get(row.url, {}, o);
            ours[ahead ? "ahead" : "ours"] = {
                {"ok", r.ok()}, {"body", r.body}, {"error", r.error}, {"ms", ms_since(t)}};
          }
          by_curl.join();
          line.update(ours);
          lines.push_back(line);
        }
        return lines.dump();
      },
      why);
  if (!out) GTEST_SKIP() << "no mount namespace of the test's own (it needs root): " << why;
  const auto lines = nlohmann::json::parse(*out);
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const auto& line = lines[i];
    SCOPED_TRACE(row.url + "\n" + line.dump());
    ASSERT_EQ(line["order"], "127.0.0.1 127.0.0.2 ")
        << "the resolver orders the addresses otherwise";
    for (const char* side : {"ours", "ahead"}) {
      if (!line.contains(side)) continue;
      const auto& r = line[side];
      EXPECT_GE(r["ms"].get<long>(), row.at_least_ms) << side;
      EXPECT_LT(r["ms"].get<long>(), row.connect_s * 1000 + 5000) << side;
      if (!*row.error) {
        EXPECT_TRUE(r["ok"].get<bool>()) << side;
        EXPECT_EQ(r["body"], "ok") << side;
      } else {
        EXPECT_FALSE(r["ok"].get<bool>()) << side;
        EXPECT_EQ(std::regex_replace(r["error"].get<std::string>(), number, "#"), row.error)
            << side;
      }
    }
    const auto& theirs = line["curl"];
    EXPECT_GE(theirs["ms"].get<long>(), row.at_least_ms);
    if (!*row.error) {
      EXPECT_EQ(theirs["code"], 0);
    } else {
      EXPECT_EQ(theirs["code"], 28);
      EXPECT_NE(std::regex_replace(theirs["error"].get<std::string>(), number, "#").find(row.error),
                std::string::npos);
    }
  }
}
