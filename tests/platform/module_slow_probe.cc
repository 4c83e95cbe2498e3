// A run-time module for the loader's tests that takes a while to load, as a
// heavy library's start-up does: its constructor tells the test it has begun
// (a byte on the descriptor ZORV_SLOW_PROBE_FD names) and then sleeps half a
// second before it is done.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile int constructed = 0;

__attribute__((constructor)) void construct() {
  if (const char* fd = getenv("ZORV_SLOW_PROBE_FD")) {
    const char begun = 1;
    (void)!write(atoi(fd), &begun, 1);
  }
  const timespec half{0, 500 * 1000 * 1000};
  nanosleep(&half, nullptr);
  constructed = 1;
}

}  // namespace

// 1 once the constructor has ended.
extern "C" __attribute__((visibility("default"))) int zorv_slow_probe_constructed() { return constructed; }
