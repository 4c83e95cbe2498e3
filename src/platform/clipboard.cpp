#include "platform/clipboard.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/env.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/ui.h"

extern char** environ;

namespace platform::clipboard {
namespace {

// Runs argv with `input` on its standard input and waits for it.
void feed(const std::vector<std::string>& argv, const std::string& input) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  SpawnFiles files;
  files.dup2(fds[0], 0);
  files.open(1, "/dev/null", O_WRONLY);
  files.open(2, "/dev/null", O_WRONLY);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], files.actions(), nullptr, args.data(), environ);
  ::close(fds[0]);
  if (rc == 0) {
    // A tool that exits early must not kill us with SIGPIPE.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    ::close(fds[1]);
  }
}

bool present(const char* name) {
  auto v = env_get(name);
  return v && !v->empty();
}

}  // namespace

void set(const std::string& text) {
  ui::log_event(ui::Kind::Clipboard, "", text);
  if (present("WAYLAND_DISPLAY")) feed({"wl-copy"}, to_utf8(text));
  else if (present("DISPLAY")) feed({"xclip", "-selection", "clipboard"}, to_utf8(text));
}

}  // namespace platform::clipboard
