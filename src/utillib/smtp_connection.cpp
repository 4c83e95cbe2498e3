/*
 * Drives an SMTP dialogue by hand over a socket that libcurl opens in connect-only mode, so every
 * command and reply passes through write_all and read_reply. connect must succeed first: it stores
 * the handle in curl_, and login, send and close fail with "not connected" once that handle is
 * gone. A transport failure or time-out records the error through fail and drops the handle along
 * with any buffered input. A refused reply only records the error and leaves the connection open.
 * The libcurl start-up and extra-CA helpers shared with the one-call sender also live here.
 */
#include "utillib/smtp.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <mutex>

#include "platform/base64.h"
#include "platform/env.h"
#include "platform/text.h"
#include "utillib/smtp_curl.h"

namespace utillib {

namespace {

// The extra CA of ZORVTAK_CA_FILE joins the system's CAs for mail servers'
// certificates too.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* file) {
  // Loads the file into the certificate store of the context libcurl is preparing for this
  // handshake. A missing store or an unloadable file returns a CA-file error, which stops the
  // connection instead of letting it go on without the extra CA.
  auto* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

// libcurl keeps only a pointer to the path, so the string must be static to still exist when the
// handshake reads it. An empty setting installs no callback, and only the system CAs apply.
void trust_extra_ca(CURL* c) {
  // Read afresh for every connection; the text stays put until the next one
  // (the handshake that uses it happens inside this thread's perform call).
  static std::string ca;
  ca = platform::settings::ca_file();
  if (ca.empty()) return;
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca.c_str()));
}

// curl_global_init must run once per process before any handle is made. call_once makes any
// concurrent first callers wait for that single call.
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ------------------------------------------------------------ SmtpConnection

SmtpConnection::SmtpConnection() = default;
// Destruction closes the socket without sending QUIT.
SmtpConnection::~SmtpConnection() { drop(); }

bool SmtpConnection::connected() const { return curl_ != nullptr; }

void SmtpConnection::drop() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
  inbuf_.clear();
}

void SmtpConnection::fail(int code, const std::string& text) {
  last_error_code_ = code;
  last_error_ = text;
}

// One deadline of timeout_ms_ covers the whole write, not each chunk. With 60000 ms, a send that
// stalls for 40 s and then for 25 s fails during the second wait. CURLE_AGAIN means the socket
// cannot take more yet, so it polls the active socket for writability with whatever time is left.
bool SmtpConnection::write_all(const std::string& data) {
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) {
    fail(0, "not connected");
    return false;
  }
  std::size_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  while (done < data.size()) {
    size_t n = 0;
    CURLcode rc = curl_easy_send(c, data.data() + done, data.size() - done, &n);
    if (rc == CURLE_AGAIN) {
      curl_socket_t s = CURL_SOCKET_BAD;
      curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{static_cast<int>(s), POLLOUT, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        fail(0, "time-out sending to the server");
        drop();
        return false;
      }
      continue;
    }
    if (rc != CURLE_OK) {
      fail(0, curl_easy_strerror(rc));
      drop();
      return false;
    }
    done += n;
  }
  return true;
}

// Collects one complete reply, which may span several lines. A line whose fourth character is '-'
// (as in "250-SIZE") continues the reply, and the first line without it ends it. Bytes read past
// that end stay in inbuf_ for the next call, and one deadline covers the whole reply.
bool SmtpConnection::read_reply(int& code, std::string& text) {
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) {
    fail(0, "not connected");
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  std::vector<std::string> lines;
  for (;;) {
    auto nl = inbuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = inbuf_.substr(0, nl);
      inbuf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      bool more = line.size() >= 4 && line[3] == '-';
      if (!more) break;
      continue;
    }
    char buf[4096];
    size_t n = 0;
    CURLcode rc = curl_easy_recv(c, buf, sizeof buf, &n);
    if (rc == CURLE_AGAIN) {
      curl_socket_t s = CURL_SOCKET_BAD;
      curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{static_cast<int>(s), POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        fail(0, "time-out waiting for the server");
        drop();
        return false;
      }
      continue;
    }
    // A successful read of zero bytes means the server closed the socket.
    if (rc != CURLE_OK || n == 0) {
      fail(0, rc != CURLE_OK ? curl_easy_strerror(rc) : "connection closed by the server");
      drop();
      return false;
    }
    inbuf_.append(buf, n);
  }
  // The code comes from the last line only; a line that does not start with three digits leaves it
  // 0.
  code = 0;
  const std::string& last = lines.back();
  if (last.size() >= 3 && isdigit(static_cast<unsigned char>(last[0])) &&
      isdigit(static_cast<unsigned char>(last[1])) && isdigit(static_cast<unsigned char>(last[2])))
    code = std::stoi(last.substr(0, 3));
  text.clear();
  for (const auto& l : lines) {
    if (!text.empty()) text += ' ';
    // The separator after each code becomes a space and lines are joined with spaces, so "250-a"
    // and "250 b" give "250 a 250 b". Lines of four characters or fewer are kept as they are.
    text += l.size() > 4 ? l.substr(0, 3) + " " + l.substr(4) : l;
  }
  return true;
}

