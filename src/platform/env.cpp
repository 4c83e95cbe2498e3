#include "platform/env.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/text.h"
#include "platform/zone.h"

extern char** environ;

namespace platform {

std::optional<std::string> env_get(const std::string& name) {
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  // Names compare as Windows compares them, ignoring case. Settings are read
  // on every call that uses them, so the environment is scanned without
  // making a copy of every name.
  const std::string want = upper(name);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || static_cast<std::size_t>(eq - *e) != want.size()) continue;
    if (upper(std::string_view(*e, want.size())) == want) return std::string(eq + 1);
  }
  return std::nullopt;
}

namespace settings {
namespace {
std::string get_or(const char* name, const char* def) {
  auto v = env_get(name);
  return v && !v->empty() ? *v : std::string(def);
}
}  // namespace
std::string ui_mode() { return get_or("ZORVTAK_UI", ""); }
std::string ui_log() { return get_or("ZORVTAK_UI_LOG", ""); }
std::string authority_url() { return get_or("ZORVTAK_AUTHORITY_URL", ""); }
std::string ca_file() { return get_or("ZORVTAK_CA_FILE", ""); }
std::string tls_ciphers() { return get_or("ZORVTAK_TLS_CIPHERS", "DEFAULT@SECLEVEL=1"); }
std::string dollar_url() { return get_or("ZORVTAK_DOLLAR_URL", "https://dolarapi.com/v1/dolares"); }
std::string openssl_program() { return get_or("ZORVTAK_OPENSSL", "openssl"); }
std::string registry_rest_url() { return get_or("ZORVTAK_REGISTRY_REST_URL", "https://soa.afip.gob.ar"); }
std::string odbc_mssql_driver() { return get_or("ZORVTAK_ODBC_MSSQL_DRIVER", "FreeTDS"); }
std::string odbc_sqlite_driver() { return get_or("ZORVTAK_ODBC_SQLITE_DRIVER", "SQLite3"); }
std::string odbc_dbase_driver() { return get_or("ZORVTAK_ODBC_DBASE_DRIVER", "dBASE"); }
std::string ip_echo_url() { return get_or("ZORVTAK_IP_ECHO_URL", "https://api.ipify.org"); }
std::string url_opener() { return get_or("ZORVTAK_URL_OPENER", "xdg-open"); }
std::string office_program() { return get_or("ZORVTAK_OFFICE", "soffice"); }
std::string office_connect() { return get_or("ZORVTAK_OFFICE_CONNECT", ""); }
std::string browser_driver() { return get_or("ZORVTAK_BROWSER_DRIVER", "chromedriver"); }
std::string browser() { return get_or("ZORVTAK_BROWSER", ""); }
long web_timeout() {
  const long s = static_cast<long>(val(get_or("ZORVTAK_WEB_TIMEOUT", "60")));
  return s > 0 ? s : 60;
}
std::string report_dir() { return get_or("ZORVTAK_REPORT_DIR", ""); }
std::string qr_url_base() { return get_or("ZORVTAK_QR_URL", "https://www.afip.gob.ar/fe/qr/?p="); }
std::string runtime_dir() {
  auto v = env_get("ZORVTAK_RUNTIME_DIR");
  if (v && !v->empty()) return *v;
  auto x = env_get("XDG_RUNTIME_DIR");
  if (x && !x->empty()) return *x;
  return "";  // the single-instance layer then uses a folder of the user's own
}
std::string odbc_mysql_driver() { return get_or("ZORVTAK_ODBC_MYSQL_DRIVER", "MariaDB Unicode"); }
std::string odbc_access_driver() { return get_or("ZORVTAK_ODBC_ACCESS_DRIVER", "MDBTools"); }
std::string mysql_socket() { return get_or("ZORVTAK_MYSQL_SOCKET", ""); }
std::string db_default_password() { return get_or("ZORVTAK_DB_PASSWORD", ""); }
std::string time_server() { return get_or("ZORVTAK_TIME_SERVER", "time.afip.gov.ar"); }
std::string test_force_error() { return get_or("ZORVTAK_TEST_FORCE_ERROR", ""); }
std::string test_faults() { return get_or("ZORVTAK_TEST_FAULTS", ""); }
std::string test_clock() { return get_or("ZORVTAK_TEST_CLOCK", ""); }
long test_http_timeout() {
  const long s = static_cast<long>(val(get_or("ZORVTAK_TEST_HTTP_TIMEOUT", "0")));
  return s > 0 ? s : 0;
}
std::string registry_file() {
  auto v = env_get("ZORVTAK_REGISTRY_FILE");
  if (v && !v->empty()) return *v;
  auto xdg = env_get("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) return *xdg + "/zorvtak/registry.ini";
  auto home = env_get("HOME");
  if (home && !home->empty()) return *home + "/.config/zorvtak/registry.ini";
  return "";
}
}  // namespace settings

std::string authority_rewrite(const std::string& url) {
  std::string base = settings::authority_url();
  if (base.empty()) return url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto path = url.find('/', scheme + 3);
  return base + (path == std::string::npos ? std::string() : url.substr(path));
}

namespace {
Clock& clock_slot() {
  static Clock c;
  return c;
}
}  // namespace

std::chrono::system_clock::time_point now() {
  auto& c = clock_slot();
  if (c) return c();
  // A test run's clock starts at the instant it is given and goes on from
  // there, so that the program and the authority's simulator agree.
  static const std::chrono::system_clock::duration shift = [] {
    const auto start = parse_instant(settings::test_clock());
    return start ? *start - std::chrono::system_clock::now() : std::chrono::system_clock::duration::zero();
  }();
  return std::chrono::system_clock::now() + shift;
}

void set_clock(Clock c) { clock_slot() = std::move(c); }

LocalTime local_now() { return local_time(now()); }

std::string host_name() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string host_first_address() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host_name().c_str(), nullptr, &hints, &res) != 0 || !res) return "";
  char buf[INET_ADDRSTRLEN] = {0};
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
  freeaddrinfo(res);
  return buf;
}

std::string executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

WindowsVersion windows_version() {
  if (auto fake = env_get("ZORVTAK_FAKE_WINVER"); fake && !fake->empty()) {
    WindowsVersion v;
    v.major = static_cast<int>(val(*fake));
    auto dot = fake->find('.');
    v.minor = dot == std::string::npos ? 0 : static_cast<int>(val(fake->substr(dot + 1)));
    return v;
  }
  return WindowsVersion{};
}

}  // namespace platform
