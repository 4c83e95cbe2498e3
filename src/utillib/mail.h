// Mail senders of the utility library: an SMTP connection object (the
// library's mail kit), its one-call sender, and the routines built on them.
// Texts are Windows-1252; passwords are never shown or logged (one asterisk
// per character wherever a password belongs to a box or a log line).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace utillib {

// ---------------------------------------------------------------- mail kit

// One outgoing message as the kit holds it. Addresses are written the way
// the callers give them ("<a@b.c>"); the angle brackets are optional.
struct MailMessage {
  std::pair<std::string, std::string> from;  // display name, address
  std::string subject;
  std::vector<std::pair<std::string, std::string>> to, cc, bcc;
  std::string body;                          // plain text
  std::vector<std::string> attachments;      // file paths
  std::string reply_to;
  int priority = 3;                          // 1 highest .. 5 lowest
  bool read_receipt = false;
};

// The text that refuses a message whose sender, recipient, display name,
// reply-to address or subject holds a CR or LF (such a value would add
// commands to the dialogue or lines to the headers); empty when none does.
std::string line_break_fault(const MailMessage& m);

// The message in Internet format (CRLF line ends, MIME multipart with Base64
// attachments when there are any). False when an attachment cannot be read;
// `error` then names it.
bool compose_mime(const MailMessage& m, std::string& out, std::string& error);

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
  bool tls = false;             // port 465: TLS from the start; else STARTTLS
  std::string smtp_password;
};
bool send_mail_one_call(const OneCallMail& m);

// ------------------------------------------------------------- settings

// Reads a parameter-table item with TRAEPARAM (upper-casing off, empty
// text as default; a value that is no text reads as empty). The mail
// routines read EMAIL, EMAIL2, EMAILCC and EMAILNOMBRE through it. A reader
// installed with set_mail_param_reader replaces the table (nullptr restores it).
std::string mail_param(const std::string& item);
void set_mail_param_reader(std::function<std::string(const std::string&)> reader);

// Notification balloon (title, text) shown while ENVIAMAIL works: MSGBALLOON
// unless another is installed (nullptr restores MSGBALLOON).
void set_mail_balloon(std::function<void(const std::string&, const std::string&)> balloon);

// SMTP submission host of a provider label (GMAIL, YAHOO, LIVE, HOTMAIL,
// OUTLOOK); settable.
std::string mail_provider_host(const std::string& label);
void set_mail_provider_host(const std::string& label, const std::string& host);

// The fixed pause after a connection object is created (0.5 s); tests
// shorten it.
void set_mail_connect_pause_ms(long ms);

// One asterisk per character.
std::string mask_password(const std::string& password);

// -------------------------------------------------------------- routines

// Both return false when nothing was attempted (no account or no
// recipients) and no value (nullopt) after every attempt.
std::optional<bool> ENVIAMAIL(const std::string& recipients, const std::string& subject,
                              const std::string& body, const std::string& attachments = "",
                              bool showSuccess = true, const std::string& logFile = "");
std::optional<bool> ENVIAMAIL2(const std::string& recipients, const std::string& subject,
                               const std::string& body, const std::string& attachments = "",
                               bool showSuccess = true, const std::string& logFile = "",
                               bool closeAfter = true, bool secondAccount = false);
// Drops a connection ENVIAMAIL2 kept open and sets its first-call flag
// back (program start state); for tests.
void reset_enviamail2_state();

// Positions 1 to 24 of the argument-list senders; each routine uses the
// ones it knows and its own defaults for absent ones.
struct SendMailArgs {
  std::optional<bool> presets;                  // 1
  std::string sender;                           // 2
  std::string password;                         // 3
  std::vector<std::string> recipients;          // 4
  std::string subject;                          // 5
  std::string body;                             // 6
  std::vector<std::string> attachments;         // 7
  std::string server;                           // 8
  std::optional<long> port;                     // 9
  bool tls = false;                             // 10
  std::vector<std::string> cc;                  // 11
  std::vector<std::string> bcc;                 // 12
  bool read_receipt = false;                    // 13
  bool trace = false;                           // 14
  bool pop3_first = false;                      // 15
  std::string pop3_server;                      // 16
  std::optional<std::string> login;             // 17
  int priority = 3;                             // 18
  bool no_auth = false;                         // 19
  std::optional<long> timeout;                  // 20 (ms for QMX_SENDMAIL, s for the CDO one)
  std::string reply_to;                         // 21
  std::optional<std::string> smtp_password;     // 22
  std::optional<bool> show_success;             // 23
  std::optional<std::string> log_file;          // 24
};

bool QMX_SENDMAIL(const SendMailArgs& a);
bool QMX_SENDMAIL2(const SendMailArgs& a);
bool QMX_SENDMAILCDO(const SendMailArgs& a);

// Opens a new message to the address in the user's mail program, without
// waiting.
void ENVIOEMAIL(const std::string& address);

}  // namespace utillib
