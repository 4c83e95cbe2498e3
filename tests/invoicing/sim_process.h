// Starts the local simulator of the authority for one test and stops it by
// its process id at the end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/spawn.h"

extern char** environ;

namespace invoicing_test {

// Runs a program and answers its standard output; empty when it fails.
inline std::string run_capture(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  platform::SpawnFiles files;
  files.dup2(fds[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), files.actions(), nullptr, argv.data(), environ);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  if (rc == 0) ::waitpid(pid, &st, 0);
  return rc == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : std::string();
}

class SimProcess {
 public:
  explicit SimProcess(const std::filesystem::path& base) {
    state_ = (base / "sim-state").string();
    std::filesystem::create_directories(state_);
    record_ = (base / "sim-record").string();
  }
  void start() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    platform::SpawnFiles files;
    files.dup2(fds[1], 1);
    const std::string run = std::string(ZORV_SOURCE_DIR) + "/tests/simulator/run";
    std::string py = ZORV_PYTHON;
    std::vector<std::string> args = {py, run, "--port", "0", "--state", state_, "--record", record_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, py.c_str(), files.actions(), nullptr, argv.data(), environ);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start the simulator");
    }
    out_ = ::fdopen(fds[0], "r");
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF && c != '\n';) line += static_cast<char>(c);
    if (line.empty()) throw std::runtime_error("simulator gave no start line");
    auto info = nlohmann::json::parse(line);
    url_ = info["url"].get<std::string>();
    ca_file_ = info["ca_file"].get<std::string>();
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (out_) std::fclose(out_);
  }
  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& state_dir() const { return state_; }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string state_, record_, url_, ca_file_;
};

}  // namespace invoicing_test
