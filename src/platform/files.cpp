#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace platform {

bool write_replacing(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        ::unlink(path.c_str()) == 0)
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // What is left of a longer old content goes (to length 0 only when empty).
  struct stat st {};
  if (written && (::fstat(fd, &st) != 0 || st.st_size > static_cast<off_t>(bytes.size())))
    written = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = err;
  return written && closed;
}

void make_in_place(const std::string& path, const std::function<void(const std::string&)>& make) {
  // A private folder beside it keeps the file's own name (and what is
  // matched against it) while it is made.
  const std::filesystem::path target(path);
  std::string folder = target.parent_path().string();
  std::string scratch_folder = (folder.empty() ? std::string(".") : folder) + "/.zorvnew-XXXXXX";
  if (!::mkdtemp(scratch_folder.data())) {
    make(path);  // the folder takes no new name: making it in place fails the same way
    return;
  }
  struct Scratch {
    const std::string& folder;
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } cleanup{scratch_folder};
  const std::string scratch = scratch_folder + "/" + target.filename().string();
  make(scratch);
  if (::link(scratch.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: a rename while the name is still free.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) std::rename(scratch.c_str(), path.c_str());
  }
}

}  // namespace platform
