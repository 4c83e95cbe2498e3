#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed exactly once, by whichever owner holds it last.
TEST(UniqueFd, ClosesWhatItHoldsOnceWhereverItWasHandedOn) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(is_open(a));
  ASSERT_TRUE(is_open(b));
  {
    platform::UniqueFd first(a);
    EXPECT_TRUE(first);
    platform::UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), a);
    second.reset(b);  // the old one goes, the new one is held
    EXPECT_FALSE(is_open(a));
    EXPECT_TRUE(is_open(b));
    platform::UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), b);
  }
  EXPECT_FALSE(is_open(b));

  int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  platform::UniqueFd kept(c);
  EXPECT_EQ(kept.release(), c);  // given up: still open, no longer owned
  EXPECT_TRUE(is_open(c));
  platform::UniqueFd closing(c);
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(is_open(c));
  EXPECT_TRUE(closing.close());  // nothing held
}

}  // namespace
