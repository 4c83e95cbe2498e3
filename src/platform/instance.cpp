#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/env.h"

namespace platform::instance {
namespace {
int& lock_fd() {
  static int fd = -1;
  return fd;
}
}  // namespace

std::string lock_path(const std::string& executable) {
  std::string name = executable.empty() ? executable_path() : executable;
  std::replace(name.begin(), name.end(), '/', '_');
  std::string dir = settings::runtime_dir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

bool acquire() {
  if (lock_fd() >= 0) return true;
  int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd() = fd;
  return true;
}

void release() {
  if (lock_fd() < 0) return;
  ::close(lock_fd());
  lock_fd() = -1;
}

}  // namespace platform::instance
