#include "utillib/mail.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "comun/writefile.h"
#include "errorlog/errors.h"
#include "platform/base64.h"
#include "platform/env.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "utillib/avisos.h"
#include "utillib/param.h"

extern char** environ;

namespace utillib {

using platform::W;

namespace {

// The extra CA of ZORVTAK_CA_FILE joins the system's CAs for mail servers'
// certificates too.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* file) {
  auto* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

void trust_extra_ca(CURL* c) {
  // Read afresh for every connection; the text stays put until the next one
  // (the handshake that uses it happens inside this thread's perform call).
  static std::string ca;
  ca = platform::settings::ca_file();
  if (ca.empty()) return;
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca.c_str()));
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "<a@b.c>" or "a@b.c" -> "a@b.c".
std::string bare_address(const std::string& a) {
  std::string s = platform::trim(a);
  auto lt = s.find('<');
  auto gt = s.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) return s.substr(lt + 1, gt - lt - 1);
  return s;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

// Header text: as is when plain ASCII, else an encoded word.
std::string header_text(const std::string& s) {
  if (is_ascii(s)) return s;
  return "=?windows-1252?B?" + platform::base64_encode(s) + "?=";
}

std::string mailbox(const std::pair<std::string, std::string>& p) {
  std::string addr = "<" + bare_address(p.second) + ">";
  std::string name = platform::trim(p.first);
  if (name.empty()) return addr;
  if (!is_ascii(name)) return header_text(name) + " " + addr;
  std::string quoted = platform::replace_all(platform::replace_all(name, "\\", "\\\\"), "\"", "\\\"");
  return "\"" + quoted + "\" " + addr;
}

std::string mailbox_list(const std::vector<std::pair<std::string, std::string>>& v) {
  std::string out;
  for (const auto& p : v) out += (out.empty() ? "" : ",\r\n ") + mailbox(p);
  return out;
}

std::string crlf_lines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string base64_lines(const std::string& bytes) {
  std::string b = platform::base64_encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

std::string rfc_date() {
  std::time_t t = std::chrono::system_clock::to_time_t(platform::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return buf;
}

std::string base_name(const std::string& path) {
  auto p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string unique_token() {
  static unsigned long counter = 0;
  auto t = std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(t) + "." + std::to_string(++counter);
}

}  // namespace

std::string mask_password(const std::string& password) { return std::string(password.size(), '*'); }

namespace {
bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }
}  // namespace

std::string line_break_fault(const MailMessage& m) {
  auto bad = [](const std::pair<std::string, std::string>& p) {
    return has_line_break(p.first) || has_line_break(p.second);
  };
  bool fault = bad(m.from) || has_line_break(m.subject) || has_line_break(m.reply_to);
  for (const auto* list : {&m.to, &m.cc, &m.bcc})
    for (const auto& p : *list) fault = fault || bad(p);
  return fault ? "line break (CR or LF) in an address, a name or the subject: message refused" : "";
}

bool compose_mime(const MailMessage& m, std::string& out, std::string& error) {
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  for (const auto& path : m.attachments) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read attachment " + path;
      return false;
    }
    files.emplace_back(base_name(path), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::string h;
  h += "Date: " + rfc_date() + "\r\n";
  h += "From: " + mailbox(m.from) + "\r\n";
  if (!m.to.empty()) h += "To: " + mailbox_list(m.to) + "\r\n";
  if (!m.cc.empty()) h += "Cc: " + mailbox_list(m.cc) + "\r\n";
  if (!m.reply_to.empty()) h += "Reply-To: <" + bare_address(m.reply_to) + ">\r\n";
  h += "Subject: " + header_text(m.subject) + "\r\n";
  if (m.priority != 3 && m.priority >= 1 && m.priority <= 5)
    h += "X-Priority: " + std::to_string(m.priority) + "\r\n";
  if (m.read_receipt) h += "Disposition-Notification-To: <" + bare_address(m.from.second) + ">\r\n";
  h += "MIME-Version: 1.0\r\n";

  const std::string body = crlf_lines(m.body);
  std::string text_part = "Content-Type: text/plain; charset=windows-1252\r\n";
  bool long_line = false;
  for (std::size_t start = 0; start <= body.size();) {
    auto e = body.find("\r\n", start);
    if (e == std::string::npos) e = body.size();
    if (e - start > 998) long_line = true;
    start = e + 2;
  }
  if (long_line) {
    text_part += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(m.body);
  } else {
    text_part += std::string("Content-Transfer-Encoding: ") + (is_ascii(platform::replace_all(body, "\r\n", "")) ? "7bit" : "8bit") +
                 "\r\n\r\n" + body + "\r\n";
  }
  if (files.empty()) {
    out = h + text_part;
    return true;
  }
  const std::string boundary = "=_zorv_" + unique_token();
  out = h + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + text_part;
  for (const auto& [name, bytes] : files) {
    std::string n = platform::replace_all(name, "\"", "");
    out += "--" + boundary + "\r\n";
    out += "Content-Type: application/octet-stream; name=\"" + header_text(n) + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=\"" + header_text(n) + "\"\r\n\r\n";
    out += base64_lines(bytes);
  }
  out += "--" + boundary + "--\r\n";
  return true;
}

// ------------------------------------------------------------ SmtpConnection

SmtpConnection::SmtpConnection() = default;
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
    if (rc != CURLE_OK || n == 0) {
      fail(0, rc != CURLE_OK ? curl_easy_strerror(rc) : "connection closed by the server");
      drop();
      return false;
    }
    inbuf_.append(buf, n);
  }
  code = 0;
  const std::string& last = lines.back();
  if (last.size() >= 3 && isdigit(static_cast<unsigned char>(last[0])) &&
      isdigit(static_cast<unsigned char>(last[1])) && isdigit(static_cast<unsigned char>(last[2])))
    code = std::stoi(last.substr(0, 3));
  text.clear();
  for (const auto& l : lines) {
    if (!text.empty()) text += ' ';
    text += l.size() > 4 ? l.substr(0, 3) + " " + l.substr(4) : l;
  }
  return true;
}

