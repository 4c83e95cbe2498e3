// The module "net": HTTP/1.1 on OpenSSL behind platform::http. Boost.Beast
// writes every request and reads every reply (the proxy's answer to CONNECT
// too). The executable reads the URL and the proxy settings and makes the
// TCP connections (platform/http_dial.cpp); the module carries on over them.
// The sockets never block: each wait of a call (name lookup, connection,
// proxy, TLS handshake, request, reply) is a poll() bounded by the call's
// deadlines, so no peer, however slow, holds a run past its time-out.
// OpenSSL checks the server's certificate and its names before a byte of the
// request leaves, as curl has them checked.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <limits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/http_client.h"
#include "platform/quiet_thread.h"
#include "platform/socket_wait.h"

namespace platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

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

std::string ssl_error_text(const char* what) {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// What goes in a Proxy-Authorization header.
std::string proxy_authorization(const Proxy& p) { return "Basic " + base64(p.user + ":" + p.password); }

// ---------------------------------------------------------------------------
// Waiting within a deadline

// The deadlines of one call: its connection (lookup, connect, proxy, TLS
// handshake) must be set up before `connect_until`, and the whole call be
// done before `total_until`.
// Where a call was when its time ran out.
enum class Phase { Lookup, Connect, Tls, Transfer };

// A connection made ahead of its first request (prepare()) can be called
// off: its waits end when `cancel_fd` is readable.
struct Limits {
  Clock::time_point started, connect_until, total_until;
  int cancel_fd = -1;
  std::atomic<Phase>* phase = nullptr;  // where the connection is, for whoever waits for it
  Clock::time_point setup_until() const { return std::min(connect_until, total_until); }
};

Limits limits_for(const Options& o, Clock::time_point now) {
  return {now, now + std::chrono::seconds(std::max(1L, o.connect_timeout_s)),
          now + std::chrono::seconds(std::max(1L, o.total_timeout_s))};
}

struct Failure {
  Response::Outcome outcome = Response::Outcome::Failed;
  std::string error;
};

// The time-out of a call, said as curl says it.
Failure timed_out(const Limits& l, Phase phase, std::size_t received = 0) {
  const std::string ms = std::to_string(elapsed_ms(l.started));
  // Whether it was the connection's own time-out, not the whole call's.
  const bool own = l.connect_until < l.total_until;
  std::string said;
  switch (phase) {
    case Phase::Lookup: said = "Resolving timed out after " + ms + " milliseconds"; break;
    case Phase::Connect: said = "Connection timed out after " + ms + " milliseconds"; break;
    case Phase::Tls: said = own ? "SSL connection timeout" : "Connection timed out after " + ms + " milliseconds"; break;
    case Phase::Transfer:
      said = "Operation timed out after " + ms + " milliseconds with " + std::to_string(received) + " bytes received";
      break;
  }
  return {Response::Outcome::Failed, said};
}

// ---------------------------------------------------------------------------
// Connections

// One connection to a server, straight or through a proxy's tunnel, with
// TLS on it for https.
struct Connection {
  int fd = -1;
  dev_t dev = 0;  // which socket `fd` is, as fstat() tells it
  ino_t ino = 0;
  SSL* ssl = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (ssl) SSL_free(ssl);  // sends nothing; the descriptor is ours to close
    if (fd >= 0) ::close(fd);
  }
  void adopt(int socket_fd) {
    fd = socket_fd;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      dev = st.st_dev;
      ino = st.st_ino;
    }
  }
  // Whether `fd` still is that socket: a forked child may have closed it
  // and opened something else under the same number.
  bool still_open() const {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
  }
  // In a forked child: the child's copy of the socket is closed, and the
  // connection, which is the parent's, is left alone.
  void forsake() {
    if (!still_open()) fd = -1;
  }
};

enum class Io { Done, Eof, TimedOut, Failed };

struct IoResult {
  Io how = Io::Done;
  std::size_t n = 0;
  std::string error;
};

