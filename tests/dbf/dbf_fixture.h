// Shared bits of the table-engine tests: a private folder, command output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dbf/dbf.h"

namespace dbftest {

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorv_dbf_XXXXXX";
    char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir = d;
    dir += "/";
    dbf::close_all();
    dbf::set_deleted_hidden(false);
    dbf::set_softseek(false);
    dbf::set_autoopen(true);
  }
  void TearDown() override {
    dbf::close_all();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

}  // namespace dbftest
