#include "platform/http.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/sockets_opened.h"
#include "support/script_server.h"
#include "support/simulator.h"

using platform::http::Response;

namespace {
zorvtest::Simulator& sim() {
  static zorvtest::Simulator s;
  return s;
}
const std::string kLogin = "/ws/services/LoginCms";

std::string last_request(const zorvtest::Simulator& s) {
  std::string best;
  for (int i = 1; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04d-request.txt", i);
    std::ifstream f(s.record_dir() + name, std::ios::binary);
    if (!f) break;
    std::stringstream ss;
    ss << f.rdbuf();
    best = ss.str();
  }
  return best;
}
}  // namespace

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    sim().clear_scenarios();
    setenv("ZORVTAK_CA_FILE", sim().ca_file().c_str(), 1);
  }
  void TearDown() override { unsetenv("ZORVTAK_CA_FILE"); }
};

TEST_F(Http, PostSendsHeadersAsGivenAndBodyBytes) {
  const std::string body = "<x>\xC3\xB1</x>";
  auto r = platform::http::post(sim().url() + kLogin,
                                {{"SOAPAction:", "None"}, {"Content-Type", "text/xml;charset=UTF-8"}}, body);
  ASSERT_EQ(r.outcome, Response::Outcome::Ok) << r.error;
  EXPECT_EQ(r.status, 500);  // a reply with an HTTP error status is still a reply
  EXPECT_NE(r.body.find("soapenv:Fault"), std::string::npos);
  const std::string req = last_request(sim());
  EXPECT_NE(req.find("SOAPAction: : None\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Content-Type: text/xml;charset=UTF-8\r\n"), std::string::npos);
  EXPECT_EQ(req.find("Expect:"), std::string::npos);
  EXPECT_EQ(req.find("User-Agent"), std::string::npos) << req;  // no library banner
  EXPECT_EQ(req.substr(req.size() - body.size()), body);
}

