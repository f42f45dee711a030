/*
 * Turns moments into text and date text back into moments. Each parse function trims its input,
 * runs small readers over a Scanner that fill a Fields, and converts only when the text is used up
 * and the fields are in range. Local forms go through the C library's time zone, while UTC parsing
 * uses the day arithmetic here. A reader that fails may leave the cursor part-way and some fields
 * set, so trying a second grammar takes a fresh Scanner.
 */
#include "util/timefmt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "util/clock.h"
#include "util/text.h"

namespace fennix::timefmt {
namespace {

// A cursor over the text with the small readers the date grammars need.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool done() const { return i_ >= s_.size(); }
  // The '\0' at the end lets callers compare the next character without testing done() first;
  // accept() relies on it to fail there.
  char peek() const { return done() ? '\0' : s_[i_]; }
  void skip_spaces() {
    while (!done() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool accept(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Between min_digits and max_digits decimal digits.
  std::optional<int> digits(size_t min_digits, size_t max_digits) {
    size_t from = i_;
    int value = 0;
    // The width limit also keeps value in range: the callers ask for at most nine digits, and
    // 999999999 fits an int.
    while (!done() && i_ - from < max_digits && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      value = value * 10 + (s_[i_] - '0');
      ++i_;
    }
    // Too few digits puts the cursor back, so a caller can try an optional number and go on as if
    // it had not looked.
    if (i_ - from < min_digits) {
      i_ = from;
      return std::nullopt;
    }
    return value;
  }
  std::string_view word() {
    size_t from = i_;
    while (!done() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
    return s_.substr(from, i_ - from);
  }
  bool at_digit() const { return std::isdigit(static_cast<unsigned char>(peek())) != 0; }
  size_t position() const { return i_; }
  void skip_to_end() { i_ = s_.size(); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; Fields::valid() tests the month first for that
// reason.
int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  // Range checks live here, not in the readers, which only count digits. Second 60 is let through
  // for leap seconds; the conversion carries it over, so 23:59:60 becomes 00:00:00 of the next
  // day.
  bool valid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
  }
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian), without the C library's
// time zone so that UTC conversion is the same on every platform.
long long days_from_civil(int y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first: y = -1 (January of year
  // 0) gives era -1, not 0.
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  // Day of the March-based year. For 1970-01-01, y is 1969, era 4 and yoe 369; doy is (153 * 10 +
  // 2) / 5 = 306 and doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
  long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::time_t utc_time(const Fields& f, int offset_seconds) {
  long long days = days_from_civil(f.year, f.month, f.day);
  // The offset is east of UTC, so it is taken away: 04:00 at +0800 (28800) is 20:00 UTC on the day
  // before. The 64-bit days make the whole sum 64-bit.
  return static_cast<std::time_t>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second -
                                  offset_seconds);
}

// "YYYY-MM-DD"
bool read_date(Scanner& in, Fields& f) {
  auto y = in.digits(4, 4);
  if (!y || !in.accept('-')) return false;
  auto m = in.digits(1, 2);
  if (!m || !in.accept('-')) return false;
  auto d = in.digits(1, 2);
  if (!d) return false;
  f.year = *y;
  f.month = *m;
  f.day = *d;
  return true;
}

// "HH:MM[:SS[.fraction]]"; the fraction is dropped.
bool read_time(Scanner& in, Fields& f, bool seconds_required) {
  auto h = in.digits(1, 2);
  if (!h || !in.accept(':')) return false;
  auto mi = in.digits(2, 2);
  if (!mi) return false;
  f.hour = *h;
  f.minute = *mi;
  if (in.accept(':')) {
    auto sec = in.digits(2, 2);
    if (!sec) return false;
    f.second = *sec;
    if (in.accept('.') || in.accept(',')) {
      // At least one digit must follow the separator. Longer fractions are consumed nine digits at
      // a time, so no group overflows the int that digits() builds.
      if (!in.digits(1, 9)) return false;
      while (in.at_digit()) in.digits(1, 9);
    }
  } else if (seconds_required) {
    // parse_local asks for this, so "2003-06-10 04:00" is refused there but accepted by
    // parse_iso8601.
    return false;
  }
  return true;
}

// "+hhmm", "+hh:mm" or "+hh" (sign required); seconds east of UTC.
std::optional<int> read_numeric_offset(Scanner& in) {
  int sign = in.accept('+') ? 1 : in.accept('-') ? -1 : 0;
  if (!sign) return std::nullopt;
  auto h = in.digits(2, 2);
  if (!h) return std::nullopt;
  int minutes = 0;
  // Remembered because minutes may be missing only without a colon: "+08" is an offset, "+08:" is
  // not.
  bool colon = in.accept(':');
  if (auto m = in.digits(2, 2)) {
    minutes = *m;
  } else if (colon) {
    return std::nullopt;
  }
  if (*h > 23 || minutes > 59) return std::nullopt;
  // The sign covers hours and minutes together: "-0330" gives -(10800 + 1800) = -12600.
  return sign * (*h * 3600 + minutes * 60);
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<const char*, 12> kMonths = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  if (name.size() < 3) return std::nullopt;
  for (size_t k = 0; k < kMonths.size(); ++k) {
    std::string_view full = kMonths[k];
    // Only the three-letter form, the full name and "sept" match; "Janu" does not.
    if (text::ascii_iequals(name, full.substr(0, 3)) || text::ascii_iequals(name, full) ||
        (k == 8 && text::ascii_iequals(name, "sept")))
      return static_cast<int>(k) + 1;
  }
  return std::nullopt;
}

bool is_weekday(std::string_view name) {
  static constexpr std::array<const char*, 7> kDays = {
      "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  for (std::string_view full : kDays) {
    if (text::ascii_iequals(name, full.substr(0, 3)) || text::ascii_iequals(name, full))
      return true;
  }
  return false;
}

// Seconds east of UTC, so "EST" gives -18000. An unknown name gives nothing and leaves the
// fallback to the caller.
std::optional<int> named_zone(std::string_view name) {
  struct Zone {
    const char* name;
    int hours;
  };
  static constexpr std::array<Zone, 12> kZones = {{{"GMT", 0},
                                                   {"UT", 0},
                                                   {"UTC", 0},
                                                   {"Z", 0},
                                                   {"EST", -5},
                                                   {"EDT", -4},
                                                   {"CST", -6},
                                                   {"CDT", -5},
                                                   {"MST", -7},
                                                   {"MDT", -6},
                                                   {"PST", -8},
                                                   {"PDT", -7}}};
  for (const auto& z : kZones) {
    if (text::ascii_iequals(name, z.name)) return z.hours * 3600;
  }
  return std::nullopt;
}

// The date of an RFC 2822 date: "[Weekday,] DD Mon YYYY", also "10-Jun-2003"; 2-digit years are
// 19xx from 50 and 20xx below.
bool read_mail_date(Scanner& in, Fields& f) {
  std::string_view first = in.word();
  // No letters at the start means that the weekday was left out; letters that are no weekday
  // refuse the text.
  if (!first.empty()) {
    if (!is_weekday(first)) return false;
    in.accept(',');
    in.skip_spaces();
  }
  auto day = in.digits(1, 2);
  if (!day) return false;
  f.day = *day;
  in.skip_spaces();
  // Spaces and a hyphen are each optional here and after the month, so "10 Jun 2003" and
  // "10-Jun-2003" take the same path.
  in.accept('-');
  auto month = month_number(in.word());
  if (!month) return false;
  f.month = *month;
  in.skip_spaces();
  in.accept('-');
  // The century depends on how many digits were written, which the value alone cannot tell: "03"
  // becomes 2003, while "0003" stays year 3. Three digits count from 1900, so "103" is also 2003.
  size_t year_from = in.position();
  auto year = in.digits(2, 4);
  if (!year) return false;
  size_t year_digits = in.position() - year_from;
  f.year = *year;
  if (year_digits == 2) f.year += f.year < 50 ? 2000 : 1900;
  if (year_digits == 3) f.year += 1900;
  return true;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string local(std::time_t t, const char* format) {
  std::tm tm{};
  if (!localtime_r(&t, &tm) || !format || !*format) return "";
  std::string out(64, '\0');
  while (true) {
    size_t n = std::strftime(out.data(), out.size(), format, &tm);
    // strftime returns 0 when the buffer is too small, but also when the format yields no text, so
    // growth has to stop: the sizes tried are 64, 256, 1024, 4096 and 16384, after which the
    // result is "".
    if (n > 0 || out.size() > 4096) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);
  }
}

std::string now(const char* format) { return local(fennix::clock().now(), format); }

std::string today() { return now(kDate); }

std::optional<std::time_t> parse_local(std::string_view text) {
  Scanner in(trimmed(text));
  Fields f;
  if (!read_date(in, f)) return std::nullopt;
  if (!in.done()) {
    if (!in.accept('T') && !in.accept(' ')) return std::nullopt;
    if (!read_time(in, f, true)) return std::nullopt;
  }
  if (!in.done() || !f.valid()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // -1 has mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::string rfc2822(std::time_t t) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  // With a four-digit year the text is 31 characters plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::time_t> parse_rfc2822(std::string_view text) {
  Scanner in(trimmed(text));
  Fields f;
  if (!read_mail_date(in, f)) return std::nullopt;
  in.skip_spaces();
  if (!read_time(in, f, false)) return std::nullopt;
  in.skip_spaces();
  int offset = 0;
  // A missing zone leaves the offset at 0, so the time is read as UTC.
  if (!in.done() && in.peek() != '(' && in.peek() != '+' && in.peek() != '-') {
    std::string_view zone = in.word();
    // A longer word is refused rather than taken for an unknown zone and read as UTC.
    if (zone.empty() || zone.size() > 5) return std::nullopt;
    // Other zone names are ambiguous; like most mail readers, read them as UTC.
    offset = named_zone(zone).value_or(0);
  }
  if (in.peek() == '+' || in.peek() == '-') {  // also "GMT+0800"
    auto numeric = read_numeric_offset(in);
    if (!numeric) return std::nullopt;
    // Added to the named zone's offset: "GMT+0800" is 0 + 28800.
    offset += *numeric;
  }
  in.skip_spaces();
  if (in.peek() == '(') in.skip_to_end();  // a trailing comment such as "(CST)"
  if (!in.done() || !f.valid()) return std::nullopt;
  return utc_time(f, offset);
}

// A date alone is midnight UTC. No space may stand between the time and its offset: it would be
// left over and fail the done() check.
std::optional<std::time_t> parse_iso8601(std::string_view text) {
  Scanner in(trimmed(text));
  Fields f;
  if (!read_date(in, f)) return std::nullopt;
  int offset = 0;
  if (!in.done()) {
    if (!in.accept('T') && !in.accept('t') && !in.accept(' ')) return std::nullopt;
    if (!read_time(in, f, false)) return std::nullopt;
    if (in.accept('Z') || in.accept('z')) {
      offset = 0;
    } else if (in.peek() == '+' || in.peek() == '-') {
      auto numeric = read_numeric_offset(in);
      if (!numeric) return std::nullopt;
      offset = *numeric;
    }
  }
  if (!in.done() || !f.valid()) return std::nullopt;
  return utc_time(f, offset);
}

std::string day_of(std::string_view text) {
  const std::string_view s = trimmed(text);
  Fields f;
  // Each grammar gets its own cursor, as read_date may have moved its one before failing.
  Scanner iso(s), mail(s);
  // done() is not asked here, so whatever follows the date, such as a time or a cut-off zone, is
  // ignored.
  if ((read_date(iso, f) || read_mail_date(mail, f)) && f.valid())
    return fmt::format("{:04d}-{:02d}-{:02d}", f.year, f.month, f.day);
  // Seconds since 1970 (ten digits until 2286), or milliseconds (thirteen).
  const bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  // Nine digits of seconds, or twelve of milliseconds, reach back to March 1973. Other lengths are
  // refused, so a compact "20030610" is not mistaken for seconds; the limit of thirteen also keeps
  // value from overflowing.
  if (!digits || (s.size() != 9 && s.size() != 10 && s.size() != 12 && s.size() != 13)) return "";
  long long value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  // More than ten digits means milliseconds: 1055217600000 becomes 1055217600, which falls on
  // 2003-06-10 in UTC.
  return local(static_cast<std::time_t>(s.size() > 10 ? value / 1000 : value), kDate);
}

}  // namespace fennix::timefmt
