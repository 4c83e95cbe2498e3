// QMX_GETWEBIE against a form served by the test: the page reports its
// fields' values back to the server, so what the browser holds is seen from
// outside it. The runs that must leave nothing behind are real processes
// (children of the test) that end as a run ends: by exit, or killed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "errorlog/errors.h"
#include "platform/text.h"
#include "utillib/sistema.h"
#include "support/script_server.h"

namespace fs = std::filesystem;

namespace {

// "/slow" sends the start of a page and then nothing more, so the page
// never finishes loading.
const char* kServer = R"PY(
import http.server, json, os, socket, sys, time
folder = sys.argv[1]
PAGE = '''<!DOCTYPE html><html><head><meta charset="utf-8"><title>Alta</title></head><body>
<form><input id="cuit" value=""><input id="nombre" value=""><textarea id="nota"></textarea></form>
<script>
var last = '';
setInterval(function () {
  var v = JSON.stringify({cuit: document.getElementById('cuit').value,
                          nombre: document.getElementById('nombre').value,
                          nota: document.getElementById('nota').value});
  if (v !== last) { last = v; fetch('/report', {method: 'POST', body: v}); }
}, 100);
</script></body></html>'''
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/slow':
            self.send_response(200); self.send_header('Content-Type', 'text/html; charset=utf-8'); self.end_headers()
            self.wfile.write(b'<!DOCTYPE html><html><body><input id="cuit">' + b' ' * 4096); self.wfile.flush()
            time.sleep(3600)
            return
        body = PAGE.encode('utf-8')
        self.send_response(200); self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        data = self.rfile.read(int(self.headers['Content-Length']))
        tmp = os.path.join(folder, 'report.tmp')
        open(tmp, 'wb').write(data); os.replace(tmp, os.path.join(folder, 'report.json'))
        self.send_response(204); self.end_headers()
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer.daemon_threads = True
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class FormServer {
 public:
  explicit FormServer(const fs::path& folder)
      : folder_(folder), server_(folder, kServer, {folder.string()}) {}
  long port() const { return server_.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  // The latest values the page reported that satisfy `done`.
  nlohmann::json report_when(const std::function<bool(const nlohmann::json&)>& done, int seconds = 20) const {
    nlohmann::json last;
    for (int i = 0; i < seconds * 20; ++i) {
      std::ifstream in(folder_ / "report.json");
      if (in) {
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_discarded()) last = j;
        if (!j.is_discarded() && done(j)) return j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }

 private:
  fs::path folder_;
  zorvtest::ScriptServer server_;
};

// The test process's children from before the test (a watcher of an office
// an earlier test in this process started, kept for the process's life):
// they are not the run's.
std::set<std::string>& earlier_children() {
  static std::set<std::string> pids;
  return pids;
}

// What a run left running: processes whose environment holds `mark` (the
// driver and the browser inherit it), and any child that came to the test
// (a subreaper while it runs) other than the test's own servers and its
// earlier children. Ended children are reaped on the way.
std::vector<std::string> leftovers(const std::string& mark) {
  std::vector<std::string> found;
  const std::string me = std::to_string(getpid());
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == me || earlier_children().count(pid))
      continue;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line, name, state, ppid;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
      if (line.rfind("State:\t", 0) == 0) state = line.substr(7, 1);
      if (line.rfind("PPid:\t", 0) == 0) ppid = line.substr(6);
    }
    if (ppid == me && state == "Z") {
      waitpid(std::stoi(pid), nullptr, WNOHANG);
      continue;
    }
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(env)), {});
    const bool ours = text.find(mark) != std::string::npos || (ppid == me && name.rfind("python", 0) != 0);
    if (ours && state != "Z") found.push_back(pid + " " + name);
  }
  closedir(d);
  return found;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

// Runs `body` in a child process (a run of its own) and answers how it
// ended: its exit code, 128 + the signal that ended it, or nothing when it
// was still running after `seconds` (it is then killed).
std::optional<int> run_child(const std::function<void()>& body, int seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::_Exit(99);  // the body ends the run itself
  }
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

