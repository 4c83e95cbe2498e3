#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "access/internal.h"
#include "comun/borra.h"
#include "platform/files.h"
#include "platform/text.h"

namespace taxaccess::detail {

std::string errortxt(int code) { return comun::ERRORTXT(code); }

std::string break_tags(std::string text) { return platform::replace_all(std::move(text), "><", ">\r\n<"); }

PrivateFile::PrivateFile(std::string path) : path_(platform::disk_path(path)) {
  fd_ = platform::make_scratch_file(path_, name_);
  if (fd_ < 0) name_ = path_ + ".XXXXXX";
}

PrivateFile::~PrivateFile() {
  if (fd_ < 0) return;
  struct stat own {}, named {};
  if (!installed_ && ::fstat(fd_, &own) == 0 && ::lstat(name_.c_str(), &named) == 0 &&
      own.st_dev == named.st_dev && own.st_ino == named.st_ino)
    ::unlink(name_.c_str());
  ::close(fd_);
}

bool PrivateFile::write(const std::string& bytes) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string PrivateFile::read() const {
  std::string out;
  if (fd_ < 0) {
    read_file(path_, out);
    return out;
  }
  char buf[8192];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

bool PrivateFile::install() {
  if (fd_ < 0 || installed_) return installed_;
  struct stat own {}, named {};
  if (::fstat(fd_, &own) != 0 || ::lstat(name_.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      own.st_dev != named.st_dev || own.st_ino != named.st_ino)
    return false;
  installed_ = ::rename(name_.c_str(), path_.c_str()) == 0;
  return installed_;
}

bool private_file_name(std::string_view name) {
  auto ends = [&](std::string_view tail) {
    return name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail;
  };
  auto starts = [&](std::string_view head) { return name.substr(0, head.size()) == head; };
  if (name == "pedido_ticket.xml" || name == "firmado.tmp" || name == "tempcrt.pem" ||
      name == "vtocertif.txt")
    return true;
  if ((starts("zorvtak4_") || starts("zorva5_")) && (ends("_prod.tkt") || ends("_test.tkt")))
    return true;
  for (std::string_view tail : {"_prod.crt", "_test.crt", "_prod.key", "_test.key"})
    if (ends(tail)) return true;
  return false;
}

}  // namespace taxaccess::detail

namespace taxaccess {

void remove_leftovers(const std::string& folder) {
  platform::remove_leftovers(folder, detail::private_file_name);
}

}  // namespace taxaccess

namespace taxaccess::detail {

bool write_private(const std::string& path, const std::string& bytes) {
  PrivateFile file(path);
  return file.write(bytes) && file.install();
}

bool read_file(const std::string& path, std::string& out) { return platform::read_file(path, out); }

void remove_file(const std::string& path) { platform::remove_file(path); }

}  // namespace taxaccess::detail