IoResult read_some(Connection& c, char* buf, std::size_t size, Clock::time_point until, int cancel_fd = -1) {
  for (;;) {
    short want = POLLIN;
    if (c.ssl) {
      ERR_clear_error();
      const int rc = SSL_read(c.ssl, buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
      if (rc > 0) return {Io::Done, static_cast<std::size_t>(rc), {}};
      const int e = SSL_get_error(c.ssl, rc);
      if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
      else if (e == SSL_ERROR_ZERO_RETURN) return {Io::Eof, 0, {}};
      else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        if (rc == 0 || errno == 0) return {Io::Eof, 0, {}};
        return {Io::Failed, 0, std::string("Recv failure: ") + std::strerror(errno)};
      } else if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // The server closed without TLS's closing message: the reply's own
        // framing tells whether it was whole.
        ERR_clear_error();
        return {Io::Eof, 0, {}};
      } else if (e != SSL_ERROR_WANT_READ) {
        return {Io::Failed, 0, ssl_error_text("OpenSSL SSL_read")};
      }
    } else {
      const ssize_t rc = recv(c.fd, buf, size, 0);
      if (rc > 0) return {Io::Done, static_cast<std::size_t>(rc), {}};
      if (rc == 0) return {Io::Eof, 0, {}};
      if (errno != EAGAIN && errno != EINTR) return {Io::Failed, 0, std::string("Recv failure: ") + std::strerror(errno)};
    }
    if (!wait_for(c.fd, want, until, cancel_fd)) return {Io::TimedOut, 0, {}};
  }
}

IoResult write_all(Connection& c, const std::string& data, Clock::time_point until, int cancel_fd = -1) {
  std::size_t done = 0;
  while (done < data.size()) {
    short want = POLLOUT;
    if (c.ssl) {
      ERR_clear_error();
      const int rc = SSL_write(c.ssl, data.data() + done, static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX)));
      if (rc > 0) {
        done += static_cast<std::size_t>(rc);
        continue;
      }
      const int e = SSL_get_error(c.ssl, rc);
      if (e == SSL_ERROR_WANT_READ) want = POLLIN;
      else if (e != SSL_ERROR_WANT_WRITE) return {Io::Failed, done, "Failed sending data to the peer"};
    } else {
      const ssize_t rc = send(c.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (rc >= 0) {
        done += static_cast<std::size_t>(rc);
        continue;
      }
      if (errno != EAGAIN && errno != EINTR) return {Io::Failed, done, "Failed sending data to the peer"};
    }
    if (!wait_for(c.fd, want, until, cancel_fd)) return {Io::TimedOut, done, {}};
  }
  return {Io::Done, done, {}};
}

// The tunnel through an HTTP proxy to the server: the proxy's credentials
// go on this CONNECT and on nothing sent through the tunnel.
std::optional<Failure> open_tunnel(Connection& c, const Route& r, const Limits& l) {
  bhttp::request<bhttp::empty_body> req{bhttp::verb::connect, r.authority, 11};
  req.set(bhttp::field::host, r.authority);
  if (r.proxy->credentials) req.set(bhttp::field::proxy_authorization, proxy_authorization(*r.proxy));
  std::ostringstream text;
  text << req;
  const IoResult w = write_all(c, text.str(), l.setup_until(), l.cancel_fd);
  if (w.how == Io::TimedOut) return timed_out(l, Phase::Connect);
  if (w.how != Io::Done) return Failure{Response::Outcome::Failed, w.error};

  // The answer is read one byte at a time, so nothing of what follows it
  // (the server's side of the TLS handshake) is taken from the socket.
  bhttp::response_parser<bhttp::empty_body> reply;
  reply.skip(true);  // a tunnel's answer has no body to read
  std::string head;
  while (!reply.is_header_done()) {
    char ch;
    const IoResult r = read_some(c, &ch, 1, l.setup_until(), l.cancel_fd);
    if (r.how == Io::TimedOut) return timed_out(l, Phase::Connect);
    if (r.how == Io::Eof) return Failure{Response::Outcome::Failed, "Proxy CONNECT aborted"};
    if (r.how == Io::Failed) return Failure{Response::Outcome::Failed, r.error};
    head += ch;
    beast::error_code ec;
    const std::size_t used = reply.put(boost::asio::buffer(head), ec);
    head.erase(0, used);
    if (ec && ec != bhttp::error::need_more)
      return Failure{Response::Outcome::Failed, "Proxy CONNECT aborted: the proxy's answer cannot be read"};
  }
  const unsigned status = reply.get().result_int();
  if (status / 100 != 2)
    return Failure{Response::Outcome::Failed, "CONNECT tunnel failed, response " + std::to_string(status)};
  return std::nullopt;
}

