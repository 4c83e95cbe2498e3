#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "access/internal.h"
#include "platform/text.h"

#include "comun/borra.h"

namespace taxaccess::detail {

std::string errortxt(int code) { return comun::ERRORTXT(code); }

std::string break_tags(std::string text) { return platform::replace_all(std::move(text), "><", ">\r\n<"); }

bool write_private(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // An existing file keeps its mode on open; narrow it as well.
  fchmod(fd, 0600);
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

}  // namespace taxaccess::detail
