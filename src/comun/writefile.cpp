#include "comun/writefile.h"

#include <fcntl.h>
#include <unistd.h>

namespace comun {

namespace {

bool append_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void append_to(const std::string& name, const std::string& data) {
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // lost a race with another writer
  if (fd < 0) return;
  append_all(fd, data);
  ::close(fd);
}

}  // namespace

bool WRITEFILE(const std::string& target, const std::string& line) {
  append_to(target, line + "\r\n");
  return true;
}

bool WRITEFILE(const std::string& target, const std::vector<std::optional<std::string>>& lines) {
  std::string data;
  for (const auto& l : lines) {
    if (!l) break;
    data += *l + "\r\n";
  }
  append_to(target, data);
  return true;
}

bool WRITEFILE(std::FILE* handle, const std::string& line) {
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
