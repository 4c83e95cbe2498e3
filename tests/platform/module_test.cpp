#include "platform/module.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/simulator.h"

namespace {

// The probes' folder comes first while it lives: the other tests of the
// binary load the build's own modules.
class ProbeFolder {
 public:
  explicit ProbeFolder(const std::string& folder = ZORV_BINARY_DIR "/tests") {
    if (const char* b = std::getenv("ZORVTAK_MODULE_DIR")) before_ = b;
    had_ = std::getenv("ZORVTAK_MODULE_DIR") != nullptr;
    ::setenv("ZORVTAK_MODULE_DIR", folder.c_str(), 1);
  }
  ~ProbeFolder() {
    if (had_) ::setenv("ZORVTAK_MODULE_DIR", before_.c_str(), 1);
    else ::unsetenv("ZORVTAK_MODULE_DIR");
  }

 private:
  std::string before_;
  bool had_ = false;
};

}  // namespace

TEST(Module, LoadsOnceFindsExportsAndExplainsMisses) {
  const ProbeFolder probes;
  void* h = platform::module::open("probe");
  ASSERT_NE(h, nullptr) << platform::module::search_path();
  EXPECT_EQ(platform::module::open("probe"), h);
  auto* f = platform::module::function<int()>("probe", "zorv_probe_answer");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(), 42);

  std::string why;
  EXPECT_EQ(platform::module::symbol("probe", "no_such_symbol", &why), nullptr);
  EXPECT_NE(why.find("no_such_symbol"), std::string::npos);
  EXPECT_EQ(platform::module::open("nosuchmodule", &why), nullptr);
  EXPECT_NE(why.find("libzorvnosuchmodule.so"), std::string::npos);
}

// The modules a run loads in the background (preload) load on a thread of
// their own; a fork made while one is being loaded waits until it is, so
// that the child, which has none of the parent's other threads, finds the
// loader free and can open modules: the one loaded, whole, and another.
TEST(Module, AForkWhileAModuleLoadsInTheBackgroundLeavesTheChildAbleToLoad) {
  // Copies of the probes under names of this pass's own, so that both are
  // loaded afresh however often the test runs in one process.
  static int pass = 0;
  const std::string slow = "slowprobe" + std::to_string(++pass),
                    fresh = "freshprobe" + std::to_string(pass);
  const zorvtest::TempDir folder;
  std::filesystem::copy_file(ZORV_BINARY_DIR "/tests/libzorvslowprobe.so",
                             folder / ("libzorv" + slow + ".so"));
  std::filesystem::copy_file(ZORV_BINARY_DIR "/tests/libzorvprobe.so",
                             folder / ("libzorv" + fresh + ".so"));
  const ProbeFolder probes(folder.path());
  int begun[2];
  ASSERT_EQ(pipe(begun), 0);
  ::setenv("ZORV_SLOW_PROBE_FD", std::to_string(begun[1]).c_str(), 1);
  platform::module::preload({slow});
  // Its constructor has begun (and sleeps half a second): fork now.
  pollfd p{begun[0], POLLIN, 0};
  const bool loading = poll(&p, 1, 20000) == 1;
  const auto forked = std::chrono::steady_clock::now();
  const pid_t child = loading ? fork() : -1;
  if (child == 0) {
    auto* constructed = platform::module::function<int()>(slow, "zorv_slow_probe_constructed");
    auto* answer = platform::module::function<int()>(fresh, "zorv_probe_answer");
    _exit(constructed && constructed() == 1 && answer && answer() == 42 ? 0 : 1);
  }
  // A child that hangs in the loader is ended, and the test fails.
  int status = 0;
  pid_t done = 0;
  while (child > 0 && (done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - forked < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (child > 0 && done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ::unsetenv("ZORV_SLOW_PROBE_FD");
  ::close(begun[0]);
  ::close(begun[1]);
  ASSERT_TRUE(loading) << "the module never began to load";
  ASSERT_GT(child, 0);
  EXPECT_EQ(done, child) << "the child could not load a module within 20 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto* constructed = platform::module::function<int()>(slow, "zorv_slow_probe_constructed");
  ASSERT_NE(constructed, nullptr);
  EXPECT_EQ(constructed(), 1);
}
