#include "platform/zone.h"

#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A zone's rules as its file in the zone database (tzdata) gives them, in
// the format every system reads (TZif, RFC 8536): the instants at which its
// UTC offset changes and the offset from each on. Only the one file is read;
// listing the whole database to find it costs a run hundreds of file
// look-ups. Times before the first change take the first standard time of
// the file, times after the last change keep the last offset (the
// Argentine rules have no yearly change left).
class ZoneRules {
 public:
  // nullopt, with the reason, when the file cannot be read or is not a zone file.
  static std::optional<ZoneRules> read(const std::string& path, std::string& why) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      why = "Unable to open " + path;
      return std::nullopt;
    }
    const std::string data{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ZoneRules z;
    if (!z.parse(data)) {
      why = path + " is not a zone file";
      return std::nullopt;
    }
    return z;
  }

  // The UTC offset at instant s (UTC seconds).
  int offset_at(std::int64_t s) const {
    const auto i = std::upper_bound(at_.begin(), at_.end(), s) - at_.begin();
    return i == 0 ? before_ : offset_[i - 1];
  }

  // The instant whose civil time in the zone is `local` (seconds from the
  // civil epoch): of a time that occurs twice, the first; of a time that
  // the clocks skipped, the instant of the change.
  std::int64_t utc_of(std::int64_t local) const {
    // Periods k = 0 .. n: k begins at at_[k - 1] (0 has no beginning) and
    // ends at at_[k] (n has no end). Offsets stay within a day, so the
    // periods that end a day or more before `local` are passed over.
    const std::int64_t day = 86400;
    const std::size_t n = at_.size();
    auto period_offset = [&](std::size_t k) { return k == 0 ? before_ : offset_[k - 1]; };
    auto k = static_cast<std::size_t>(std::upper_bound(at_.begin(), at_.end(), local - day) -
                                      at_.begin());
    for (; k <= n; ++k) {
      const std::int64_t s = local - period_offset(k);
      const bool before_end = k == n || s < at_[k];
      if ((k == 0 || s >= at_[k - 1]) && before_end) return s;
      // Past the end of this period and before the next one begins: the
      // clocks skipped it.
      if (!before_end && local - period_offset(k + 1) < at_[k]) return at_[k];
      if (k < n && at_[k] > local + day) break;
    }
    return local - period_offset(n);
  }

 private:
  bool parse(const std::string& d) {
    std::size_t pos = 0;
    auto be32 = [&](std::size_t at) {
      return static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
          static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
          static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
          static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])));
    };
    struct Counts {
      std::size_t isut, isstd, leap, time, type, chars;
    } c{};
    auto header = [&](std::size_t at) {
      if (d.size() < at + 44 || d.compare(at, 4, "TZif") != 0) return false;
      std::size_t v[6];
      for (int k = 0; k < 6; ++k) {
        const std::int32_t x = be32(at + 20 + 4 * k);
        if (x < 0) return false;
        v[k] = static_cast<std::size_t>(x);
      }
      c = {v[0], v[1], v[2], v[3], v[4], v[5]};
      return c.type > 0;
    };
    if (!header(0)) return false;
    // The first block has 32-bit times; a file of version 2 or later has
    // the same data again with 64-bit times after it, which is read instead.
    std::size_t time_bytes = 4;
    pos = 44;
    if (d[4] != '\0') {
      pos += c.time * 5 + c.type * 6 + c.chars + c.leap * 8 + c.isstd + c.isut;
      if (!header(pos)) return false;
      pos += 44;
      time_bytes = 8;
    }
    const std::size_t types_at = pos + c.time * time_bytes + c.time;
    if (d.size() < types_at + c.type * 6) return false;
    std::vector<std::int32_t> type_offset(c.type);
    bool found_standard = false;
    for (std::size_t k = 0; k < c.type; ++k) {
      type_offset[k] = be32(types_at + 6 * k);
      if (!found_standard && d[types_at + 6 * k + 4] == 0) {
        before_ = type_offset[k];
        found_standard = true;
      }
    }
    if (!found_standard) before_ = type_offset[0];
    at_.reserve(c.time);
    offset_.reserve(c.time);
    for (std::size_t k = 0; k < c.time; ++k) {
      const std::size_t t = pos + k * time_bytes;
      const std::int64_t when =
          time_bytes == 8
              ? static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(static_cast<std::uint32_t>(be32(t))) << 32 |
                    static_cast<std::uint32_t>(be32(t + 4)))
              : be32(t);
      const auto type = static_cast<unsigned char>(d[pos + c.time * time_bytes + k]);
      if (type >= c.type || (!at_.empty() && when <= at_.back())) return false;
      at_.push_back(when);
      offset_.push_back(type_offset[type]);
    }
    return true;
  }

  std::vector<std::int64_t> at_;
  std::vector<std::int32_t> offset_;
  std::int32_t before_ = 0;
};

// Argentine time has kept this offset, UTC-03:00 without summer time,
// since 2009; it stands in for the zone database when the authority's zone
// cannot be read from it.
constexpr int kAuthorityFixedOffset = -3 * 3600;

// The zone database's folder: TZDIR, as the C library reads it, else the
// system's.
std::string zone_folder() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

