#include "platform/http_dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/quiet_thread.h"
#include "platform/socket_wait.h"
#include "platform/sockets_opened.h"

namespace platform::http {
namespace {

// ---------------------------------------------------------------------------
// Name lookup

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

// One lookup, shared by the connection and the thread that makes it:
// whichever lets it go last frees it.
struct Lookup {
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
    addrinfo h{};
    h.ai_family = AF_UNSPEC;
    h.ai_socktype = SOCK_STREAM;
    h.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host.c_str(), port.c_str(), &h, &res);
    done.store(true, std::memory_order_release);
  }
};

void take(const addrinfo* res, std::vector<Address>& out) {
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address x;
    std::memcpy(&x.addr, a->ai_addr, a->ai_addrlen);
    x.len = a->ai_addrlen;
    x.family = a->ai_family;
    out.push_back(x);
  }
}

// ---------------------------------------------------------------------------
// Connections

// A TCP connection to a first hop. An address is connected to at once; a
// name is looked up on a thread of its own, because getaddrinfo() cannot be
// bounded: when the time is up the wait ends without it, and the thread
// finishes alone (as curl's threaded resolver does). Then each address is
// tried in turn, as long as the deadline allows.
class TcpDial final : public Dial {
 public:
  TcpDial(const std::string& host, int port, bool proxy, Clock::time_point started)
      : host_(host), port_(port), proxy_(proxy), started_(started) {
    const std::string service = std::to_string(port);
    addrinfo numeric{};
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_socktype = SOCK_STREAM;
    numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &res) == 0) {
      take(res, addresses_);
      freeaddrinfo(res);
      start_next();
      return;
    }
    lookup_ = std::make_shared<Lookup>();
    lookup_->host = host;
    lookup_->port = service;
    resolving_ = true;
    if (pipe2(lookup_->fds, O_CLOEXEC) == 0) {
      threaded_ = start_quiet_thread([lk = lookup_] {
        lk->run();
        const char b = 1;
        (void)!write(lk->fds[1], &b, 1);
      });
    }
  }

  ~TcpDial() override { drop(); }

  DialOutcome finish(Clock::time_point until, int cancel_fd) override {
    if (lookup_) {
      if (!threaded_) lookup_->run();  // no thread to be had: the lookup waits as long as it takes
      while (!lookup_->done.load(std::memory_order_acquire)) {
        if (!wait_for(lookup_->fds[0], POLLIN, until, cancel_fd)) return timed_out(true);
      }
      if (lookup_->rc == 0) take(lookup_->res, addresses_);
      lookup_.reset();
      resolving_ = false;
      if (addresses_.empty())
        return {DialOutcome::Kind::NoConnection, -1, false,
                (proxy_ ? "Could not resolve proxy: " : "Could not resolve host: ") + host_};
      start_next();
    }
    while (fd_ >= 0) {
      if (!wait_for(fd_, POLLOUT, until, cancel_fd)) {
        drop();
        return timed_out(false);
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        const int fd = fd_;
        fd_ = -1;  // the caller's now
        return {DialOutcome::Kind::Connected, fd, false, {}};
      }
      drop();
      start_next();
    }
    return {DialOutcome::Kind::NoConnection, -1, false,
            "Failed to connect to " + host_ + " port " + std::to_string(port_) + " after " +
                std::to_string(elapsed_ms(started_)) + " ms: Couldn't connect to server"};
  }

  bool resolving() const override { return resolving_.load(); }

  void forsake() override {
    const int fd = seen_fd_.load();
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == seen_ino_.load())
      ::close(fd);
    fd_ = -1;
  }

 private:
  // Starts connecting to the next address that takes a socket; none left
  // leaves no socket.
  void start_next() {
    while (next_ < addresses_.size()) {
      const Address& a = addresses_[next_++];
      const int fd = sockets::open_for_call(a.family);
      if (fd < 0) continue;
      struct stat st {};
      fstat(fd, &st);
      seen_ino_ = st.st_ino;
      seen_fd_ = fd;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 ||
          errno == EINPROGRESS) {
        fd_ = fd;
        return;
      }
      seen_fd_ = -1;
      ::close(fd);
    }
  }
  // Closes the socket under way.
  void drop() {
    if (fd_ < 0) return;
    seen_fd_ = -1;
    ::close(fd_);
    fd_ = -1;
  }
  DialOutcome timed_out(bool resolving) const {
    return {DialOutcome::Kind::TimedOut, -1, resolving, {}};
  }

  const std::string host_;
  const int port_;
  const bool proxy_;
  const Clock::time_point started_;
  std::vector<Address> addresses_;
  std::size_t next_ = 0;
  std::shared_ptr<Lookup> lookup_;  // while the name is being looked up
  bool threaded_ = false;
  std::atomic<bool> resolving_{false};
  int fd_ = -1;  // the socket being connected, ours until handed over
  // The socket, for a child forked meanwhile.
  std::atomic<int> seen_fd_{-1};
  std::atomic<ino_t> seen_ino_{0};
};

class TcpDialer final : public Dialer {
 public:
  std::unique_ptr<Dial> dial(const std::string& host, int port, bool proxy,
                             Clock::time_point started) const override {
    return std::make_unique<TcpDial>(host, port, proxy, started);
  }
};

}  // namespace

const Dialer& dialer() {
  static const TcpDialer d;
  return d;
}

}  // namespace platform::http
