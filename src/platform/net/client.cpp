// The module "net": HTTP/1.1 on OpenSSL behind platform::http. Boost.Beast
// writes every request and reads every reply (the proxy's answer to CONNECT
// too). The executable hands over each call's route (its URL and proxy
// read); the module makes the connection (name lookup, TCP, the proxy's
// tunnel, TLS) and carries the request.
// The sockets never block: each wait of a call (name lookup, connection,
// proxy, TLS handshake, request, reply) is a poll() bounded by the call's
// deadlines, so no peer, however slow, holds a run past its time-out.
// OpenSSL checks the server's certificate and its names before a byte of the
// request leaves, as curl has them checked.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_client.h"
#include "platform/net/net.h"
#include "platform/quiet_thread.h"

namespace platform::http::net {
namespace {

// A new connection to the route's server: the TCP connection to its first
// hop (the name looked up here, on this thread, with `lookup_here`), through
// the proxy's tunnel when there is one, TLS set up for https. The TLS
// context (libssl's start-up, the trusted CAs) is had while the TCP
// connection is under way, so that on a real network neither waits for the
// other; its failure is told after the connection's own, as when it came
// after.
std::optional<Failure> open_connection(Connection& c, const Route& r, const TlsContext& tls,
                                       const Limits& l, bool lookup_here) {
  const auto reached = [&l](Phase p) {
    if (l.phase) *l.phase = p;
  };
  Dial dial(r.hop_host(), r.hop_port(), r.proxy.has_value(), lookup_here, l);
  std::optional<Failure> tls_failure;
  SSL_CTX* ctx = r.tls() ? tls(tls_failure) : nullptr;
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_ref(
      ctx, SSL_CTX_free);  // the connection takes its own
  const DialOutcome tcp = dial.finish(l);
  if (tcp.kind == DialOutcome::Kind::TimedOut)
    return timed_out(l, tcp.resolving ? Phase::Lookup : Phase::Tcp);
  if (tcp.kind == DialOutcome::Kind::NoConnection)
    return Failure{Response::Outcome::NoConnection, tcp.error};
  c.adopt(tcp.fd);
  reached(Phase::Connect);
  if (r.proxy && r.tls())
    if (auto f = open_tunnel(c, r, l)) return f;
  if (!r.tls()) return std::nullopt;
  reached(Phase::Tls);
  if (!ctx) return tls_failure;
  return start_tls(c, ctx, r.tls_name, r.host_is_address, l);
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
  TlsContext tls;
  Limits limits;
  std::atomic<Phase> phase{Phase::Tcp};
  int cancel_fd = -1;  // an eventfd: written to call the connection off

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::unique_ptr<Connection> connection;
  std::optional<Failure> failure;

  ~Pending() {
    if (cancel_fd >= 0) ::close(cancel_fd);
  }
  // On the thread that makes it; the name is looked up on that thread too.
  void run() {
    auto c = std::make_unique<Connection>();
    std::optional<Failure> f = open_connection(*c, route, tls, limits, true);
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
};

// What one run keeps between its calls: a connection per server (scheme,
// host, port and the proxy it goes through), kept open from the first call
// to the end of the run, the connections being made ahead of their first
// call, and the TLS settings. They belong to the CA file and cipher list
// they were made with and are remade when those change (only tests change
// them within a process). A process made by fork() has a session of its
// own (NetClient::session()).
struct Session {
  const pid_t pid = getpid();
  // Held by a request from its start to its end, and while a connection
  // made ahead is taken on.
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Connection>> connections;
  std::map<std::string, std::shared_ptr<Pending>> pending;
  // The TLS settings, which connections made ahead ask for on their own
  // thread: guarded by `tls_mu` (never held while waiting for anything).
  std::mutex tls_mu;
  std::unique_ptr<Tls> tls;
  std::string ca, ciphers;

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

Response perform(Session& s, const Route& r, const std::vector<Header>& headers,
                 const std::string* body, const Options& options, const std::string& ca,
                 const std::string& ciphers) {
  std::lock_guard<std::mutex> guard(s.mu);
  const Limits limits = limits_for(options, Clock::now(), r);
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
        return failure(timed_out(limits, p->phase.load()));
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
    if (auto f = open_connection(*c, r, s.tls_source(), limits, false)) {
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
    return failure(w.how == Io::TimedOut ? timed_out(limits, Phase::Transfer)
                                         : Failure{Response::Outcome::Failed, w.error});
  }
  Reply reply;
  if (auto f = read_reply(*kept, limits, options.max_reply_bytes, reply)) {
    s.connections.erase(key);
    // The part of the reply that came goes with its failure (the reply copies).
    Response cut = failure(*f);
    cut.body = std::move(reply.body);
    return cut;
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

// Takes on the connection to the route's server made ahead (a route with a
// connection kept or being made has nothing more to make): answers its
// making, which the caller runs on a thread of its own.
std::function<void()> prepare_connection(Session& s, const Route& r, Clock::time_point started,
                                         const std::string& ca, const std::string& ciphers) {
  std::lock_guard<std::mutex> guard(s.mu);
  s.use_settings(ca, ciphers);
  if (const auto it = s.connections.find(r.key); it != s.connections.end() && it->second) return {};
  if (s.pending.count(r.key)) return {};
  auto p = std::make_shared<Pending>();
  p->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->cancel_fd < 0) return {};
  p->route = r;
  // Where a request that gives up on it says it was, should the thread not
  // have started yet.
  unsigned char any[sizeof(in6_addr)];
  const std::string& hop = r.hop_host();
  if (inet_pton(AF_INET, hop.c_str(), any) != 1 && inet_pton(AF_INET6, hop.c_str(), any) != 1)
    p->phase = Phase::Lookup;
  p->tls = s.tls_source();
  p->limits = limits_for(Options{}, started, r);
  p->limits.cancel_fd = p->cancel_fd;
  p->limits.phase = &p->phase;
  s.pending[r.key] = p;
  return [p] { p->run(); };
}

class NetClient final : public Client {
 public:
  std::function<void()> prepare(const Route& route, Clock::time_point started,
                                const std::string& ca_file, const std::string& ciphers) override {
    return prepare_connection(session(), route, started, ca_file, ciphers);
  }
  Response perform(const Route& route, const std::vector<Header>& headers, const std::string* body,
                   const Options& options, const std::string& ca_file,
                   const std::string& ciphers) override {
    return net::perform(session(), route, headers, body, options, ca_file, ciphers);
  }

 private:
  // The session of this process. A process made by fork() leaves its
  // parent's (the connections, the one being made ahead, the TLS context)
  // as it is, never used, closed or freed: its sockets are the parent's
  // too, and the parent's threads may hold its locks. It starts one of its
  // own.
  Session& session() {
    Session* s = session_.load();
    if (s->pid == getpid()) return *s;
    auto* own = new Session;
    if (session_.compare_exchange_strong(s, own)) return *own;
    delete own;  // another thread of this process made it first
    return *s;
  }
  std::atomic<Session*> session_{new Session};
};

}  // namespace
}  // namespace platform::http::net

// Never destroyed by the program: its connections close with the process.
extern "C" __attribute__((visibility("default"))) platform::http::Client* zorv_http_client(
    int (*open_socket)(int family)) {
  platform::http::net::set_socket_opener(open_socket);
  return new platform::http::net::NetClient;
}