// Whether the certificate names hosts or addresses in a subjectAltName.
bool has_alt_names(X509* cert) {
  bool has = false;
  if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const int type = sk_GENERAL_NAME_value(names, i)->type;
      if (type == GEN_DNS || type == GEN_IPADD) has = true;
    }
    GENERAL_NAMES_free(names);
  }
  return has;
}

std::string no_alternative_name(const std::string& host) {
  return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
}

// What curl says when the certificate does not name the host.
std::string name_mismatch(SSL* ssl, const std::string& host) {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!leaf || has_alt_names(leaf)) return no_alternative_name(host);
  X509_NAME* subject = X509_get_subject_name(leaf);
  int last = -1;
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) last = i;
  unsigned char* cn = nullptr;
  const int n = last < 0 ? -1 : ASN1_STRING_to_UTF8(&cn, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
  if (n < 0) return "SSL: unable to obtain common name from peer certificate";
  const std::string name(reinterpret_cast<char*>(cn), static_cast<std::size_t>(n));
  OPENSSL_free(cn);
  return "SSL: certificate subject name '" + name + "' does not match target host name '" + host + "'";
}

// TLS on the connection, the server's certificate checked by OpenSSL: its
// chain up to a trusted CA and its names, with the host given to OpenSSL
// before the handshake (an address as an address, a name with wildcards
// only as a whole left-most label). An address is not sent as the server
// name (SNI holds names only).
std::optional<Failure> start_tls(Connection& c, SSL_CTX* ctx, const std::string& host, bool host_is_address,
                                 const Limits& l) {
  c.ssl = SSL_new(ctx);
  if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return Failure{Response::Outcome::Failed, ssl_error_text("SSL connect error")};
  X509_VERIFY_PARAM* param = SSL_get0_param(c.ssl);
  bool named;
  if (host_is_address) {
    named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // A certificate naming "name." names the host too, as curl reads it.
    named = X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1 &&
            X509_VERIFY_PARAM_add1_host(param, (host + ".").c_str(), 0) == 1 &&
            SSL_set_tlsext_host_name(c.ssl, host.c_str()) == 1;
  }
  if (!named) return Failure{Response::Outcome::Failed, "SSL: cannot check the certificate against host name '" + host + "'"};
  SSL_set_verify(c.ssl, SSL_VERIFY_PEER, nullptr);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(c.ssl);
    if (rc == 1) {
      // OpenSSL also reads the subject's CN when the certificate names
      // addresses but no hosts; curl only when it names neither, as here.
      X509* leaf = SSL_get0_peer_certificate(c.ssl);
      const unsigned alt_names_only =
          X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
      if (!host_is_address && leaf && has_alt_names(leaf) &&
          X509_check_host(leaf, host.c_str(), host.size(), alt_names_only, nullptr) != 1 &&
          X509_check_host(leaf, (host + ".").c_str(), 0, alt_names_only, nullptr) != 1)
        return Failure{Response::Outcome::Failed, no_alternative_name(host)};
      return std::nullopt;
    }
    const int e = SSL_get_error(c.ssl, rc);
    short want;
    if (e == SSL_ERROR_WANT_READ) want = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
    else break;
    if (!wait_for(c.fd, want, l.setup_until(), l.cancel_fd)) return timed_out(l, Phase::Tls);
  }
  const long v = SSL_get_verify_result(c.ssl);
  if (v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    ERR_clear_error();
    return Failure{Response::Outcome::Failed, name_mismatch(c.ssl, host)};
  }
  if (v != X509_V_OK) {
    ERR_clear_error();
    return Failure{Response::Outcome::Failed, std::string("SSL certificate problem: ") + X509_verify_cert_error_string(v)};
  }
  return Failure{Response::Outcome::Failed, ssl_error_text("SSL connect error")};
}

