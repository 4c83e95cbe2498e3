// Shared set-up of the invoice-service tests: a temporary folder as input and
// output folder, an error file, and the message boxes recorded in memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "comun/job_context.h"
#include "platform/ui.h"
#include "support/files.h"

namespace invoicing_test {

struct JobFixture {
  std::filesystem::path dir;
  comun::JobContext job;
  platform::ui::ScriptedBackend* ui = nullptr;

  explicit JobFixture(const std::string& tag) {
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("zorv-inv-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    job.CPATHIN = dir.string() + "/";
    job.CPATHOUT = dir.string() + "/";
    job.CFILEERROR = job.CPATHOUT + "zorverro.txt";
    job.LXMLDIFERENCIADO = false;
    auto b = std::make_unique<platform::ui::ScriptedBackend>();
    ui = b.get();
    platform::ui::set_backend(std::move(b));
  }
  ~JobFixture() {
    platform::ui::set_backend(nullptr);
    std::filesystem::remove_all(dir);
  }
  std::string errors() const { return zorvtest::read_file(job.CFILEERROR); }
  std::string file(const std::string& name) const { return zorvtest::read_file(dir / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  std::string box_texts() const {
    std::string out;
    for (const auto& b : ui->boxes) out += b.text + "|";
    return out;
  }
};

}  // namespace invoicing_test
