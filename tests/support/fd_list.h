// What a program we start holds besides its standard descriptors: a stand-in
// program that lists its descriptors, the reading of that list, and
// descriptors a child must not get.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zorvtest {

// The descriptors above 2 in the output of `ls -l /proc/self/fd`, as
// "N -> target"; the listing's own handle on /proc is not counted.
inline std::vector<std::string> foreign_descriptors(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> ");
    if (line.empty() || line[0] != 'l' || arrow == std::string::npos) continue;
    const auto space = line.rfind(' ', arrow - 1);
    const std::string fd = line.substr(space + 1, arrow - space - 1);
    const std::string target = line.substr(arrow + 4);
    if (std::stoi(fd) > 2 && target.rfind("/proc/", 0) != 0) out.push_back(fd + " -> " + target);
  }
  return out;
}

// An executable script at `script` that writes what it holds to `list`
// (whole: written under another name, then moved) and ends.
inline void write_fd_lister(const std::filesystem::path& script, const std::filesystem::path& list) {
  std::ofstream(script) << "#!/bin/sh\nls -l /proc/self/fd > '" << list.string() << ".$$'\nmv '" << list.string()
                        << ".$$' '" << list.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// Descriptors of the kind a test runner hands down, open while it lives: a
// file opened without close-on-exec, and a pipe's write end at 251.
class HandedDownDescriptors {
 public:
  HandedDownDescriptors() {
    file_ = ::open("/dev/null", O_RDONLY);
    int p[2];
    if (::pipe(p) == 0) {
      pipe_read_ = p[0];
      pipe_write_ = ::dup2(p[1], 251);
      ::close(p[1]);
    }
  }
  ~HandedDownDescriptors() {
    for (int fd : {file_, pipe_read_, pipe_write_})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return file_ > 2 && pipe_write_ == 251; }

 private:
  int file_ = -1, pipe_read_ = -1, pipe_write_ = -1;
};

}  // namespace zorvtest
