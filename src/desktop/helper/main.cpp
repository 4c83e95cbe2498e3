// zorvdesktop: the process in which a run's desktop windows live (see
// platform/desktop_link.h). Started by the run with its end of a socket pair
// as the descriptor named by the first argument; loads the desktop module,
// says whether its windows can be shown, and serves them until the run's
// end closes.
//
// Exit codes: 0 the run's end closed (or the run ended), 1 the GUI kit ended
// the process (it does so when the display connection breaks), 2 a wrong
// command line, 3 no windows can be shown (the reason went to the run).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/desktop_link.h"
#include "platform/desktop_wire.h"

namespace {

// Every exit() in this process is the kit's: our own ends are _exit(). The
// code is 1 whatever the kit passed, and nothing is torn down on a display
// that is gone.
void kit_ended() { ::_exit(1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "%s: solo lo inicia zorvtak\n", argv[0]);
    return 2;
  }
  const int fd = std::atoi(argv[1]);
  if (fd < 3 || ::fcntl(fd, F_GETFD) < 0) {
    std::fprintf(stderr, "%s: descriptor %s no válido\n", argv[0], argv[1]);
    return 2;
  }
  // Programs the kit may start (a D-Bus daemon) must not keep the run's
  // socket open after we are gone, or the run would wait for our answer.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A write to a display or a run that is gone fails instead of killing us.
  ::signal(SIGPIPE, SIG_IGN);
  std::atexit(kit_ended);
  // The run gone (ended, killed): the windows go with it, even while one
  // waits for the user.
  std::thread([fd] {
    pollfd p{fd, POLLRDHUP, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }).detach();

  platform::desktop::wire::FdWire wire(fd);
  auto here = platform::desktop::module_link();
  std::string why;
  platform::desktop::Desktop* desktop = here->desktop(&why);
  if (!desktop) {
    wire.send({{"hello", false}, {"error", why}});
    ::_exit(3);
  }
  if (!wire.send({{"hello", true}})) ::_exit(0);
  platform::desktop::serve(fd, *desktop, here->report());
  ::_exit(0);
}
