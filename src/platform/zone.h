// Civil time in the zones the program deals with. The authority lives in
// Argentine time and the machine may not: what the authority judges (its
// calendar day, times written without an offset) is read in its zone, taken
// from the zone database (tzdata, in TZDIR when set), or at UTC-03:00, its
// offset since 2009, when the database cannot give it (never in the
// machine's zone); what a person reads stays in the machine's zone; a time
// that carries its own UTC offset is read at it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/env.h"

namespace platform {

using TimePoint = std::chrono::system_clock::time_point;

// The authority's zone, whose rules come from the zone database.
inline constexpr const char* kAuthorityZone = "America/Argentina/Buenos_Aires";

LocalTime local_time(TimePoint tp);                     // in the machine's zone (TZ)
LocalTime offset_time(TimePoint tp, int utc_offset_s);  // at a fixed UTC offset
LocalTime authority_time(TimePoint tp);                 // in the authority's zone
LocalTime authority_now();                              // authority_time(now())

// The instant that a civil time stands for (its utc_offset_s is not read):
// in the authority's zone, or at a given UTC offset. nullopt for a date that
// does not exist or an instant the clock cannot hold.
std::optional<TimePoint> authority_instant(const LocalTime& civil);
std::optional<TimePoint> offset_instant(const LocalTime& civil, int utc_offset_s);

// "+hh:mm" or "-hh:mm".
std::string offset_text(int utc_offset_s);

// The UTC offset that ends an ISO 8601 date and time ("...-03:00",
// "...+0900", "...Z"); nullopt when it ends in none.
std::optional<int> trailing_offset(const std::string& text);

// An instant written as YYYY-MM-DDThh:mm:ss[.fff] followed by "Z" or a UTC
// offset; nullopt for any other text.
std::optional<TimePoint> parse_instant(const std::string& text);

}  // namespace platform