// The TLS settings of a run: one context with the trusted CAs, read once,
// and the cipher list. Made by the first https call; its failure is every
// https call's.
struct Tls {
  SSL_CTX* ctx = nullptr;
  std::optional<Failure> failure;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::unique_ptr<Tls> make_tls(const std::string& ca, const std::string& ciphers) {
  auto t = std::make_unique<Tls>();
  // No clean-up at exit: a connection may still be under way on another
  // thread when the run ends.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  t->ctx = SSL_CTX_new(TLS_client_method());
  if (!t->ctx) {
    t->failure = Failure{Response::Outcome::NoHandle, ssl_error_text("the TLS context cannot be created")};
    return t;
  }
  X509_STORE* store = make_store(ca);
  if (!store) {
    t->failure = Failure{Response::Outcome::Failed, "Problem with the SSL CA cert (path? access rights?)"};
    return t;
  }
  SSL_CTX_set_cert_store(t->ctx, store);  // the context's now
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(t->ctx, ciphers.c_str()) != 1) {
    ERR_clear_error();
    t->failure = Failure{Response::Outcome::Failed, "failed setting cipher list: " + ciphers};
    return t;
  }
  SSL_CTX_set_verify(t->ctx, SSL_VERIFY_PEER, nullptr);
  return t;
}

// The TLS context of the run's settings with a reference of the caller's
// own, or nullptr and why it cannot be had.
using TlsContext = std::function<SSL_CTX*(std::optional<Failure>&)>;

// A new connection to the route's server over `dial` (the TCP connection
// to its first hop, under way), through the proxy's tunnel when there is
// one, TLS set up for https. The TLS context (libssl's start-up, the trusted
// CAs) is had while the TCP connection is under way, so that on a real
// network neither waits for the other; its failure is told after the
// connection's own, as when it came after.
std::optional<Failure> open_connection(Connection& c, const Route& r, Dial& dial, const TlsContext& tls,
                                       const Limits& l) {
  const auto reached = [&l](Phase p) {
    if (l.phase) *l.phase = p;
  };
  reached(Phase::Connect);
  std::optional<Failure> tls_failure;
  SSL_CTX* ctx = r.tls() ? tls(tls_failure) : nullptr;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_ref(ctx, SSL_CTX_free);  // the connection takes its own
  const DialOutcome tcp = dial.finish(l.setup_until(), l.cancel_fd);
  if (tcp.kind == DialOutcome::Kind::TimedOut) return timed_out(l, tcp.resolving ? Phase::Lookup : Phase::Connect);
  if (tcp.kind == DialOutcome::Kind::NoConnection) return Failure{Response::Outcome::NoConnection, tcp.error};
  c.adopt(tcp.fd);
  if (r.proxy && r.tls())
    if (auto f = open_tunnel(c, r, l)) return f;
  if (!r.tls()) return std::nullopt;
  reached(Phase::Tls);
  if (!ctx) return tls_failure;
  return start_tls(c, ctx, r.tls_name, r.host_is_address, l);
}

// Whether a kept connection can take the next request. One with something
// to read before the request goes out (the server's close, an alert, stray
// bytes) is not used again: the request would go into a connection already
// ending. TLS 1.3 servers send session tickets after the handshake; those
// are read here and are no such sign.
bool still_usable(Connection& c) {
  if (!c.still_open()) return false;
  pollfd p{c.fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) return true;
  if (!c.ssl) return false;
  char b;
  ERR_clear_error();
  const int rc = SSL_peek(c.ssl, &b, 1);
  const int e = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, rc);
  ERR_clear_error();
  return e == SSL_ERROR_WANT_READ;
}

// ---------------------------------------------------------------------------
// Requests and replies

