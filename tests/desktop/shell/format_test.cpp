#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/i18n.hpp"
#include "shell/format.hpp"

namespace i18n = dwen::i18n;
using namespace std::chrono;

namespace {

// Thursday 7 March 2024, 23:30 on a clock five hours behind UTC (04:30 UTC on Friday the 8th),
// so a weekday or date taken in UTC instead of the time's own offset shows up.
i18n::LocalDateTime thursday_evening() {
  const auto wall = sys_seconds{sys_days{year{2024} / March / 7}} + hours{23} + minutes{30};
  const auto offset = -hours{5};
  return i18n::LocalDateTime{i18n::Instant{wall - offset}, offset};
}

}  // namespace

TEST(FormatTest, RelativeTimeAtEachBoundary) {
  i18n::set_locale("en_US");
  const auto time = thursday_evening();
  struct Case {
    std::int64_t elapsed_seconds;
    nanoseconds extra;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, {}, "now"},
      {59, {}, "now"},
      {59, milliseconds{999}, "now"},  // whole seconds, truncated
      {60, {}, "1m"},
      {119, {}, "1m"},
      {3'599, {}, "59m"},
      {3'600, {}, "1h"},
      {86'399, {}, "23h"},
      {86'400, {}, "Thu"},
      {518'399, {}, "Thu"},
      {518'400, {}, "Mar 7"},
      {400 * 86'400, {}, "Mar 7"},
      {-5, {}, "now"},  // a time a few seconds in the future
      {-7 * 86'400, {}, "now"},
      {-59, -milliseconds{999}, "now"},
  };
  for (const auto &c : cases) {
    const auto now = time.instant + seconds{c.elapsed_seconds} + c.extra;
    EXPECT_EQ(dwen::format::relative_time(time, now), c.expected)
        << "elapsed " << c.elapsed_seconds << "s";
  }
}

TEST(FormatTest, RelativeTimeOfTimesFurtherApartThanAnInstantSpans) {
  i18n::set_locale("en_US");
  const auto long_ago = i18n::parse_rfc3339_local("1700-01-01T00:00:00Z");
  const auto far_ahead = i18n::parse_rfc3339_local("2260-01-01T00:00:00Z");
  ASSERT_TRUE(long_ago.has_value());
  ASSERT_TRUE(far_ahead.has_value());
  EXPECT_EQ(dwen::format::relative_time(*long_ago, far_ahead->instant), "Jan 1");
  EXPECT_EQ(dwen::format::relative_time(*far_ahead, long_ago->instant), "now");
}

TEST(FormatTest, RelativeTimeReadsTheProcessClock) {
  i18n::set_locale("en_US");
  const auto time = thursday_evening();
  {
    const i18n::ScopedClock clock([&] { return time.instant + minutes{42} + seconds{59}; });
    EXPECT_EQ(dwen::format::relative_time(time), "42m");
  }
  {
    const i18n::ScopedClock clock([&] { return time.instant + days{30}; });
    EXPECT_EQ(dwen::format::relative_time(time), "Mar 7");
  }
}

TEST(FormatTest, RelativeTimeFollowsTheDisplayLocale) {
  const auto time = thursday_evening();
  // A German environment with the English interface still shows English names.
  i18n::set_locale("de_DE");
  EXPECT_EQ(dwen::format::relative_time(time, time.instant + days{2}), "Thu");
  EXPECT_EQ(dwen::format::relative_time(time, time.instant + days{9}), "Mar 7");
}

TEST(FormatTest, SizeText) {
  i18n::set_locale("en_US");
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1'000, "1.0 KB"},
      {1'024, "1.0 KB"},
      {1'536, "1.5 KB"},
      {10'239, "10.0 KB"},  // 9.999 KB is below 10, so one digit, rounded up
      {10'240, "10 KB"},
      {1'023'999, "1,000 KB"},  // still kilobytes: the switch is at 1,000 KB
      {1'024'000, "1.0 MB"},
      {1'048'576, "1.0 MB"},
      {5'505'024, "5.2 MB"},  // exactly 5.25 MB: the tie goes to the even digit
      {1'048'575'999, "1,000 MB"},
      {1'048'576'000, "1.0 GB"},
      {1'073'741'824, "1.0 GB"},
      {1'099'511'627'776, "1,024 GB"},  // no unit past gigabytes
      {UINT64_MAX, "17,179,869,184 GB"},
  };
  for (const auto &[size, expected] : cases) {
    EXPECT_EQ(dwen::format::format_size(size), expected) << size;
  }
}

TEST(FormatTest, SizeTextUsesTheDisplayLocaleSeparators) {
  i18n::set_locale("en_DK");
  EXPECT_EQ(dwen::format::format_size(1'536), "1,5 KB");
  EXPECT_EQ(dwen::format::format_size(1'023'999), "1.000 KB");
  i18n::set_locale("en_US");
}
