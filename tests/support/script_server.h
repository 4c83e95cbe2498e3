// A small server written in Python for one test: the script is saved in its
// folder and run with the given arguments; its first output line is the
// port it listens on (0 or nothing when it could not start). It is stopped
// when the object goes. Also a loopback port that nothing listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvtest {

class ScriptServer {
 public:
  ScriptServer(const std::filesystem::path& folder, const char* script, const std::vector<std::string>& args) {
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "server.py").string();
    std::ofstream(file) << script;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      ::close_range(3, ~0U, 0);  // the server holds nothing else of the test's
      std::vector<char*> argv = {const_cast<char*>(ZORV_PYTHON), const_cast<char*>(file.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZORV_PYTHON, argv.data());
      _exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') text += ch;
    ::close(fds[0]);
    port_ = std::atol(text.c_str());
  }
  ~ScriptServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  long port() const { return port_; }

 private:
  pid_t pid_ = -1;
  long port_ = 0;
};

// A loopback port that nothing listens on.
inline long closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace zorvtest