// A reply body kept up to one byte past the allowed length: the caller
// then knows it was longer, and a server cannot fill the memory.
struct CappedBody {
  struct value_type {
    std::string data;
    std::size_t max = 0;
    bool over = false;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      if (length) v_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, v_.max + 1)));
      ec = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      for (const auto b : beast::buffers_range_ref(buffers)) {
        const std::size_t room = v_.max + 1 - std::min(v_.data.size(), v_.max + 1);
        const std::size_t n = std::min(room, b.size());
        v_.data.append(static_cast<const char*>(b.data()), n);
        taken += n;
        if (n < b.size()) {
          v_.over = true;
          ec = bhttp::error::body_limit;
          return taken;
        }
      }
      ec = {};
      return taken;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

// The request as it goes out: the caller's headers in their order, a name
// ending in ":" as given ("SOAPAction:" gives "SOAPAction:: None"), no
// User-Agent. Through a plain HTTP proxy the target is the whole URL and
// the proxy's credentials go with it (there is no tunnel to keep them out of).
std::string request_text(const Route& r, const std::vector<Header>& headers, const std::string* body) {
  const Proxy* plain_proxy = r.tls() || !r.proxy ? nullptr : &*r.proxy;
  bhttp::request<bhttp::string_body> req;
  req.method(body ? bhttp::verb::post : bhttp::verb::get);
  req.target(plain_proxy ? r.scheme + "://" + r.host_header + r.path : r.path);
  req.version(11);
  req.set(bhttp::field::host, r.host_header);
  req.set(bhttp::field::accept, "*/*");
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    req.insert(name, value);
    if (beast::iequals(name, "content-type")) has_type = true;
  }
  // The type a form post gets when the caller names none.
  if (body && !has_type) req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  if (plain_proxy && plain_proxy->credentials) req.set(bhttp::field::proxy_authorization, proxy_authorization(*plain_proxy));
  if (body) {
    req.body() = *body;
    req.prepare_payload();
  }
  std::ostringstream text;
  text << req;
  return text.str();
}

// Largest reply head taken, as curl allows.
constexpr std::uint32_t kMaxHeadBytes = 100 * 1024;

struct Reply {
  unsigned status = 0;
  std::string body;
  bool reusable = false;  // the connection can carry the next request
};

// Reads one reply: interim answers (1xx) are passed over, the body is kept
// up to one byte past `max`.
std::optional<Failure> read_reply(Connection& c, const Limits& l, std::size_t max, Reply& out) {
  std::string in;
  std::size_t received = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    bhttp::response_parser<CappedBody> p;
    // The body keeps what it can itself. (Beast's "no limit", boost::none,
    // refuses every body whose head arrives without it.)
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.header_limit(kMaxHeadBytes);
    p.eager(true);
    p.get().body().max = max;
    bool over = false;
    while (!p.is_done()) {
      if (!in.empty()) {
        beast::error_code ec;
        const std::size_t used = p.put(boost::asio::buffer(in), ec);
        in.erase(0, used);
        if (ec == bhttp::error::body_limit && p.get().body().over) {
          over = true;
          break;
        }
        if (ec && ec != bhttp::error::need_more) return Failure{Response::Outcome::Failed, "Weird server reply"};
        if (!ec && used > 0) continue;
      }
      if (p.is_done()) break;
      const IoResult r = read_some(c, buf.data(), buf.size(), l.total_until);
      if (r.how == Io::TimedOut) return timed_out(l, Phase::Transfer, p.get().body().data.size());
      if (r.how == Io::Failed) return Failure{Response::Outcome::Failed, r.error};
      if (r.how == Io::Eof) {
        if (p.is_header_done()) {
          beast::error_code ec;
          p.put_eof(ec);
          if (!ec) break;
          // No status line at all: the server closed the connection without
          // a word (a kept connection it dropped under the request, too).
        }
        return Failure{Response::Outcome::Failed,
                       received == 0 ? "Empty reply from server" : "Failure when receiving data from the peer"};
      }
      received += r.n;
      in.append(buf.data(), r.n);
    }
    const unsigned status = p.get().result_int();
    if (!over && status >= 100 && status < 200 && status != 101) continue;
    out.status = status;
    out.body = std::move(p.get().body().data);
    out.reusable = !over && in.empty() && p.keep_alive() && !p.need_eof();
    return std::nullopt;
  }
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