// The authority's zone, read from the zone database once, when first
// needed. Without it (no tzdata, a file cut short or damaged) Argentina's
// fixed offset stands in, never the machine's zone, and the run says so
// once.
const ZoneRules* authority_zone() {
  static const std::optional<ZoneRules> zone = []() -> std::optional<ZoneRules> {
    std::string why;
    auto z = ZoneRules::read(zone_folder() + "/" + kAuthorityZone, why);
    if (!z)
      std::fprintf(stderr,
                   "zorvtak: the time zone %s cannot be read from the zone database (%s); is the "
                   "package tzdata installed? Argentine time is taken as UTC-03:00, its offset "
                   "since 2009.\n",
                   kAuthorityZone, why.c_str());
    return z;
  }();
  return zone ? &*zone : nullptr;
}

// The civil date, when it exists.
std::optional<date::local_days> civil_day(const LocalTime& c) {
  if (c.month < 1 || c.day < 1) return std::nullopt;
  const date::year_month_day ymd{date::year{c.year}, date::month{static_cast<unsigned>(c.month)},
                                 date::day{static_cast<unsigned>(c.day)}};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days{ymd};
}

// The civil time of `c` on its day, counted from its midnight.
milliseconds time_of_day(const LocalTime& c) {
  return hours(c.hour) + minutes(c.minute) + seconds(c.second) + milliseconds(c.millisecond);
}

// An instant the clock can hold (about 1678 to 2262), counted in seconds so
// that far dates are judged without overflow.
std::optional<TimePoint> held(date::sys_seconds whole, milliseconds rest) {
  static const auto lowest = date::floor<seconds>(TimePoint::min().time_since_epoch()) + seconds(1);
  static const auto highest = date::floor<seconds>(TimePoint::max().time_since_epoch()) - seconds(1);
  if (whole.time_since_epoch() < lowest || whole.time_since_epoch() > highest) return std::nullopt;
  return TimePoint(whole) + rest;
}

int two_digits(const std::string& s, std::size_t at) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1])))
    return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

LocalTime offset_time(TimePoint tp, int utc_offset_s) {
  const auto shifted = date::floor<milliseconds>(tp) + seconds(utc_offset_s);
  const auto day = date::floor<date::days>(shifted);
  const date::year_month_day ymd{day};
  const long long ms = (shifted - day).count();
  LocalTime t{static_cast<int>(ymd.year()),
              static_cast<int>(static_cast<unsigned>(ymd.month())),
              static_cast<int>(static_cast<unsigned>(ymd.day())),
              static_cast<int>(ms / 3600000),
              static_cast<int>(ms / 60000 % 60),
              static_cast<int>(ms / 1000 % 60),
              static_cast<int>(ms % 1000)};
  t.utc_offset_s = utc_offset_s;
  return t;
}

LocalTime local_time(TimePoint tp) {
  const auto secs = date::floor<seconds>(tp);
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime out{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(date::floor<milliseconds>(tp - secs).count())};
  out.utc_offset_s = static_cast<int>(tm.tm_gmtoff);
  return out;
}

LocalTime authority_time(TimePoint tp) {
  const ZoneRules* zone = authority_zone();
  if (!zone) return offset_time(tp, kAuthorityFixedOffset);
  return offset_time(tp, zone->offset_at(date::floor<seconds>(tp).time_since_epoch().count()));
}

LocalTime authority_now() { return authority_time(now()); }

std::optional<TimePoint> authority_instant(const LocalTime& c) {
  const auto day = civil_day(c);
  if (!day) return std::nullopt;
  const ZoneRules* zone = authority_zone();
  if (!zone) return offset_instant(c, kAuthorityFixedOffset);
  const date::local_seconds local = *day + date::floor<seconds>(time_of_day(c));
  return held(date::sys_seconds(seconds(zone->utc_of(local.time_since_epoch().count()))),
              milliseconds(c.millisecond));
}

std::optional<TimePoint> offset_instant(const LocalTime& c, int utc_offset_s) {
  const auto day = civil_day(c);
  if (!day) return std::nullopt;
  const auto local = *day + date::floor<seconds>(time_of_day(c));
  return held(date::sys_seconds(local.time_since_epoch() - seconds(utc_offset_s)), milliseconds(c.millisecond));
}

std::string offset_text(int utc_offset_s) {
  const int a = utc_offset_s < 0 ? -utc_offset_s : utc_offset_s;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", utc_offset_s < 0 ? '-' : '+', a / 3600 % 100, a / 60 % 60);
  return buf;
}

std::optional<int> trailing_offset(const std::string& text) {
  std::string s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) return 0;
  // The sign stands after the date's own dashes (YYYY-MM-DD).
  const auto sign = s.find_last_of("+-");
  if (sign == std::string::npos || sign <= 10) return std::nullopt;
  const int h = two_digits(s, sign + 1);
  int m = 0;
  std::size_t end = sign + 3;
  if (end < s.size()) {
    if (s[end] == ':') ++end;
    m = two_digits(s, end);
    end += 2;
  }
  if (h < 0 || m < 0 || m > 59 || end != s.size()) return std::nullopt;
  const int off = h * 3600 + m * 60;
  return s[sign] == '-' ? -off : off;
}

std::optional<TimePoint> parse_instant(const std::string& text) {
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || n != 19)
    return std::nullopt;
  std::size_t at = 19;
  int ms = 0;
  if (at < text.size() && text[at] == '.') {
    int scale = 100;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
      ms += (text[at] - '0') * scale;
  }
  const auto off = trailing_offset(text);
  const std::string rest = text.substr(at);
  if (!off || rest.empty() || (rest != "Z" && rest != "z" && rest[0] != '+' && rest[0] != '-'))
    return std::nullopt;
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  return offset_instant(LocalTime{y, mo, d, h, mi, s, ms}, *off);
}

}  // namespace platform
