#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/faults.h"
#include "platform/text.h"

namespace platform {

bool write_replacing(const std::string& path, std::string_view bytes) {
  return write_replacing(path, {bytes});
}

bool write_replacing(const std::string& path, std::initializer_list<std::string_view> pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        ::unlink(path.c_str()) == 0)
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) return false;
  std::size_t total = 0;
  for (std::string_view bytes : pieces) total += bytes.size();
  std::size_t room = total;
  if (faults::injected("write", path)) room = 0;
  if (faults::injected("short", path)) room = total / 2;
  bool written = true;
  std::size_t done = 0;  // of all pieces
  for (auto piece = pieces.begin(); written && piece != pieces.end(); ++piece) {
    for (std::size_t at = 0; written && at < piece->size();) {
      const std::size_t want = std::min(piece->size() - at, room > done ? room - done : 0);
      const ssize_t n = want > 0 ? ::write(fd, piece->data() + at, want) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && done >= room) errno = ENOSPC;
      written = n > 0;
      if (written) {
        at += static_cast<std::size_t>(n);
        done += static_cast<std::size_t>(n);
      }
    }
  }
  // What is left of a longer old content goes (to length 0 only when empty).
  struct stat st {};
  if (written && (::fstat(fd, &st) != 0 || st.st_size > static_cast<off_t>(total)))
    written = ::ftruncate(fd, static_cast<off_t>(total)) == 0;
  int err = errno;
  bool closed = ::close(fd) == 0;
  if (written && !closed) err = errno;
  if (!written || !closed) {
    // Half a file (an image a full disk cut short, or new bytes over an old
    // content) is worse than none: it goes. One reached through a link or
    // another name is emptied instead, so no half content stays there.
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink == 1) ::unlink(path.c_str());
    else if (::truncate(path.c_str(), 0) != 0) {
      // Nothing more can be done here; the failed write is what is reported.
    }
    errno = err;
    return false;
  }
  return true;
}

namespace {

// A name beside `path` that is free and now ours: `path`, a dot and six
// random letters or digits, created with O_EXCL (a name that exists, a
// link included, is never opened) and O_NOFOLLOW.
int create_beside(const std::string& path, mode_t mode, std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    std::size_t got = 0;
    while (got < sizeof random) {
      const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    name = path + ".";
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether `fd` is still the file that `name` names.
bool still_named(int fd, const std::string& name) {
  struct stat own {};
  struct stat named {};
  return ::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

}  // namespace

NewFile::NewFile(std::string path, Mode mode) : path_(std::move(path)) {
  struct stat old {};
  const bool keep = mode == Mode::Kept && ::lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A plain create's mode (0666 less the umask) comes from the kernel;
  // another one is set once the file is ours.
  fd_ = create_beside(path_, mode == Mode::Private ? 0600 : 0666, name_);
  if (fd_ >= 0 && keep && ::fchmod(fd_, old.st_mode & 0777) != 0) {
    // The new file keeps the mode it was made with.
  }
}

NewFile::~NewFile() {
  if (fd_ < 0) return;
  const int err = errno;
  if (!installed_ && still_named(fd_, name_)) ::unlink(name_.c_str());
  ::close(fd_);
  errno = err;
}

bool NewFile::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string NewFile::read() const {
  std::string out;
  char buf[8192];
  if (fd_ < 0) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

bool NewFile::install() {
  if (fd_ < 0 || installed_) return installed_;
  if (!still_named(fd_, name_)) {
    errno = ENOENT;
    return false;
  }
  installed_ = ::rename(name_.c_str(), path_.c_str()) == 0;
  return installed_;
}

bool write_whole(const std::string& path, std::string_view bytes, NewFile::Mode mode) {
  NewFile file(path, mode);
  return file.write(bytes) && file.install();
}

std::string disk_path(const std::string& path) {
  auto ascii = [](std::string_view s) {
    for (const char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (ascii(path)) return path;
  std::string out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part(path.data() + start, slash - start);
    struct stat st {};
    if (ascii(part) || ::lstat((out + std::string(part)).c_str(), &st) == 0) out += part;
    else out += to_utf8(part);
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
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

bool has_room(const std::vector<Need>& needs, std::string* short_of) {
  struct Fs {
    std::uintmax_t blocks = 0, inodes = 0;
    struct statvfs vfs {};
    bool known = false;
    std::string first;  // the first file that needs room there
  };
  std::map<dev_t, Fs> file_systems;
  for (const auto& n : needs) {
    std::string folder = std::filesystem::path(n.path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) continue;
    Fs& fs = file_systems[st.st_dev];
    if (fs.first.empty()) {
      fs.first = n.path;
      fs.known = ::statvfs(folder.c_str(), &fs.vfs) == 0 && fs.vfs.f_frsize > 0;
    }
    if (!fs.known) continue;
    const std::uintmax_t block = fs.vfs.f_frsize;
    fs.blocks += (n.bytes + block - 1) / block + 1;
    struct stat file {};
    if (::stat(n.path.c_str(), &file) != 0) {
      fs.inodes += 1;
      if (n.made_aside) {
        fs.inodes += 1;
        fs.blocks += 1;
      }
    }
  }
  for (const auto& [dev, fs] : file_systems) {
    if (!fs.known) continue;
    // The blocks kept for the administrator are the administrator's too.
    const std::uintmax_t free_blocks = ::geteuid() == 0 ? fs.vfs.f_bfree : fs.vfs.f_bavail;
    // A file system without a count of inodes (f_files 0) does not run out of them.
    const bool inodes_ok = fs.vfs.f_files == 0 || fs.vfs.f_favail >= fs.inodes;
    if (free_blocks >= fs.blocks && inodes_ok) continue;
    if (short_of) *short_of = fs.first;
    return false;
  }
  return true;
}

}  // namespace platform
