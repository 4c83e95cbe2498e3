// The guard that keeps the VAT-book recording from ending the run.
#include <gtest/gtest.h>

#include "errorlog/errors.h"

namespace ivadigital {
namespace {

TEST(FatalGuard, SettledKindsStillAnswerOthersThrow) {
  errorlog::FatalGuard guard;
  errorlog::RunTimeError open;
  open.gencode = errorlog::EG_OPEN;
  open.oscode = 32;
  open.can_default = true;
  errorlog::set_network_error(false);
  EXPECT_EQ(errorlog::raise(open), errorlog::Answer::Fail);
  EXPECT_TRUE(errorlog::network_error());
  errorlog::set_network_error(false);
  errorlog::RunTimeError corrupt;
  corrupt.gencode = errorlog::EG_CORRUPTION;
  EXPECT_THROW(errorlog::raise(corrupt), errorlog::GuardedError);
}

}  // namespace
}  // namespace ivadigital