bool SmtpConnection::command(const std::string& line, int& code, std::string& text) {
  return write_all(line + "\r\n") && read_reply(code, text);
}

bool SmtpConnection::connect(const std::string& host, long port) {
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
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(c, CURLOPT_SSL_ENABLE_ALPN, 0L);
  trust_extra_ca(c);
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
  auto give_up = [&](int c, const std::string& t) {
    fail(c, t);
    int rc2 = 0;
    std::string t2;
    if (connected()) command("RSET", rc2, t2);  // leave the connection usable
    return false;
  };
  if (!command("MAIL FROM:<" + bare_address(msg_.from.second) + ">", code, text)) return false;
  if (code != 250) return give_up(code, text);
  int accepted = 0;
  int refused_code = 0;
  std::string refused_text;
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
  bool line_start = true;
  for (char ch : data) {
    if (line_start && ch == '.') wire += '.';
    wire += ch;
    line_start = ch == '\n';
  }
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

// ------------------------------------------------------------ one-call sender

namespace {

struct Upload {
  const std::string* data;
  std::size_t pos = 0;
};

size_t read_upload(char* buf, size_t size, size_t nitems, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t n = std::min(size * nitems, u->data->size() - u->pos);
  std::memcpy(buf, u->data->data() + u->pos, n);
  u->pos += n;
  return n;
}

size_t discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// The dialogue on stderr; what the client sends while logging in is masked.
int trace_dialogue(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  std::string text(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    static const char* kPlain[] = {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "RSET",
                                   "STARTTLS", "NOOP", "STAT", "LIST", "CAPA", "STLS"};
    std::string up = platform::upper(text.substr(0, 8));
    bool plain = false;
    for (const char* k : kPlain) plain = plain || platform::starts_with(up, k);
    if (platform::starts_with(up, "AUTH ")) {
      auto sp = text.find(' ', 5);
      text = (sp == std::string::npos ? platform::rtrim(text.substr(0, text.find_first_of("\r\n"))) : text.substr(0, sp) + " ****") + "\r\n";
    } else if (!plain) {
      text = "****\r\n";
    }
    std::fprintf(stderr, "> %s", text.c_str());
  } else {
    std::fprintf(stderr, "< %s", text.c_str());
  }
  return 0;
}

void common_options(CURL* c, const OneCallMail& m) {
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  trust_extra_ca(c);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m.timeout_ms > 0 ? m.timeout_ms : 10000L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m.timeout_ms > 0 ? m.timeout_ms : 10000L);
  if (m.trace) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, trace_dialogue);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }
}

