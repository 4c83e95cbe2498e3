#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

bool write_replacing(const std::string& name, std::initializer_list<std::string_view> pieces) {
  const std::string path = disk_path(name);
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
  if (faults::injected("write", name)) room = 0;
  if (faults::injected("short", name)) room = total / 2;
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

bool ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether `s` reads as UTF-8 (Windows-1252 text almost never does: an
// accented letter there is one byte that no continuation byte follows).
bool utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (b < 0x80) extra = 0;
    else if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if ((b & 0xF0) == 0xE0) extra = 2;
    else if (b >= 0xF0 && b <= 0xF4) extra = 3;
    else return false;
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

bool there(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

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

namespace {

constexpr std::string_view kScratchFolder = ".zorvnew-";

// Whether `name` ends in "." or the scratch folder's prefix (`lead`) and the
// six random characters of a scratch name.
bool scratch_suffix(std::string_view name, std::size_t lead_at) {
  if (name.size() != lead_at + 6) return false;
  for (std::size_t i = lead_at; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Locks the scratch just made at `name` through `fd` and makes sure that the
// name still holds it: a later run that took it for a leftover in the
// moment before the lock has removed it, and a new one is made.
bool hold(int fd, const std::string& name) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return true;  // a file system without locks: as before
  struct stat own {
  }, named{};
  return ::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

}  // namespace

int make_scratch_file(const std::string& path, std::string& name, mode_t mode) {
  for (int tries = 0; tries < 10; ++tries) {
    const int fd = create_beside(path, mode, name);
    if (fd < 0) return -1;
    if (hold(fd, name)) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}


NewFile::NewFile(const std::string& path, Mode mode) : path_(disk_path(path)) {
  struct stat old {};
  const bool keep = mode == Mode::Kept && ::lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A plain create's mode (0666 less the umask) comes from the kernel;
  // another one is set once the file is ours.
  fd_ = make_scratch_file(path_, name_, mode == Mode::Private ? 0600 : 0666);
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
  if (ascii(path)) return path;
  std::string out;
  bool found = true;  // whether the folder so far is on disk: below a missing one nothing is
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (ascii(part)) {
      out += part;
      found = found && (part.empty() || there(out));
    } else if (found && there(out + part)) {
      out += part;
    } else {
      const std::string converted = to_utf8(part);
      if (found && there(out + converted)) {
        out += converted;
      } else {
        found = false;
        out += utf8(part) ? part : converted;
      }
    }
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

int open_file(const std::string& name, int flags, mode_t mode) {
  return ::open(disk_path(name).c_str(), flags, mode);
}

std::FILE* open_stream(const std::string& name, const char* mode) {
  return std::fopen(disk_path(name).c_str(), mode);
}

bool stat_file(const std::string& name, struct stat& st) {
  return ::stat(disk_path(name).c_str(), &st) == 0;
}

bool lstat_file(const std::string& name, struct stat& st) {
  return ::lstat(disk_path(name).c_str(), &st) == 0;
}

bool remove_file(const std::string& name) { return ::unlink(disk_path(name).c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(disk_path(from).c_str(), disk_path(to).c_str()) == 0;
}

bool read_file(const std::string& name, std::string& out) {
  const int fd = open_file(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (ok) out = std::move(data);
  return ok;
}

bool is_regular_file(const std::string& name) {
  struct stat st {};
  return stat_file(name, st) && S_ISREG(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return stat_file(path, st);
}

bool can_make_beside(const std::string& path) {
  std::string probe = disk_path(path) + ".XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

int make_scratch_folder(const std::string& folder, std::string& name) {
  for (int tries = 0; tries < 10; ++tries) {
    name =
        (folder.empty() ? std::string(".") : folder) + "/" + std::string(kScratchFolder) + "XXXXXX";
    if (!::mkdtemp(name.data())) return -1;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && hold(fd, name)) return fd;
    if (fd >= 0) ::close(fd);
    else ::rmdir(name.c_str());
  }
  errno = EEXIST;
  return -1;
}

void remove_leftovers(const std::string& folder,
                      const std::function<bool(std::string_view)>& made_beside) {
  const int dir = open_file(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::vector<std::pair<std::string, bool>> found;  // name, a folder
  if (DIR* d = ::fdopendir(::dup(dir))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name.substr(0, kScratchFolder.size()) == kScratchFolder &&
          scratch_suffix(name, kScratchFolder.size())) {
        found.emplace_back(std::string(name), true);
      } else if (name.size() > 7 && name[name.size() - 7] == '.' &&
                 scratch_suffix(name, name.size() - 6) &&
                 made_beside(name.substr(0, name.size() - 7))) {
        found.emplace_back(std::string(name), false);
      }
    }
    ::closedir(d);
  }
  const uid_t me = ::geteuid();
  for (const auto& [name, is_folder] : found) {
    struct stat st {
    }, own{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    if (is_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    const int fd =
        ::openat(dir, name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (is_folder ? O_DIRECTORY : 0));
    if (fd < 0) continue;
    // Its maker alive holds the lock. Once it is ours the name must still
    // hold what was locked, and no maker can take it back meanwhile.
    if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && own.st_dev == st.st_dev &&
        own.st_ino == st.st_ino) {
      if (is_folder) {
        // What a make put inside: its files (a link among them is removed as
        // a name, not followed); a folder inside keeps the folder.
        if (DIR* d = ::fdopendir(::dup(fd))) {
          while (const dirent* e = ::readdir(d)) {
            const std::string_view inner(e->d_name);
            if (inner != "." && inner != "..") ::unlinkat(fd, e->d_name, 0);
          }
          ::closedir(d);
        }
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
      } else {
        ::unlinkat(dir, name.c_str(), 0);
      }
    }
    ::close(fd);
  }
  ::close(dir);
}

void make_in_place(const std::string& path, const std::function<void(const std::string&)>& make) {
  // A private folder beside it keeps the file's own name (and what is
  // matched against it) while it is made.
  const std::filesystem::path target(disk_path(path));
  std::string scratch_folder;
  const int held = make_scratch_folder(target.parent_path().string(), scratch_folder);
  if (held < 0) {
    make(target.string());  // the folder takes no new name: making it in place fails the same way
    return;
  }
  struct Scratch {
    const std::string& folder;
    int fd;
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      ::close(fd);
    }
  } cleanup{scratch_folder, held};
  const std::string scratch = scratch_folder + "/" + target.filename().string();
  make(scratch);
  const std::string place = target.string();
  if (::link(scratch.c_str(), place.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: a rename while the name is still free.
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) std::rename(scratch.c_str(), place.c_str());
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
    const std::string path = disk_path(n.path);
    std::string folder = std::filesystem::path(path).parent_path().string();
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
    if (::stat(path.c_str(), &file) != 0) {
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
