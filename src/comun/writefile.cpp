#include "comun/writefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/deferred.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace comun {

namespace {

// An append, with the faults a test may inject (platform/faults.h) on the
// file's name as the program writes it.
struct Appender {
  const std::string& name;
  const std::string path = platform::disk_path(name);
  platform::UniqueFd owner;
  int fd = -1;
  bool created = false;

  explicit Appender(const std::string& n) : name(n) {
    if (platform::faults::injected("open", name)) return;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      created = fd >= 0;
    }
    if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // lost a race with another writer
    owner.reset(fd);
  }

  // Every byte of `data`, or the file as it was.
  bool append_whole(const std::string& data) {
    if (fd < 0) return false;
    struct stat before {};
    if (fstat(fd, &before) != 0) return false;
    std::size_t room = data.size();
    if (platform::faults::injected("write", name)) room = 0;
    if (platform::faults::injected("short", name)) room = data.size() / 2;
    std::size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
      ssize_t n = done < room ? ::write(fd, data.data() + done, room - done) : -1;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (ok) return true;
    // Put the file back, unless somebody else's line followed ours.
    struct stat now {};
    if (fstat(fd, &now) == 0 && now.st_size == before.st_size + static_cast<off_t>(done)) {
      if (created && before.st_size == 0) {
        ::unlink(path.c_str());
      } else if (ftruncate(fd, before.st_size) != 0) {
        // Nothing more can be done; the caller reports the line as lost.
      }
    }
    return false;
  }
};

}  // namespace

bool append_line(const std::string& target, const std::string& line) {
  platform::deferred::flush();  // lines put off come first
  Appender a(target);
  return a.append_whole(line + "\r\n");
}

bool can_append(const std::string& target) {
  if (platform::faults::injected("open", target)) return false;
  const std::string path = platform::disk_path(target);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != ENOENT) return false;
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST;  // another writer made it meanwhile
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

std::string cannot_keep(const std::vector<Keep>& files) {
  std::vector<platform::Need> needs;
  for (const Keep& f : files) {
    bool writable = true;
    if (f.how == Keep::How::Append) writable = can_append(f.file);
    if (f.how == Keep::How::Replace)
      writable = !platform::faults::injected("open", f.file) && platform::can_make_beside(f.file);
    if (!writable) return "EL ARCHIVO " + f.file + " NO ADMITE ESCRITURA";
    needs.push_back({f.file, f.bytes, f.made_aside});
  }
  std::string short_of;
  if (!platform::has_room(needs, &short_of)) return "NO HAY ESPACIO EN DISCO PARA " + short_of;
  return "";
}

bool WRITEFILE(const std::string& target, const std::string& line) {
  append_line(target, line);
  return true;
}

bool WRITEFILE(const std::string& target, const std::vector<std::optional<std::string>>& lines) {
  platform::deferred::flush();
  std::string data;
  for (const auto& l : lines) {
    if (!l) break;
    data += *l + "\r\n";
  }
  Appender(target).append_whole(data);
  return true;
}

bool WRITEFILE(std::FILE* handle, const std::string& line) {
  platform::deferred::flush();
  if (!handle) return true;
  std::fseek(handle, 0, SEEK_END);
  std::fwrite(line.data(), 1, line.size(), handle);
  std::fwrite("\r\n", 1, 2, handle);
  std::fflush(handle);
  return true;
}

bool QMX_WRITEFILETXT(const std::string& target, const std::string& line) {
  return WRITEFILE(target, line);
}

}  // namespace comun