bool SmtpConnection::command(const std::string& line, int& code, std::string& text) {
  return write_all(line + "\r\n") && read_reply(code, text);
}

bool SmtpConnection::connect(const std::string& host, long port) {
  // Any earlier connection is dropped and the previous error cleared, so a reused object starts
  // fresh.
  drop();
  last_error_.clear();
  last_error_code_ = 0;
  ensure_curl_global();
  CURL* c = curl_easy_init();
  if (!c) {
    fail(0, "cannot create the connection");
    return false;
  }
  curl_ = c;
  // libcurl only opens the connection (and does TLS when asked); the
  // scheme merely selects no protocol handshake of its own.
  std::string url = std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  // An empty proxy string stops libcurl from routing the raw socket through a proxy taken from the
  // environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(c, CURLOPT_SSL_ENABLE_ALPN, 0L);
  trust_extra_ca(c);
  // With CONNECT_ONLY set, this only opens the socket (and completes TLS when asked) and then
  // returns, leaving the socket to the calls below.
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    fail(0, curl_easy_strerror(rc));
    drop();
    return false;
  }
  int code = 0;
  std::string text;
  if (!read_reply(code, text)) return false;
  if (code != 220) {
    fail(code, text);
    return false;
  }
  std::string me = platform::host_name();
  if (me.empty()) me = "localhost";
  // A refused EHLO is not recorded as an error; only HELO's refusal is.
  if (!command("EHLO " + me, code, text)) return false;
  if (code != 250) {
    if (!command("HELO " + me, code, text)) return false;
    if (code != 250) {
      fail(code, text);
      return false;
    }
  }
  return true;
}

// Each of the first two steps must be answered 334 before the base64 user name and then the
// password are sent. A refusal at any step keeps the connection open.
bool SmtpConnection::login(const std::string& user, const std::string& password) {
  int code = 0;
  std::string text;
  if (!command("AUTH LOGIN", code, text)) return false;
  if (code != 334) {
    fail(code, text);
    return false;
  }
  if (!command(platform::base64_encode(user), code, text)) return false;
  if (code != 334) {
    fail(code, text);
    return false;
  }
  if (!command(platform::base64_encode(password), code, text)) return false;
  if (code != 235 && code != 335) {
    fail(code, text);
    return false;
  }
  return true;
}

// The header check and MIME build both run before any command, so a bad value or a failed build
// leaves the server untouched.
bool SmtpConnection::send() {
  if (auto fault = line_break_fault(msg_); !fault.empty()) {
    fail(0, fault);
    return false;
  }
  std::string data, err;
  if (!compose_mime(msg_, data, err)) {
    fail(0, err);
    return false;
  }
  int code = 0;
  std::string text;
  // Sends RSET so the server forgets the half-built transaction; the reply to RSET is not checked.
  auto give_up = [&](int c, const std::string& t) {
    fail(c, t);
    int rc2 = 0;
    std::string t2;
    if (connected()) command("RSET", rc2, t2);  // leave the connection usable
    return false;
  };
  // A transport failure returns without RSET because the handle has already been dropped.
  if (!command("MAIL FROM:<" + bare_address(msg_.from.second) + ">", code, text)) return false;
  if (code != 250) return give_up(code, text);
  int accepted = 0;
  int refused_code = 0;
  std::string refused_text;
  // Example: three recipients, the second refused with 550, gives accepted = 2. The message is
  // sent, send returns true, and last_error_code reports 550. Only the last refusal is kept.
  for (const auto* list : {&msg_.to, &msg_.cc, &msg_.bcc}) {
    for (const auto& r : *list) {
      if (!command("RCPT TO:<" + bare_address(r.second) + ">", code, text)) return false;
      if (code == 250 || code == 251) {
        ++accepted;
      } else {
        refused_code = code;
        refused_text = text;
      }
    }
  }
  if (accepted == 0) return give_up(refused_code, refused_text.empty() ? "no recipients" : refused_text);
  if (!command("DATA", code, text)) return false;
  if (code != 354) return give_up(code, text);
  // Dot-stuffing: a line that begins with "." gets a second one.
  std::string wire;
  wire.reserve(data.size() + 16);
  // line_start is true at the start and after each '\n'. Example: "a\n.b" goes out as "a\n..b".
  bool line_start = true;
  for (char ch : data) {
    if (line_start && ch == '.') wire += '.';
    wire += ch;
    line_start = ch == '\n';
  }
  // When the data does not end in a newline, a CRLF is added so the final "." stands on its own
  // line.
  if (!line_start) wire += "\r\n";
  wire += ".\r\n";
  if (!write_all(wire) || !read_reply(code, text)) return false;
  if (code != 250) {
    fail(code, text);
    return false;
  }
  if (refused_code != 0) fail(refused_code, refused_text);
  return true;
}

// The handle is dropped even when QUIT fails or gets another reply.
bool SmtpConnection::close() {
  if (!connected()) {
    fail(0, "not connected");
    return false;
  }
  int code = 0;
  std::string text;
  bool ok = command("QUIT", code, text);
  if (ok && code != 221) {
    fail(code, text);
    ok = false;
  }
  drop();
  return ok;
}

}  // namespace utillib