// A connection made ahead of its first request, on a thread of its own, so
// that it is set up while the run does its local work (prepare()). The
// first request for its server takes it over, or takes its failure and
// reports it as its own, in the same words and when that request is made.
// Nothing is sent on it before that request.
struct Pending {
  Route route;
  std::unique_ptr<Dial> dial;  // its TCP connection, started by the executable
  TlsContext tls;
  Limits limits;
  std::atomic<Phase> phase{Phase::Connect};
  int cancel_fd = -1;  // an eventfd: written to call the connection off

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::unique_ptr<Connection> connection;
  std::optional<Failure> failure;

  ~Pending() {
    if (cancel_fd >= 0) ::close(cancel_fd);
  }
  void run() {
    auto c = std::make_unique<Connection>();
    std::optional<Failure> f = open_connection(*c, route, *dial, tls, limits);
    if (f) c.reset();
    std::lock_guard<std::mutex> g(mu);
    failure = std::move(f);
    if (!failure) connection = std::move(c);
    done = true;
    cv.notify_all();
  }
  // Its waits end at once; what it made goes with it.
  void cancel() {
    const std::uint64_t one = 1;
    (void)!write(cancel_fd, &one, sizeof one);
  }
  // Where it is, for the words of a time-out.
  Phase where() const {
    const Phase p = phase.load();
    return p == Phase::Connect && dial->resolving() ? Phase::Lookup : p;
  }
  // In a forked child: the child's copy of its socket is closed, and the
  // rest, which its thread (the parent's) may be holding, left alone.
  void forsake() {
    dial->forsake();
    ::close(cancel_fd);
    cancel_fd = -1;
  }
};

// What one run keeps between its calls: a connection per server (scheme,
// host, port and the proxy it goes through), kept open from the first call
// to the end of the run, the connections being made ahead of their first
// call, and the TLS settings. They belong to the CA file
// and cipher list they were made with and are remade when those change
// (only tests change them within a process).
struct Session {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Connection>> connections;
  std::map<std::string, std::shared_ptr<Pending>> pending;
  std::vector<std::shared_ptr<Pending>> forsaken;  // a forked child's, never touched again
  // The TLS settings, which connections made ahead ask for on their own
  // thread: guarded by `tls_mu` (never held while waiting for anything).
  std::mutex tls_mu;
  std::unique_ptr<Tls> tls;
  std::string ca, ciphers;
  pid_t pid = getpid();

  // A process made by fork() leaves the connections it inherited to its
  // parent: using or shutting one would break the parent's.
  void adopt_process() {
    if (pid == getpid()) return;
    for (auto& [key, c] : connections) c->forsake();
    connections.clear();
    for (auto& [key, p] : pending) {
      p->forsake();
      forsaken.push_back(std::move(p));
    }
    pending.clear();
    pid = getpid();
  }
  void drop_pending() {
    for (auto& [key, p] : pending) p->cancel();
    pending.clear();
  }
  void use_settings(const std::string& ca_file, const std::string& cipher_list) {
    std::lock_guard<std::mutex> g(tls_mu);
    if (ca == ca_file && ciphers == cipher_list) return;
    connections.clear();
    drop_pending();
    tls.reset();
    ca = ca_file;
    ciphers = cipher_list;
  }
  SSL_CTX* tls_context(std::optional<Failure>& failure) {
    std::lock_guard<std::mutex> g(tls_mu);
    if (!tls) tls = make_tls(ca, ciphers);
    if (tls->failure) {
      failure = tls->failure;
      return nullptr;
    }
    SSL_CTX_up_ref(tls->ctx);
    return tls->ctx;
  }
  TlsContext tls_source() {
    return [this](std::optional<Failure>& failure) { return tls_context(failure); };
  }
};

Response failure(Failure f) {
  Response r;
  r.outcome = f.outcome;
  r.error = std::move(f.error);
  return r;
}

