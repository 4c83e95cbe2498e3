#include "platform/ini.h"

#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace platform::ini {
namespace {

struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n" or "" for the last line without one
};

bool load(const std::string& file, std::vector<Line>& lines) {
  std::string all;
  if (!platform::read_file(file, all)) return false;
  // A line ends at CR LF, LF or a lone CR, as the private-profile reader
  // of Windows takes them. Reader and writer share this split, so a key
  // written after a line that ends in a lone CR is read back.
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t nl = all.find_first_of("\r\n", pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = all.substr(pos);
      pos = all.size();
    } else {
      l.text = all.substr(pos, nl - pos);
      const bool crlf = all[nl] == '\r' && nl + 1 < all.size() && all[nl + 1] == '\n';
      l.end = crlf ? "\r\n" : all.substr(nl, 1);
      pos = nl + l.end.size();
    }
    lines.push_back(std::move(l));
  }
  return true;
}

// The section name of a "[name]" line, or false.
bool section_of(const std::string& text, std::string& name) {
  std::string t = trim(text);
  if (t.size() < 2 || t.front() != '[') return false;
  auto close = t.find(']');
  if (close == std::string::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

// Key and value of a "key=value" line, or false (comments, blanks).
bool entry_of(const std::string& text, std::string& key, std::string& value) {
  std::string t = ltrim(text);
  if (t.empty() || t.front() == ';') return false;
  auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

bool same(const std::string& a, const std::string& b) { return upper(trim(a)) == upper(trim(b)); }

}  // namespace

std::string read(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& def) {
  std::vector<Line> lines;
  if (!load(file, lines)) return def;
  bool inside = false;
  for (const auto& l : lines) {
    std::string name;
    if (section_of(l.text, name)) {
      if (inside) return def;  // the first matching section alone is searched
      inside = same(name, section);
      continue;
    }
    if (!inside) continue;
    std::string k, v;
    if (entry_of(l.text, k, v) && same(k, key)) {
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return def;
}

bool write(const std::string& file, const std::string& section, const std::string& key,
           const std::string& value) {
  std::vector<Line> lines;
  load(file, lines);
  const std::string entry = trim(key) + "=" + value;

  std::size_t sec = lines.size();  // index of the section line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (section_of(lines[i].text, name) && same(name, section)) {
      sec = i;
      break;
    }
  }
  if (sec == lines.size()) {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
    lines.push_back({"[" + section + "]", "\r\n"});
    lines.push_back({entry, "\r\n"});
  } else {
    std::size_t last = sec;  // last entry line of the section
    bool done = false;
    for (std::size_t i = sec + 1; i < lines.size(); ++i) {
      std::string name, k, v;
      if (section_of(lines[i].text, name)) break;
      if (entry_of(lines[i].text, k, v)) {
        last = i;
        if (same(k, key)) {
          lines[i].text = entry;
          done = true;
          break;
        }
      }
    }
    if (!done) {
      if (lines[last].end.empty()) lines[last].end = "\r\n";
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), Line{entry, "\r\n"});
    }
  }

  // Written whole as a new file and renamed over the old one: a failed write
  // keeps the old file, and a link planted beside it receives nothing.
  std::string text;
  for (const auto& l : lines) text += l.text + l.end;
  return platform::write_whole(file, text);
}

}  // namespace platform::ini
