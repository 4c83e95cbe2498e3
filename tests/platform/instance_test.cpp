#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

TEST(Instance, WithoutARuntimeFolderTheLockIsTheUsersOwn) {
  char tmpl[] = "/tmp/insttestXXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  const std::string mine = base.string() + "/zorvtak-" + std::to_string(::geteuid());

  // Made 0700 when missing, and found again.
  EXPECT_EQ(platform::instance::per_user_folder(base.string()), mine);
  struct stat st {};
  ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::instance::per_user_folder(base.string()), mine);

  // Opened up to others, owned by somebody else, or a link: not used.
  ::chmod(mine.c_str(), 0755);
  EXPECT_EQ(platform::instance::per_user_folder(base.string()), "");
  ::chmod(mine.c_str(), 0700);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::instance::per_user_folder(base.string()), "");
  }
  fs::remove_all(mine);
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", mine);
  EXPECT_EQ(platform::instance::per_user_folder(base.string()), "");
  fs::remove_all(base);

  // Without ZORVTAK_RUNTIME_DIR and XDG_RUNTIME_DIR the lock goes there.
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = xdg ? xdg : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("ZORVTAK_RUNTIME_DIR");
  EXPECT_EQ(platform::instance::lock_path("/opt/app/zorvtak"),
            "/tmp/zorvtak-" + std::to_string(::geteuid()) + "/_opt_app_zorvtak");
  if (xdg) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