Response perform(Session& s, const Dialer& dialer, const Route& r, const std::vector<Header>& headers,
                 const std::string* body, const Options& options, const std::string& ca, const std::string& ciphers) {
  std::lock_guard<std::mutex> guard(s.mu);
  const Limits limits = limits_for(options, Clock::now());
  s.adopt_process();
  s.use_settings(ca, ciphers);

  NoSigpipe quiet;
  const std::string& key = r.key;
  std::unique_ptr<Connection>& kept = s.connections[key];
  if (!kept) {
    if (auto it = s.pending.find(key); it != s.pending.end()) {
      // Made ahead: its outcome is this call's, within this call's time.
      const std::shared_ptr<Pending> p = std::move(it->second);
      s.pending.erase(it);
      std::unique_lock<std::mutex> g(p->mu);
      if (!p->cv.wait_until(g, limits.setup_until(), [&p] { return p->done; })) {
        g.unlock();
        p->cancel();
        s.connections.erase(key);
        return failure(timed_out(limits, p->where()));
      }
      if (p->failure) {
        s.connections.erase(key);
        return failure(*p->failure);
      }
      kept = std::move(p->connection);
    }
  }
  if (kept && !still_usable(*kept)) kept.reset();
  if (!kept) {
    auto c = std::make_unique<Connection>();
    const auto dial = dialer.dial(r.hop_host(), r.hop_port(), r.proxy.has_value(), limits.started);
    if (auto f = open_connection(*c, r, *dial, s.tls_source(), limits)) {
      s.connections.erase(key);
      return failure(*f);
    }
    kept = std::move(c);
  }

  // A request that fails is never sent again: the caller hears of it, and
  // the next one opens a new connection.
  const IoResult w = write_all(*kept, request_text(r, headers, body), limits.total_until);
  if (w.how != Io::Done) {
    s.connections.erase(key);
    return failure(w.how == Io::TimedOut ? timed_out(limits, Phase::Transfer) : Failure{Response::Outcome::Failed, w.error});
  }
  Reply reply;
  if (auto f = read_reply(*kept, limits, options.max_reply_bytes, reply)) {
    s.connections.erase(key);
    return failure(*f);
  }
  if (!reply.reusable) s.connections.erase(key);
  // A reply cut at the limit holds one byte more than allowed:
  // platform::http makes it the too-long reply.
  Response out;
  out.outcome = Response::Outcome::Ok;
  out.status = reply.status;
  out.body = std::move(reply.body);
  return out;
}

// Carries on with `dial` on a thread of its own (a connection already kept
// or being made for the route leaves it unused: it closes).
void prepare_connection(Session& s, const Route& r, std::unique_ptr<Dial> dial, Clock::time_point started,
                        const std::string& ca, const std::string& ciphers) {
  std::lock_guard<std::mutex> guard(s.mu);
  s.adopt_process();
  s.use_settings(ca, ciphers);
  if (const auto it = s.connections.find(r.key); it != s.connections.end() && it->second) return;
  if (s.pending.count(r.key)) return;
  auto p = std::make_shared<Pending>();
  p->tls = s.tls_source();
  p->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->cancel_fd < 0) return;
  p->route = r;
  p->dial = std::move(dial);
  p->limits = limits_for(Options{}, started);
  p->limits.cancel_fd = p->cancel_fd;
  p->limits.phase = &p->phase;
  if (start_quiet_thread([p] { p->run(); })) s.pending[r.key] = std::move(p);
}

class NetClient final : public Client {
 public:
  explicit NetClient(const Dialer& dialer) : dialer_(dialer) {}
  void prepare(const Route& route, std::unique_ptr<Dial> dial, Clock::time_point started, const std::string& ca_file,
               const std::string& ciphers) override {
    prepare_connection(session_, route, std::move(dial), started, ca_file, ciphers);
  }
  Response perform(const Route& route, const std::vector<Header>& headers, const std::string* body,
                   const Options& options, const std::string& ca_file, const std::string& ciphers) override {
    return http::perform(session_, dialer_, route, headers, body, options, ca_file, ciphers);
  }

 private:
  const Dialer& dialer_;
  Session session_;
};

}  // namespace
}  // namespace platform::http

// Never destroyed by the program: its connections close with the process.
extern "C" __attribute__((visibility("default"))) platform::http::Client* zorv_http_client(
    const platform::http::Dialer* dialer) {
  return new platform::http::NetClient(*dialer);
}
