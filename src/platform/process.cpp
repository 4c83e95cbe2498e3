#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform::process {
namespace {

struct Pipe {
  UniqueFd read_end, write_end;
  bool open() {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) return false;
    read_end.reset(fd[0]);
    write_end.reset(fd[1]);
    return true;
  }
};

// Reads both pipes until both reach their end, so a child that fills one of
// them never blocks; meanwhile writes `input` to `in_fd` (a socket, so that a
// child that ends without reading it is no SIGPIPE of ours) and then closes it.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, UniqueFd& in_fd,
           std::string_view input) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd.get(), POLLOUT, 0}};
  std::string* dest[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buf[8192];
  if (in_fd && input.empty()) {
    in_fd.reset();
    fds[2].fd = -1;
  }
  while (open_count > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      const ssize_t n = ::send(fds[2].fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        in_fd.reset();  // the end of the input, or a child that reads no more
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dest[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result run(const std::vector<std::string>& argv, const Options& options) {
  Result r;
  if (argv.empty()) return r;

  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    if (options.extra_env) {
      const std::string prefix = options.extra_env->name + "=";
      if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
    }
    env_store.emplace_back(*e);
  }
  if (options.extra_env) env_store.push_back(options.extra_env->name + "=" + options.extra_env->value);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_store(argv);
  std::vector<char*> args;
  for (auto& s : args_store) args.push_back(s.data());
  args.push_back(nullptr);

  Pipe out, err;
  const bool to_file = !options.stdout_file.empty();
  if ((!to_file && !out.open()) || !err.open()) return r;
  // The output file is made new beside its name and takes the name once the
  // program has ended, or could not start (then empty, so an older file is
  // never read as this program's output): a link planted under the name
  // receives nothing.
  std::optional<NewFile> file;
  if (to_file) {
    file.emplace(options.stdout_file);
    if (!file->ok()) return r;
  }
  struct InstallAtEnd {
    std::optional<NewFile>& file;
    ~InstallAtEnd() {
      if (file) file->install();
    }
  } install_at_end{file};
  UniqueFd in_ours, in_theirs;
  if (options.input) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return r;
    in_ours.reset(sv[0]);
    in_theirs.reset(sv[1]);
  }

  pid_t pid = 0;
  int rc = 0;
  {
    SpawnFiles files;
    if (in_theirs) files.dup2(in_theirs.get(), 0);
    else files.open(0, "/dev/null", O_RDONLY);
    files.dup2(to_file ? file->fd() : out.write_end.get(), 1);
    files.dup2(err.write_end.get(), 2);
    rc = posix_spawnp(&pid, args[0], files.actions(), nullptr, args.data(), envp.data());
  }
  in_theirs.reset();
  out.write_end.reset();
  err.write_end.reset();
  if (rc != 0) return r;

  drain(out.read_end.get(), err.read_end.get(), r.out, r.err, in_ours, options.input.value_or(""));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

}  // namespace platform::process
