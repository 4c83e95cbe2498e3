// Mail senders of the utility library, built on its SMTP kit (smtp.h).
// Texts are Windows-1252; passwords are never shown or logged (one asterisk
// per character wherever a password belongs to a box or a log line).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utillib/smtp.h"

namespace utillib {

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
