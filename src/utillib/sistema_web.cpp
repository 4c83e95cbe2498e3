// QMX_GETWEBIE: a web form filled in a browser driven by automation. The
// browser is Chromium, driven by chromedriver over the WebDriver protocol
// (HTTP with JSON bodies, through libcurl and nlohmann::json). Without a
// display the browser runs headless. The browser stays open for the user:
// on a desktop it outlives the run; headless it lasts until the run ends.
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "errorlog/errors.h"
#include "platform/env.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "utillib/sistema.h"

extern char** environ;

namespace utillib {

namespace {

using json = nlohmann::json;

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One WebDriver command. False when the driver cannot be reached; otherwise
// `value` holds the reply's "value" and `error` its message when the
// command failed.
bool webdriver(long port, const char* method, const std::string& path, const json* body, json& value,
               std::string& error, long timeout_s = 120) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) {
    error = "libcurl could not create a handle";
    return false;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::string out, payload = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    error = curl_easy_strerror(rc);
    return false;
  }
  json reply = json::parse(out, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    error = "the browser driver answered something else than JSON";
    value = json();
    return true;
  }
  value = reply.value("value", json());
  error.clear();
  if (value.is_object() && value.contains("error"))
    error = value.value("error", std::string()) + ": " + value.value("message", std::string());
  return true;
}

// A driver and its browser session, kept for the rest of the run.
struct Browser {
  pid_t driver = -1;
  long port = 0;
  std::string session;
  std::string profile;
  bool on_desktop = false;
};

std::vector<Browser>& browsers() {
  static std::vector<Browser> b;
  return b;
}

void end_browser(Browser& b) {
  json value;
  std::string error;
  // On a desktop the window is the user's now; headless it goes with the run.
  if (!b.session.empty() && !b.on_desktop)
    webdriver(b.port, "DELETE", "/session/" + b.session, nullptr, value, error, 20);
  if (b.driver > 0) {
    kill(b.driver, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = waitpid(b.driver, &status, WNOHANG) == b.driver;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) {
      kill(b.driver, SIGKILL);
      waitpid(b.driver, &status, 0);
    }
  }
  if (!b.profile.empty() && !b.on_desktop) {
    std::error_code ec;
    std::filesystem::remove_all(b.profile, ec);
  }
}

long free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool display_present() {
  return !platform::env_get("DISPLAY").value_or("").empty() ||
         !platform::env_get("WAYLAND_DISPLAY").value_or("").empty();
}

// Starts the driver and opens a browser session; the reason in `error`
// when it cannot.
bool open_browser(Browser& b, std::string& error) {
  const std::string program = platform::settings::browser_driver();
  b.port = free_port();
  std::vector<std::string> args = {program, "--port=" + std::to_string(b.port), "--silent"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  platform::SpawnFiles files;
  files.open(1, "/dev/null", O_WRONLY);
  files.open(2, "/dev/null", O_WRONLY);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), files.actions(), nullptr, argv.data(), environ);
  if (rc != 0) {
    error = program + ": " + std::strerror(rc);
    return false;
  }
  b.driver = pid;
  json value;
  bool ready = false;
  for (int i = 0; i < 200 && !ready; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      b.driver = -1;
      error = program + " ended before it answered";
      return false;
    }
    std::string e;
    ready = webdriver(b.port, "GET", "/status", nullptr, value, e, 2) && value.is_object() &&
            value.value("ready", false);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) {
    error = program + " did not answer";
    return false;
  }
  char dir[] = "/tmp/zorv-browser-XXXXXX";
  if (!mkdtemp(dir)) {
    error = "cannot make the browser's profile folder";
    return false;
  }
  b.profile = dir;
  b.on_desktop = display_present();
  // A fresh profile that reaches for nothing on the network by itself.
  json flags = {"--user-data-dir=" + b.profile, "--no-first-run", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-default-browser-check"};
  if (!b.on_desktop) flags.push_back("--headless");
  else flags.push_back("--start-fullscreen");
  if (geteuid() == 0) flags.push_back("--no-sandbox");  // the browser refuses root otherwise
  json options = {{"args", flags}};
  if (b.on_desktop) options["detach"] = true;
  const std::string binary = platform::settings::browser();
  if (!binary.empty()) options["binary"] = binary;
  json body = {{"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}};
  if (!webdriver(b.port, "POST", "/session", &body, value, error) || !error.empty()) return false;
  if (!value.is_object() || !value.contains("sessionId")) {
    error = "the browser driver opened no session";
    return false;
  }
  b.session = value["sessionId"].get<std::string>();
  return true;
}

// An error of the browser while it works for us: a run-time error, as the
// automation object's errors are.
[[noreturn]] void browser_failure(const std::string& text, const char* operation) {
  errorlog::RunTimeError err;
  err.severity = 2;
  err.gencode = 1001;
  err.subsystem = "WINOLE";
  err.subcode = 1001;
  err.description = platform::from_utf8(text);
  err.operation = operation;
  errorlog::raise(err);
  throw errorlog::GuardedError(err);
}

json script(const Browser& b, const std::string& code, const json& args, const char* operation) {
  json body = {{"script", code}, {"args", args}}, value;
  std::string error;
  if (!webdriver(b.port, "POST", "/session/" + b.session + "/execute/sync", &body, value, error) || !error.empty())
    browser_failure(error, operation);
  return value;
}

}  // namespace

Outcome QMX_GETWEBIE(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& /*third*/) {
  Browser b;
  std::string error;
  if (!open_browser(b, error)) {
    end_browser(b);
    return {false, "Internet Explorer no disponible... " + platform::from_utf8(error)};
  }
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(web_sessions_close);
  }
  browsers().push_back(b);
  const Browser& web = browsers().back();
  json body = {{"url", platform::to_utf8(url)}}, value;
  if (!webdriver(web.port, "POST", "/session/" + web.session + "/url", &body, value, error) || !error.empty())
    browser_failure(error, "NAVIGATE");
  // Two seconds, then a second at a time while the page is still loading.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  while (script(web, "return document.readyState;", json::array(), "BUSY") != "complete")
    std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const auto& [id, text] : fields) {
    script(web,
           "var e = document.getElementById(arguments[0]);"
           "if (e) { e.value = arguments[1]; return true; } return false;",
           json::array({platform::to_utf8(id), platform::to_utf8(text)}), "GETELEMENTBYID");
  }
  return {true, ""};
}

void web_sessions_close() {
  for (auto& b : browsers()) end_browser(b);
  browsers().clear();
}

}  // namespace utillib
