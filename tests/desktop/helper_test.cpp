// The run's windows in the helper process "zorvdesktop" (offscreen here):
// callbacks of the caller answered across the two processes, calls nested
// inside them, and a helper that dies while a window waits: the call under
// way and every later one get the headless answer, one line on stderr says
// so, and no helper is left behind.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_fixture.h"
#include "errorlog/log_writer.h"
#include "utillib/avisos.h"
#include "utillib/public_vars.h"

namespace {

namespace pd = platform::desktop;
namespace ui = platform::ui;
using namespace std::chrono_literals;

// The helpers this process has started and not yet reaped.
std::vector<pid_t> helpers() {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // pid (comm) state ppid ...
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(zorvdesktop)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Kills the one helper of this process.
void kill_helper() {
  const auto h = helpers();
  ASSERT_EQ(h.size(), 1u);
  ::kill(h[0], SIGKILL);
}

// A table of two records kept in memory, counting what is asked of it.
class MemoryTable : public pd::TableSource {
 public:
  std::vector<pd::Field> fields() override { return {{"NOMBRE", 'C', 10, 0}, {"NOTA", 'M', 10, 0}}; }
  std::vector<std::uint32_t> rows() override {
    ++rows_asked;
    if (on_rows) on_rows();
    return {1, 2};
  }
  std::vector<std::string> read(std::uint32_t recno) override { return values.at(recno - 1); }
  bool deleted(std::uint32_t) override { return false; }
  std::uint32_t append(const std::vector<std::string>&) override { return 0; }
  std::uint32_t change(std::uint32_t, const std::vector<std::string>&) override { return 0; }
  bool remove(std::uint32_t) override { return false; }
  std::uint32_t current() override { return 1; }
  void go_to(std::uint32_t) override {}
  void header_clicked(int) override {}
  bool confirm(const std::string&, const std::string&) override { return false; }
  void inform(const std::string&, const std::string&) override {}

  std::vector<std::vector<std::string>> values{{"UNO", "a\nb"}, {"DOS", ""}};
  std::function<void()> on_rows;
  int rows_asked = 0;
};

class DesktopHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    // These start the helper themselves: nothing to run again through the
    // loopback.
    if (const char* how = std::getenv("ZORV_TEST_DESKTOP_LINK"); how && std::string(how) == "loopback")
      GTEST_SKIP();
    log_ = ::testing::TempDir() + "helper_" + std::to_string(::getpid()) + ".jsonl";
    std::remove(log_.c_str());
    ui::set_backend(ui::make_desktop_backend());
    ui::set_log_file(log_);
  }
  void TearDown() override {
    if (log_.empty()) return;
    ui::set_log_file("");
    ui::set_backend(nullptr);
    std::remove(log_.c_str());
    // The link ends its helper with it.
    EXPECT_EQ(helpers().size(), 0u);
  }
  std::vector<std::string> transcript() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string log_;
};

