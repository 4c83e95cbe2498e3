#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/instance.h"

namespace fs = std::filesystem;

TEST(Instance, LockNameAndExclusion) {
  char tmpl[] = "/tmp/insttestXXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  ::setenv("ZORVTAK_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(platform::instance::lock_path("/opt/app/zorvtak"), dir.string() + "/_opt_app_zorvtak");

  // Another holder (another open file description) keeps us out.
  int other = ::open(platform::instance::lock_path().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(platform::instance::acquire());
  ::close(other);

  EXPECT_TRUE(platform::instance::acquire());
  other = ::open(platform::instance::lock_path().c_str(), O_RDWR);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);  // we hold it now
  platform::instance::release();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  // A lock file that cannot be created counts as "already running".
  ::setenv("ZORVTAK_RUNTIME_DIR", (dir / "missing").c_str(), 1);
  EXPECT_FALSE(platform::instance::acquire());
  ::unsetenv("ZORVTAK_RUNTIME_DIR");
  fs::remove_all(dir);
}
