// The TCP connection to a route's first hop (its proxy, else its server):
// the name looked up, then its addresses tried as curl 7.88 tries them.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/net/net.h"
#include "platform/quiet_thread.h"
#include "platform/socket_wait.h"

namespace platform::http::net {
namespace {

int plain_socket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// How the module opens its sockets: the executable's way, which remembers
// them as the calls' own (platform/sockets_opened.h).
std::atomic<OpenSocket> open_socket{plain_socket};

// The other address family starts this long after the first one, as
// curl's happy eyeballs do (RFC 6555).
constexpr auto kOtherFamilyAfter = std::chrono::milliseconds(200);

addrinfo hints(int flags) {
  addrinfo h{};
  h.ai_family = AF_UNSPEC;
  h.ai_socktype = SOCK_STREAM;
  h.ai_flags = flags;
  return h;
}

}  // namespace

void set_socket_opener(OpenSocket f) { open_socket = f ? f : plain_socket; }

// One lookup, shared by the connection and the thread that makes it:
// whichever lets it go last frees it.
struct Dial::Lookup {
  std::string host, port;
  int fds[2] = {-1, -1};  // the thread writes a byte when it is done
  int rc = EAI_FAIL;
  addrinfo* res = nullptr;
  std::atomic<bool> done{false};
  ~Lookup() {
    if (res) freeaddrinfo(res);
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void run() {
    const addrinfo h = hints(AI_NUMERICSERV);
    rc = getaddrinfo(host.c_str(), port.c_str(), &h, &res);
    done.store(true, std::memory_order_release);
  }
};

Dial::Dial(const std::string& host, int port, bool proxy, bool lookup_here, const Limits& l)
    : host_(host), port_(port), proxy_(proxy), started_(l.started) {
  const std::string service = std::to_string(port);
  const addrinfo numeric = hints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &res) == 0) {
    take(res);
    freeaddrinfo(res);
    begin(l);
    return;
  }
  lookup_ = std::make_shared<Lookup>();
  lookup_->host = host;
  lookup_->port = service;
  resolving_ = true;
  // On a thread of its own the lookup may take as long as it takes: the
  // call that waits for that thread keeps its own deadline. Otherwise
  // getaddrinfo(), which cannot be bounded, runs on a thread of its own and
  // the wait ends at the deadline without it, as curl's threaded resolver
  // does; that thread then finishes alone.
  if (lookup_here) {
    if (l.phase) *l.phase = Phase::Lookup;
    lookup_->run();
    if (l.phase) *l.phase = Phase::Tcp;
    looked_up(l);
    return;
  }
  if (pipe2(lookup_->fds, O_CLOEXEC) == 0) {
    threaded_ = start_quiet_thread([lk = lookup_] {
      lk->run();
      const char b = 1;
      (void)!write(lk->fds[1], &b, 1);
    });
  }
}

Dial::~Dial() {
  for (Attempt& a : family_)
    if (a.fd >= 0) ::close(a.fd);
}

void Dial::take(const addrinfo* res) {
  // The addresses in the resolver's order, split by family: the first
  // address's family is tried first, the other one after a head start.
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address x;
    std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
    x.len = a->ai_addrlen;
    x.family = a->ai_family;
    const int which =
        family_[0].addresses.empty() || family_[0].addresses[0].family == x.family ? 0 : 1;
    family_[which].addresses.push_back(x);
  }
}

// The first address's connection starts; the other family's waits for
// its head start.
void Dial::begin(const Limits& l) {
  begun_ = Clock::now();
  family_[1].started = family_[1].addresses.empty();
  family_[0].started = true;
  start_next(family_[0], begun_, l.setup_until());
}

void Dial::looked_up(const Limits& l) {
  if (lookup_->rc == 0) take(lookup_->res);
  lookup_.reset();
  resolving_ = false;
  if (!family_[0].addresses.empty()) begin(l);
}

DialOutcome Dial::finish(const Limits& l) {
  const Clock::time_point until = l.setup_until();
  if (lookup_) {
    if (!threaded_) lookup_->run();  // no thread to be had: as long as it takes
    while (!lookup_->done.load(std::memory_order_acquire)) {
      if (!wait_for(lookup_->fds[0], POLLIN, until, l.cancel_fd))
        return {DialOutcome::Kind::TimedOut, -1, true, {}};
    }
    looked_up(l);
  }
  if (family_[0].addresses.empty())
    return {DialOutcome::Kind::NoConnection, -1, false,
            (proxy_ ? "Could not resolve proxy: " : "Could not resolve host: ") + host_};
  if (l.cancel_fd >= 0) {
    pollfd p{l.cancel_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return {DialOutcome::Kind::TimedOut, -1, false, {}};
  }
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return {DialOutcome::Kind::TimedOut, -1, false, {}};
    // The other family starts after its head start, or at once when the
    // first one has no address left.
    Attempt& other = family_[1];
    if (!other.started && (family_[0].done() || now - begun_ >= kOtherFamilyAfter))
      other.started = true;
    for (Attempt& a : family_) {
      if (!a.started) continue;
      if (a.fd >= 0 && now >= a.until) drop(a);  // its share of the time is up: the next address
      if (a.fd < 0) start_next(a, now, until);
    }
    if (family_[0].done() && family_[1].done())
      return {DialOutcome::Kind::NoConnection, -1, false,
              "Failed to connect to " + host_ + " port " + std::to_string(port_) + " after " +
                  std::to_string(elapsed_ms(started_)) + " ms: Couldn't connect to server"};

    // Wait for either attempt, the next share's end or head start's, or
    // the call being called off.
    Clock::time_point next = until;
    pollfd p[3];
    Attempt* of[2] = {nullptr, nullptr};
    nfds_t n = 0;
    for (Attempt& a : family_) {
      if (a.fd < 0) continue;
      next = std::min(next, a.until);
      p[n] = {a.fd, POLLOUT, 0};
      of[n++] = &a;
    }
    if (!other.started) next = std::min(next, begun_ + kOtherFamilyAfter);
    const nfds_t sockets = n;
    if (l.cancel_fd >= 0) p[n++] = {l.cancel_fd, POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int rc = poll(p, n, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (rc < 0 && errno != EINTR) return {DialOutcome::Kind::TimedOut, -1, false, {}};
    if (rc <= 0) continue;
    if (n > sockets && p[sockets].revents) return {DialOutcome::Kind::TimedOut, -1, false, {}};
    for (nfds_t i = 0; i < sockets; ++i) {
      if (!p[i].revents) continue;
      Attempt& a = *of[i];
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        const int fd = a.fd;
        a.fd = -1;  // the caller's now; the other attempt closes with the dial
        return {DialOutcome::Kind::Connected, fd, false, {}};
      }
      drop(a);  // refused or unreachable: its next address at the next turn
    }
  }
}

// Starts connecting to the family's next address that takes a socket, with
// its share of the time left, as curl 7.88 shares it: half when another
// address of the family comes after it, all of it for the last one.
void Dial::start_next(Attempt& a, Clock::time_point now, Clock::time_point until) {
  while (a.next < a.addresses.size()) {
    const Address& x = a.addresses[a.next++];
    const int fd = open_socket.load()(x.family);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&x.addr), x.len) == 0 ||
        errno == EINPROGRESS) {
      a.fd = fd;
      a.until = a.next < a.addresses.size() ? now + (until - now) / 2 : until;
      return;
    }
    ::close(fd);
  }
}

void Dial::drop(Attempt& a) {
  ::close(a.fd);
  a.fd = -1;
}

}  // namespace platform::http::net
