// A child process doing the same write over and over, killed with SIGKILL
// at a random moment, a bounded number of times; and an independent DBF
// reader (Debian's dbfread) to look at what it left.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "support/command.h"

namespace zorvtest {

// Every record the header counts, field by field as raw bytes (latin-1),
// and the header's record count. dbfread itself reads on to the end byte,
// so a record a killed append wrote but never counted would show up as one
// more: only the counted ones are kept, and "uncounted" says how many
// followed them.
inline nlohmann::json dbfread_records(const std::string& file) {
  static const char* kScript = R"PY(
import json, sys
from dbfread import DBF
t = DBF(sys.argv[1], raw=True, load=False, ignore_missing_memofile=True)
recs = []
for r in t.records:
    recs.append({k: v.decode("latin-1") for k, v in r.items()})
n = t.header.numrecords
print(json.dumps({"numrecords": n, "records": recs[:n], "uncounted": len(recs[n:]),
                  "deleted": len(list(t.deleted))}))
)PY";
  return python_json(kScript, file, "dbfread: ");
}

// `rounds` times: a child runs write(round, i) for i = 0, 1, 2 ... until it is
// killed with SIGKILL after a random pause of up to max_pause; then
// check(round) looks at what it left. The child never returns. When `watch`
// is given, the pause is spent calling it over and over: it looks at what
// another process would see while the child writes.
//
// The pause starts once the child has done its first whole write, not when
// it was forked: a fork and a first write in a fresh copy of the process can
// take longer than the whole pause (a big test binary, the sanitizers'
// shadow memory, a busy machine), and a child killed before its first write
// shows nothing. The kills then land in the writes that follow, which do
// the same work again.
inline void kill_loop(int rounds, std::chrono::microseconds max_pause,
                      const std::function<void(int, long)>& write, const std::function<void(int)>& check,
                      unsigned start_value = 20240405, const std::function<void()>& watch = {}) {
  std::mt19937 rng(start_value);
  std::uniform_int_distribution<long> pause(200, max_pause.count());
  for (int round = 0; round < rounds; ++round) {
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(started[0]);
      write(round, 0);
      if (::write(started[1], "s", 1) != 1) _exit(91);
      ::close(started[1]);
      for (long i = 1;; ++i) write(round, i);
    }
    ::close(started[1]);
    char c;
    const bool child_started = ::read(started[0], &c, 1) == 1;
    ::close(started[0]);
    if (!child_started) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the writing child never got through its first write";
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause(rng));
    if (watch) {
      while (std::chrono::steady_clock::now() < until && !::testing::Test::HasFailure()) watch();
    } else {
      std::this_thread::sleep_until(until);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writing child ended on its own, status " << status;
    check(round);
    if (::testing::Test::HasFailure()) return;
  }
}

// How long a kill loop's rounds may let the child write: a few times one
// write as long as it takes on this machine now (its load, the sanitizers;
// `write` is run three times here to measure it), at least `at_least`. A
// fixed pause that a slow machine's child never gets through shows nothing.
inline std::chrono::microseconds pause_for(const std::function<void(long)>& write, std::chrono::microseconds at_least) {
  const auto t0 = std::chrono::steady_clock::now();
  for (long n = 1; n <= 3; ++n) write(98000000L + n);
  const auto one =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 3;
  return std::clamp(3 * one, at_least, std::max(at_least, std::chrono::microseconds(500000)));
}

// A busy machine can still stall every child of a batch of rounds before it
// gets as far as a check needs: a test then runs more batches, up to this.
inline constexpr unsigned kKillBatches = 10;

}  // namespace zorvtest