TEST_F(DesktopHelper, TheNoticeTicksInTheHelperAndATickMayCallTheWindowsAgain) {
  pd::Desktop* d = ui::desktop();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(helpers().size(), 1u);
  const pd::Rect screen = d->screen();
  EXPECT_GT(screen.width, 0);
  EXPECT_GT(screen.height, 0);

  pd::NoticeSpec desc;
  desc.period_ms = 20;
  int ticks = 0;
  pd::Rect seen_in_tick;
  auto notice = d->notice(desc, [&] {
    // The helper waits for this answer while the run asks it something.
    if (ticks++ == 0) seen_in_tick = d->screen();
  });
  EXPECT_FALSE(notice->visible());
  notice->show("PROCESANDO");
  notice->set_timer(true);
  EXPECT_TRUE(notice->visible());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (ticks < 3 && std::chrono::steady_clock::now() < until) {
    d->process_events();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(seen_in_tick.width, screen.width);
  notice->hide();
  EXPECT_FALSE(notice->visible());
  // Gone with the object; the timer with it.
  notice.reset();
  const int before = ticks;
  for (int i = 0; i < 5; ++i) {
    d->process_events();
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(ticks, before);
}

TEST_F(DesktopHelper, ABoxWhoseHelperDiesIsAnsweredAsWithoutADisplayAndSoIsEveryLaterOne) {
  ASSERT_NE(ui::desktop(), nullptr);
  std::thread killer([] {
    std::this_thread::sleep_for(500ms);  // the box is up and waits
    kill_helper();
  });
  ::testing::internal::CaptureStderr();
  const bool yes = ui::yesno(platform::W("¿CONTINUA?"), "PREGUNTA");
  killer.join();
  ui::warning("DESPUES", "AVISO");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(yes);
  EXPECT_EQ(ui::desktop(), nullptr);
  EXPECT_EQ(ui::desktop_report(), nullptr);
  // One line on what happened, then the box as the headless back end shows it.
  EXPECT_NE(err.find("zorvtak: se cerraron las ventanas de escritorio (el proceso de ventanas terminó por la señal 9); "
                     "los mensajes siguen por esta salida\n[yesno] PREGUNTA\n¿CONTINUA?\n(sin terminal: No)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[warning] AVISO\nDESPUES\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("zorvtak:"), err.rfind("zorvtak:")) << "one line only: " << err;
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"kind":"yesno","title":"PREGUNTA","text":"¿CONTINUA?","answer":"no"})");
  EXPECT_EQ(helpers().size(), 0u);  // reaped
}

TEST_F(DesktopHelper, AHelperThatDiesWhileTheRunAnswersACallbackEndsTheBrowserAndTheWindows) {
  pd::Desktop* d = ui::desktop();
  ASSERT_NE(d, nullptr);
  MemoryTable table;
  // The browser asks for the rows as it opens; the helper dies meanwhile.
  table.on_rows = [] { kill_helper(); };
  ::testing::internal::CaptureStderr();
  d->table_editor(table, pd::EditorSpec{});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(table.rows_asked, 1);
  EXPECT_NE(err.find("terminó por la señal 9"), std::string::npos) << err;
  EXPECT_EQ(ui::desktop(), nullptr);
  // The object still answers, as without windows.
  EXPECT_FALSE(d->picker(table, pd::PickerSpec{}));
  EXPECT_EQ(d->walert(pd::WalertSpec{}), 0);
  EXPECT_EQ(d->screen().width, 0);
  EXPECT_EQ(table.rows_asked, 1);
}

TEST_F(DesktopHelper, ALibraryWindowLostMidCallAsksAsWithoutADisplayAndSoDoTheNextOnes) {
  ASSERT_NE(ui::desktop(), nullptr);
  std::thread killer([] {
    std::this_thread::sleep_for(500ms);
    kill_helper();
  });
  ::testing::internal::CaptureStderr();
  // Two buttons without a display: one question per button, each answered No.
  const int pressed = utillib::WALERT("SEGUIR;O NO", {"Si", "No"}, std::string("ELIJA"));
  killer.join();
  // The notice built afterwards is a box too.
  utillib::INICCARTEL();
  utillib::CARTEL(std::string("IMPRIMIENDO"), 0);
  utillib::CARTEL(std::string("APAGA"));
  utillib::release_all_publics();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pressed, 0);
  EXPECT_NE(err.find("terminó por la señal 9"), std::string::npos) << err;
  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(lines[0], R"({"kind":"yesno","title":"ELIJA","text":"SEGUIR\r\nO NO\r\n\r\nSi","answer":"no"})");
  EXPECT_EQ(lines[1], R"({"kind":"yesno","title":"ELIJA","text":"SEGUIR\r\nO NO\r\n\r\nNo","answer":"no"})");
  EXPECT_EQ(lines[2], R"({"kind":"plain","title":"Aviso","text":"IMPRIMIENDO","answer":null})");
}

}  // namespace
