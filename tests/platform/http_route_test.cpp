// How a call's URL and the proxy settings are read, row by row against curl:
// each row is run by our client and by curl with the same environment,
// against peers of the test's own that note who got what (a plain HTTP
// server, a TLS server that notes the server name asked for, two proxies).
// Each row names curl's verdict: the peer the request reached first, or,
// when none did, what was said. Both must have it, and where a peer was
// reached both must have sent it the same thing (request line, Host,
// credentials, server name). A few rows differ from curl on purpose and
// say why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/script_server.h"
#include "support/simulator.h"

using platform::http::Response;

namespace {

// The peers, each noting one JSON line per request in the log before it
// answers, so a note is written by the time the client has its answer:
// "http" (on 127.0.0.1 and ::1), "tls" (the same; a certificate nobody
// trusts, so every handshake fails once the server name is noted), and
// "proxy" and "proxy2" (a CONNECT is joined to the TLS server, a plain
// request answered). They come in lanes, each with ports and a log of its
// own, so that curl can run several rows at once. The ports go to the file
// "ports" as JSON, a list of lanes.
const char* kPeers = R"(
import errno, json, socket, ssl, subprocess, sys, threading
log, folder, lanes = sys.argv[1], sys.argv[2], int(sys.argv[3])
lock = threading.Lock()

def note(lane, record):
    with lock:
        with open("%s.%d" % (log, lane), "a") as f:
            f.write(json.dumps(record) + "\n")

def listen():
    """A port open on 127.0.0.1 and, where the machine has IPv6, on ::1."""
    for _ in range(50):
        v4 = socket.socket()
        v4.bind(("127.0.0.1", 0))
        v4.listen(32)
        port = v4.getsockname()[1]
        try:
            v6 = socket.socket(socket.AF_INET6)
            v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            v6.bind(("::1", port))
            v6.listen(32)
            return port, [v4, v6], True
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                return port, [v4], False
            v4.close()
    raise SystemExit("no port")

def serve(sockets, handle):
    def loop(s):
        while True:
            c, _ = s.accept()
            threading.Thread(target=handle, args=(c,), daemon=True).start()
    for s in sockets:
        threading.Thread(target=loop, args=(s,), daemon=True).start()

def head(c):
    data = b""
    while b"\r\n\r\n" not in data:
        d = c.recv(4096)
        if not d:
            return None
        data += d
    lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return {"line": lines[0], "host": fields.get("host"), "authorization": fields.get("authorization"),
            "proxy-authorization": fields.get("proxy-authorization")}

def pipe(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-subj", "/CN=nobody", "-days", "2", "-keyout", folder + "/key.pem",
                "-out", folder + "/cert.pem"], capture_output=True, check=True)

def lane(n):
    """One set of peers, noting in the lane's own log."""
    def answer(c):
        try:
            got = head(c)
            if got:
                note(n, dict(got, peer="http"))
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        except OSError:
            pass
        c.close()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(folder + "/cert.pem", folder + "/key.pem")
    ctx.sni_callback = lambda sock, name, _: note(n, {"peer": "tls", "sni": name})

    def handshake(c):
        try:
            c.settimeout(20)
            ctx.wrap_socket(c, server_side=True).close()
        except (OSError, ssl.SSLError):
            c.close()

    http_port, http_sockets, v6 = listen()
    tls_port, tls_sockets, _ = listen()
    serve(http_sockets, answer)
    serve(tls_sockets, handshake)

    def proxy(name):
        def handle(c):
            try:
                got = head(c)
                if not got:
                    c.close()
                    return
                note(n, dict(got, peer=name))
                if not got["line"].startswith("CONNECT "):
                    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                    c.close()
                    return
                u = socket.create_connection(("127.0.0.1", tls_port))
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                threading.Thread(target=pipe, args=(u, c), daemon=True).start()
                pipe(c, u)
            except OSError:
                c.close()
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(32)
        serve([s], handle)
        return s.getsockname()[1]

    return {"http": http_port, "tls": tls_port, "proxy": proxy("proxy"), "proxy2": proxy("proxy2"), "v6": v6}

ports = [lane(n) for n in range(lanes)]
with open(folder + "/ports", "w") as f:
    json.dump(ports, f)
print(ports[0]["http"], flush=True)
threading.Event().wait()
)";

