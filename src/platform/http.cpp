#include "platform/http.h"

#include <algorithm>
#include <cstdio>

#include "platform/deferred.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "platform/http_dial.h"
#include "platform/http_route.h"
#include "platform/lazy_crypto.h"
#include "platform/module.h"

namespace platform::http {
namespace {

// A client, or why there is none; each is settled once.
struct Loaded {
  Client* client = nullptr;
  std::string why;
};

// The client of the module "net", loaded quietly.
const Loaded& net_client() {
  static const Loaded loaded = [] {
    Loaded l;
    using Get = Client*(const Dialer*);
    if (auto* get = module::function<Get>("net", "zorv_http_client", &l.why)) l.client = get(&dialer());
    return l;
  }();
  return loaded;
}

// The client for a request of the run.
const Loaded& client() {
  static const Loaded loaded = [] {
    // Nothing is posted unless libcrypto's own module loads too: every
    // operation needs it after its posts (the login's signature, the QR
    // URL's Base64), and an authorization must not obtain a CAE that the
    // run then cannot write.
    if (!crypto::api()) return Loaded{nullptr, "the run-time module crypto (libcrypto) cannot be loaded"};
    const Loaded& l = net_client();
    if (!l.client)
      // The step that needed the client reports its failure in its own
      // words; standard error says why (the crypto module's loader has
      // said it).
      std::fprintf(stderr, "zorvtak: the module net cannot be loaded: %s\n", l.why.c_str());
    return l;
  }();
  return loaded;
}

Response perform(const std::string& url, const std::vector<Header>& headers, const std::string* body,
                 const Options& options) {
  const auto& [c, loading_failed] = client();
  Response r;
  if (!c) {
    r.outcome = Response::Outcome::NoHandle;
    r.error = "the HTTP client cannot be loaded: " + loading_failed;
    return r;
  }
  // Tests bound every call more tightly, to see a time-out through the
  // whole run.
  Options bounded = options;
  if (const long s = settings::test_http_timeout(); s > 0)
    bounded.total_timeout_s = std::min(bounded.total_timeout_s, s);
  std::string why;
  Route route;
  if (route_for(url, route, why)) {
    r = c->perform(route, headers, body, bounded, settings::ca_file(), settings::tls_ciphers());
    keep_within(r, options.max_reply_bytes);
  } else {
    r.outcome = Response::Outcome::Failed;
    r.error = why;
  }
  // Output put off while the request was under way comes before anything
  // the caller does with the reply.
  deferred::flush();
  return r;
}

}  // namespace

void keep_within(Response& r, std::size_t max) {
  if (r.body.size() <= max || (r.outcome != Response::Outcome::Ok && r.outcome != Response::Outcome::TooLarge))
    return;
  r.body.resize(max);
  r.outcome = Response::Outcome::TooLarge;
  r.error = "reply longer than " + std::to_string(max) + " bytes";
}

Response post(const std::string& url, const std::vector<Header>& headers, const std::string& body,
              const Options& options) {
  return perform(url, headers, &body, options);
}

Response get(const std::string& url, const std::vector<Header>& headers, const Options& options) {
  return perform(url, headers, nullptr, options);
}

void prepare(const std::string& url) {
  // Whatever is wrong here, the request says it when it is made.
  Route route;
  std::string ignored;
  if (!route_for(url, route, ignored)) return;
  // The TCP connection starts before the module that carries on with it is
  // loaded: on a real network its handshake is under way meanwhile. Should
  // the module not load, the connection closes unused.
  const Clock::time_point started = Clock::now();
  std::unique_ptr<Dial> dial = dialer().dial(route.hop_host(), route.hop_port(), route.proxy.has_value(), started);
  if (Client* c = net_client().client)
    c->prepare(route, std::move(dial), started, settings::ca_file(), settings::tls_ciphers());
}

}  // namespace platform::http
