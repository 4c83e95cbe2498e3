#include "platform/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Module, LoadsOnceFindsExportsAndExplainsMisses) {
  // The probe's folder comes first for this test only: the other tests of
  // the binary load the build's own modules.
  const char* before = std::getenv("ZORVTAK_MODULE_DIR");
  const std::string saved = before ? before : "";
  struct Restore {
    const char* before;
    const std::string& saved;
    ~Restore() {
      if (before) ::setenv("ZORVTAK_MODULE_DIR", saved.c_str(), 1);
      else ::unsetenv("ZORVTAK_MODULE_DIR");
    }
  } restore{before, saved};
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
