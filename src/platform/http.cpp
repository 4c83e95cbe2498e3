#include "platform/http.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/deferred.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "platform/http_route.h"
#include "platform/lazy_crypto.h"
#include "platform/module.h"
#include "platform/quiet_thread.h"
#include "platform/sockets_opened.h"

namespace platform::http {
namespace {

// A client, or why there is none; settled once.
struct Loaded {
  Client* client = nullptr;
  std::string why;
};

// The client of the module "net", loaded quietly, once: by the thread that
// makes the connection ahead, or by the run's first call. A call waits
// while a connection made ahead is being handed to the client, so that it
// takes that connection over instead of making one of its own; a fork waits
// too, so that no child is made halfway through the hand-over. Never
// destroyed: the thread may still be working while the process ends.
class NetModule {
 public:
  static NetModule& get() {
    static NetModule* m = new NetModule;
    return *m;
  }

  const Loaded& client() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return handing_ == 0; });
    if (!tried_) settle(lock);
    return loaded_;
  }

  // Starts the thread that loads the module and has its client make the
  // connection to `route`'s server; quietly does nothing without a thread.
  void ahead(const Route& route, const std::string& ca, const std::string& ciphers) {
    const Clock::time_point started = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++handing_;
    }
    const bool started_thread = start_quiet_thread([this, route, started, ca, ciphers] {
      std::function<void()> make;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!tried_) settle(lock);
        if (loaded_.client) make = loaded_.client->prepare(route, started, ca, ciphers);
        --handing_;
      }
      cv_.notify_all();
      if (make) make();
    });
    if (!started_thread) {
      std::lock_guard<std::mutex> lock(mu_);
      --handing_;
    }
  }

 private:
  NetModule() {
    // A child has none of its parent's threads: no hand-over to wait for.
    pthread_atfork([] { get().mu_.lock(); }, [] { get().mu_.unlock(); },
                   [] {
                     get().handing_ = 0;
                     get().mu_.unlock();
                   });
  }

  // Loads the module with `lock` released (the loader has a lock of its
  // own, which a fork also takes), then settles the client unless another
  // thread has meanwhile.
  void settle(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::string why;
    using Get = Client*(int (*)(int));
    Get* get = module::function<Get>("net", "zorv_http_client", &why);
    lock.lock();
    if (tried_) return;
    tried_ = true;
    if (get) loaded_.client = get(&sockets::open_for_call);
    else loaded_.why = why;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int handing_ = 0;  // threads making a connection ahead that have not handed it over yet
  bool tried_ = false;
  Loaded loaded_;
};

// The client for a request of the run.
const Loaded& client() {
  // Nothing is posted unless libcrypto's own module loads too: every
  // operation needs it after its posts (the login's signature, the QR URL's
  // Base64), and an authorization must not obtain a CAE that the run then
  // cannot write.
  static const Loaded no_crypto{nullptr, "the run-time module crypto (libcrypto) cannot be loaded"};
  static const bool crypto_loaded = crypto::api() != nullptr;
  if (!crypto_loaded) return no_crypto;
  const Loaded& l = NetModule::get().client();
  // The step that needed the client reports its failure in its own words;
  // standard error says why, once (the crypto module's loader has said it).
  static const bool said =
      l.client ||
      std::fprintf(stderr, "zorvtak: the module net cannot be loaded: %s\n", l.why.c_str()) > 0;
  (void)said;
  return l;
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
  // Whatever is wrong here, the request says it when it is made. The route
  // and the TLS settings are read here, on the run's own thread, which alone
  // reads the environment.
  Route route;
  std::string ignored;
  if (!route_for(url, route, ignored)) return;
  NetModule::get().ahead(route, settings::ca_file(), settings::tls_ciphers());
}

}  // namespace platform::http
