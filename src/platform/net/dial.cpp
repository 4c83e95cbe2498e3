// The TCP connection to a route's first hop (its proxy, else its server):
// the name looked up, then its addresses tried in turn.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
  if (attempt_.fd >= 0) ::close(attempt_.fd);
}

void Dial::take(const addrinfo* res) {
  // The addresses in the resolver's order.
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address x;
    std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
    x.len = a->ai_addrlen;
    x.family = a->ai_family;
    attempt_.addresses.push_back(x);
  }
}

// The first address's connection starts.
void Dial::begin(const Limits& l) {
  attempt_.started = true;
  start_next(attempt_, l.setup_until());
}

void Dial::looked_up(const Limits& l) {
  if (lookup_->rc == 0) take(lookup_->res);
  lookup_.reset();
  resolving_ = false;
  if (!attempt_.addresses.empty()) begin(l);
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
  if (attempt_.addresses.empty())
    return {DialOutcome::Kind::NoConnection, -1, false,
            (proxy_ ? "Could not resolve proxy: " : "Could not resolve host: ") + host_};
  Attempt& a = attempt_;
  while (a.fd >= 0) {
    if (!wait_for(a.fd, POLLOUT, until, l.cancel_fd)) return {DialOutcome::Kind::TimedOut, -1, false, {}};
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      const int fd = a.fd;
      a.fd = -1;  // the caller's now
      return {DialOutcome::Kind::Connected, fd, false, {}};
    }
    drop(a);  // refused or unreachable: the next address
    start_next(a, until);
  }
  return {DialOutcome::Kind::NoConnection, -1, false,
          "Failed to connect to " + host_ + " port " + std::to_string(port_) + " after " +
              std::to_string(elapsed_ms(started_)) + " ms: Couldn't connect to server"};
}

// Starts connecting to the next address that takes a socket; none left
// leaves no socket.
void Dial::start_next(Attempt& a, Clock::time_point until) {
  while (a.next < a.addresses.size()) {
    const Address& x = a.addresses[a.next++];
    const int fd = open_socket.load()(x.family);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&x.addr), x.len) == 0 ||
        errno == EINPROGRESS) {
      a.fd = fd;
      a.until = until;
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
