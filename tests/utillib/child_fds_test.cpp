// Every program the library starts (the URL opener, the browser driver, the
// office, the clipboard tool) holds its standard descriptors and nothing
// else of the run's: a program that outlives the run must not keep a log
// file or the pipe of whoever started the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/clipboard.h"
#include "platform/ui.h"
#include "support/fd_list.h"
#include "utillib/mail.h"
#include "utillib/planilla.h"
#include "utillib/sistema.h"

namespace fs = std::filesystem;

namespace {

// A variable set for one step and put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ChildDescriptors, ProgramsTheLibraryStartsHoldOnlyTheirStandardDescriptors) {
  const fs::path dir = fs::temp_directory_path() / ("zorv_childfds_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  const fs::path lister = dir / "lister";
  const fs::path list = dir / "fds";
  zorvtest::write_fd_lister(lister, list);
  zorvtest::write_fd_lister(dir / "bin" / "xclip", list);
  platform::ui::set_backend(std::make_unique<platform::ui::ScriptedBackend>());
  zorvtest::HandedDownDescriptors handed;
  ASSERT_TRUE(handed.ok());

  struct Case {
    const char* what;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"URL opener (ABRIRWEB)",
       [&] {
         ScopedEnv e("ZORVTAK_URL_OPENER", lister.string());
         utillib::ABRIRWEB("http://example.test/");
       }},
      {"mail program (ENVIOEMAIL)",
       [&] {
         ScopedEnv e("ZORVTAK_URL_OPENER", lister.string());
         utillib::ENVIOEMAIL("ana@example.test");
       }},
      {"browser driver",
       [&] {
         ScopedEnv e("ZORVTAK_BROWSER_DRIVER", lister.string());
         EXPECT_FALSE(utillib::QMX_GETWEBIE("http://127.0.0.1:9/", {{"id", "v"}}).ok);
       }},
#if ZORV_TEST_OFFICE
      {"office",
       [&] {
         ScopedEnv e("ZORVTAK_OFFICE", lister.string());
         utillib::calc_office_reset();
         EXPECT_FALSE(utillib::QMX_ISCALC());
         utillib::calc_office_reset();
       }},
#endif
      {"clipboard tool",
       [&] {
         ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
         ScopedEnv display("DISPLAY", ":99");
         ScopedEnv wayland("WAYLAND_DISPLAY", "");
         platform::clipboard::set("texto");
       }},
  };
  for (const auto& c : cases) {
    fs::remove(list);
    c.start();
    // Some are not waited for: their list is.
    for (int i = 0; i < 400 && !fs::exists(list); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(list)) << c.what << " never started";
    std::ifstream in(list);
    std::stringstream listing;
    listing << in.rdbuf();
    EXPECT_EQ(zorvtest::foreign_descriptors(listing.str()), std::vector<std::string>{})
        << c.what << "\n" << listing.str();
  }
  platform::ui::set_backend(nullptr);
  fs::remove_all(dir);
}

}  // namespace
