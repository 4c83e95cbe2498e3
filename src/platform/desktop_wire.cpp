#include "platform/desktop_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::desktop::wire {

namespace {

// Larger than any window description or report a run builds; a length
// beyond it is a conversation out of step, not a message.
constexpr std::uint32_t kMaxMessage = 512u << 20;

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::string encode(const Json& message) {
  std::string bytes;
  Json::to_msgpack(message, bytes);
  return bytes;
}

std::optional<Json> decode(const std::string& bytes) {
  Json j = Json::from_msgpack(bytes, true, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

bool FdWire::send(const Json& message) {
  if (fd_ < 0) return false;
  const std::string body = encode(message);
  if (body.size() > kMaxMessage) return false;
  const auto n = static_cast<std::uint32_t>(body.size());
  const char head[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                        static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  return write_all(fd_, head, sizeof head) && write_all(fd_, body.data(), body.size());
}

std::optional<Json> FdWire::receive() {
  if (fd_ < 0) return std::nullopt;
  unsigned char head[4];
  if (!read_all(fd_, reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  const std::uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  if (n > kMaxMessage) return std::nullopt;
  std::string body(n, '\0');
  if (!read_all(fd_, body.data(), n)) return std::nullopt;
  return decode(body);
}

void FdWire::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<Json> Peer::call(const Json& request) {
  if (!wire_.send(request)) {
    broken();
    return std::nullopt;
  }
  for (;;) {
    auto m = wire_.receive();
    if (!m) {
      broken();
      return std::nullopt;
    }
    if (auto ret = m->find("ret"); ret != m->end()) return std::move(*ret);
    if (!m->contains("call")) {
      broken();
      return std::nullopt;
    }
    // A request of the other end made while it serves ours.
    Json answer = serve(*m);
    if (!wire_.send(Json{{"ret", std::move(answer)}})) {
      broken();
      return std::nullopt;
    }
  }
}

bool Peer::step() {
  auto m = wire_.receive();
  if (!m || !m->contains("call")) {
    broken();
    return false;
  }
  Json answer = serve(*m);
  if (!wire_.send(Json{{"ret", std::move(answer)}})) {
    broken();
    return false;
  }
  return true;
}

bool QueueWire::send(const Json& message) {
  if (closed_) return false;
  out_.push_back(encode(message));
  return true;
}

std::optional<Json> QueueWire::receive() {
  if (closed_) return std::nullopt;
  // Nothing here yet: the other end has a request of ours to serve.
  while (in_.empty()) {
    if (out_.empty() || !peer_ || !peer_->step()) return std::nullopt;
  }
  std::string bytes = std::move(in_.front());
  in_.pop_front();
  return decode(bytes);
}

}  // namespace platform::desktop::wire
