// The library's SMTP kit: a connection object whose commands are ours, and
// a one-call sender. libcurl opens the connections and does TLS.
// Passwords are never shown or logged.
#pragma once

#include <string>
#include <vector>

#include "utillib/mail_mime.h"

namespace utillib {

// An SMTP connection: each operation is synchronous. libcurl opens the
// connection (and does TLS when asked); the commands are ours.
class SmtpConnection {
 public:
  SmtpConnection();
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  void set_tls(bool on) { tls_ = on; }                 // implicit TLS from the start
  void set_timeout_ms(long ms) { timeout_ms_ = ms; }  // per connection and per reply

  // Greeting 220, then EHLO (HELO after a refusal) answered 250.
  bool connect(const std::string& host, long port);
  // AUTH LOGIN; true on 235 (or 335).
  bool login(const std::string& user, const std::string& password);

  void clear_message() { msg_ = MailMessage{}; }
  void set_sender(const std::string& name, const std::string& address) { msg_.from = {name, address}; }
  void set_subject(const std::string& s) { msg_.subject = s; }
  void add_to(const std::string& name, const std::string& address) { msg_.to.emplace_back(name, address); }
  void add_cc(const std::string& name, const std::string& address) { msg_.cc.emplace_back(name, address); }
  void add_bcc(const std::string& name, const std::string& address) { msg_.bcc.emplace_back(name, address); }
  void set_body(const std::string& text) { msg_.body = text; }
  void add_attachment(const std::string& path) { msg_.attachments.push_back(path); }
  MailMessage& message() { return msg_; }

  // MAIL, RCPT for every recipient (refusals do not stop the message while
  // one recipient is accepted), DATA. True when the server took the message.
  bool send();
  // QUIT answered 221, then the connection is closed.
  bool close();
  bool connected() const;

  // Text of the server's last failing reply (or of the connection failure);
  // empty when none.
  const std::string& last_error() const { return last_error_; }
  // Number of the last failing reply (0 for a connection failure).
  int last_error_code() const { return last_error_code_; }

 private:
  bool command(const std::string& line, int& code, std::string& text);
  bool read_reply(int& code, std::string& text);
  bool write_all(const std::string& data);
  void fail(int code, const std::string& text);
  void drop();

  void* curl_ = nullptr;
  bool tls_ = false;
  long timeout_ms_ = 60000;
  std::string inbuf_;
  std::string last_error_;
  int last_error_code_ = 0;
  MailMessage msg_;
};

// The kit's one-call sender, in its own argument order.
struct OneCallMail {
  std::string server;  // empty: the local machine
  long port = 25;
  std::string sender;
  std::vector<std::string> to, cc, bcc;
  std::string body, subject;
  std::vector<std::string> attachments;
  std::string login, password;  // login name; POP3 password
  std::string pop3_server;
  int priority = 3;
  bool read_receipt = false;
  bool trace = false;           // SMTP dialogue on stderr, passwords masked
  bool pop3_first = false;
  bool no_auth = false;
  long timeout_ms = 10000;
  std::string reply_to;
  bool tls = false;             // TLS from the start or after STARTTLS, whichever the server speaks
  std::string smtp_password;
};
bool send_mail_one_call(const OneCallMail& m);

}  // namespace utillib
