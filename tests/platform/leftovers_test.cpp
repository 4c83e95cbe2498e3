// Scratch that a run killed while it makes a file leaves behind, and what
// a later run removes of it: only its own kinds, only what no live maker
// holds, never through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/files.h"
#include "support/kill_loop.h"
#include "support/simulator.h"

namespace {

namespace fs = std::filesystem;

bool ticket(std::string_view made_for) { return made_for == "t.tkt"; }

// The scratch names in `dir`: private folders and files made beside t.tkt.
std::vector<std::string> scratch_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".zorvnew-", 0) == 0 || n.rfind("t.tkt.", 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One making of each kind, as a run makes its ticket and its result table.
void make_once(const std::string& dir) {
  std::string name;
  const int fd = platform::make_scratch_file(dir + "/t.tkt", name);
  if (fd < 0) return;
  const std::string bytes(64 * 1024, 'x');
  if (::write(fd, bytes.data(), bytes.size()) > 0) ::rename(name.c_str(), (dir + "/t.tkt").c_str());
  ::close(fd);
  platform::make_in_place(dir + "/zorvcae.dbf",
                          [](const std::string& scratch) { std::ofstream(scratch) << std::string(256 * 1024, 'y'); });
  ::unlink((dir + "/zorvcae.dbf").c_str());
}

TEST(Leftovers, WhatAKilledMakerLeavesTheNextRunRemoves) {
  zorvtest::TempDir dir;
  const std::string d = dir.path();
  const auto max_pause = zorvtest::pause_for([&](long) { make_once(d); }, std::chrono::microseconds(2000));
  int left = 0;
  for (unsigned batch = 0; batch < zorvtest::kKillBatches && left == 0 && !HasFailure(); ++batch) {
    zorvtest::kill_loop(
        30, max_pause, [&](int, long) { make_once(d); },
        [&](int round) {
          if (!scratch_in(d).empty()) ++left;
          platform::remove_leftovers(d, ticket);
          EXPECT_EQ(scratch_in(d), std::vector<std::string>{}) << "round " << round;
        },
        20240405 + batch);
  }
  EXPECT_GT(left, 0) << "no kill left scratch behind: the test saw nothing";
}

TEST(Leftovers, ScratchThatALiveRunIsMakingStays) {
  zorvtest::TempDir dir;
  const std::string d = dir.path();
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string file, folder;
    const bool made =
        platform::make_scratch_file(d + "/t.tkt", file) >= 0 && platform::make_scratch_folder(d, folder) >= 0;
    if (::write(ready[1], made ? "y" : "n", 1) != 1) _exit(1);
    char c;
    if (::read(go[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  platform::remove_leftovers(d, ticket);
  EXPECT_EQ(scratch_in(d).size(), 2u) << "a live maker's scratch was taken for a leftover";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  platform::remove_leftovers(d, ticket);
  EXPECT_EQ(scratch_in(d), std::vector<std::string>{});
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST(Leftovers, OnlyTheRunsOwnKindsGoAndNoLinkIsFollowed) {
  zorvtest::TempDir dir, elsewhere;
  const fs::path d = dir.path(), other = elsewhere.path();
  std::ofstream(other / "keep.dbf") << "not a leftover";
  fs::create_directory_symlink(other, d / ".zorvnew-Link01");  // a link under a scratch folder's name
  fs::create_symlink(other / "keep.dbf", d / "t.tkt.Link02");   // and under a scratch file's name
  std::ofstream(d / "otro.txt.Abc123") << "x";                  // made beside a name of no kind of ours
  std::ofstream(d / "t.tkt.Abc12") << "x";                      // five characters: no scratch name
  fs::create_directory(d / ".zorvnew-Sub123");
  fs::create_directory(d / ".zorvnew-Sub123/inner");            // a folder inside: not what a make leaves
  fs::create_directory(d / ".zorvnew-Abc123");
  std::ofstream(d / ".zorvnew-Abc123/zorvcae.dbf") << "x";
  std::ofstream(d / "t.tkt.Xyz789") << "x";
  const bool root = ::geteuid() == 0;
  if (root) {
    std::ofstream(d / "t.tkt.Oth999") << "x";
    ASSERT_EQ(::chown((d / "t.tkt.Oth999").c_str(), 65534, 65534), 0);
  }
  platform::remove_leftovers(d, ticket);
  EXPECT_TRUE(fs::is_symlink(d / ".zorvnew-Link01"));
  EXPECT_TRUE(fs::is_symlink(d / "t.tkt.Link02"));
  EXPECT_EQ(zorvtest::read_file(other / "keep.dbf"), "not a leftover");
  EXPECT_TRUE(fs::exists(d / "otro.txt.Abc123"));
  EXPECT_TRUE(fs::exists(d / "t.tkt.Abc12"));
  EXPECT_TRUE(fs::exists(d / ".zorvnew-Sub123/inner"));
  EXPECT_FALSE(fs::exists(d / ".zorvnew-Abc123"));
  EXPECT_FALSE(fs::exists(d / "t.tkt.Xyz789"));
  if (root) {
    EXPECT_TRUE(fs::exists(d / "t.tkt.Oth999")) << "another user's file went";
  }
}

}  // namespace
