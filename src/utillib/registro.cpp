#include "utillib/registro.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace utillib {

namespace {

using platform::upper;

// The file holds, per key, "[ROOT\path]" and then one "name=data" line per
// value; data is "sz:<text>", "hex:<bytes>" or "dword:<8 hex digits>". The
// key's default value is named "@". Bytes that would break a line ("%", CR,
// LF, and "=", "@", "[" , ";" in names, "]" in keys) are written as %XX.
struct Entry {
  std::string name;
  std::string data;
};
struct Section {
  std::string key;
  std::vector<Entry> entries;
};

std::string encode(const std::string& s, const std::string& specials) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == '%' || c == '\r' || c == '\n' || specials.find(static_cast<char>(c)) != std::string::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* kNameSpecials = "=@[;";
const char* kKeySpecials = "]";

std::string encode_name(const std::string& name) {
  return name.empty() ? "@" : encode(name, kNameSpecials);
}
std::string decode_name(const std::string& stored) { return stored == "@" ? "" : decode(stored); }

// One open of the store: the file locked (shared to read, exclusive to
// write) for the length of one wrapper call.
class Store {
 public:
  // Opens for reading and writing, and read-only when that is refused.
  // `create` makes the settings folder and the file when they are missing.
  bool open(bool need_write, bool create) {
    path_ = platform::settings::registry_file();
    if (path_.empty()) return false;
    if (create) {
      std::error_code ec;
      auto parent = std::filesystem::path(path_).parent_path();
      if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    writable_ = bool(fd_);
    if (!fd_ && !need_write) fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) {
      // A store that was never written holds only the roots.
      return errno == ENOENT && !need_write;
    }
    if (::flock(fd_.get(), writable_ ? LOCK_EX : LOCK_SH) != 0) return false;
    load();
    return true;
  }
  bool writable() const { return writable_; }

  bool save() {
    if (!writable_) return false;
    std::string text;
    for (const auto& s : sections_) {
      text += "[" + encode(s.key, kKeySpecials) + "]\r\n";
      for (const auto& e : s.entries) text += encode_name(e.name) + "=" + e.data + "\r\n";
    }
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd_.get()) == 0;
  }

  Section* find(const std::string& key) {
    for (auto& s : sections_)
      if (upper(s.key) == upper(key)) return &s;
    return nullptr;
  }
  bool has_children(const std::string& key) const {
    const std::string prefix = upper(key) + "\\";
    for (const auto& s : sections_)
      if (platform::starts_with(upper(s.key), prefix)) return true;
    return false;
  }
  bool exists(const std::string& key) {
    return key.find('\\') == std::string::npos || find(key) || has_children(key);
  }
  Section& add(const std::string& key) {
    sections_.push_back({key, {}});
    return sections_.back();
  }
  void remove(const std::string& key) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
      if (upper(it->key) == upper(key)) {
        sections_.erase(it);
        return;
      }
  }

 private:
  void load() {
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd_.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    Section* cur = nullptr;
    for (auto& raw : platform::split(text, '\n')) {
      std::string line = raw;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        cur = &add(decode(line.substr(1, line.size() - 2)));
        continue;
      }
      auto eq = line.find('=');
      if (!cur || eq == std::string::npos || line[0] == ';') continue;
      cur->entries.push_back({decode_name(line.substr(0, eq)), line.substr(eq + 1)});
    }
  }

  std::string path_;
  platform::UniqueFd fd_;
  bool writable_ = false;
  std::vector<Section> sections_;
};

std::string full_key(RegRoot root, const std::string& key) {
  std::size_t b = 0, e = key.size();
  while (b < e && key[b] == '\\') ++b;
  while (e > b && key[e - 1] == '\\') --e;
  std::string path = key.substr(b, e - b);
  return path.empty() ? std::string(reg_root_name(root)) : std::string(reg_root_name(root)) + "\\" + path;
}

Entry* find_entry(Section* s, const std::string& name) {
  if (!s) return nullptr;
  for (auto& e : s->entries)
    if (upper(e.name) == upper(name)) return &e;
  return nullptr;
}

// A date text in the display format in force.
comun::Date date_from_text(const std::string& text) {
  std::vector<int> parts;
  std::vector<int> widths;
  std::string cur;
  for (char c : text + " ") {
    if (c >= '0' && c <= '9') {
      cur += c;
    } else if (!cur.empty()) {
      parts.push_back(std::stoi(cur.substr(0, 9)));
      widths.push_back(static_cast<int>(cur.size()));
      cur.clear();
    }
  }
  if (parts.size() != 3) return {};
  int y, m, d;
  switch (comun::SET_DATE()) {
    case 2: case 3: case 5: d = parts[0]; m = parts[1]; y = parts[2]; break;
    case 4: y = parts[0]; m = parts[1]; d = parts[2]; break;
    default: m = parts[0]; d = parts[1]; y = parts[2]; break;
  }
  if (y > 9999 || m > 99 || d > 99) return {};
  return comun::STOD(platform::str_digits(y, 4) + platform::str_digits(m, 2) + platform::str_digits(d, 2));
}

std::string bytes_of(const std::string& data) {
  std::string out;
  for (const auto& h : platform::split(data.substr(4), ',')) {
    if (h.size() == 2 && hexval(h[0]) >= 0 && hexval(h[1]) >= 0)
      out += static_cast<char>(hexval(h[0]) * 16 + hexval(h[1]));
  }
  return out;
}

