// A private folder for the VAT book tests: the job writes its error file
// there, and the book's table and index go there too.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "comun/job_context.h"
#include "dbf/dbf.h"
#include "platform/ui.h"

namespace ivadigital {

class VatBookFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorv_vatbook_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ctx_.CPATHOUT = dir_ + "/";
    ctx_.CFILEERROR = dir_ + "/zorverro.txt";
    table_ = dir_ + "/zorvivadig.dbf";
    index_ = dir_ + "/zorvivadig.cdx";
  }
  void TearDown() override {
    dbf::close_all();
    platform::ui::set_backend(nullptr);
    std::filesystem::remove_all(dir_);
  }

  comun::JobContext ctx_;
  std::string dir_, table_, index_;
};

}  // namespace ivadigital