class WebForm : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zorv_web_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    earlier_children().clear();
    // A mark no environment holds: the children alone.
    for (const auto& p : leftovers("ZORV_WEB_MARK=before-" + std::to_string(getpid())))
      earlier_children().insert(p.substr(0, p.find(' ')));
    // What a run leaves without a parent comes to the test, where it is seen.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // No display: the browser runs headless.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    unsetenv("ZORVTAK_WEB_TIMEOUT");
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(WebForm, FieldsFilledByIdInAHeadlessBrowser) {
  FormServer server(dir / "srv");
  ASSERT_GT(server.port(), 0);
  auto r = utillib::QMX_GETWEBIE(server.url("/alta"), {{"cuit", "20111111112"}, {"no-existe", "x"}, {"nombre", platform::W("Peña & \"Hnos\"")}, {"nota", "a\nb"}}, "sin efecto");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  // The browser stays open and the page shows the values.
  // Fields are set one after another: wait for the last.
  auto seen = server.report_when([](const nlohmann::json& j) { return j.value("nota", "") != ""; });
  EXPECT_EQ(seen.value("cuit", ""), "20111111112");
  EXPECT_EQ(seen.value("nombre", ""), "Peña & \"Hnos\"");
  EXPECT_EQ(seen.value("nota", ""), "a\nb");
  utillib::web_sessions_close();
}

// A run that leaves a headless browser open: after it ends, by exit or
// killed, no process it started and no folder it made is left.
TEST_F(WebForm, NothingOfTheBrowserOutlivesTheRun) {
  FormServer server(dir / "srv");
  ASSERT_GT(server.port(), 0);
  struct Case {
    const char* how;
    bool killed;
  } cases[] = {{"ends normally", false}, {"is killed", true}};
  for (const auto& c : cases) {
    const std::string mark = "ZORV_WEB_MARK=" + std::to_string(getpid()) + (c.killed ? "k" : "e");
    const fs::path tmp = dir / "tmp";
    auto ended = run_child(
        [&] {
          putenv(const_cast<char*>(mark.c_str()));
          setenv("TMPDIR", tmp.c_str(), 1);
          auto r = utillib::QMX_GETWEBIE(server.url("/alta"), {{"cuit", "20111111112"}});
          if (!r.ok) std::_Exit(2);
          if (leftovers(mark).size() < 2) std::_Exit(3);  // the browser is up
          if (c.killed) raise(SIGKILL);
          std::exit(0);
        },
        120);
    ASSERT_TRUE(ended.has_value()) << c.how;
    EXPECT_EQ(*ended, c.killed ? 128 + SIGKILL : 0) << c.how;
    // A killed run's watcher clears up after it; a run that ends has done so.
    for (int i = 0; c.killed && i < 300 && (!leftovers(mark).empty() || !entries(tmp).empty()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(leftovers(mark), std::vector<std::string>{}) << "the run " << c.how;
    EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << "the run " << c.how;
  }
}

// The wait for the page is bounded: past the time-out it is an error of the
// browser (a run-time error), and the browser goes with it.
TEST_F(WebForm, APageThatNeverFinishesLoadingIsAnErrorAfterTheTimeOut) {
  FormServer server(dir / "srv");
  ASSERT_GT(server.port(), 0);
  const std::string mark = "ZORV_WEB_MARK=" + std::to_string(getpid()) + "s";
  auto ended = run_child(
      [&] {
        putenv(const_cast<char*>(mark.c_str()));
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        setenv("ZORVTAK_WEB_TIMEOUT", "4", 1);
        errorlog::LocalGuard guard;
        try {
          utillib::QMX_GETWEBIE(server.url("/slow"), {{"cuit", "20111111112"}});
        } catch (const errorlog::GuardedError& e) {
          std::_Exit(e.error.operation == "BUSY" &&
                             e.error.description.value_or("").find("did not finish loading within 4 seconds") != std::string::npos
                         ? 10
                         : 11);
        }
        std::_Exit(12);
      },
      60);
  ASSERT_TRUE(ended.has_value()) << "still waiting for the page after a minute";
  EXPECT_EQ(*ended, 10);
  // Ended like the fatal path ends a run: the watcher clears up.
  for (int i = 0; i < 300 && (!leftovers(mark).empty() || !entries(dir / "tmp").empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(leftovers(mark), std::vector<std::string>{});
  EXPECT_EQ(entries(dir / "tmp"), std::vector<std::string>{});
}

TEST_F(WebForm, WithoutABrowserDriverIsUnavailable) {
  setenv("ZORVTAK_BROWSER_DRIVER", "/nonexistent/chromedriver", 1);
  auto r = utillib::QMX_GETWEBIE("http://127.0.0.1:9/", {{"id", "v"}});
  unsetenv("ZORVTAK_BROWSER_DRIVER");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Internet Explorer no disponible... /nonexistent/chromedriver: No such file or directory");
}

}  // namespace
