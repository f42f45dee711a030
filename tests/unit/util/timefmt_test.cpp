/*
 * Checks the timefmt parsers and formatters against one known instant, so a row's expected value
 * is mostly kJune10 or a small offset from it. The RFC 2822 and ISO 8601 tests run in whatever
 * zone the process has, since their inputs carry an offset or default to UTC. The tests that
 * depend on local time use a fixture that pins TZ before each body and puts back both TZ and the
 * process clock afterwards.
 */
#include "util/timefmt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "util/clock.h"

namespace fennix::timefmt {
namespace {

constexpr std::time_t kJune10 = 1055217600;  // 2003-06-10 04:00:00 UTC

TEST(TimefmtTest, Rfc2822) {
  // Offsets are subtracted to reach UTC: 12:30 at +08:30 is 04:00. Two-digit years 03 and 99 mean
  // 2003 and 1999. 10 June 1999 was a Thursday, so the row calling it Tue also shows that a wrong
  // weekday name is accepted.
  const std::pair<const char*, std::optional<std::time_t>> cases[] = {
      {"Tue, 10 Jun 2003 04:00:00 GMT", kJune10},
      {"Tue, 10 Jun 2003 12:00:00 +0800", kJune10},
      {"Tue, 10 Jun 2003 12:30:00 +08:30", kJune10},
      {"Mon, 09 Jun 2003 23:00:00 -0500", kJune10},
      {"10 Jun 2003 00:00:00 EDT", kJune10},
      {"Mon, 9 Jun 2003 20:00:00 PST", kJune10},
      {"Tue, 10 Jun 03 04:00:00 UT", kJune10},
      {"Tue, 10 Jun 2003 04:00 Z", kJune10},
      {"tue, 10 june 2003 04:00:00 utc", kJune10},
      {"Tue, 10 Jun 2003 04:00:00 +0000 (UTC)", kJune10},
      {"Tue, 10 Jun 2003 12:00:00 GMT+0800", kJune10},
      {"  Tue, 10 Jun 2003 04:00:00 GMT\n", kJune10},
      {"Tue, 10 Jun 99 04:00:00 GMT", 928987200},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Tue, 32 Jun 2003 04:00:00 GMT", std::nullopt},
      {"Tue, 29 Feb 2003 04:00:00 GMT", std::nullopt},
      {"Tue, 10 Foo 2003 04:00:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2003 25:00:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2003 04:00:00 +08000", std::nullopt},
      {"Tue, 10 Jun 2003 04:00:00 GMT trailing", std::nullopt},
      {"2003-06-10T04:00:00Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Rows share one assertion, so the trace is what names the failing input.
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc2822(text), expected);
  }
}

TEST(TimefmtTest, Iso8601) {
  const std::pair<const char*, std::optional<std::time_t>> cases[] = {
      {"2003-06-10T04:00:00Z", kJune10},
      {"2003-06-10T12:00:00+08:00", kJune10},
      {"2003-06-10T12:00:00+0800", kJune10},
      {"2003-06-10T04:00:00.123456Z", kJune10},
      {"2003-06-10 04:00:00", kJune10},  // no offset: UTC
      {"2003-06-10T04:00Z", kJune10},
      {"2003-06-10", kJune10 - 4 * 3600},
      {"2003-06-10T", std::nullopt},
      {"2003-13-10T04:00:00Z", std::nullopt},
      {"June 10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_iso8601(text), expected);
  }
}

// Runs the test in a fixed zone without daylight saving, restoring the process zone after.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because setenv may invalidate the pointer getenv returned; an empty
    // optional records that TZ was unset.
    if (const char* tz = getenv("TZ")) saved_ = tz;
    // POSIX counts offsets westward, so CST-8 is eight hours ahead of UTC and kJune10 reads as
    // 12:00 local.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    set_clock(nullptr);
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, FormatsInTheProgramsStyles) {
  EXPECT_EQ(local(kJune10), "2003-06-10 12:00:00");
  EXPECT_EQ(local(kJune10, kDate), "2003-06-10");
  EXPECT_EQ(local(kJune10, kStampMinute), "20030610-1200");
  EXPECT_EQ(local(kJune10 + 5, kStampSecond), "20030610-120005");
}

TEST_F(LocalTimeTest, ParseLocal) {
  EXPECT_EQ(parse_local("2003-06-10 12:00:00"), kJune10);
  EXPECT_EQ(parse_local("2003-06-10T12:00:00"), kJune10);
  // Local midnight is 16:00 UTC on the 9th, twelve hours before kJune10.
  EXPECT_EQ(parse_local("2003-06-10"), kJune10 - 12 * 3600);
  EXPECT_EQ(parse_local(local(kJune10 + 77)), kJune10 + 77);
  for (const char* bad : {"2003-02-30", "2003-06-10 12:00", "2003-06-10 24:00:00", "soon", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_local(bad));
  }
}

TEST_F(LocalTimeTest, TheDayOfEveryDateFormTheCollectorsStore) {
  // The written day wins over conversion: 23:00 GMT on the 10th is already 07:00 on the 11th in
  // this zone, yet the 10th is expected.
  const std::pair<const char*, const char*> cases[] = {
      {"2003-06-10", "2003-06-10"},
      {"2003-6-9", "2003-06-09"},
      {"2003-06-10T23:30:00-08:00", "2003-06-10"},  // the day as written, not as here
      {"2003-06-10 04:00:00", "2003-06-10"},
      {"Tue, 10 Jun 2003 23:00:00 GMT", "2003-06-10"},
      {"Tue, 10 Jun 2003 23:00:0", "2003-06-10"},  // a feed's date cut at 25 characters
      {"10 Jun 03 04:00", "2003-06-10"},
      {"1055217600", "2003-06-10"},     // seconds, read as the local day
      {"1055217600000", "2003-06-10"},  // milliseconds
      {"  2003-06-10\n", "2003-06-10"},
      {"2003-02-30", ""},
      {"2003-06", ""},
      {"unknown", ""},
      {"", ""},
      {"12345", ""},
      {"Tue, 30 Feb 2003 04:00:00 GMT", ""},
  };
  for (const auto& [text, day] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(day_of(text), day);
  }
}

class FixedClock : public Clock {
 public:
  std::time_t now() const override { return kJune10; }
};

TEST_F(LocalTimeTest, NowReadsTheProcessClock) {
  FixedClock fixed;
  set_clock(&fixed);
  EXPECT_EQ(now(), "2003-06-10 12:00:00");
  EXPECT_EQ(now(kStampMinute), "20030610-1200");
  EXPECT_EQ(today(), "2003-06-10");
  // Done while fixed is still alive; TearDown runs only after the body's locals are destroyed.
  set_clock(nullptr);
  EXPECT_GT(clock().now(), kJune10);
}

}  // namespace
}  // namespace fennix::timefmt
