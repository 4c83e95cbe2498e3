#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string per_user_folder(const std::string& base) {
  std::string dir = base;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "zorvtak-" + std::to_string(::geteuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return "";
  return dir;
}

std::string lock_path(const std::string& executable) {
  std::string name = executable.empty() ? executable_path() : executable;
  std::replace(name.begin(), name.end(), '/', '_');
  std::string dir = settings::runtime_dir();
  if (dir.empty()) {
    dir = per_user_folder();
    if (dir.empty()) return "";
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

bool acquire() {
  if (lock_fd() >= 0) return true;
  const std::string path = lock_path();
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
