// Shared bits of the table-engine tests: a private folder, command and
// Python script output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/dbf.h"
#include "support/command.h"

namespace dbftest {

using zorvtest::run;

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
  // What a Python script prints, saved in the folder and run from there.
  std::string py(const std::string& script) {
    std::ofstream(dir + "script.py") << script;
    return run(std::string(ZORV_PYTHON) + " " + dir + "script.py 2>&1");
  }
  std::string dir;
};

}  // namespace dbftest
