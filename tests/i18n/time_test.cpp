/*
 * Checks RFC 3339 reading and writing, the local offset, and the replaceable process clock. An
 * instant counts nanoseconds from 1970 in UTC. Reading can also return the offset that was
 * written, because the instant alone cannot tell what the wall clock showed. Writing uses UTC, and
 * its output must read back to the same instant. Two tests touch state shared by the whole
 * process, the TZ variable and the clock, and both undo their change before they end.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/time.hpp"

namespace i18n = dwen::i18n;
using namespace std::chrono;

namespace {

// The nanoseconds are added after the conversion to Instant, because sys_seconds cannot hold a
// fraction.
i18n::Instant utc(sys_days day, hours h, minutes m, seconds s, nanoseconds ns = nanoseconds{0}) {
  return i18n::Instant{sys_seconds{day} + h + m + s} + ns;
}

}  // namespace

// The written offset is subtracted to get the instant: 14:07:09+05:30 is 08:37:09 UTC, and 23:30
// at -01:00 falls at 00:30 on the next day. Lower-case t and z are accepted, and -00:00 reads as
// an offset of zero.
TEST(TimeTest, ReadsRfc3339DateTimes) {
  const sys_days day = year{2024} / March / 5;
  struct Case {
    std::string text;
    i18n::Instant instant;
    seconds offset;
  };
  // Fraction digits are read by position, not as a whole number: .5 is 500 milliseconds and
  // .000001 is one microsecond.
  const std::vector<Case> cases = {
      {"2024-03-05T14:07:09Z", utc(day, hours{14}, minutes{7}, seconds{9}), seconds{0}},
      {"2024-03-05t14:07:09z", utc(day, hours{14}, minutes{7}, seconds{9}), seconds{0}},
      {"2024-03-05T14:07:09+00:00", utc(day, hours{14}, minutes{7}, seconds{9}), seconds{0}},
      {"2024-03-05T14:07:09-00:00", utc(day, hours{14}, minutes{7}, seconds{9}), seconds{0}},
      {"2024-03-05T14:07:09+05:30", utc(day, hours{8}, minutes{37}, seconds{9}),
       hours{5} + minutes{30}},
      {"2024-03-05T01:00:00-08:00", utc(day, hours{9}, minutes{0}, seconds{0}), -hours{8}},
      {"2024-03-05T23:30:00-01:00", utc(day + days{1}, hours{0}, minutes{30}, seconds{0}),
       -hours{1}},
      {"2024-03-05T14:07:09.5Z", utc(day, hours{14}, minutes{7}, seconds{9}, milliseconds{500}),
       seconds{0}},
      {"2024-03-05T14:07:09.123456789Z",
       utc(day, hours{14}, minutes{7}, seconds{9}, nanoseconds{123456789}), seconds{0}},
      // Digits past the ninth are truncated.
      {"2024-03-05T14:07:09.1234567899999Z",
       utc(day, hours{14}, minutes{7}, seconds{9}, nanoseconds{123456789}), seconds{0}},
      {"2024-03-05T14:07:09.000001+23:59",
       utc(day, hours{14}, minutes{7}, seconds{9}, microseconds{1}) - hours{23} - minutes{59},
       hours{23} + minutes{59}},
      {"2024-02-29T00:00:00Z", utc(year{2024} / February / 29, hours{0}, minutes{0}, seconds{0}),
       seconds{0}},
      {"2000-02-29T00:00:00Z", utc(year{2000} / February / 29, hours{0}, minutes{0}, seconds{0}),
       seconds{0}},
      // A leap second reads as the first second of the next minute.
      {"2016-12-31T23:59:60Z", utc(year{2017} / January / 1, hours{0}, minutes{0}, seconds{0}),
       seconds{0}},
      {"1970-01-01T00:00:00Z", i18n::Instant{}, seconds{0}},
      {"1969-12-31T23:59:59.999999999Z", i18n::Instant{} - nanoseconds{1}, seconds{0}},
  };
  for (const auto &c : cases) {
    const auto parsed = i18n::parse_rfc3339_local(c.text);
    // The result is dereferenced below, so a failed parse must end the test here.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << i18n::describe(parsed.error());
    EXPECT_EQ(parsed->instant, c.instant) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
    // The variant without an offset must agree on the instant for the same text.
    EXPECT_EQ(i18n::parse_rfc3339(c.text), c.instant) << c.text;
  }
}

// Malformed means the text does not have the required shape, BadField that the shape is right but
// a number is impossible, and OutOfRange that the date is real but cannot be stored. 1900 is
// refused as a leap year because it divides by 100 but not by 400. Second 60 is allowed for leap
// seconds, but 61 is not.
TEST(TimeTest, RefusesMalformedDateTimes) {
  using E = i18n::TimeError;
  const std::vector<std::pair<std::string, E>> cases = {
      {"", E::Malformed},
      {"2024-03-05", E::Malformed},                // no time
      {"2024-03-05T14:07Z", E::Malformed},         // no seconds
      {"2024-03-05T14:07:09", E::Malformed},       // no offset
      {"2024-03-05 14:07:09Z", E::Malformed},      // space for T
      {"2024-03-05T14:07:09.Z", E::Malformed},     // empty fraction
      {"2024-03-05T14:07:09,5Z", E::Malformed},    // comma fraction
      {"2024-03-05T14:07:09+0530", E::Malformed},  // offset without colon
      {"2024-03-05T14:07:09+05", E::Malformed},
      {"2024-03-05T14:07:09UTC", E::Malformed},
      {"2024-03-05T14:07:09Zjunk", E::Malformed},
      {" 2024-03-05T14:07:09Z", E::Malformed},
      {"2024-03-05T14:07:09Z ", E::Malformed},
      {"24-03-05T14:07:09Z", E::Malformed},
      {"2024-3-05T14:07:09Z", E::Malformed},
      {"+2024-03-05T14:07:09Z", E::Malformed},
      {"2024-03-05T14:07:0xZ", E::Malformed},
      {"2024/03/05T14:07:09Z", E::Malformed},
      {"tomorrow", E::Malformed},
      {"2024-13-05T14:07:09Z", E::BadField},
      {"2024-00-05T14:07:09Z", E::BadField},
      {"2024-02-30T14:07:09Z", E::BadField},
      {"2023-02-29T14:07:09Z", E::BadField},  // not a leap year
      {"1900-02-29T14:07:09Z", E::BadField},
      {"2024-04-31T14:07:09Z", E::BadField},
      {"2024-03-00T14:07:09Z", E::BadField},
      {"2024-03-05T24:00:00Z", E::BadField},
      {"2024-03-05T14:60:09Z", E::BadField},
      {"2024-03-05T14:07:61Z", E::BadField},
      {"2024-03-05T14:07:09+24:00", E::BadField},
      {"2024-03-05T14:07:09+05:60", E::BadField},
      // Valid RFC 3339, but outside what a nanosecond instant holds.
      {"0001-01-01T00:00:00Z", E::OutOfRange},
      {"1677-09-21T00:12:43Z", E::OutOfRange},
      {"2262-04-11T23:47:17Z", E::OutOfRange},
      {"9999-12-31T23:59:59Z", E::OutOfRange},
  };
  for (const auto &[text, error] : cases) {
    const auto parsed = i18n::parse_rfc3339(text);
    // error() may only be read from a failed result, so an accepted text has to stop the test
    // first.
    ASSERT_FALSE(parsed.has_value()) << "accepted: " << text;
    EXPECT_EQ(parsed.error(), error) << text;
    EXPECT_FALSE(i18n::describe(parsed.error()).empty());
  }
  // The edges of the range are read.
  EXPECT_TRUE(i18n::parse_rfc3339("1677-09-21T00:12:44Z").has_value());
  // A signed 64-bit count of nanoseconds reaches about 9,223,372,036.85 seconds either side of
  // 1970. It ends during 23:47:16 on this date, so that whole second fits and 23:47:17, refused
  // above, does not.
  EXPECT_TRUE(i18n::parse_rfc3339("2262-04-11T23:47:16Z").has_value());
}

// The fraction is written only when it is not zero, and without trailing zeros: 500 milliseconds
// gives ".5", one nanosecond needs all nine digits. One nanosecond before 1970 must be split by
// rounding down, giving 23:59:59 plus 999,999,999 nanoseconds. Rounding towards zero would leave a
// negative fraction.
TEST(TimeTest, WritesUtcAndReadsItBack) {
  const sys_days day = year{2024} / March / 5;
  const std::vector<std::pair<i18n::Instant, std::string>> cases = {
      {utc(day, hours{14}, minutes{7}, seconds{9}), "2024-03-05T14:07:09Z"},
      {utc(day, hours{0}, minutes{0}, seconds{0}, milliseconds{500}), "2024-03-05T00:00:00.5Z"},
      {utc(day, hours{23}, minutes{59}, seconds{59}, nanoseconds{1}),
       "2024-03-05T23:59:59.000000001Z"},
      {i18n::Instant{} - nanoseconds{1}, "1969-12-31T23:59:59.999999999Z"},
      {i18n::Instant{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto &[instant, text] : cases) {
    EXPECT_EQ(i18n::format_rfc3339(instant), text);
    EXPECT_EQ(i18n::parse_rfc3339(text), instant) << text;
  }
}

// Each change of TZ is followed by tzset, which makes the C library read the variable again.
// Without it the old zone could stay in force.
TEST(TimeTest, LocalTimeCarriesTheZoneOffset) {
  const auto instant = utc(year{2024} / March / 5, hours{12}, minutes{0}, seconds{0});
  ::setenv("TZ", "UTC-05:30", 1);  // POSIX sign: five and a half hours east of UTC
  ::tzset();
  EXPECT_EQ(i18n::to_local(instant).offset, hours{5} + minutes{30});
  // Conversion only attaches an offset; the point in time stays the same.
  EXPECT_EQ(i18n::to_local(instant).instant, instant);
  ::setenv("TZ", "UTC+08", 1);
  ::tzset();
  // POSIX counts hours west of UTC as positive, so "UTC+08" is eight hours behind and the offset
  // is negative.
  EXPECT_EQ(i18n::to_local(instant).offset, -hours{8});
  ::unsetenv("TZ");
  ::tzset();
}

// A ScopedClock replaces what now() returns until it goes out of scope, then puts back the clock
// that was there before. Nested ones must therefore end in reverse order, which block scope
// guarantees.
TEST(TimeTest, TheProcessClockCanBeReplaced) {
  const auto fixed = utc(year{2030} / January / 2, hours{3}, minutes{4}, seconds{5});
  const auto before = i18n::now();
  {
    const i18n::ScopedClock clock([fixed] { return fixed; });
    EXPECT_EQ(i18n::now(), fixed);
    i18n::Instant seen_elsewhere{};
    // Shows that the replacement holds for the whole process and not just for the thread that made
    // it. The join makes the value ready to read on the next line.
    std::thread([&] { seen_elsewhere = i18n::now(); }).join();
    EXPECT_EQ(seen_elsewhere, fixed);
    {
      const i18n::ScopedClock inner([fixed] { return fixed + hours{1}; });
      EXPECT_EQ(i18n::now(), fixed + hours{1});
    }
    // The end of the inner clock brings back the outer one, not the system clock.
    EXPECT_EQ(i18n::now(), fixed);
  }
  const auto after = i18n::now();
  EXPECT_GE(after, before);
  // Compares with system_now, which gives the real time to check against. The five seconds allow
  // for a slow machine, while a clock still stuck at the fixed time in 2030 is caught by the next
  // check.
  EXPECT_LT(after - i18n::system_now(), seconds{5});
  EXPECT_NE(after, fixed);
}