TEST_F(Http, GetReturnsBody) {
  auto r = platform::http::get(sim().url() + kLogin + "?WSDL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("loginCmsReturn"), std::string::npos);
}

TEST_F(Http, UntrustedServerIsRefused) {
  unsetenv("ZORVTAK_CA_FILE");
  auto r = platform::http::get(sim().url() + kLogin);
  EXPECT_EQ(r.outcome, Response::Outcome::Failed);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Http, ConnectionRefusedAndUnresolvedAreNoConnection) {
  auto refused = platform::http::get("https://127.0.0.1:1/x");
  EXPECT_EQ(refused.outcome, Response::Outcome::NoConnection) << refused.error;
  auto unresolved = platform::http::get("https://no-such-host.invalid/x");
  EXPECT_EQ(unresolved.outcome, Response::Outcome::NoConnection) << unresolved.error;
  EXPECT_FALSE(unresolved.error.empty());
}

TEST_F(Http, TimeOutAndDroppedConnectionAreOtherFailures) {
  sim().scenario(R"({"service": "wsaa", "kind": "slow", "seconds": 3, "times": 1})");
  platform::http::Options o;
  o.total_timeout_s = 1;
  const int before = sim().requests(kLogin);
  auto slow = platform::http::post(sim().url() + kLogin, {}, "<a/>", o);
  EXPECT_EQ(slow.outcome, Response::Outcome::Failed);
  EXPECT_NE(slow.error.find("timed out"), std::string::npos) << slow.error;
  // The simulator records the slow request once its pause is over: waited
  // for here, so that no later test counts it as one of its own.
  for (int waited = 0; sim().requests(kLogin) == before && waited < 10000; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim().scenario(R"({"service": "wsaa", "kind": "close", "times": 1})");
  auto closed = platform::http::post(sim().url() + kLogin, {}, "<a/>");
  EXPECT_EQ(closed.outcome, Response::Outcome::Failed);
  EXPECT_EQ(closed.error, "Empty reply from server");
}

TEST_F(Http, EmptyReplyIsOkAndEmpty) {
  sim().scenario(R"({"service": "wsaa", "kind": "empty", "times": 1})");
  auto r = platform::http::post(sim().url() + kLogin, {}, "<a/>");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

// A reply is read up to the limit and no further: one byte more is a reply
// too long, cut to the limit; the run's next call works as before.
TEST_F(Http, AReplyLongerThanTheLimitIsNotReadOn) {
  platform::http::Options o;
  o.max_reply_bytes = 1000;
  for (std::size_t size : {std::size_t{1000}, std::size_t{1001}, std::size_t{100000}}) {
    const std::string body(size, 'x');
    sim().scenario(R"({"service": "wsaa", "kind": "raw", "times": 1, "body": ")" + body + "\"}");
    auto r = platform::http::post(sim().url() + kLogin, {}, "<a/>", o);
    if (size <= 1000) {
      EXPECT_EQ(r.outcome, Response::Outcome::Ok) << r.error;
      EXPECT_EQ(r.body.size(), size);
    } else {
      EXPECT_EQ(r.outcome, Response::Outcome::TooLarge) << size;
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.body, std::string(1000, 'x'));
      EXPECT_EQ(r.error, "reply longer than 1000 bytes");
    }
  }
  auto next = platform::http::post(sim().url() + kLogin, {}, "<a/>");
  EXPECT_EQ(next.outcome, Response::Outcome::Ok) << next.error;
  EXPECT_EQ(platform::http::Options{}.max_reply_bytes, 4u << 20);
}

// Connections the simulator accepted so far, asked over the run's own
// connection.
int connections() {
  auto r = platform::http::get(sim().url() + "/_control/state");
  EXPECT_TRUE(r.ok()) << r.error;
  return nlohmann::json::parse(r.body).value("connections", -1);
}

TEST_F(Http, EveryCallOfARunGoesOverOneConnection) {
  const int before = connections();
  for (int i = 0; i < 3; ++i) {
    auto r = platform::http::post(sim().url() + kLogin, {{"SOAPAction", "x"}}, "<a/>");
    ASSERT_TRUE(r.ok()) << r.error;
  }
  ASSERT_TRUE(platform::http::get(sim().url() + kLogin + "?WSDL").ok());
  EXPECT_EQ(connections(), before);
}

// A plain HTTP server that answers every request, over connections it
// keeps open, with the number of connections it has taken.
const char* kCounting = R"(
import socket, threading
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
taken = 0
def serve(c, n):
    with c:
        while True:
            head = b""
            while b"\r\n\r\n" not in head:
                d = c.recv(4096)
                if not d:
                    return
                head += d
            body = str(n).encode()
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
while True:
    c, _ = s.accept()
    taken += 1
    threading.Thread(target=serve, args=(c, taken), daemon=True).start()
)";

// The module net opens its sockets as the calls' own (platform/sockets_opened.h):
// a database login given up at its time-out, which shuts the sockets opened
// meanwhile, leaves a connection the run keeps alone.
TEST_F(Http, ADatabaseLoginsTimeOutLeavesTheCallsConnectionsAlone) {
  zorvtest::TempDir dir;
  zorvtest::ScriptServer server(dir / "counting", kCounting, {});
  ASSERT_GT(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const std::vector<ino_t> sockets = platform::sockets::open_now();
  const auto first = platform::http::get(url);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.body, "1");
  platform::sockets::shut_opened_since(sockets);
  const auto second = platform::http::get(url);
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.body, "1") << "the kept connection was shut and made anew";
}

TEST_F(Http, ARequestIsNeverSentTwiceWhenAKeptConnectionDies) {
  ASSERT_TRUE(platform::http::get(sim().url() + kLogin + "?WSDL").ok());  // a connection is kept
  const int sent = sim().requests(kLogin);
  sim().scenario(R"({"service": "wsaa", "kind": "close", "times": 1})");
  auto r = platform::http::post(sim().url() + kLogin, {}, "<a/>");
  EXPECT_EQ(r.outcome, Response::Outcome::Failed);
  // Said as on a new connection, not as the resend it did not make.
  EXPECT_EQ(r.error, "Empty reply from server");
  EXPECT_EQ(sim().requests(kLogin), sent + 1);
  // The next call opens a new connection.
  EXPECT_TRUE(platform::http::post(sim().url() + kLogin, {}, "<a/>").ok());
}

