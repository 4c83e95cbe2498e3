#include "utillib/mail_mime.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/base64.h"
#include "platform/env.h"
#include "platform/text.h"

namespace utillib {

namespace {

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

std::string bare_address(const std::string& a) {
  std::string s = platform::trim(a);
  auto lt = s.find('<');
  auto gt = s.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) return s.substr(lt + 1, gt - lt - 1);
  return s;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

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

}  // namespace utillib
