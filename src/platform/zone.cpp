#include "platform/zone.h"

#include <date/date.h>
#include <date/tz.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>

namespace platform {

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The authority's zone, read from the zone database once, when first
// needed. Without the database (no tzdata) the machine's zone stands in,
// and the run says so once.
const date::time_zone* authority_zone() {
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone(kAuthorityZone);
    } catch (const std::exception& e) {
      std::fprintf(stderr,
                   "zorvtak: the time zone %s cannot be read from the zone database (%s); is the "
                   "package tzdata installed? The machine's own zone is used in its place.\n",
                   kAuthorityZone, e.what());
      return nullptr;
    }
  }();
  return zone;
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
  const date::time_zone* zone = authority_zone();
  if (!zone) return local_time(tp);
  return offset_time(tp, static_cast<int>(zone->get_info(date::floor<seconds>(tp)).offset.count()));
}

LocalTime authority_now() { return authority_time(now()); }

std::optional<TimePoint> authority_instant(const LocalTime& c) {
  const auto day = civil_day(c);
  if (!day) return std::nullopt;
  const date::time_zone* zone = authority_zone();
  if (!zone) {
    // Without the zone database: the machine's zone.
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return held(date::sys_seconds(seconds(t)), milliseconds(c.millisecond));
  }
  const date::local_seconds local = *day + date::floor<seconds>(time_of_day(c));
  return held(zone->to_sys(local, date::choose::earliest), milliseconds(c.millisecond));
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