// The tests' simulator: a scenario that no request reached fails the test
// that set it (here through a simulator that ends within the test).
TEST(SimulatorScenarios, OneThatMatchedNoRequestFailsItsTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        zorvtest::Simulator own;
        own.scenario(R"({"service": "wsaa", "kind": "empty", "times": 1})");
      },
      "matched no request");
}

class HttpProxy : public Http {
 protected:
  void TearDown() override {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(v);
    Http::TearDown();
  }
  // The request lines the proxy got, each ended by "\n".
  std::string lines() const {
    std::ifstream f(dir_ / "proxy.log");
    std::string all;
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) all += nlohmann::json::parse(line).value("line", "") + "\n";
    return all;
  }
  zorvtest::TempDir dir_;
  // A proxy for HTTPS (CONNECT) that joins any host named to the loopback
  // address and logs every request it gets.
  zorvtest::ScriptServer proxy_{dir_.path() + "/proxy", zorvtest::peers_script().c_str(), {"proxy", dir_ / "proxy.log"}};
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()); }
  std::string sim_port() const { return sim().url().substr(sim().url().rfind(':') + 1); }
};

TEST_F(HttpProxy, HttpsGoesThroughTheProxyTheEnvironmentNamesUnlessNoProxyNamesTheHost) {
  ASSERT_GT(proxy_.port(), 0);
  setenv("https_proxy", proxy_url().c_str(), 1);
  auto r = platform::http::get(sim().url() + kLogin + "?WSDL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(lines(), "CONNECT 127.0.0.1:" + sim_port() + " HTTP/1.1\n");

  // Hosts no_proxy names, alone or in a list, as a domain or with "*", go
  // straight to the server.
  for (const char* list : {"127.0.0.1", "example.com, 127.0.0.1", "*", ".localhost"}) {
    setenv("no_proxy", list, 1);
    const std::string host = std::string(list) == ".localhost" ? "https://localhost:" : "https://127.0.0.1:";
    auto direct = platform::http::get(host + sim_port() + kLogin + "?WSDL");
    EXPECT_TRUE(direct.ok()) << list << ": " << direct.error;
  }
  EXPECT_EQ(lines(), "CONNECT 127.0.0.1:" + sim_port() + " HTTP/1.1\n");
  unsetenv("no_proxy");
  // HTTPS_PROXY counts too, written without a scheme; a list naming other
  // hosts leaves the proxy in use.
  unsetenv("https_proxy");
  setenv("HTTPS_PROXY", ("127.0.0.1:" + std::to_string(proxy_.port())).c_str(), 1);
  setenv("no_proxy", "example.com,.127.0.0.10", 1);
  EXPECT_TRUE(platform::http::get(sim().url() + kLogin + "?WSDL").ok());
  EXPECT_EQ(lines(), "CONNECT 127.0.0.1:" + sim_port() + " HTTP/1.1\nCONNECT 127.0.0.1:" + sim_port() +
                         " HTTP/1.1\n");
}

TEST_F(HttpProxy, AServerWhoseCertificateNamesAnotherHostIsRefused) {
  ASSERT_GT(proxy_.port(), 0);
  // The proxy joins "elsewhere.test" to the simulator, whose certificate
  // names 127.0.0.1 and localhost only.
  setenv("https_proxy", proxy_url().c_str(), 1);
  auto r = platform::http::get("https://elsewhere.test:" + sim_port() + kLogin + "?WSDL");
  EXPECT_EQ(r.outcome, Response::Outcome::Failed);
  EXPECT_NE(r.error.find("elsewhere.test"), std::string::npos) << r.error;
  EXPECT_EQ(lines(), "CONNECT elsewhere.test:" + sim_port() + " HTTP/1.1\n");
}
