// Helpers of the compound-index tests: the sample indexes made by other
// xBase software, Debian's index_dump (libdbd-xbase-perl) as the outside
// reader of every index this engine writes, and keys worked out from the
// table's values without the engine's key expressions.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "dbf/codec.h"
#include "dbf/dbf.h"
#include "platform/text.h"
#include "support/files.h"

namespace cdxtest {

namespace fs = std::filesystem;

// The folder of sample tables with indexes made by other xBase programs
// (`shared/reference/cdx` beside the project, or $ZORV_REFERENCE_DIR).
inline std::string reference_dir() {
  if (const char* e = std::getenv("ZORV_REFERENCE_DIR"); e && *e) return std::string(e) + "/cdx";
  fs::path p = fs::path(ZORV_SOURCE_DIR);
  for (int up = 0; up < 4; ++up, p = p.parent_path()) {
    fs::path c = p / "shared" / "reference" / "cdx";
    std::error_code ec;
    if (fs::is_directory(c, ec)) return c.string();
  }
  return "";
}

// A writable copy of one sample folder in `dir`.
inline void copy_sample(const std::string& sample, const std::string& dir) {
  for (const auto& e : fs::directory_iterator(reference_dir() + "/" + sample)) {
    fs::path to = fs::path(dir) / e.path().filename();
    fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// index_dump's reading of one tag: "key recno" lines.
inline std::vector<std::string> index_dump(const std::string& cdx, const std::string& tag, const std::string& type) {
  return lines_of(dbftest::run("index_dump -type=" + type + " '" + cdx + "' '" + tag + "' 2>/dev/null"));
}

// The text index_dump shows for a key of ours: texts without trailing
// blanks, numbers plain, dates as YYYYMMDD (0 for the blank date).
inline std::string dump_text(const std::string& key, char type) {
  char buf[64];
  switch (type) {
    case 'N':
      if (key.size() == 4) return std::to_string(dbf::detail::int_of_key(key));
      std::snprintf(buf, sizeof buf, "%.15g", dbf::detail::number_of_key(key));
      return buf;
    case 'D': {
      long jd = std::lround(dbf::detail::number_of_key(key));
      return jd ? dbf::detail::date_of_julian(jd) : "0";
    }
    default:
      return platform::rtrim(key);
  }
}

// The lines index_dump should show for a tag: every record the condition
// takes, by key then record number. Text keys compare as bytes, numbers by
// value.
struct ExpectedKey {
  std::string text;   // as index_dump prints it
  std::string sort;   // bytes that order it
  std::uint32_t rec;
};

inline std::string num_sort(double v) { return dbf::detail::number_key(v); }

inline std::vector<std::string> expected_lines(dbf::Table& t,
                                               const std::function<ExpectedKey(dbf::Table&)>& key,
                                               const std::function<bool(dbf::Table&)>& take = nullptr) {
  std::vector<ExpectedKey> keys;
  for (std::uint32_t r = 1; r <= t.reccount(); ++r) {
    t.go_to(r);
    if (take && !take(t)) continue;
    ExpectedKey k = key(t);
    k.rec = r;
    keys.push_back(k);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const ExpectedKey& a, const ExpectedKey& b) {
    return a.sort != b.sort ? a.sort < b.sort : a.rec < b.rec;
  });
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.text + " " + std::to_string(k.rec));
  return out;
}

inline ExpectedKey text_key(const std::string& s) { return {platform::rtrim(s), s, 0}; }
inline ExpectedKey number_key(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return {buf, num_sort(v), 0};
}
inline ExpectedKey date_key(const std::string& yyyymmdd) {
  long jd = dbf::detail::julian_day(yyyymmdd);
  return {jd ? yyyymmdd : "0", num_sort(static_cast<double>(jd)), 0};
}

}  // namespace cdxtest
