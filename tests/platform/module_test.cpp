#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Module, LoadsOnceFindsExportsAndExplainsMisses) {
  ::setenv("ZORVTAK_MODULE_DIR", ZORV_BINARY_DIR "/tests", 1);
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
