// QMX_GETWEBIE against a form served by the test: the page reports its
// fields' values back to the server, so what the browser holds is seen from
// outside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "utillib/sistema.h"
#include "support/script_server.h"

namespace fs = std::filesystem;

namespace {

const char* kServer = R"PY(
import http.server, json, os, socket, sys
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
        body = PAGE.encode('utf-8')
        self.send_response(200); self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        data = self.rfile.read(int(self.headers['Content-Length']))
        tmp = os.path.join(folder, 'report.tmp')
        open(tmp, 'wb').write(data); os.replace(tmp, os.path.join(folder, 'report.json'))
        self.send_response(204); self.end_headers()
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class FormServer {
 public:
  explicit FormServer(const fs::path& folder)
      : folder_(folder), server_(folder, kServer, {folder.string()}) {}
  long port() const { return server_.port(); }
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

TEST(WebForm, FieldsFilledByIdInAHeadlessBrowser) {
  const fs::path dir = fs::temp_directory_path() / ("zorv_web_" + std::to_string(getpid()));
  fs::remove_all(dir);
  FormServer server(dir);
  ASSERT_GT(server.port(), 0);
  // No display: the browser runs headless.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/alta";
  auto r = utillib::QMX_GETWEBIE(url, {{"cuit", "20111111112"}, {"no-existe", "x"}, {"nombre", platform::W("Peña & \"Hnos\"")}, {"nota", "a\nb"}}, "sin efecto");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  // The browser stays open and the page shows the values.
  // Fields are set one after another: wait for the last.
  auto seen = server.report_when([](const nlohmann::json& j) { return j.value("nota", "") != ""; });
  EXPECT_EQ(seen.value("cuit", ""), "20111111112");
  EXPECT_EQ(seen.value("nombre", ""), "Peña & \"Hnos\"");
  EXPECT_EQ(seen.value("nota", ""), "a\nb");
  utillib::web_sessions_close();
  fs::remove_all(dir);
}

TEST(WebForm, WithoutABrowserDriverIsUnavailable) {
  setenv("ZORVTAK_BROWSER_DRIVER", "/nonexistent/chromedriver", 1);
  auto r = utillib::QMX_GETWEBIE("http://127.0.0.1:9/", {{"id", "v"}});
  unsetenv("ZORVTAK_BROWSER_DRIVER");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Internet Explorer no disponible... /nonexistent/chromedriver: No such file or directory");
}

}  // namespace