bool pop3_login(const OneCallMail& m, const std::string& host) {
  CURL* c = curl_easy_init();
  if (!c) return false;
  bool implicit = m.tls;  // POP3 over TLS from the start
  std::string url = std::string(implicit ? "pop3s://" : "pop3://") + host + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, m.login.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, m.password.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  common_options(c, m);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  return rc == CURLE_OK;
}

}  // namespace

bool send_mail_one_call(const OneCallMail& m) {
  ensure_curl_global();
  const std::string host = m.server.empty() ? std::string("localhost") : m.server;
  if (m.pop3_first && !pop3_login(m, m.pop3_server.empty() ? host : m.pop3_server)) return false;

  MailMessage msg;
  msg.from = {"", m.sender};
  msg.subject = m.subject;
  for (const auto& a : m.to) msg.to.emplace_back("", a);
  for (const auto& a : m.cc) msg.cc.emplace_back("", a);
  msg.body = m.body;
  msg.attachments = m.attachments;
  msg.reply_to = m.reply_to;
  msg.priority = m.priority;
  msg.read_receipt = m.read_receipt;
  // Nothing is sent for a value that could add commands or header lines.
  if (!line_break_fault(msg).empty() || has_line_break(m.login)) return false;
  for (const auto& a : m.bcc)
    if (has_line_break(a)) return false;
  std::string data, err;
  if (!compose_mime(msg, data, err)) return false;

  CURL* c = curl_easy_init();
  if (!c) return false;
  const long port = m.port > 0 ? m.port : 25;
  const bool implicit_tls = m.tls && port == 465;
  std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (m.tls && !implicit_tls) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!m.no_auth) {
    curl_easy_setopt(c, CURLOPT_USERNAME, (m.login.empty() ? m.sender : m.login).c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m.smtp_password.c_str());
  }
  std::string from = "<" + bare_address(m.sender) + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (const auto* list : {&m.to, &m.cc, &m.bcc})
    for (const auto& a : *list) rcpt = curl_slist_append(rcpt, ("<" + bare_address(a) + ">").c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  Upload up{&data};
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  common_options(c, m);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  curl_slist_free_all(rcpt);
  return rc == CURLE_OK;
}

// ------------------------------------------------------------ settings

namespace {

std::function<std::string(const std::string&)>& param_reader() {
  static std::function<std::string(const std::string&)> r;
  return r;
}

std::function<void(const std::string&, const std::string&)>& balloon_fn() {
  static std::function<void(const std::string&, const std::string&)> b;
  return b;
}

std::map<std::string, std::string>& provider_hosts() {
  static std::map<std::string, std::string> h = {
      {"GMAIL", "smtp.gmail.com"},
      {"YAHOO", "smtp.mail.yahoo.com"},
      {"LIVE", "smtp.live.com"},
      {"HOTMAIL", "smtp.live.com"},
      {"OUTLOOK", "smtp-mail.outlook.com"},
  };
  return h;
}

long& connect_pause_ms() {
  static long ms = 500;
  return ms;
}

void balloon(const std::string& text) {
  if (balloon_fn())
    balloon_fn()("MI MAIL", text);
  else
    MSGBALLOON("MI MAIL", text);
}

void connect_pause() {
  if (connect_pause_ms() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(connect_pause_ms()));
}

}  // namespace

