// The module "net": cpp-httplib on OpenSSL behind platform::http. libcurl
// brought some thirty libraries with it that a run never uses (other TLS
// stacks, LDAP, SSH, ...); loading them was most of a warm run's fixed cost.
#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/http_client.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

bool is_folder(const char* path) {
  struct stat st {};
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's CAs, plus ZORVTAK_CA_FILE when set. The system's are looked
// up in OpenSSL's hashed CA folder (/etc/ssl/certs on Debian, the same set
// as the bundle file), so only the certificates a chain needs are ever read:
// reading the whole bundle costs about 30 ms. Without that folder the bundle
// file is read. SSL_CERT_FILE and SSL_CERT_DIR are not honoured.
X509_STORE* make_store(const std::string& extra_ca) {
  X509_STORE* st = X509_STORE_new();
  if (!st) return nullptr;
  const char* dir = X509_get_default_cert_dir();
  if (is_folder(dir)) X509_STORE_load_path(st, dir);
  else X509_STORE_load_file(st, X509_get_default_cert_file());
  ERR_clear_error();  // a missing system bundle is not this call's failure
  if (!extra_ca.empty() && X509_STORE_load_file(st, extra_ca.c_str()) != 1) {
    X509_STORE_free(st);
    return nullptr;
  }
  return st;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A URL as the client needs it: scheme, host, port and the rest.
struct Target {
  std::string scheme, host, path;
  int port = 0;
};

bool split_host_port(const std::string& authority, int default_port, std::string& host, int& port) {
  std::string hp = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string port_text;
  if (!hp.empty() && hp[0] == '[') {
    const auto close = hp.find(']');
    if (close == std::string::npos) return false;
    host = hp.substr(1, close - 1);
    if (close + 1 < hp.size()) {
      if (hp[close + 1] != ':') return false;
      port_text = hp.substr(close + 2);
    }
  } else {
    const auto colon = hp.rfind(':');
    host = hp.substr(0, colon);
    if (colon != std::string::npos) port_text = hp.substr(colon + 1);
  }
  port = default_port;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(port_text.c_str());
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

bool parse_url(const std::string& url, Target& t, std::string& why) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) {
    why = "URL using bad/illegal format or missing URL";
    return false;
  }
  t.scheme = lower(url.substr(0, sep));
  if (t.scheme != "https" && t.scheme != "http") {
    why = "Protocol \"" + t.scheme + "\" not supported";
    return false;
  }
  const auto rest = url.find_first_of("/?#", sep + 3);
  const std::string authority = url.substr(sep + 3, rest == std::string::npos ? std::string::npos : rest - sep - 3);
  if (!split_host_port(authority, t.scheme == "https" ? 443 : 80, t.host, t.port)) {
    why = "URL using bad/illegal format or missing URL";
    return false;
  }
  t.path = rest == std::string::npos ? "/" : url.substr(rest);
  if (const auto hash = t.path.find('#'); hash != std::string::npos) t.path.erase(hash);
  if (t.path.empty() || t.path[0] != '/') t.path.insert(0, "/");
  return true;
}

// The proxy the environment names for a URL, as Linux programs read it:
// https_proxy (or HTTPS_PROXY) for https, http_proxy for http, all_proxy
// (ALL_PROXY) for either, unless no_proxy (NO_PROXY) names the host: "*",
// or a host or domain, with or without a leading dot, that the host is or
// ends in.
const char* env_of(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if ((!v || !*v) && b) v = std::getenv(b);
  return v && *v ? v : nullptr;
}

bool bypassed(const std::string& host) {
  const char* list = env_of("no_proxy", "NO_PROXY");
  if (!list) return false;
  const std::string h = lower(host);
  std::string all = list;
  std::size_t at = 0;
  while (at <= all.size()) {
    auto comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string e = all.substr(at, comma - at);
    at = comma + 1;
    e.erase(0, e.find_first_not_of(" \t"));
    e.erase(e.find_last_not_of(" \t") + 1);
    if (e == "*") return true;
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (!e.empty() && e.front() == '[' && e.back() == ']') e = e.substr(1, e.size() - 2);
    e = lower(e);
    if (e.empty()) continue;
    if (h == e || (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 &&
                   h[h.size() - e.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::string proxy_for(const Target& t) {
  const char* p = t.scheme == "https" ? env_of("https_proxy", "HTTPS_PROXY") : env_of("http_proxy", nullptr);
  if (!p) p = env_of("all_proxy", "ALL_PROXY");
  if (!p || bypassed(t.host)) return {};
  return p;
}

std::string percent_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Proxy {
  std::string host, user, password;
  int port = 0;
};

// "[http://][user:password@]host[:port]"; the port defaults to 1080.
bool parse_proxy(const std::string& text, Proxy& p, std::string& why) {
  std::string rest = text;
  if (const auto sep = rest.find("://"); sep != std::string::npos) {
    const std::string scheme = lower(rest.substr(0, sep));
    if (scheme != "http") {
      why = "Unsupported proxy scheme for '" + text + "'";
      return false;
    }
    rest.erase(0, sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) {
    const std::string cred = rest.substr(0, at);
    const auto colon = cred.find(':');
    p.user = percent_decoded(cred.substr(0, colon));
    if (colon != std::string::npos) p.password = percent_decoded(cred.substr(colon + 1));
    rest.erase(0, at + 1);
  }
  if (!split_host_port(rest, 1080, p.host, p.port)) {
    why = "Unsupported proxy syntax in '" + text + "'";
    return false;
  }
  return true;
}

// SIGPIPE stays blocked on the calling thread while a request is under way,
// and one raised by a write to a connection the server has closed is taken
// back before it is unblocked: the write's failure is the request's.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoSigpipe() {
    if (!was_pending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// The total time-out: a request still under way when it runs out has its
// connection shut, which ends the request at once, whatever it waits for.
class Watchdog {
 public:
  ~Watchdog() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> g(mu_);
        quit_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
  }
  void arm(httplib::ClientImpl* c, Clock::time_point deadline) {
    {
      std::lock_guard<std::mutex> g(mu_);
      client_ = c;
      deadline_ = deadline;
      fired_ = false;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
    else cv_.notify_all();
  }
  // Answers whether the time-out ended the request.
  bool disarm() {
    std::lock_guard<std::mutex> g(mu_);
    client_ = nullptr;
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> g(mu_);
    while (!quit_) {
      if (!client_) {
        cv_.wait(g);
      } else if (Clock::now() >= deadline_) {
        fired_ = true;
        httplib::ClientImpl* c = client_;
        client_ = nullptr;
        c->stop();
      } else {
        cv_.wait_until(g, deadline_);
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  httplib::ClientImpl* client_ = nullptr;
  Clock::time_point deadline_;
  bool fired_ = false, quit_ = false;
};

std::string ssl_error_text(const char* what) {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// What one run keeps between its calls: a client per server (scheme, host,
// port and the proxy it goes through), each with the connection it keeps
// open, and the trusted CAs, read once. They belong to the TLS settings
// they were made with and are remade when those change (only tests change
// them within a process).
struct Kept {
  std::unique_ptr<httplib::ClientImpl> client;
  int fd = -1;  // its connection's socket, when one is open
  dev_t dev = 0;  // and which socket that is, as fstat() tells it
  ino_t ino = 0;
  // Whether `fd` still is that socket: a child may have closed it and
  // opened something else under the same number.
  bool still_open() const {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
  }
};

struct Session {
  std::mutex mu;
  std::map<std::string, Kept> clients;
  X509_STORE* store = nullptr;
  bool store_made = false;
  std::string ca, ciphers;
  std::unique_ptr<Watchdog> watchdog = std::make_unique<Watchdog>();
  pid_t pid = getpid();

  ~Session() {
    clients.clear();
    if (store) X509_STORE_free(store);
  }
};

Response failure(Response::Outcome outcome, std::string error) {
  Response r;
  r.outcome = outcome;
  r.error = std::move(error);
  return r;
}

// Whether a host name resolves at all: only asked after a failed
// connection, to tell the two cases apart in the error text.
bool resolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (res) freeaddrinfo(res);
  return rc == 0;
}

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

Response perform(Session& s, const std::string& url, const std::vector<Header>& headers, const std::string* body,
                 const Options& options, const std::string& ca, const std::string& ciphers) {
  std::lock_guard<std::mutex> guard(s.mu);
  const auto started = Clock::now();
  if (s.pid != getpid()) {
    // A process made by fork() leaves the connections it inherited to its
    // parent: using or shutting one would break the parent's. Its copy of
    // each socket is closed and the rest left alone.
    for (auto& [key, kept] : s.clients) {
      if (kept.client->is_socket_open() && kept.still_open()) ::close(kept.fd);
      (void)kept.client.release();
    }
    s.clients.clear();
    // Its watchdog's thread stayed in the parent.
    (void)s.watchdog.release();
    s.watchdog = std::make_unique<Watchdog>();
    s.pid = getpid();
  }
  if (s.ca != ca || s.ciphers != ciphers) {
    s.clients.clear();
    if (s.store) X509_STORE_free(s.store);
    s.store = nullptr;
    s.store_made = false;
    s.ca = ca;
    s.ciphers = ciphers;
  }

  Target t;
  std::string why;
  if (!parse_url(url, t, why)) return failure(Response::Outcome::Failed, why);
  const std::string proxy_text = proxy_for(t);
  Proxy proxy;
  if (!proxy_text.empty() && !parse_proxy(proxy_text, proxy, why)) return failure(Response::Outcome::Failed, why);

  const std::string key = t.scheme + "://" + t.host + ":" + std::to_string(t.port) + " " + proxy_text;
  Kept& kept = s.clients[key];
  auto& slot = kept.client;
  if (!slot) {
    std::unique_ptr<httplib::ClientImpl> c;
    if (t.scheme == "https") {
      if (!s.store_made) {
        s.store = make_store(ca);
        s.store_made = true;
      }
      if (!s.store) {
        s.clients.erase(key);
        return failure(Response::Outcome::Failed, "Problem with the SSL CA cert (path? access rights?)");
      }
      auto ssl = std::make_unique<httplib::SSLClient>(t.host, t.port);
      if (!ssl->is_valid()) {
        s.clients.erase(key);
        return failure(Response::Outcome::NoHandle, ssl_error_text("the TLS context cannot be created"));
      }
      if (!ciphers.empty() && SSL_CTX_set_cipher_list(ssl->ssl_context(), ciphers.c_str()) != 1) {
        s.clients.erase(key);
        return failure(Response::Outcome::Failed, "failed setting cipher list: " + ciphers);
      }
      X509_STORE_up_ref(s.store);
      ssl->set_ca_cert_store(s.store);  // takes the reference
      // Without a folder of its own to add, the library would add the
      // system's default places to the store, and read the whole bundle
      // file at the first connection. The hashed folder is in the store
      // already; adding it again reads nothing.
      ssl->set_ca_cert_path("", X509_get_default_cert_dir());
      ssl->enable_server_certificate_verification(true);
      c = std::move(ssl);
    } else {
      c = std::make_unique<httplib::ClientImpl>(t.host, t.port);
    }
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_decompress(false);  // the body as received
    c->set_follow_location(false);
    c->set_socket_options([&kept](int fd) {
      struct stat st {};
      kept.fd = fd;
      if (fstat(fd, &st) == 0) {
        kept.dev = st.st_dev;
        kept.ino = st.st_ino;
      }
    });
    if (!proxy_text.empty()) {
      c->set_proxy(proxy.host, proxy.port);
      if (!proxy.user.empty()) c->set_proxy_basic_auth(proxy.user, proxy.password);
    }
    slot = std::move(c);
  }
  httplib::ClientImpl& c = *slot;
  // A kept connection with something to read before the request goes out
  // (the server's close, an alert, stray bytes) is not used again: the
  // request would go into a connection already ending.
  if (c.is_socket_open() && kept.fd >= 0) {
    pollfd p{kept.fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) c.stop();
  }
  c.set_connection_timeout(std::max(1L, options.connect_timeout_s), 0);
  // The watchdog keeps the whole request within the total time-out. Each
  // single wait gets a second more, so the watchdog ends a slow request
  // first and it reads as timed out, not as a reply that never came.
  c.set_read_timeout(std::max(1L, options.total_timeout_s) + 1, 0);
  c.set_write_timeout(std::max(1L, options.total_timeout_s) + 1, 0);

  httplib::Request req;
  req.method = body ? "POST" : "GET";
  req.path = t.path;
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    req.headers.emplace(name, value);
    if (lower(name) == "content-type") has_type = true;
  }
  // The type a form post gets when the caller names none.
  if (body && !has_type) req.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  if (body) req.body = *body;

  // The reply body, read no further than one byte past the allowed length:
  // the caller then knows it was longer, and a server cannot fill the
  // memory. The connection is not used again after such a reply.
  std::string got;
  bool over = false;
  const std::size_t max = options.max_reply_bytes;
  req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    const std::size_t room = max + 1 - std::min(got.size(), max + 1);
    got.append(data, std::min(n, room));
    if (n <= room) return true;
    over = true;
    return false;
  };

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool sent;
  bool timed_out;
  {
    NoSigpipe quiet;
    s.watchdog->arm(&c, started + std::chrono::seconds(std::max(1L, options.total_timeout_s)));
    sent = c.send(req, res, err);
    timed_out = s.watchdog->disarm();
  }
  // A request that failed once its time was up ran out of time, whichever
  // noticed first.
  if (!sent && !over && elapsed_ms(started) >= 1000 * std::max(1L, options.total_timeout_s)) timed_out = true;
  if ((sent || over) && !timed_out) {
    // A reply cut at the limit holds one byte more than allowed:
    // platform::http makes it the too-long reply.
    if (over) c.stop();
    Response r;
    r.outcome = Response::Outcome::Ok;
    r.status = res.status;
    r.body = std::move(got);
    return r;
  }
  // A request that failed is never sent again: the caller hears of it.
  // The next one opens a new connection.
  c.stop();
  using O = Response::Outcome;
  const std::string& where = proxy_text.empty() ? t.host : proxy.host;
  const int where_port = proxy_text.empty() ? t.port : proxy.port;
  if (timed_out || err == httplib::Error::ConnectionTimeout) {
    if (err == httplib::Error::ConnectionTimeout)
      return failure(O::Failed, "Connection timed out after " + std::to_string(elapsed_ms(started)) + " milliseconds");
    return failure(O::Failed, "Operation timed out after " + std::to_string(elapsed_ms(started)) + " milliseconds");
  }
  switch (err) {
    case httplib::Error::Connection:
      if (!resolves(where))
        return failure(O::NoConnection,
                       (proxy_text.empty() ? "Could not resolve host: " : "Could not resolve proxy: ") + where);
      return failure(O::NoConnection, "Failed to connect to " + where + " port " + std::to_string(where_port) +
                                          " after " + std::to_string(elapsed_ms(started)) +
                                          " ms: Couldn't connect to server");
    case httplib::Error::Read:
      // No status line: the server closed the connection without a word
      // (a kept connection it dropped under the request, too).
      return failure(O::Failed, res.status > 0 ? "Failure when receiving data from the peer"
                                               : "Empty reply from server");
    case httplib::Error::Write:
      return failure(O::Failed, "Failed sending data to the peer");
    case httplib::Error::SSLConnection:
      return failure(O::Failed, ssl_error_text("SSL connect error"));
    case httplib::Error::SSLLoadingCerts:
      return failure(O::Failed, "Problem with the SSL CA cert (path? access rights?)");
    case httplib::Error::SSLServerVerification: {
      auto* ssl = dynamic_cast<httplib::SSLClient*>(&c);
      const long v = ssl ? ssl->get_openssl_verify_result() : X509_V_OK;
      if (v != X509_V_OK)
        return failure(O::Failed, std::string("SSL certificate problem: ") + X509_verify_cert_error_string(v));
      return failure(O::Failed, "SSL: no alternative certificate subject name matches target host name '" +
                                    t.host + "'");
    }
    default:
      return failure(O::Failed, "HTTP request failed: " + httplib::to_string(err));
  }
}

class HttplibClient final : public Client {
 public:
  Response perform(const std::string& url, const std::vector<Header>& headers, const std::string* body,
                   const Options& options, const std::string& ca_file, const std::string& ciphers) override {
    return http::perform(session_, url, headers, body, options, ca_file, ciphers);
  }

 private:
  Session session_;
};

}  // namespace
}  // namespace platform::http

// Never destroyed by the program: its connections close with the process.
extern "C" __attribute__((visibility("default"))) platform::http::Client* zorv_http_client() {
  return new platform::http::HttplibClient;
}
