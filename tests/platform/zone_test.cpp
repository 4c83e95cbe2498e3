// Civil time in the authority's zone, the machine's and at fixed offsets.
#include "platform/zone.h"

#include <gtest/gtest.h>

#include <string>

#include "support/machine_zone.h"

namespace {

using platform::TimePoint;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// An instant given in UTC.
TimePoint utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  auto t = platform::offset_instant(platform::LocalTime{y, mo, d, h, mi, s, ms}, 0);
  return t.value();
}

std::string civil(const platform::LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf + platform::offset_text(t.utc_offset_s);
}

TEST(AuthorityZone, TheAuthoritysDayAndTimeWhateverTheMachinesZone) {
  struct Case {
    TimePoint at;
    const char* argentine;
  } cases[] = {
      {utc(2026, 12, 15, 1, 30, 0), "2026-12-14 22:30:00.000-03:00"},   // the UTC day is ahead
      {utc(2026, 12, 15, 2, 59, 59, 999), "2026-12-14 23:59:59.999-03:00"},
      {utc(2026, 12, 15, 3, 0, 0), "2026-12-15 00:00:00.000-03:00"},
      {utc(2024, 2, 29, 1, 0, 0), "2024-02-28 22:00:00.000-03:00"},
      {utc(2027, 1, 1, 2, 0, 0), "2026-12-31 23:00:00.000-03:00"},
      // The rule comes from the zone database: Argentina kept summer time
      // (UTC-2) in the summer of 2008.
      {utc(2008, 1, 15, 12, 0, 0), "2008-01-15 10:00:00.000-02:00"},
      {utc(2008, 6, 15, 12, 0, 0), "2008-06-15 09:00:00.000-03:00"},
  };
  for (const char* zone : zorvtest::kMachineZones) {
    zorvtest::MachineZone machine(zone);
    for (const auto& c : cases) {
      EXPECT_EQ(civil(platform::authority_time(c.at)), c.argentine) << zone;
      // And back: the Argentine civil time stands for the same instant.
      EXPECT_EQ(platform::authority_instant(platform::authority_time(c.at)), c.at) << c.argentine;
    }
  }
}

TEST(AuthorityZone, TheMachinesOwnZoneWithItsOffset) {
  const TimePoint at = utc(2026, 12, 15, 1, 30, 15, 250);
  struct Case {
    const char* zone;
    const char* local;
  } cases[] = {
      {"America/Argentina/Buenos_Aires", "2026-12-14 22:30:15.250-03:00"},
      {"UTC", "2026-12-15 01:30:15.250+00:00"},
      {"Asia/Tokyo", "2026-12-15 10:30:15.250+09:00"},
      {"Asia/Kolkata", "2026-12-15 07:00:15.250+05:30"},
  };
  for (const auto& c : cases) {
    zorvtest::MachineZone machine(c.zone);
    EXPECT_EQ(civil(platform::local_time(at)), c.local) << c.zone;
  }
  EXPECT_EQ(civil(platform::offset_time(at, -3 * 3600)), "2026-12-14 22:30:15.250-03:00");
}

TEST(AuthorityZone, DatesThatDoNotExistOrThatTheClockCannotHold) {
  EXPECT_FALSE(platform::authority_instant(platform::LocalTime{2026, 2, 29, 12, 0, 0, 0}));
  EXPECT_FALSE(platform::authority_instant(platform::LocalTime{2026, 13, 1, 12, 0, 0, 0}));
  EXPECT_FALSE(platform::offset_instant(platform::LocalTime{2026, 0, 1, 12, 0, 0, 0}, 0));
  EXPECT_FALSE(platform::offset_instant(platform::LocalTime{9999, 12, 31, 23, 59, 59, 999}, 0));
  EXPECT_FALSE(platform::authority_instant(platform::LocalTime{1000, 1, 1, 0, 0, 0, 0}));
}

TEST(IsoTimes, TrailingOffsets) {
  struct Case {
    const char* text;
    std::optional<int> offset;
  } cases[] = {
      {"2026-12-14T19:50:29-03:00", -3 * 3600},
      {"2026-12-14T19:50:29.396-03:00", -3 * 3600},
      {"2026-12-14T19:50:29+05:30", 5 * 3600 + 1800},
      {"2026-12-14T19:50:29+0900", 9 * 3600},
      {"2026-12-14T19:50:29-03", -3 * 3600},
      {"2026-12-14T19:50:29Z", 0},
      {" 2026-12-14T19:50:29.1+00:00 \r\n", 0},
      {"2026-12-14T19:50:29", std::nullopt},
      {"2026-12-14", std::nullopt},
      {"2026-12-14T19:50:29-3:00", std::nullopt},
      {"2026-12-14T19:50:29-03:60", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::trailing_offset(c.text), c.offset) << c.text;
}

TEST(IsoTimes, InstantsWithAnOffsetOnly) {
  const TimePoint at = utc(2026, 12, 15, 1, 30, 0);
  EXPECT_EQ(platform::parse_instant("2026-12-15T01:30:00Z"), at);
  EXPECT_EQ(platform::parse_instant("2026-12-14T22:30:00-03:00"), at);
  EXPECT_EQ(platform::parse_instant("2026-12-15T10:30:00.000+09:00"), at);
  EXPECT_EQ(platform::parse_instant("2026-12-14T22:30:00.5-03:00"), at + milliseconds(500));
  for (const char* bad : {"2026-12-15T01:30:00", "2026-12-15 01:30:00Z", "2026-02-30T01:30:00Z",
                          "2026-12-15T24:30:00Z", "mañana", ""})
    EXPECT_FALSE(platform::parse_instant(bad)) << bad;
}

}  // namespace
