// Local wall-clock text in the program's formats, and parsing of the date forms that outside
// services send. All functions are safe to call from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace fennix::timefmt {

inline constexpr const char* kDateTime = "%Y-%m-%d %H:%M:%S";
inline constexpr const char* kDate = "%Y-%m-%d";
inline constexpr const char* kStampMinute = "%Y%m%d-%H%M";
inline constexpr const char* kStampSecond = "%Y%m%d-%H%M%S";

std::string local(std::time_t t, const char* format = kDateTime);
// Now (from the process clock) in the given format.
std::string now(const char* format = kDateTime);
std::string today();

// "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d" read as local time.
std::optional<std::time_t> parse_local(std::string_view text);
// The moment as an RFC 2822 date in UTC ("Tue, 10 Jun 2003 04:00:00 +0000"), the form feeds
// carry; English names whatever the locale.
std::string rfc2822(std::time_t t);
// The moment as an RFC 3339 time in UTC ("2003-06-10T04:00:00Z"), the form Atom feeds carry.
std::string rfc3339(std::time_t t);
// RFC 2822 dates ("Tue, 10 Jun 2003 04:00:00 GMT", "+0800" offsets, named zones). The weekday
// and the seconds are optional, 2-digit years are 19xx from 50 and 20xx below; zone names
// other than the North American ones and GMT/UT/UTC/Z are read as UTC.
std::optional<std::time_t> parse_rfc2822(std::string_view text);
// ISO 8601 / RFC 3339 with an offset or Z; without one it is read as UTC.
std::optional<std::time_t> parse_iso8601(std::string_view text);
// The calendar day a date names, as "%Y-%m-%d": an ISO date with or without its time (the day
// as written), an RFC 2822 date (the day as written, whatever its zone, which feeds may have cut
// off), or seconds or milliseconds since 1970 (the local day); "" for anything else.
std::string day_of(std::string_view text);

}  // namespace fennix::timefmt
