// The module "net"'s parts, shared among its files: the TCP connection to a
// route's first hop (dial.cpp), the connection and its deadlines
// (connection.cpp), TLS (tls.cpp), the proxy's tunnel (tunnel.cpp),
// requests and replies (reply.cpp); client.cpp holds the run's session, the
// connection made ahead, and what the module exports.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace platform::http::net {

// ---------------------------------------------------------------------------
// Waiting within a deadline

// The deadlines of one call: its connection (lookup, connect, proxy, TLS
// handshake) must be set up before `connect_until`, and the whole call be
// done before `total_until`.
// Where a call was when its time ran out: the name's lookup, the TCP
// connection, the proxy's tunnel, the TLS handshake, the request and reply.
enum class Phase { Lookup, Tcp, Connect, Tls, Transfer };

// A connection made ahead of its first request (prepare()) can be called
// off: its waits end when `cancel_fd` is readable.
struct Limits {
  Clock::time_point started, connect_until, total_until;
  std::string hop_host;  // the first hop (proxy or server), as a time-out names it
  int hop_port = 0;
  int cancel_fd = -1;
  std::atomic<Phase>* phase = nullptr;  // where the connection is, for whoever waits for it
  Clock::time_point setup_until() const { return std::min(connect_until, total_until); }
};

struct Failure {
  Response::Outcome outcome = Response::Outcome::Failed;
  std::string error;
};

// The deadlines of a call to `r` started at `now`.
Limits limits_for(const Options& o, Clock::time_point now, const Route& r);

// The time-out of a call, said as curl says it: in the transfer, with the
// reply body's bytes `received`, out of its `length` when its head gave one.
Failure timed_out(const Limits& l, Phase phase, std::size_t received = 0,
                  std::optional<std::uint64_t> length = std::nullopt);

// ---------------------------------------------------------------------------
// The TCP connection to the first hop

// How the module opens a socket (non-blocking, close-on-exec) for a call;
// -1 with errno when it cannot.
using OpenSocket = int (*)(int family);
void set_socket_opener(OpenSocket f);

// Where a TCP connection stands once waited for.
struct DialOutcome {
  enum class Kind {
    Connected,     // `fd` is the connected socket, non-blocking, the caller's to close
    NoConnection,  // the name did not resolve or no address took the connection: `error` says so
    TimedOut,      // the time ran out or the wait was called off
  };
  Kind kind = Kind::TimedOut;
  int fd = -1;
  bool resolving = false;  // TimedOut while the name was still being looked up
  std::string error;
};

// One TCP connection being made: its name looked up (an address needs
// none), then its addresses tried as curl 7.88 tries them. The addresses of
// the first one's family are tried in turn, each with half the time left
// while another of that family comes after it (all of it for the last);
// the other family starts 200 ms later, or as soon as the first has none
// left, and whichever connects first is the connection.
class Dial {
 public:
  // Starts the connection to `host`:`port` for a call with the deadlines
  // `l` (`proxy`: its failure is said as the proxy's): an address is
  // connected to at once; a name is looked up on a thread of its own, or,
  // with `lookup_here`, here on the caller's thread, which then waits as
  // long as the lookup takes, and its first address connected to.
  Dial(const std::string& host, int port, bool proxy, bool lookup_here, const Limits& l);
  ~Dial();  // a socket not handed over is closed
  Dial(const Dial&) = delete;
  Dial& operator=(const Dial&) = delete;
  // Waits for the connection within the call's deadlines (or until it is
  // called off). Called once.
  DialOutcome finish(const Limits& l);
  // Whether the name is still being looked up (any thread may ask).
  bool resolving() const { return resolving_; }

 private:
  struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = 0;
  };
  // The addresses of one family and the one being tried.
  struct Attempt {
    std::vector<Address> addresses;
    std::size_t next = 0;
    bool started = false;
    int fd = -1;
    Clock::time_point until;  // the end of its share of the time
    bool done() const { return started && fd < 0 && next >= addresses.size(); }
  };
  struct Lookup;
  void take(const struct addrinfo* res);
  void begin(const Limits& l);
  void looked_up(const Limits& l);
  void start_next(Attempt& a, Clock::time_point now, Clock::time_point until);
  static void drop(Attempt& a);

  const std::string host_;
  const int port_;
  const bool proxy_;
  const Clock::time_point started_;
  Attempt family_[2];  // the first address's family, and the other one
  Clock::time_point begun_;
  std::shared_ptr<Lookup> lookup_;  // while the name is being looked up
  bool threaded_ = false;
  std::atomic<bool> resolving_{false};
};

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
  // Whether `fd` still is that socket, not something else opened under the
  // same number after it was closed behind our back.
  bool still_open() const {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
           st.st_ino == ino;
  }
};

enum class Io { Done, Eof, TimedOut, Failed };

struct IoResult {
  Io how = Io::Done;
  std::size_t n = 0;
  std::string error;
};

IoResult read_some(Connection& c, char* buf, std::size_t size, Clock::time_point until,
                   int cancel_fd = -1);
IoResult write_all(Connection& c, const std::string& data, Clock::time_point until,
                   int cancel_fd = -1);

// Whether a kept connection can take the next request (what it holds to
// read before the request goes out says it cannot).
bool still_usable(Connection& c);

// ---------------------------------------------------------------------------
// TLS

// OpenSSL's last error after `what`, the error queue emptied.
std::string ssl_error_text(const char* what);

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

std::unique_ptr<Tls> make_tls(const std::string& ca, const std::string& ciphers);

// The TLS context of the run's settings with a reference of the caller's
// own, or nullptr and why it cannot be had.
using TlsContext = std::function<SSL_CTX*(std::optional<Failure>&)>;

// TLS on the connection, the server's certificate and its names checked
// before a byte of the request is written.
std::optional<Failure> start_tls(Connection& c, SSL_CTX* ctx, const std::string& host,
                                 bool host_is_address, const Limits& l);

// ---------------------------------------------------------------------------
// The proxy

// What goes in a Proxy-Authorization header.
std::string proxy_authorization(const Proxy& p);

// The tunnel through an HTTP proxy to the route's server.
std::optional<Failure> open_tunnel(Connection& c, const Route& r, const Limits& l);

// ---------------------------------------------------------------------------
// Requests and replies

// The request as it goes out (the caller's headers in their order, no
// User-Agent).
std::string request_text(const Route& r, const std::vector<Header>& headers,
                         const std::string* body);

struct Reply {
  unsigned status = 0;
  std::string body;       // after a failure, the part of the body that came
  bool reusable = false;  // the connection can carry the next request
};

// Reads one reply: interim answers (1xx) are passed over, the body is kept
// up to one byte past `max`. When the reply is cut short (the connection
// closed, the time ran out), the part of its body that came is in
// `out.body`.
std::optional<Failure> read_reply(Connection& c, const Limits& l, std::size_t max, Reply& out);

}  // namespace platform::http::net
