// What the run-time module "net" exports: the HTTP(S) client behind
// platform::http (libssl loads only with it). The executable reads each
// call's URL and proxy settings into a Route and hands it over; the module
// does the rest: name lookup, TCP, the proxy's tunnel, TLS, the request and
// its reply.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/http_route.h"

namespace platform::http {

using Clock = std::chrono::steady_clock;

class Client {
 public:
  // One request; `body` null for a GET. The TLS settings come with every
  // call; the client remakes its connections and trusted CAs when they
  // change.
  virtual Response perform(const Route& route, const std::vector<Header>& headers,
                           const std::string* body, const Options& options,
                           const std::string& ca_file, const std::string& ciphers) = 0;
  // Takes on the connection to the route's server made ahead of its first
  // request (platform::http::prepare), begun at `started`: from this call
  // on, that request waits for it instead of making its own. Answers the
  // making (TLS context, name lookup, TCP, the proxy's tunnel, handshake),
  // which the caller runs on a thread of its own; nothing when the route
  // has a connection already.
  virtual std::function<void()> prepare(const Route& route, Clock::time_point started,
                                        const std::string& ca_file, const std::string& ciphers) = 0;

 protected:
  ~Client() = default;
};

}  // namespace platform::http

// The client, the caller's for the rest of the process. `open_socket`
// opens each socket it connects (non-blocking, close-on-exec; -1 with
// errno when it cannot): the executable's, which remembers them as the
// calls' own (platform/sockets_opened.h).
extern "C" platform::http::Client* zorv_http_client(int (*open_socket)(int family));
