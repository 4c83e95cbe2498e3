// Shared set-up of the access tests: a private current folder, a scripted
// UI whose boxes can be inspected, and a job in test mode.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "comun/job_context.h"
#include "platform/ui.h"
#include "support/simulator.h"
#include "support/files.h"

namespace accesstest {

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override { answer({}); }
  void TearDown() override { platform::ui::set_backend(nullptr); }

  // Scripted answers for the questions to come.
  void answer(std::vector<bool> answers) {
    auto b = std::make_unique<platform::ui::ScriptedBackend>(std::move(answers));
    ui_ = b.get();
    platform::ui::set_backend(std::move(b));
  }
  const std::vector<platform::ui::Recorded>& boxes() const { return ui_->boxes; }
  std::string all_box_text() const {
    std::string s;
    for (const auto& b : ui_->boxes) s += b.text + "\n---\n";
    return s;
  }

  zorvtest::InTempDir cwd_;
  platform::ui::ScriptedBackend* ui_ = nullptr;
};

}  // namespace accesstest
