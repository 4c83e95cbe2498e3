// What the run-time module "net" exports: the HTTP(S) client behind
// platform::http (libssl loads only with it), and what the executable hands
// it. The executable reads the URL and the proxy settings and makes every
// TCP connection (platform/http_dial.cpp): so the connection a run makes
// ahead can start before the module is loaded, and is made as every other.
// The module carries on over that connection: the proxy's tunnel, TLS, the
// requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/http_route.h"

namespace platform::http {

using Clock = std::chrono::steady_clock;

// Where a TCP connection to a route's first hop (its proxy, else its
// server) stands once waited for.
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

// One TCP connection being made: its name looked up (an address needs no
// lookup), then each address tried in turn.
class Dial {
 public:
  virtual ~Dial() = default;  // a socket not handed over is closed
  // Waits for the connection until `until`, or until `cancel_fd` (when not
  // -1) is readable. Called once.
  virtual DialOutcome finish(Clock::time_point until, int cancel_fd) = 0;
  // Whether the name is still being looked up (any thread may ask).
  virtual bool resolving() const = 0;
  // In a process forked while the connection was being made: the child's
  // copy of its socket is closed; nothing the parent holds is touched.
  virtual void forsake() = 0;
};

// The executable's TCP connections, handed to the client.
class Dialer {
 public:
  // Starts the connection to `host`:`port` now (`proxy` when it is the
  // proxy's: its failure is said as the proxy's). `started` is when the call
  // that needs it began, for the time said in its failure.
  virtual std::unique_ptr<Dial> dial(const std::string& host, int port, bool proxy,
                                     Clock::time_point started) const = 0;

 protected:
  ~Dialer() = default;
};

class Client {
 public:
  // One request; `body` null for a GET. The TLS settings come with every
  // call; the client remakes its connections and trusted CAs when they
  // change.
  virtual Response perform(const Route& route, const std::vector<Header>& headers,
                           const std::string* body, const Options& options,
                           const std::string& ca_file, const std::string& ciphers) = 0;
  // Carries on, on a thread of its own, with `dial` (the TCP connection to
  // the route's first hop, started at `started`) up to a connection its
  // first request takes over (platform::http::prepare).
  virtual void prepare(const Route& route, std::unique_ptr<Dial> dial, Clock::time_point started,
                       const std::string& ca_file, const std::string& ciphers) = 0;

 protected:
  ~Client() = default;
};

}  // namespace platform::http

// A new client making its TCP connections with `dialer` (which outlives it),
// the caller's for the rest of the process.
extern "C" platform::http::Client* zorv_http_client(const platform::http::Dialer* dialer);