const char* const kBad = "URL using bad/illegal format or missing URL";
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                       "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// One row: a URL and the environment it is called with; curl's verdict
// (the peer the request reached first, else "" and what curl says); where
// we differ on purpose, ours and why.
struct Row {
  std::string url;
  std::map<std::string, std::string> env;
  std::string reaches;
  std::string said = "";
  const char* ours_reaches = nullptr;  // null: as curl
  std::string ours_said = "";
  const char* why = "";
};

// What one client did with a row: the notes the peers took, and how the
// call ended.
struct Seen {
  std::vector<nlohmann::json> notes;
  bool ok = false;
  std::string said;
  std::string reached() const {
    return notes.empty() ? "" : notes.front()["peer"].get<std::string>();
  }
};

constexpr int kLanes = 4;

class HttpRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zorvtest::TempDir();
    peers_ = new zorvtest::ScriptServer(*dir_ / "peers", kPeers,
                                        {*dir_ / "notes", *dir_ / "peers", std::to_string(kLanes)});
    ports_ = nlohmann::json::parse(zorvtest::read_file(*dir_ / "peers/ports"), nullptr, false);
  }
  static void TearDownTestSuite() {
    delete peers_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_GT(peers_->port(), 0);
    ASSERT_TRUE(ports_.is_array());
    unset_proxies();
  }
  void TearDown() override { unset_proxies(); }

  static void unset_proxies() {
    for (const char* v : kProxyVariables) unsetenv(v);
  }

  // The row's text with the lane's ports in place of {http}, {tls},
  // {proxy} and {proxy2}.
  static std::string with_ports(std::string text, int lane) {
    for (const char* name : {"http", "tls", "proxy", "proxy2"}) {
      const std::string mark = std::string("{") + name + "}";
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), std::to_string(ports_[lane][name].get<int>()));
    }
    return text;
  }

  static std::vector<nlohmann::json> notes(int lane) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(zorvtest::read_file(*dir_ / ("notes." + std::to_string(lane))));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  template <class Call>
  static Seen seen(int lane, Call call) {
    const std::size_t before = notes(lane).size();
    Seen s;
    call(s);
    const auto all = notes(lane);
    s.notes.assign(all.begin() + static_cast<long>(before), all.end());
    return s;
  }

  // Our client, in this process's environment.
  static Seen ours(const std::string& url, int lane) {
    return seen(lane, [&](Seen& s) {
      platform::http::Options o;
      o.connect_timeout_s = 10;
      o.total_timeout_s = 20;
      const Response r = platform::http::get(url, {}, o);
      s.ok = r.ok();
      s.said = r.error;
    });
  }

  // curl with the row's environment (and no other proxy variable), no
  // configuration file of the user's, in a UTF-8 locale (it reads a host
  // outside ASCII in the locale's encoding; ours is UTF-8).
  static Seen curls(const Row& row, int lane) {
    std::vector<std::string> argv = {"env"};
    for (const char* v : kProxyVariables) argv.insert(argv.end(), {"-u", v});
    for (const auto& [name, value] : row.env) argv.push_back(name + "=" + with_ports(value, lane));
    argv.insert(argv.end(), {"LC_ALL=C.UTF-8", "curl", "-q", "-g", "-sS", "-o", "/dev/null",
                             "--max-time", "20", with_ports(row.url, lane)});
    return seen(lane, [&](Seen& s) {
      const auto r = platform::process::run(argv);
      s.ok = r.exit_code == 0;
      s.said = r.err;
    });
  }

  static bool left_out(const Row& row) {
    return row.url.find('[') != std::string::npos && !ports_[0]["v6"].get<bool>();
  }

  // curl runs the rows first, a lane each at a time; then ours, one by one,
  // each in the lane curl had for it.
  void check(const std::vector<Row>& rows) {
    std::vector<Seen> theirs(rows.size());
    {
      std::vector<std::thread> lanes;
      for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&, lane] {
          for (std::size_t i = lane; i < rows.size(); i += kLanes)
            if (!left_out(rows[i])) theirs[i] = curls(rows[i], lane);
        });
      for (auto& t : lanes) t.join();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const int lane = static_cast<int>(i % kLanes);
      const std::string url = with_ports(row.url, lane);
      if (left_out(row)) {
        std::cout << "no IPv6 on this machine, row left out: " << url << "\n";
        continue;
      }
      std::string trace = url;
      unset_proxies();
      for (const auto& [name, value] : row.env) {
        setenv(name.c_str(), with_ports(value, lane).c_str(), 1);
        trace += " " + name + "=" + with_ports(value, lane);
      }
      SCOPED_TRACE(trace);
      const Seen mine = ours(url, lane);
      EXPECT_EQ(theirs[i].reached(), row.reaches) << theirs[i].said;
      if (row.reaches.empty()) {
        EXPECT_FALSE(theirs[i].ok);
        EXPECT_NE(theirs[i].said.find(with_ports(row.said, lane)), std::string::npos)
            << theirs[i].said;
      }
      const std::string reaches = row.ours_reaches ? row.ours_reaches : row.reaches;
      const std::string said = row.ours_reaches ? row.ours_said : row.said;
      EXPECT_EQ(mine.reached(), reaches) << mine.said;
      if (reaches.empty()) {
        EXPECT_FALSE(mine.ok);
        EXPECT_EQ(mine.said.rfind(with_ports(said, lane), 0), 0u) << mine.said;
      }
      if (!row.ours_reaches) {
        EXPECT_EQ(nlohmann::json(mine.notes), nlohmann::json(theirs[i].notes));
        EXPECT_EQ(mine.ok, theirs[i].ok) << mine.said << " / " << theirs[i].said;
      }
    }
  }

  static zorvtest::TempDir* dir_;
  static zorvtest::ScriptServer* peers_;
  static nlohmann::json ports_;
};

