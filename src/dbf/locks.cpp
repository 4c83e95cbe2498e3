#include "dbf/locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/ui.h"

namespace dbf::detail {

namespace {
int& wait_ms() {
  static int ms = 10000;
  return ms;
}
}  // namespace

bool ofd_lock(int fd, short type, std::int64_t start, std::int64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void set_lock_wait(int ms) { wait_ms() = std::max(0, ms); }
int lock_wait() { return wait_ms(); }

bool ofd_lock_bounded(int fd, short type, std::int64_t start, std::int64_t len, const std::string& file) {
  using clock = std::chrono::steady_clock;
  for (;;) {
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms());
    // Polled rather than waited for in the kernel, so that the wait has an
    // end; the holders keep it for one operation, and the pauses stay short.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (ofd_lock(fd, type, start, len)) return true;
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
      const auto now = clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    if (!platform::ui::yesno("Archivo " + file + " bloqueado por otro usuario, Reintenta (S/N)?", "Pregunta")) {
      errno = EAGAIN;
      return false;
    }
  }
}

}  // namespace dbf::detail
