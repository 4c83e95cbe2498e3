#include "invoicing/copies.h"

#include <cerrno>
#include <cstdio>

#include "errorlog/errors.h"
#include "platform/deferred.h"
#include "platform/files.h"
#include "platform/text.h"

namespace invoicing {

namespace {
constexpr std::size_t kLineWidth = 1500;
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  auto add = [&](std::string_view piece) {
    if (piece.empty()) {
      out.emplace_back();
      return;
    }
    for (std::size_t at = 0; at < piece.size(); at += kLineWidth)
      out.emplace_back(piece.substr(at, kLineWidth));
  };
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      add(text.substr(start));
      break;
    }
    add(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

std::string lines_from(const std::vector<std::string>& lines, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += platform::rtrim(lines[i]);
    out += "\r\n";
  }
  return out;
}

std::string reply_copy_from_fifth_line(std::string_view reply) {
  // The lines of text_lines(), from the fifth on, made in one pass: a reply
  // of a million lines gets no list of them.
  std::string out;
  out.reserve(reply.size() + 1);
  std::size_t line = 0;
  auto add = [&](std::string_view piece) {
    std::size_t at = 0;
    do {
      if (line++ >= 4) {
        out += platform::rtrim(piece.substr(at, kLineWidth));
        out += "\r\n";
      }
      at += kLineWidth;
    } while (at < piece.size());
  };
  std::size_t start = 0;
  while (start < reply.size()) {
    const auto end = reply.find("\r\n", start);
    if (end == std::string_view::npos) {
      add(reply.substr(start));
      break;
    }
    add(reply.substr(start, end - start));
    start = end + 2;
  }
  out += kCopyEnd;
  return out;
}

bool write_copy(const std::string& path, std::string_view data, int& win_error) {
  return write_copy(path, {data}, win_error);
}

bool write_copy(const std::string& path, std::initializer_list<std::string_view> pieces,
                int& win_error) {
  platform::deferred::flush();  // output put off comes before this file
  win_error = 0;
  // A range query replaces it for every number.
  if (platform::write_replacing(path, pieces)) return true;
  win_error = errorlog::win_error_from_errno(errno);
  return false;
}

bool keep_reply_copy(const std::string& path, const taxaccess::WsReply& reply, CopyForm form) {
  const bool failed = reply.kind == taxaccess::WsReply::Kind::Error;
  const std::string& got = failed ? reply.arrived : reply.text;
  if (got.empty()) {
    platform::remove_file(path);
    return false;
  }
  const std::string data =
      form == CopyForm::FromFifthLine && !failed ? reply_copy_from_fifth_line(got) : "";
  int code = 0;
  if (data.size() <= 1)
    write_copy(path, {got, kCopyEnd}, code);  // whole: cut short, or too short to reach its fifth line
  else
    write_copy(path, data, code);
  return true;
}

}  // namespace invoicing