zorvtest::TempDir* HttpRoute::dir_ = nullptr;
zorvtest::ScriptServer* HttpRoute::peers_ = nullptr;
nlohmann::json HttpRoute::ports_;

const std::string kProxy = "http://127.0.0.1:{proxy}";
const std::string kProxy2 = "http://127.0.0.1:{proxy2}";

}  // namespace

// The host as curl reads it: IPv4 written another way becomes the dotted
// quad (connection, Host header, no server name); a percent-encoded host is
// decoded; case is kept in the Host header and dropped from the server
// name; an IPv6 address is shortened and its zone kept apart; a trailing
// dot stays in the Host header and the CONNECT, not in the server name.
TEST_F(HttpRoute, HostsAreReadAsCurlReadsThem) {
  check({
      {"http://127.1:{http}/a", {}, "http"},
      {"http://0x7f.0.0.1:{http}/a", {}, "http"},
      {"http://2130706433:{http}/a", {}, "http"},
      {"http://0177.0.0.1:{http}/a", {}, "http"},
      {"http://127.0.0.0x1:{http}/a", {}, "http"},
      {"http://%31%32%37.0.0.1:{http}/a", {}, "http"},
      {"http://%6cocalhost:{http}/a", {}, "http"},
      {"http://LocalHost:{http}/a", {}, "http"},
      {"http://[0:0::1]:{http}/a", {}, "http"},
      {"http://[::1%25lo]:{http}/a", {}, "http"},
      {"https://127.1:{tls}/", {}, "tls"},
      {"https://0x7f.1:{tls}/", {{"https_proxy", kProxy}}, "proxy"},
      {"https://LocalHost:{tls}/", {}, "tls"},
      {"https://LocalHost.:{tls}/", {{"https_proxy", kProxy}}, "proxy"},
      {"http://LocalHost.:{http}/a", {{"http_proxy", kProxy}}, "proxy"},
      {"https://[::1]:{tls}/", {}, "tls"},
      {"https://[::1]:{tls}/", {{"https_proxy", kProxy}}, "proxy"},
      // Numbers that are no address: names, looked up as such.
      {"http://256.0.0.1:{http}/", {{"http_proxy", kProxy}}, "proxy"},
      {"http://1.2.3.4.5:{http}/", {{"http_proxy", kProxy}}, "proxy"},
      {"http://08.0.0.1:{http}/", {{"http_proxy", kProxy}}, "proxy"},
      {"http://127.1.:{http}/", {{"http_proxy", kProxy}}, "proxy"},
  });
}

