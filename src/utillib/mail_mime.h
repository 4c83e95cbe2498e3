// The outgoing message of the library's mail kit and its Internet form
// (headers, MIME parts, Base64 attachments). Texts are Windows-1252.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace utillib {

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
bool has_line_break(const std::string& s);

// "<a@b.c>" or "a@b.c" -> "a@b.c".
std::string bare_address(const std::string& a);

// The message in Internet format (CRLF line ends, MIME multipart with Base64
// attachments when there are any). False when an attachment cannot be read;
// `error` then names it.
bool compose_mime(const MailMessage& m, std::string& out, std::string& error);

}  // namespace utillib
