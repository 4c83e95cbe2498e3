#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/env.h"

namespace platform::instance {
namespace {
int& lock_fd() {
  static int fd = -1;
  return fd;
}

struct Found {
  std::vector<std::string> folders;
  bool made = false;
};
Found& found() {
  static Found f;
  return f;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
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
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool made = fd >= 0;
  if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lock_fd() = fd;
  found() = {};
  found().made = made;
  // A noted folder per line; a file of another kind is no note of ours.
  char buf[8192];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[n - 1] == '\n') {
    std::string text(buf, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      if (nl > at && text[at] == '/') found().folders.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
  }
  return true;
}

std::vector<std::string> unfinished_folders() { return found().folders; }

bool lock_file_new() { return found().made; }

void note_folders(const std::vector<std::string>& folders) {
  if (lock_fd() < 0) return;
  std::string text;
  for (const auto& f : folders)
    if (!f.empty() && f.front() == '/' && f.find('\n') == std::string::npos) text += f + "\n";
  // Written over the old note, then cut to length: a run killed in between
  // leaves a note that still names its folders.
  write_all(lock_fd(), text);
  if (::ftruncate(lock_fd(), static_cast<off_t>(text.size())) != 0) {
    // The old note's end stays: at worst one more folder is looked into.
  }
}

void finished() {
  if (lock_fd() >= 0 && ::ftruncate(lock_fd(), 0) != 0) {
    // The next run then looks for leftovers once more; nothing is lost.
  }
}

void release() {
  if (lock_fd() < 0) return;
  ::close(lock_fd());
  lock_fd() = -1;
}

}  // namespace platform::instance
