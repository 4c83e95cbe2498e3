// FTP uploads (libcurl): one login, then every file into the login folder.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "utillib/sistema.h"

namespace utillib {

namespace {

namespace fs = std::filesystem;

struct Trace {
  platform::UniqueFd out;
  std::string password;
  std::string last_reply;
};

// ftp-2.log, ftp-3.log ...: the first name not taken yet, made new (a link
// planted under a name counts as taken and is never written through). No
// trace when the folder takes no new file.
platform::UniqueFd new_trace() {
  for (int n = 2; n < 100000; ++n) {
    const std::string name = "ftp-" + std::to_string(n) + ".log";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return platform::UniqueFd(fd);
  }
  return {};
}

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Trace*>(user);
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT && type != CURLINFO_TEXT) return 0;
  std::string text(data, size);
  if (type == CURLINFO_HEADER_OUT && text.rfind("PASS ", 0) == 0)
    text = "PASS " + std::string(t->password.size(), '*') + "\r\n";
  if (type == CURLINFO_HEADER_IN) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) t->last_reply = line;
  }
  const char* tag = type == CURLINFO_HEADER_IN ? "< " : type == CURLINFO_HEADER_OUT ? "> " : "* ";
  if (t->out) {
    const std::string line = tag + text + (text.empty() || text.back() != '\n' ? "\n" : "");
    if (::write(t->out.get(), line.data(), line.size()) < 0)
      t->out.reset();  // the trace stops, the session goes on
  }
  return 0;
}

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  return std::fread(buffer, size, n, static_cast<FILE*>(user));
}

void common_options(CURL* c, Trace& trace, const std::string& user, const std::string& password) {
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);  // plain passive mode
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &trace);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
}

}  // namespace

Outcome QMX_SENDFTP(const std::string& server, const std::string& user, const std::string& password,
                    const std::vector<std::string>& files) {
  if (files.empty()) return {true, ""};
  const std::string failed = "No se ha podido conectar con el servidor FTP " + server;
  const std::string not_started = failed + platform::W(";Conexión no inicializada");
  // The client refuses to log in without a user or a password.
  if (user.empty() || password.empty()) return {false, not_started};
  // A server is a host with an optional port, nothing that could change the URL.
  if (server.empty() || server.find_first_of("/@?#\\ \r\n") != std::string::npos)
    return {false, not_started};

  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return {false, not_started};
  Trace trace;
  trace.password = password;
  trace.out = new_trace();
  common_options(c.get(), trace, user, password);

  // Open: connect and log in, without transferring anything.
  const std::string base = "ftp://" + server + "/";
  curl_easy_setopt(c.get(), CURLOPT_URL, base.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOBODY, 1L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) {
    long connected = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &connected);
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
        (rc == CURLE_OPERATION_TIMEDOUT && connected == 0))
      return {false, not_started};
    if (rc == CURLE_LOGIN_DENIED || rc == CURLE_REMOTE_ACCESS_DENIED)
      return {false, failed + platform::W(";Respuesta del servidor: ") + trace.last_reply};
    return {false, failed + platform::W(";Error en la conexión: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc))};
  }

  curl_easy_setopt(c.get(), CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c.get(), CURLOPT_TRANSFERTEXT, 0L);  // type I
  curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, on_read);
  bool all_sent = true;
  for (const auto& path : files) {
    FILE* f = std::fopen(platform::disk_path(path).c_str(), "rb");
    if (!f) {
      all_sent = false;
      break;
    }
    const std::string name = fs::path(path).filename().string();
    char* escaped = curl_easy_escape(c.get(), name.c_str(), static_cast<int>(name.size()));
    const std::string url = base + (escaped ? escaped : "");
    curl_free(escaped);
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_READDATA, f);
    rc = curl_easy_perform(c.get());
    std::fclose(f);
    if (rc != CURLE_OK) {
      all_sent = false;
      break;
    }
  }
  // Cleaning up the handle sends QUIT.
  c.reset();
  return {all_sent, ""};
}

}  // namespace utillib
