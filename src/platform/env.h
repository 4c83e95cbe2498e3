// Environment, settings of our own (ZORVTAK_*), host facts and the clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Case-insensitive lookup, as the Windows environment behaves: an exact
// match wins, otherwise the first variable whose name matches ignoring case.
std::optional<std::string> env_get(const std::string& name);

// Settings of our own, each with its documented default. Read here and
// nowhere else.
namespace settings {
std::string ui_mode();         // ZORVTAK_UI: "desktop", "terminal", "headless", "script:<file>" ("" = chosen by the session)
std::string ui_log();          // ZORVTAK_UI_LOG: transcript file ("" = none)
std::string authority_url();   // ZORVTAK_AUTHORITY_URL: replaces scheme://host[:port] of service URLs ("" = published hosts)
std::string ca_file();         // ZORVTAK_CA_FILE: an extra CA the HTTP layer trusts
std::string tls_ciphers();     // ZORVTAK_TLS_CIPHERS, default "DEFAULT@SECLEVEL=1"
std::string dollar_url();      // ZORVTAK_DOLLAR_URL
std::string openssl_program(); // ZORVTAK_OPENSSL, default "openssl"
std::string qr_url_base();     // ZORVTAK_QR_URL
std::string runtime_dir();     // ZORVTAK_RUNTIME_DIR, else XDG_RUNTIME_DIR: where the single-instance lock lives ("" = none set)
std::string odbc_mysql_driver();   // ZORVTAK_ODBC_MYSQL_DRIVER
std::string odbc_access_driver();  // ZORVTAK_ODBC_ACCESS_DRIVER
std::string mysql_socket();        // ZORVTAK_MYSQL_SOCKET: MySQL/MariaDB socket file ("" = the driver's choice)
std::string db_default_password(); // ZORVTAK_DB_PASSWORD: database password when zorvtak.ini gives none (default "")
std::string time_server();     // ZORVTAK_TIME_SERVER: the authority's time server named in the clock hint
std::string test_force_error();    // ZORVTAK_TEST_FORCE_ERROR: "1" or "early" forces a run-time error (tests only)
std::string test_faults();         // ZORVTAK_TEST_FAULTS: files made to refuse writes (tests only; platform/faults.h)
std::string test_clock();          // ZORVTAK_TEST_CLOCK: the instant the run's clock starts from, ISO 8601 with "Z" or an offset (tests only)
// ZORVTAK_TEST_HTTP_TIMEOUT: seconds bounding every HTTP call whole, 0 = none (tests only)
long test_http_timeout();
std::string registry_rest_url();   // ZORVTAK_REGISTRY_REST_URL: scheme://host[:port] of the public registry REST service
std::string registry_file();       // ZORVTAK_REGISTRY_FILE: the INI file that stands in for the Windows registry ("" = none)
std::string odbc_mssql_driver();   // ZORVTAK_ODBC_MSSQL_DRIVER: ODBC driver name for SQL Server (library helpers)
std::string odbc_sqlite_driver();  // ZORVTAK_ODBC_SQLITE_DRIVER: ODBC driver name for SQLite (library helpers)
std::string odbc_dbase_driver();   // ZORVTAK_ODBC_DBASE_DRIVER: ODBC driver name for dBASE folders (library helpers)
std::string ip_echo_url();         // ZORVTAK_IP_ECHO_URL: service answering a GET with the caller's public address
std::string url_opener();          // ZORVTAK_URL_OPENER: program that opens a URL with the user's programs
std::string office_program();      // ZORVTAK_OFFICE: the office program started headless for spreadsheets, default "soffice"
std::string office_connect();      // ZORVTAK_OFFICE_CONNECT: UNO connection of a running office ("" = start one)
std::string browser_driver();      // ZORVTAK_BROWSER_DRIVER: the WebDriver server of the browser, default "chromedriver"
std::string browser();             // ZORVTAK_BROWSER: the browser program the driver starts ("" = the driver's own choice)
long web_timeout();                // ZORVTAK_WEB_TIMEOUT: seconds a web form's page may take to load, default 60
std::string report_dir();          // ZORVTAK_REPORT_DIR: folder of the report files (PDF, xlsx, RTF, HTML); "" = current folder
}  // namespace settings

// Replaces scheme, host and port of `url` with ZORVTAK_AUTHORITY_URL when set.
std::string authority_rewrite(const std::string& url);

// The clock, replaceable in tests (ZORVTAK_TEST_CLOCK moves a whole run's).
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point now();
void set_clock(Clock c);  // nullptr restores the system clock

// Broken-down time with milliseconds, and the UTC offset it was taken at
// (platform/zone.h gives it in other zones).
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
  int utc_offset_s = 0;
};
LocalTime local_now();  // now() in the machine's zone: for what a person reads

std::string host_name();
std::string host_first_address();  // first IPv4 address of the host, "" when none
std::string executable_path();

// Windows version as the start-up check sees it. A Linux host reports 10.0
// (supported); ZORVTAK_FAKE_WINVER="major.minor" replaces it for tests.
struct WindowsVersion {
  int major = 10, minor = 0, build = 0, platform_id = 2;
  std::string service_pack;
};
WindowsVersion windows_version();

}  // namespace platform
