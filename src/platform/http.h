// Synchronous HTTP(S) requests (HTTP/1.1 on OpenSSL, the module "net").
// TLS peers are checked as curl checks them: the chain up to a trusted CA
// (the system's, plus ZORVTAK_CA_FILE) and the host's name or address in
// the certificate, before a byte of the request is written;
// ZORVTAK_TLS_CIPHERS sets the cipher list. A proxy named by https_proxy /
// http_proxy / all_proxy is used for hosts that no_proxy does not name (an
// HTTP proxy; CONNECT for HTTPS, its credentials on the CONNECT only). A
// run keeps one connection per server open from its first call to its end
// and reads the trusted CAs once; a request is never sent twice (a kept
// connection that dies under a request is that request's failure), and
// the time-outs bound every step of a call. Bodies are bytes as given (the
// callers send UTF-8); URLs are used as given (callers apply
// platform::authority_rewrite to the authority's URLs).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

// One request header as name and value; it goes out as "name: value". A name
// ending in ":" is sent as given ("SOAPAction:" gives "SOAPAction:: None").
using Header = std::pair<std::string, std::string>;

// The most the program takes from a server in one reply: 4 MiB, some two
// thousand times the authority's replies and fifty times its largest
// service description. A longer one is not read on, so no server can make
// the run spend minutes or gigabytes on one reply.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

struct Options {
  long connect_timeout_s = 60;  // generous, never infinite
  long total_timeout_s = 600;
  std::size_t max_reply_bytes = kMaxReplyBytes;
};

struct Response {
  enum class Outcome {
    Ok,             // a reply arrived (any HTTP status)
    NoConnection,   // the host did not resolve or the connection was refused
    Failed,         // anything else: TLS, time-out, broken connection ...
    NoHandle,       // the client itself could not be created
    TooLarge,       // a reply longer than the options allow: its first bytes are in body
  };
  Outcome outcome = Outcome::Failed;
  long status = 0;          // HTTP status when a reply arrived
  // The reply body as received; after a failure that cut the reply short
  // (Failed: the connection closed, the time ran out), the part of its body
  // that came, empty when none did.
  std::string body;
  std::string error;        // what failed, in words
  bool ok() const { return outcome == Outcome::Ok; }
};

// A reply longer than `max` becomes TooLarge, cut to its first `max` bytes.
void keep_within(Response& r, std::size_t max);

Response post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
              const Options& options = {});
Response get(const std::string& url, const std::vector<Header>& headers = {},
             const Options& options = {});

// Starts the connection (TCP, the proxy's tunnel, TLS with every check) to
// the server of `url` in the background, so that it is made while the run
// does its local work; the run's first request to that server takes it
// over. Nothing is sent on it before that request, and its failure is that
// request's, told when the request is made. Quiet: it shows and writes
// nothing, whatever goes wrong. A run that makes no such request closes it
// unused when it ends.
void prepare(const std::string& url);

}  // namespace platform::http
