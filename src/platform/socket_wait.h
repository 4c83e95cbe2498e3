// Waiting on a socket within a deadline, for the files of the module "net".
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace platform::http {

using Clock = std::chrono::steady_clock;

// Milliseconds since `since`, as failure texts give them.
inline long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Waits until `fd` is ready for `events`; false when `until` has passed or
// the wait was called off (`cancel_fd` readable).
inline bool wait_for(int fd, short events, Clock::time_point until, int cancel_fd = -1) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const int n = poll(p, cancel_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0 && cancel_fd >= 0 && p[1].revents) return false;
    if (n > 0 || (n < 0 && errno != EINTR)) return true;  // the next call on the socket says what is wrong
  }
}

}  // namespace platform::http
