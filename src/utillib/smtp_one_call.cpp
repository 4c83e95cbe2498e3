/*
 * Sends a whole message in one call through libcurl's own SMTP client, optionally after a POP3
 * login. send_mail_one_call rejects inputs containing line breaks and builds the MIME text with
 * the same composer SmtpConnection uses. It then hands that text to deliver, which runs one
 * complete transaction per call. When TLS is requested, a second transaction in the other TLS
 * style may follow. Every transfer gets the settings from common_options, and with trace on the
 * dialogue goes to stderr.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "utillib/smtp.h"
#include "utillib/smtp_curl.h"

namespace utillib {

namespace {

// A read cursor over the composed message; data must outlive the transfer that reads it.
struct Upload {
  const std::string* data;
  std::size_t pos = 0;
};

// Copies as much as fits into libcurl's buffer. Returning 0 once pos reaches the end tells libcurl
// the upload is complete.
size_t read_upload(char* buf, size_t size, size_t nitems, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t n = std::min(size * nitems, u->data->size() - u->pos);
  std::memcpy(buf, u->data->data() + u->pos, n);
  u->pos += n;
  return n;
}

// Returns the full size because any smaller return makes libcurl fail the transfer.
size_t discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// The dialogue on stderr; what the client sends while logging in is masked.
int trace_dialogue(CURL*, curl_infotype type, char* data, size_t size, void*) {
  // Only protocol lines are shown; message bytes and libcurl's own info text are skipped.
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  std::string text(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    static const char* kPlain[] = {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT", "RSET",
                                   "STARTTLS", "NOOP", "STAT", "LIST", "CAPA", "STLS"};
    // Only the first eight characters are compared, uppercased. Listed commands are printed as
    // they are. "AUTH PLAIN xyz" becomes "AUTH PLAIN ****", while "AUTH LOGIN" has no argument and
    // stays. Any other outgoing line, such as the base64 user name and password or POP3 USER and
    // PASS, becomes "****".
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
  // A timeout of zero or less falls back to 10000 ms. TIMEOUT_MS limits the whole transfer, not a
  // single reply.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m.timeout_ms > 0 ? m.timeout_ms : 10000L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m.timeout_ms > 0 ? m.timeout_ms : 10000L);
  if (m.trace) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, trace_dialogue);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }
}

// Logs in with the POP3 password and sends NOOP without fetching anything. Success means both the
// login and NOOP passed.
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

enum class Tls { None, Implicit, StartTls };

// One SMTP transaction for the whole message. `answered` receives the code
// of the server's last reply (0 when it never answered).
CURLcode deliver(const OneCallMail& m, const std::string& host, long port, const std::string& data, Tls tls,
                 long* answered = nullptr) {
  // One handle per call, so a retry always opens a fresh connection.
  CURL* c = curl_easy_init();
  if (!c) return CURLE_FAILED_INIT;
  std::string url = std::string(tls == Tls::Implicit ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // With CURLUSESSL_ALL the transfer fails if the server will not do STARTTLS, rather than falling
  // back to plain text.
  if (tls == Tls::StartTls) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!m.no_auth) {
    // When no login is given, the sender address becomes the user name; the password is
    // smtp_password, not the POP3 one.
    curl_easy_setopt(c, CURLOPT_USERNAME, (m.login.empty() ? m.sender : m.login).c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m.smtp_password.c_str());
  }
  std::string from = "<" + bare_address(m.sender) + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (const auto* list : {&m.to, &m.cc, &m.bcc})
    for (const auto& a : *list) rcpt = curl_slist_append(rcpt, ("<" + bare_address(a) + ">").c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  // The transaction goes on as long as at least one recipient is accepted.
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  Upload up{&data};
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  common_options(c, m);
  const CURLcode rc = curl_easy_perform(c);
  if (answered) {
    *answered = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, answered);
  }
  curl_easy_cleanup(c);
  curl_slist_free_all(rcpt);
  return rc;
}

}  // namespace

bool send_mail_one_call(const OneCallMail& m) {
  ensure_curl_global();
  const std::string host = m.server.empty() ? std::string("localhost") : m.server;
  if (m.pop3_first && !pop3_login(m, m.pop3_server.empty() ? host : m.pop3_server)) return false;

  // Bcc addresses are kept out of the message, so they get no header line and appear only as RCPT
  // recipients.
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

  const long port = m.port > 0 ? m.port : 25;
  if (!m.tls) return deliver(m, host, port, data, Tls::None) == CURLE_OK;
  // TLS asked for: from the first byte (as on 465) or after STARTTLS (as on
  // 25 and 587). The port's custom goes first; a server that turns out to
  // speak the other way before it has said anything gets a second
  // connection that speaks its way, so nothing can have been sent twice.
  const bool starttls_port = port == 25 || port == 587;
  const Tls first = starttls_port ? Tls::StartTls : Tls::Implicit;
  long answered = 0;
  CURLcode rc = deliver(m, host, port, data, first, &answered);
  if (rc == CURLE_OK) return true;
  // Any reply code, or an error outside this list, ends the attempt, because the server may
  // already have processed commands.
  if (answered != 0 || !(rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
                         rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_WEIRD_SERVER_REPLY))
    return false;
  rc = deliver(m, host, port, data, first == Tls::Implicit ? Tls::StartTls : Tls::Implicit);
  return rc == CURLE_OK;
}

}  // namespace utillib
