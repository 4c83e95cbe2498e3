// The module "net"'s parts, shared among its files: the connection and its
// deadlines (connection.cpp), TLS (tls.cpp), the proxy's tunnel
// (tunnel.cpp), requests and replies (reply.cpp); client.cpp holds the
// run's session and what the module exports.
#pragma once

#include <openssl/ssl.h>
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

struct Failure {
  Response::Outcome outcome = Response::Outcome::Failed;
  std::string error;
};

Limits limits_for(const Options& o, Clock::time_point now);

// The time-out of a call, said as curl says it: in the transfer, with the
// reply body's bytes `received`, out of its `length` when its head gave one.
Failure timed_out(const Limits& l, Phase phase, std::size_t received = 0,
                  std::optional<std::uint64_t> length = std::nullopt);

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
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
           st.st_ino == ino;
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
