// A connection's waits, each bounded by its call's deadlines, and its
// reads and writes on a non-blocking socket, with TLS or without.
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/net/net.h"
#include "platform/socket_wait.h"

namespace platform::http::net {

Limits limits_for(const Options& o, Clock::time_point now, const Route& r) {
  Limits l;
  l.started = now;
  l.connect_until = now + std::chrono::seconds(std::max(1L, o.connect_timeout_s));
  l.total_until = now + std::chrono::seconds(std::max(1L, o.total_timeout_s));
  l.hop_host = r.hop_host();
  l.hop_port = r.hop_port();
  return l;
}

// The time-out of a call, said as curl says it.
Failure timed_out(const Limits& l, Phase phase, std::size_t received,
                  std::optional<std::uint64_t> length) {
  const std::string ms = std::to_string(elapsed_ms(l.started));
  // Whether it was the connection's own time-out, not the whole call's.
  const bool own = l.connect_until < l.total_until;
  std::string said;
  switch (phase) {
    case Phase::Lookup: said = "Resolving timed out after " + ms + " milliseconds"; break;
    case Phase::Tcp:
      // The TCP connection's own time-out is said as curl says it when the
      // last address's share of it runs out.
      said = own ? "Failed to connect to " + l.hop_host + " port " + std::to_string(l.hop_port) +
                       " after " + ms + " ms: Timeout was reached"
                 : "Connection timed out after " + ms + " milliseconds";
      break;
    case Phase::Connect: said = "Connection timed out after " + ms + " milliseconds"; break;
    case Phase::Tls:
      said = own ? "SSL connection timeout" : "Connection timed out after " + ms + " milliseconds";
      break;
    case Phase::Transfer:
      said = "Operation timed out after " + ms + " milliseconds with " + std::to_string(received) +
             (length ? " out of " + std::to_string(*length) : std::string()) + " bytes received";
      break;
  }
  return {Response::Outcome::Failed, said};
}

IoResult read_some(Connection& c, char* buf, std::size_t size, Clock::time_point until,
                   int cancel_fd) {
  for (;;) {
    short want = POLLIN;
    if (c.ssl) {
      ERR_clear_error();
      const int rc = SSL_read(c.ssl, buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
      if (rc > 0) return {Io::Done, static_cast<std::size_t>(rc), {}};
      const int e = SSL_get_error(c.ssl, rc);
      if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
      else if (e == SSL_ERROR_ZERO_RETURN) return {Io::Eof, 0, {}};
      else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        if (rc == 0 || errno == 0) return {Io::Eof, 0, {}};
        return {Io::Failed, 0, std::string("Recv failure: ") + std::strerror(errno)};
      } else if (e == SSL_ERROR_SSL &&
                 ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // The server closed without TLS's closing message: the reply's own
        // framing tells whether it was whole.
        ERR_clear_error();
        return {Io::Eof, 0, {}};
      } else if (e != SSL_ERROR_WANT_READ) {
        return {Io::Failed, 0, ssl_error_text("OpenSSL SSL_read")};
      }
    } else {
      const ssize_t rc = recv(c.fd, buf, size, 0);
      if (rc > 0) return {Io::Done, static_cast<std::size_t>(rc), {}};
      if (rc == 0) return {Io::Eof, 0, {}};
      if (errno != EAGAIN && errno != EINTR)
        return {Io::Failed, 0, std::string("Recv failure: ") + std::strerror(errno)};
    }
    if (!wait_for(c.fd, want, until, cancel_fd)) return {Io::TimedOut, 0, {}};
  }
}

IoResult write_all(Connection& c, const std::string& data, Clock::time_point until, int cancel_fd) {
  std::size_t done = 0;
  while (done < data.size()) {
    short want = POLLOUT;
    if (c.ssl) {
      ERR_clear_error();
      const int rc =
          SSL_write(c.ssl, data.data() + done,
                    static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX)));
      if (rc > 0) {
        done += static_cast<std::size_t>(rc);
        continue;
      }
      const int e = SSL_get_error(c.ssl, rc);
      if (e == SSL_ERROR_WANT_READ) want = POLLIN;
      else if (e != SSL_ERROR_WANT_WRITE)
        return {Io::Failed, done, "Failed sending data to the peer"};
    } else {
      const ssize_t rc = send(c.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (rc >= 0) {
        done += static_cast<std::size_t>(rc);
        continue;
      }
      if (errno != EAGAIN && errno != EINTR)
        return {Io::Failed, done, "Failed sending data to the peer"};
    }
    if (!wait_for(c.fd, want, until, cancel_fd)) return {Io::TimedOut, done, {}};
  }
  return {Io::Done, done, {}};
}

// Whether a kept connection can take the next request. One with something
// to read before the request goes out (the server's close, an alert, stray
// bytes) is not used again: the request would go into a connection already
// ending. TLS 1.3 servers send session tickets after the handshake; those
// are read here and are no such sign.
bool still_usable(Connection& c) {
  if (!c.still_open()) return false;
  pollfd p{c.fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) return true;
  if (!c.ssl) return false;
  char b;
  ERR_clear_error();
  const int rc = SSL_peek(c.ssl, &b, 1);
  const int e = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(c.ssl, rc);
  ERR_clear_error();
  return e == SSL_ERROR_WANT_READ;
}

}  // namespace platform::http::net