// A host outside ASCII goes out in its ASCII form, converted as curl
// converts it with libidn2: IDNA2008 (ß stays), TR46's mappings (full-width
// letters, upper case), TR46's transitional processing where IDNA2008
// refuses (a joiner dropped); a name neither takes, or bytes that are no
// UTF-8, are refused before anything is sent.
TEST_F(HttpRoute, NamesOutsideAsciiAreConvertedAsCurlConvertsThem) {
  check({
      {"http://añb.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"http://AÑB.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"http://a%c3%b1b.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"http://faß.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"http://ＡＢＣ.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"http://a\u200db.invalid:{http}/x", {{"http_proxy", kProxy}}, "proxy"},
      {"https://añb.invalid.:{tls}/", {{"https_proxy", kProxy}}, "proxy"},
      {"http://añb.invalid:{http}/x", {}, "", "Could not resolve host: xn--ab-zja.invalid"},
      {"http://-añb.invalid:{http}/x", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a\xff"
       "b.invalid:{http}/x",
       {{"http_proxy", kProxy}},
       "",
       kBad},
  });
}

// The path without dot segments, its bytes outside ASCII encoded, the query
// and the port as written, no fragment; one to three slashes after the
// scheme. A blank, CR, LF or any other control byte anywhere, a host with
// a character no name holds, a bad port or IPv6 address, or an unknown
// scheme: refused before anything is sent.
TEST_F(HttpRoute, UrlsAreReadOrRefusedAsCurlDoes) {
  check({
      {"http://127.0.0.1:{http}/a/../b/./c/.?x/../y#frag", {}, "http"},
      {"http://127.0.0.1:{http}/../../a//b", {}, "http"},
      {"http://127.0.0.1:{http}/é?é", {}, "http"},
      {"http://127.0.0.1:{http}?q", {}, "http"},
      {"http://127.0.0.1:0{http}", {}, "http"},
      {"http:/127.0.0.1:{http}/a", {}, "http"},
      {"HTTP:///127.0.0.1:{http}/a", {}, "http"},
      {"http://127.0.0.1:{http}/a b", {}, "", kBad},
      {"http://127.0.0.1:{http}/a?b c", {}, "", kBad},
      {"http://127.0.0.1:{http}/a#b c", {}, "", kBad},
      {"http://127.0.0.1:{http}/a\r\nX-Injected: 1", {}, "", kBad},
      {"http://127.0.0.1:{http}/a\tb", {}, "", kBad},
      {"http://127.0.0.1:{http}/a\x7f", {}, "", kBad},
      {"http://127.0.0.1:{http}/a\x01", {}, "", kBad},
      {"http://exa mple.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a%20b.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a%0d%0ab.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a%2fb.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a{b.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a$b.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://a*b.invalid:{http}/", {{"http_proxy", kProxy}}, "", kBad},
      {"http://127.0.0.1:{http}\\a", {}, "", kBad},
      {"http://a@b@127.0.0.1:{http}/", {}, "", kBad},
      {"http://127.0.0.1:65536/", {}, "", kBad},
      {"http://127.0.0.1:+{http}/", {}, "", kBad},
      {"http://127.0.0.1:{http}:/", {}, "", kBad},
      {"http://:{http}/", {}, "", kBad},
      {"http://[::1:{http}/", {}, "", kBad},
      {"http://[::g]:{http}/", {}, "", kBad},
      {"http:////127.0.0.1:{http}/", {}, "", kBad},
      {"https:127.0.0.1:{tls}/", {}, "", kBad},
      {"foo://127.0.0.1:{http}/", {}, "", "Protocol \"foo\" not supported"},
      // On purpose: curl takes a URL without a scheme for http; a setting
      // meant for https must not send in clear.
      {"127.0.0.1:{http}/a", {}, "http", "", "", kBad, "no scheme guessed"},
      // On purpose: curl keeps a '%' that starts no escape and looks the
      // name up (it cannot exist); refused here.
      {"http://a%zzb.invalid:{http}/",
       {},
       "",
       "Could not resolve host: a%25zzb.invalid",
       "",
       kBad,
       "no such name"},
      // On purpose: a user and password in a service URL are not sent;
      // curl sends them to the server (Basic).
      {"http://user:pw@127.0.0.1:{http}/",
       {},
       "http",
       "",
       "http",
       "",
       "no credentials to the server"},
  });
}

// no_proxy as curl 7.88 reads it: "*" alone; entries between commas,
// blanks or tabs; a name matches itself and its subdomains, with a leading
// dot, a trailing dot (of the entry or the host) and case ignored; an
// address matches an address or a network (the host's address as curl
// reads it, never the entry's other forms; the mask read as atoi reads it,
// /0 meaning the address alone). Hosts the list names are looked up
// themselves (.invalid names then fail to resolve).
TEST_F(HttpRoute, NoProxyIsReadAsCurlReadsIt) {
  const auto via = [](const std::string& no_proxy) {
    return std::map<std::string, std::string>{{"http_proxy", kProxy}, {"no_proxy", no_proxy}};
  };
  const std::string v4 = "http://127.0.0.1:{http}/";
  const std::string name = "http://a.b.invalid:{http}/";
  const std::string unresolved = "Could not resolve host: a.b.invalid";
  check({
      {v4, via("*"), "http"},
      {v4, via(" *"), "proxy"},
      {v4, via("*,foo"), "proxy"},
      {v4, via("127.0.0.1"), "http"},
      {v4, via("foo, 127.0.0.0/8"), "http"},
      {v4, via("foo 127.0.0.0/24"), "http"},
      {v4, via("foo\t127.0.0.1"), "http"},
      {v4, via("foo,,,127.0.0.1,"), "http"},
      {v4, via("127.0.0.0/32"), "proxy"},
      {v4, via("127.0.0.0/33"), "proxy"},
      {v4, via("127.0.0.0/-8"), "proxy"},
      {v4, via("127.0.0.0/8a"), "http"},
      {v4, via("127.0.0.0/a8"), "proxy"},
      {v4, via("127.0.0.1/0"), "http"},
      {v4, via("0.0.0.0/0"), "proxy"},
      {v4, via("127.0.0.2/31"), "proxy"},
      {v4, via("127.0.0.1."), "proxy"},
      {v4, via("127.1"), "proxy"},
      {"http://127.1:{http}/", via("127.0.0.0/8"), "http"},
      {"http://0x7f.1:{http}/", via("127.0.0.1"), "http"},
      {"http://localhost:{http}/", via("LOCALHOST"), "http"},
      {"http://localhost:{http}/", via(".localhost"), "http"},
      {"http://localhost:{http}/", via("localhost."), "http"},
      {"http://localhost:{http}/", via("calhost"), "proxy"},
      {"http://localhost:{http}/", via("*.localhost"), "proxy"},
      {name, via("b.invalid"), "", unresolved},
      {name, via(".B.Invalid"), "", unresolved},
      {name, via("foo b.invalid."), "", unresolved},
      {"http://a.b.invalid.:{http}/", via("b.invalid"), "", unresolved + "."},
      {name, via("*.b.invalid"), "proxy"},
      {name, via("b.invalid:{http}"), "proxy"},
      {name, via("b.invalid.."), "proxy"},
      {name, via("."), "proxy"},
      {"http://ab.invalid:{http}/", via("b.invalid"), "proxy"},
      {"http://añb.invalid:{http}/", via("xn--ab-zja.invalid"), "",
       "Could not resolve host: xn--ab-zja.invalid"},
      {"http://añb.invalid:{http}/", via("añb.invalid"), "proxy"},
      {"http://[::1]:{http}/", via("::1"), "http"},
      {"http://[::1]:{http}/", via("[::1]"), "proxy"},
      {"http://[::1]:{http}/", via("::2/127"), "proxy"},
      // On purpose: curl 7.88 compares an IPv6 host as a name, so that a
      // network or another spelling of the address never matches; later
      // curl and curl's own documentation read networks.
      {"http://[::1]:{http}/", via("::1/128"), "proxy", "", "http", "", "IPv6 networks"},
      {"http://[::1]:{http}/", via("::/0, ::0:1/127"), "proxy", "", "http", "", "IPv6 networks"},
      {"http://[::1]:{http}/", via("0:0::1"), "proxy", "", "http", "", "IPv6 networks"},
      {v4, {{"http_proxy", kProxy}, {"NO_PROXY", "127.0.0.1"}}, "http"},
      {v4, {{"http_proxy", kProxy}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, "http"},
      {v4, {{"http_proxy", kProxy}, {"no_proxy", "localhost"}, {"NO_PROXY", "127.0.0.1"}}, "proxy"},
  });
}

// Which variable names the proxy, and how a proxy setting is read: the
// scheme optional, any case, one to three slashes; the port 1080 unless
// given; path, query and fragment ignored; the host read as a URL's; user
// and password percent-decoded, to the proxy only. A setting curl cannot
// read is refused, and the user and password never show.
TEST_F(HttpRoute, ProxySettingsAreReadAsCurlReadsThem) {
  const std::string https = "https://127.0.0.1:{tls}/";
  const std::string http = "http://127.0.0.1:{http}/";
  const auto https_via = [](const std::string& proxy) {
    return std::map<std::string, std::string>{{"https_proxy", proxy}};
  };
  check({
      {https, {{"https_proxy", kProxy}, {"all_proxy", kProxy2}}, "proxy"},
      {https, {{"HTTPS_PROXY", kProxy}, {"all_proxy", kProxy2}}, "proxy"},
      {https, {{"https_proxy", ""}, {"HTTPS_PROXY", kProxy}}, "proxy"},
      {https, {{"http_proxy", kProxy}, {"ALL_PROXY", kProxy2}}, "proxy2"},
      {http, {{"https_proxy", kProxy2}, {"http_proxy", kProxy}}, "proxy"},
      {http, {{"HTTP_PROXY", kProxy}}, "http"},
      {http, {{"HTTP_PROXY", kProxy}, {"all_proxy", kProxy2}}, "proxy2"},
      {https, https_via("127.0.0.1:{proxy}"), "proxy"},
      {https, https_via("HtTp:/127.0.0.1:{proxy}/path?x#y"), "proxy"},
      {https, https_via("http://0x7f.1:{proxy}"), "proxy"},
      {https, https_via("http://%31%32%37.0.0.1:{proxy}"), "proxy"},
      {https, https_via("http://user:pa%23ss%40x@127.0.0.1:{proxy}"), "proxy"},
      {https, https_via("http://user:p:w@127.0.0.1:{proxy}"), "proxy"},
      {https, https_via("http://us%65r:p%zzw@127.0.0.1:{proxy}"), "proxy"},
      {https, https_via("http://user@127.0.0.1:{proxy}"), "proxy"},
      {https, https_via("http://127.0.0.1:99999"), "",
       "Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
      {https, https_via("http://[::1"), "", "Unsupported proxy syntax in 'http://[::1'"},
      {https, https_via(" http://127.0.0.1:{proxy}"), "",
       "Unsupported proxy syntax in ' http://127.0.0.1:{proxy}'"},
      // curl names the whole setting, password and all; ours never shows
      // what comes before the last '@'.
      {https, https_via("http://user:pa#ss@127.0.0.1:{proxy}"), "",
       "Unsupported proxy syntax in 'http://user:pa#ss@127.0.0.1:{proxy}'", "",
       "Unsupported proxy syntax in 'http://127.0.0.1:{proxy}'", "the password never shows"},
      {https, https_via("http://user:pa/ss@127.0.0.1:{proxy}"), "",
       "Unsupported proxy syntax in 'http://user:pa/ss@127.0.0.1:{proxy}'", "",
       "Unsupported proxy syntax in 'http://127.0.0.1:{proxy}'", "the password never shows"},
      {https, https_via("user:pa?ss@127.0.0.1:{proxy}"), "",
       "Unsupported proxy syntax in 'user:pa?ss@127.0.0.1:{proxy}'", "",
       "Unsupported proxy syntax in '127.0.0.1:{proxy}'", "the password never shows"},
      {https, https_via("ftp://user:s3cret@127.0.0.1:{proxy}"), "",
       "Unsupported proxy scheme for 'ftp://user:s3cret@127.0.0.1:{proxy}'", "",
       "Unsupported proxy scheme for 'ftp://127.0.0.1:{proxy}'", "the password never shows"},
      // On purpose: curl takes what comes before the '#' for the proxy's
      // host (a piece of the user's name) and looks it up.
      {https, https_via("http://us#er:pass@127.0.0.1:{proxy}"), "", "Could not resolve proxy: us",
       "", "Unsupported proxy syntax in 'http://127.0.0.1:{proxy}'",
       "no piece of a user or password as host"},
      // On purpose: curl guesses the scheme of a setting without one from
      // its host's first label (ftp., imap., ...) and refuses it.
      {https, https_via("ftp.example.invalid:3128"), "",
       "Unsupported proxy scheme for 'ftp.example.invalid:3128'", "",
       "Could not resolve proxy: ftp.example.invalid", "a proxy without scheme is http"},
  });
}
