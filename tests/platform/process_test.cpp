#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fd_list.h"
#include "support/files.h"
#include "support/simulator.h"

using platform::process::Options;
using platform::process::run;

TEST(Process, CapturesOutputErrorAndExitCode) {
  auto r = run({"sh", "-c", "printf 'a b'; printf err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "a b");
  EXPECT_EQ(r.err, "err");
}

TEST(Process, ArgumentsAreNeverSplitOrInterpreted) {
  auto r = run({"printf", "%s|", "two words", "$HOME;rm -rf x", "*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "two words|$HOME;rm -rf x|*|");
}

TEST(Process, MissingProgramGivesMinusOne) {
  EXPECT_EQ(run({"zorv-no-such-program-here"}).exit_code, -1);
  EXPECT_EQ(run({}).exit_code, -1);
}

TEST(Process, ExtraVariableReachesOnlyTheChild) {
  Options o;
  o.extra_env = platform::process::EnvVar{"ZORV_TEST_SECRET", "s3cr3t value"};
  auto r = run({"sh", "-c", "printf %s \"$ZORV_TEST_SECRET\""}, o);
  EXPECT_EQ(r.out, "s3cr3t value");
  EXPECT_EQ(std::getenv("ZORV_TEST_SECRET"), nullptr);
  // It replaces a variable of the same name instead of adding a second one.
  setenv("ZORV_TEST_SECRET", "old", 1);
  r = run({"sh", "-c", "env | grep -c '^ZORV_TEST_SECRET='; printf %s \"$ZORV_TEST_SECRET\""}, o);
  EXPECT_EQ(r.out, "1\ns3cr3t value");
  unsetenv("ZORV_TEST_SECRET");
}

TEST(Process, StdoutToFileAndLargeOutputsDoNotBlock) {
  zorvtest::TempDir dir;
  Options o;
  o.stdout_file = dir / "out.txt";
  auto r = run({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.size(), 200000u);
  std::ifstream f(o.stdout_file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str().size(), 300000u);
}

// The output file is a new one put in place when the program ends: a link
// planted under its name is replaced, and the file it names keeps its text.
TEST(Process, StdoutFileNeverGoesThroughALink) {
  zorvtest::TempDir dir;
  const std::string victim = dir / "victim.txt";
  std::ofstream(victim) << "precious";
  Options o;
  o.stdout_file = dir / "vtocertif.txt";
  std::filesystem::create_symlink(victim, o.stdout_file);
  auto r = run({"echo", "report"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(o.stdout_file));
  EXPECT_EQ(zorvtest::read_file(o.stdout_file), "report\n");
  EXPECT_EQ(zorvtest::read_file(victim), "precious");
  // A program that cannot start leaves the file empty: an older output is
  // never read as its own.
  r = run({(dir / "no-such-program").c_str()}, o);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_TRUE(std::filesystem::exists(o.stdout_file));
  EXPECT_EQ(zorvtest::read_file(o.stdout_file), "");
}

TEST(Process, StandardInputIsEmpty) {
  auto r = run({"sh", "-c", "cat; echo done"});
  EXPECT_EQ(r.out, "done\n");
}

TEST(Process, TheChildHoldsOnlyItsStandardDescriptors) {
  // Neither one of ours opened without close-on-exec nor one handed down
  // to us: a child that outlives its run would keep the reader of such a
  // pipe waiting.
  zorvtest::HandedDownDescriptors handed;
  ASSERT_TRUE(handed.ok());
  auto r = run({"ls", "-l", "/proc/self/fd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zorvtest::foreign_descriptors(r.out), std::vector<std::string>{}) << r.out;
  Options o;
  zorvtest::TempDir dir;
  o.stdout_file = dir / "fds.txt";
  r = run({"ls", "-l", "/proc/self/fd"}, o);
  std::ifstream f(o.stdout_file);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(zorvtest::foreign_descriptors(ss.str()), std::vector<std::string>{}) << ss.str();
}