double unsigned32(const std::string& data) {
  if (platform::starts_with(data, "dword:")) return static_cast<double>(std::strtoul(data.c_str() + 6, nullptr, 16) & 0xFFFFFFFFul);
  std::string b = bytes_of(data);
  unsigned long v = 0;
  for (std::size_t i = 0; i < b.size() && i < 4; ++i) v |= static_cast<unsigned long>(static_cast<unsigned char>(b[i])) << (8 * i);
  return static_cast<double>(v);
}

}  // namespace

const char* reg_root_name(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users: return "HKEY_USERS";
    case RegRoot::CurrentConfig: return "HKEY_CURRENT_CONFIG";
  }
  return "HKEY_CURRENT_USER";
}

bool ISREGISTRYKEY(RegRoot root, const std::string& key) {
  Store st;
  return st.open(false, false) && st.exists(full_key(root, key));
}

bool CREATEREGISTRYKEY(RegRoot root, const std::string& key) {
  Store st;
  if (!st.open(true, true)) return false;
  const std::string full = full_key(root, key);
  if (st.find(full)) return true;
  // The missing keys on the way are created too.
  bool changed = false;
  for (std::size_t pos = full.find('\\'); pos != std::string::npos; pos = full.find('\\', pos + 1)) {
    std::string k = full.substr(0, pos);
    if (k.find('\\') != std::string::npos && !st.find(k)) {
      st.add(k);
      changed = true;
    }
  }
  if (full.find('\\') != std::string::npos) {
    st.add(full);
    changed = true;
  }
  return !changed || st.save();
}

std::optional<comun::Value> GETREGISTRYVALUE(RegRoot root, const std::string& key,
                                             const std::string& name, const std::string& kind) {
  Store st;
  const std::string full = full_key(root, key);
  if (!st.open(false, false) || !st.exists(full)) return std::nullopt;
  const std::string k = upper(platform::trim(kind));
  comun::Value result;
  if (k == "N") result = comun::Value(0.0);
  else if (k == "D") result = comun::Value(comun::Date{});
  else if (k == "L") result = comun::Value(false);
  else result = comun::Value(std::string());
  const Entry* e = find_entry(st.find(full), name);
  if (!e) return result;
  const bool text = platform::starts_with(e->data, "sz:");
  const std::string stored = text ? decode(e->data.substr(3)) : std::string();
  if (k == "N") {
    result.number = text ? platform::val(stored) : unsigned32(e->data);
  } else if (k == "D") {
    if (text) result.date = date_from_text(stored);
  } else if (k == "L") {
    result.logical = text && upper(stored) == ".T.";
  } else if (text) {
    result.text = stored;
  } else if (platform::starts_with(e->data, "hex:")) {
    result.text = bytes_of(e->data);
  } else {
    result.text = platform::str_plain(unsigned32(e->data));
  }
  return result;
}

bool SETREGISTRYVALUE(RegRoot root, const std::string& key, const std::string& name,
                      const comun::Value& value) {
  std::string data;
  switch (value.kind) {
    case comun::Value::Kind::Logical: data = value.logical ? "sz:.T." : "sz:.F."; break;
    case comun::Value::Kind::Date: data = "sz:" + encode(comun::DTOC(value.date), ""); break;
    case comun::Value::Kind::Number: data = "sz:" + encode(comun::display_text(value), ""); break;
    case comun::Value::Kind::Text: data = "sz:" + encode(value.text, ""); break;
    case comun::Value::Kind::List: {
      data = "hex:";
      static const char* hex = "0123456789abcdef";
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        const auto& b = value.list[i];
        if (b.kind != comun::Value::Kind::Number || b.number < 0 || b.number > 255 ||
            b.number != static_cast<int>(b.number))
          return false;
        int v = static_cast<int>(b.number);
        if (i) data += ',';
        data += hex[v >> 4];
        data += hex[v & 15];
      }
      break;
    }
    case comun::Value::Kind::Nil: return false;
  }
  Store st;
  const std::string full = full_key(root, key);
  // A root always exists, even before the store's file does.
  const bool root_only = full.find('\\') == std::string::npos;
  if (!st.open(root_only, root_only) || !st.exists(full) || !st.writable()) return false;
  Section* s = st.find(full);
  if (!s) s = &st.add(full);
  if (Entry* e = find_entry(s, name)) e->data = data;
  else s->entries.push_back({name, data});
  return st.save();
}

bool DELETEREGISTRYVAR(RegRoot root, const std::string& key, const std::string& name) {
  Store st;
  const std::string full = full_key(root, key);
  if (!st.open(false, false) || !st.exists(full)) return false;
  Section* s = st.find(full);
  if (!s || !st.writable()) return false;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
    if (upper(it->name) == upper(name)) {
      s->entries.erase(it);
      return st.save();
    }
  return false;
}

bool DELETEREGISTRYKEY(RegRoot root, const std::string& key, const std::string& subkey) {
  Store st;
  const std::string full = full_key(root, key);
  if (!st.open(false, false) || !st.exists(full)) return false;
  std::string sub = subkey;
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (sub.empty() || !st.writable()) return false;
  const std::string target = full + "\\" + sub;
  if (!st.find(target) || st.has_children(target)) return false;
  st.remove(target);
  return st.save();
}

}  // namespace utillib