std::string mail_param(const std::string& item) {
  if (param_reader()) return param_reader()(item);
  comun::Value v = TRAEPARAM(item, comun::Value(std::string()), true, false);
  return v.kind == comun::Value::Kind::Text ? v.text : std::string();
}
void set_mail_param_reader(std::function<std::string(const std::string&)> reader) {
  param_reader() = std::move(reader);
}
void set_mail_balloon(std::function<void(const std::string&, const std::string&)> b) {
  balloon_fn() = std::move(b);
}
std::string mail_provider_host(const std::string& label) {
  auto it = provider_hosts().find(label);
  return it == provider_hosts().end() ? std::string() : it->second;
}
void set_mail_provider_host(const std::string& label, const std::string& host) {
  provider_hosts()[label] = host;
}
void set_mail_connect_pause_ms(long ms) { connect_pause_ms() = ms; }

// ------------------------------------------------------------ routines

namespace {

// Splits one line at `sep`; double quotes group a field (and are dropped),
// empty fields count.
std::vector<std::string> split_line(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (ch == sep && !quoted) {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

// Address and file lists: blanks around an entry are no part of it.
// Addresses are lower-cased; file paths keep their case (the file system
// tells cases apart).
std::vector<std::string> split_list(const std::string& text, bool lowerCase = true) {
  std::string t = platform::trim(text);
  if (lowerCase) t = platform::lower(t);
  std::vector<std::string> out;
  if (t.empty()) return out;
  for (auto& f : split_line(t, t.find(';') != std::string::npos ? ';' : ','))
    out.push_back(platform::trim(f));
  return out;
}

struct Account {
  std::string smtp, pop3, sender, user, password;
  long port = 0;
};

Account parse_account(const std::string& text) {
  auto f = split_line(text, ',');
  f.resize(std::max<std::size_t>(f.size(), 6));
  Account a;
  a.smtp = platform::lower(platform::trim(f[0]));
  a.pop3 = platform::lower(platform::trim(f[1]));
  a.port = static_cast<long>(platform::val(f[2]));
  a.sender = platform::lower(platform::trim(f[3]));
  a.user = platform::lower(platform::trim(f[4]));
  if (a.sender.empty()) a.sender = a.user;
  a.password = platform::trim(f[5]);
  return a;
}

std::string port5(long port) { return platform::str_columns(static_cast<double>(port), 5); }

std::string account_box(const std::string& head, const std::string& err, const Account& a) {
  return head + err + "\r\nSMTP:" + a.smtp + "\r\nPOP3:" + a.pop3 + "\r\nPUERTO:" + port5(a.port) +
         "\r\nUSUARIO:" + a.user + "\r\n" + W("CONTRASEÑA:") + mask_password(a.password);
}

void build_message(SmtpConnection& c, const std::string& displayName, const Account& a,
                   const std::string& subject, const std::vector<std::string>& to,
                   const std::string& copy, const std::string& body) {
  c.clear_message();
  c.set_sender(displayName, "<" + a.sender + ">");
  c.set_subject(subject);
  for (const auto& r : to) c.add_to(r, "<" + r + ">");
  if (!copy.empty()) c.add_cc(copy, "<" + copy + ">");
  c.set_body(body);
}

void log_sent(const std::string& logFile, const std::string& firstRecipient, const std::string& subject) {
  if (!logFile.empty()) comun::WRITEFILE(logFile, "ENVIADO: " + platform::padr(firstRecipient, 40) + "  " + subject);
}

// The message a routine is about to send, for the line-break check made
// before any SMTP command.
std::string precheck(const std::string& displayName, const std::string& sender, const std::string& subject,
                     const std::vector<std::string>& to, const std::vector<std::string>& cc,
                     const std::vector<std::string>& bcc = {}) {
  MailMessage m;
  m.from = {displayName, sender};
  m.subject = subject;
  for (const auto& r : to) m.to.emplace_back(r, r);
  for (const auto& r : cc) m.cc.emplace_back(r, r);
  for (const auto& r : bcc) m.bcc.emplace_back(r, r);
  return line_break_fault(m);
}

std::vector<std::string> one_or_none(const std::string& s) {
  return s.empty() ? std::vector<std::string>{} : std::vector<std::string>{s};
}

struct Enviamail2State {
  bool first_call = true;
  std::unique_ptr<SmtpConnection> kept;
};
Enviamail2State& e2() {
  static Enviamail2State s;
  return s;
}

}  // namespace

std::optional<bool> ENVIAMAIL(const std::string& recipients, const std::string& subject,
                              const std::string& body, const std::string& attachments,
                              bool showSuccess, const std::string& logFile) {
  const std::string accountText = mail_param("EMAIL");
  const std::string copy = platform::trim(mail_param("EMAILCC"));
  const std::string displayName = mail_param("EMAILNOMBRE");
  if (accountText.empty()) return false;
  if (platform::trim(recipients).empty()) return false;
  const Account a = parse_account(accountText);
  const auto to = split_list(recipients);
  const auto files = split_list(attachments, false);
  const std::string first = to.empty() ? std::string() : to.front();
  if (auto fault = precheck(displayName, a.sender, subject, to, one_or_none(copy)); !fault.empty()) {
    platform::ui::warning("ERROR CREACION OBJETO MAIL... " + fault);
    return false;
  }

  balloon("Conectando con " + a.smtp);
  auto c = std::make_unique<SmtpConnection>();
  connect_pause();
  if (!c->connect(a.smtp, a.port)) {
    platform::ui::warning(account_box("FALLO EN CONEXION CON SERVER DE CORREO... ", c->last_error(), a));
    return std::nullopt;
  }
  balloon("Logueando con " + a.user);
  if (!c->login(a.user, a.password)) {
    platform::ui::warning(account_box("ERROR DE LOGIN... ", c->last_error(), a));
    return std::nullopt;
  }
  build_message(*c, displayName, a, subject, to, copy, body);
  if (!platform::trim(attachments).empty()) {
    balloon("Adjuntado archivo " + (files.empty() ? std::string() : files.front()));
    for (const auto& f : files) c->add_attachment(f);
    balloon("Enviando a " + first + " (puede demorar... se adjunta archivo)");
  } else {
    balloon("Enviando a " + first);
  }
  if (!c->send()) {
    platform::ui::warning("ERROR CREACION OBJETO MAIL... " + c->last_error());
  } else {
    if (showSuccess) platform::ui::info("MAIL ENVIADO EXITOSAMENTE...");
    log_sent(logFile, first, subject);
  }
  if (!c->close()) platform::ui::warning("ERROR AL CERRAR LA CONEXION...");
  return std::nullopt;
}

std::optional<bool> ENVIAMAIL2(const std::string& recipients, const std::string& subject,
                               const std::string& body, const std::string& attachments,
                               bool showSuccess, const std::string& logFile, bool closeAfter,
                               bool secondAccount) {
  if (platform::trim(recipients).empty()) return false;
  std::string accountText;
  if (secondAccount) accountText = mail_param("EMAIL2");
  if (accountText.empty()) accountText = mail_param("EMAIL");
  const std::string copy = platform::trim(mail_param("EMAILCC"));
  const std::string displayName = mail_param("EMAILNOMBRE");
  if (accountText.empty()) return false;
  const Account a = parse_account(accountText);
  const auto to = split_list(recipients);
  const auto files = split_list(attachments, false);
  const std::string first = to.empty() ? std::string() : to.front();
  if (auto fault = precheck(displayName, a.sender, subject, to, one_or_none(copy)); !fault.empty()) {
    platform::ui::msg("ERROR CREACION OBJETO MAIL... " + fault);
    return false;
  }

  auto& st = e2();
  if (st.first_call || !st.kept) {
    st.kept = std::make_unique<SmtpConnection>();
    connect_pause();
    if (!st.kept->connect(a.smtp, a.port)) {
      platform::ui::warning(account_box("FALLO EN CONEXION CON SERVER DE CORREO... ", st.kept->last_error(), a));
      st.kept.reset();
      return false;
    }
    if (!st.kept->login(a.user, a.password)) {
      platform::ui::warning(account_box("ERROR DE LOGIN... ", st.kept->last_error(), a));
      st.kept.reset();
      return false;
    }
  }
  SmtpConnection& c = *st.kept;
  build_message(c, displayName, a, subject, to, copy, body);
  if (!platform::trim(attachments).empty())
    for (const auto& f : files) c.add_attachment(f);
  if (!c.send()) {
    platform::ui::msg("ERROR CREACION OBJETO MAIL... " + c.last_error());
  } else {
    if (showSuccess) platform::ui::msg("MAIL ENVIADO EXITOSAMENTE...");
    log_sent(logFile, first, subject);
  }
  st.first_call = false;
  if (closeAfter) {
    if (!c.close()) platform::ui::msg("ERROR AL CERRAR LA CONEXION...");
    st.kept.reset();
  } else if (!c.connected()) {
    // The server dropped the line: the next call connects anew.
    st.kept.reset();
  }
  return std::nullopt;
}

void reset_enviamail2_state() {
  e2().kept.reset();
  e2().first_call = true;
}

namespace {

// First provider whose label follows an at sign in the sender address.
const char* preset_label(const std::string& sender) {
  static const char* kOrder[] = {"GMAIL", "YAHOO", "LIVE", "HOTMAIL", "OUTLOOK"};
  const std::string up = platform::upper(sender);
  for (const char* l : kOrder)
    if (up.find(std::string("@") + l + ".") != std::string::npos) return l;
  return nullptr;
}

std::string stamp() {
  auto t = platform::local_now();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d  ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace

bool QMX_SENDMAIL(const SendMailArgs& a) {
  OneCallMail m;
  m.server = a.server;
  m.port = a.port.value_or(25);
  m.tls = a.tls;
  if (a.presets.value_or(true)) {
    if (const char* l = preset_label(a.sender)) {
      m.server = mail_provider_host(l);
      m.port = (std::string(l) == "GMAIL" || std::string(l) == "YAHOO") ? 465 : 587;
      m.tls = true;
    }
  }
  m.sender = a.sender;
  m.to = a.recipients;
  m.cc = a.cc;
  m.bcc = a.bcc;
  m.body = a.body;
  m.subject = a.subject;
  m.attachments = a.attachments;
  m.login = a.login.value_or(a.sender);
  m.password = a.password;
  m.pop3_server = a.pop3_server;
  m.priority = a.priority;
  m.read_receipt = a.read_receipt;
  m.trace = a.trace;
  m.pop3_first = a.pop3_first;
  m.no_auth = a.no_auth;
  m.timeout_ms = a.timeout.value_or(10000);
  m.reply_to = a.reply_to;
  m.smtp_password = a.smtp_password.value_or(a.password);
  return send_mail_one_call(m);
}

bool QMX_SENDMAIL2(const SendMailArgs& a) {
  const long port = a.port.value_or(25);
  const bool show = a.show_success.value_or(true);
  const std::string logFile = a.log_file.value_or("qmx_sendmail2.log");
  const std::string st = stamp();
  if (!precheck(a.sender, a.sender, a.subject, a.recipients, a.cc, a.bcc).empty()) return false;
  const std::string tail = " SMTP:" + a.server + " PUERTO:" + port5(port) + " USUARIO:" + a.sender + " " +
                           W("CONTRASEÑA:") + mask_password(a.password);
  auto c = std::make_unique<SmtpConnection>();
  connect_pause();
  if (!c->connect(a.server, port)) {
    comun::WRITEFILE(logFile, st + "FALLO EN CONEXION CON SERVER DE CORREO... " + c->last_error() + tail);
    return false;
  }
  if (!c->login(a.sender, a.password)) {
    comun::WRITEFILE(logFile, st + c->last_error() + tail);
    return false;
  }
  c->clear_message();
  c->set_sender(a.sender, "<" + a.sender + ">");
  c->set_subject(a.subject);
  for (const auto& r : a.recipients) c->add_to(r, "<" + r + ">");
  for (const auto& r : a.cc) c->add_cc(r, "<" + r + ">");
  for (const auto& r : a.bcc) c->add_bcc(r, "<" + r + ">");
  c->set_body(a.body);
  for (const auto& f : a.attachments) c->add_attachment(f);
  bool ok = c->send();
  if (ok) {
    if (show) platform::ui::msg("MAIL ENVIADO EXITOSAMENTE...");
    comun::WRITEFILE(logFile, st + "MAIL ENVIADO OK: " +
                                  platform::trim(a.recipients.empty() ? std::string() : a.recipients.front()) +
                                  "  " + a.subject);
  }
  c->close();
  return ok;
}

bool QMX_SENDMAILCDO(const SendMailArgs& a) {
  std::string server = a.server;
  long port = a.port.value_or(0);
  if (a.presets.value_or(false)) {
    if (const char* l = preset_label(a.sender)) {
      const std::string label = l;
      port = (label == "LIVE" || label == "OUTLOOK") ? 587 : 465;
      server = mail_provider_host(label == "HOTMAIL" ? "LIVE" : label);
    }
  }
  const long timeout_s = a.timeout.value_or(3);
  if (auto fault = precheck("", a.sender, a.subject, a.recipients, a.cc, a.bcc); !fault.empty()) {
    platform::ui::warning("Error....: " + platform::str_columns(1001, 10) + "\r\nSubCode..: " +
                          platform::str_columns(0, 10) + "\r\nOS_Code..: " + platform::str_columns(0, 10) +
                          "\r\nSubSystem: SMTP\r\nMessage..: " + fault);
    return false;
  }
  // The message goes out over SMTP with basic (LOGIN) authentication and no
  // TLS; any failure is reported as an error record of this sender.
  SmtpConnection c;
  c.set_timeout_ms(timeout_s > 0 ? timeout_s * 1000 : 3000);
  bool ok = c.connect(server, port) && c.login(a.sender, a.password);
  if (ok) {
    c.clear_message();
    c.set_sender("", a.sender);
    c.set_subject(a.subject);
    for (const auto& r : a.recipients) c.add_to("", r);
    for (const auto& r : a.cc) c.add_cc("", r);
    for (const auto& r : a.bcc) c.add_bcc("", r);
    c.set_body(a.body);
    for (const auto& f : a.attachments) {
      std::ifstream probe(f, std::ios::binary);
      if (probe) c.add_attachment(f);  // a path that names no file is skipped
    }
    ok = c.send();
  }
  if (!ok) {
    const std::string err = c.last_error();
    const int subcode = c.last_error_code();
    if (c.connected()) c.close();
    platform::ui::warning("Error....: " + platform::str_columns(1001, 10) +
                          "\r\nSubCode..: " + platform::str_columns(subcode, 10) +
                          "\r\nOS_Code..: " + platform::str_columns(0, 10) +
                          "\r\nSubSystem: SMTP" +
                          "\r\nMessage..: " + err);
    return false;
  }
  c.close();
  return true;
}

void ENVIOEMAIL(const std::string& address) {
  // The desktop's handler of mailto: addresses (the same opener as for web
  // addresses); not waited for.
  std::string opener = platform::settings::url_opener();
  std::string target = "mailto:" + address;
  std::vector<char*> argv = {opener.data(), target.data(), nullptr};
  pid_t pid = 0;
  platform::SpawnFiles files;
  if (posix_spawnp(&pid, opener.c_str(), files.actions(), nullptr, argv.data(), environ) == 0)
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped, never waited for
}

}  // namespace utillib
