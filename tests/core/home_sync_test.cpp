// Which stored sessions are due for renewal, at the current time of an injected clock.
#include <gtest/gtest.h>

#include "dwen/core/home/sync.hpp"
#include "dwen/i18n/time.hpp"

namespace {

namespace home = dwen::core::home;
namespace i18n = dwen::i18n;
using dwen::core::vault::Saved;
using namespace std::chrono_literals;

// The limit is 43,200 seconds, twelve hours, and is strict: from noon, an end at midnight is not
// yet due, one second earlier is.
TEST(NeedsRenewal, ByHomeAndTimeLeft) {
  const i18n::Instant noon = *i18n::parse_rfc3339("2030-01-01T12:00:00Z");
  // Replaces what i18n::now returns while this object lives, so the results do not depend on the
  // real time.
  const i18n::ScopedClock clock([noon] { return noon; });

  struct Case {
    const char *what;
    std::optional<std::string> home;
    std::optional<std::string> expires_at;
    bool due;
  };
  // With a home, a missing or unreadable end counts as due; without one nothing is due, however
  // old. The end in 1700 lies some 330 years back, more than 64-bit nanoseconds can hold, so a
  // plain subtraction could wrap. 12:00+02:00 is 10:00Z, two hours past.
  const Case cases[] = {
      {"43,199 s left", "home.test", "2030-01-01T23:59:59Z", true},
      {"exactly 43,200 s left", "home.test", "2030-01-02T00:00:00Z", false},
      {"43,199.5 s left", "home.test", "2030-01-01T23:59:59.5Z", true},
      {"43,200.000000001 s left", "home.test", "2030-01-02T00:00:00.000000001Z", false},
      {"already past", "home.test", "2029-12-31T00:00:00Z", true},
      {"long past, far below the difference range", "home.test", "1700-01-01T00:00:00Z", true},
      {"an offset names the instant: 10:00Z", "home.test", "2030-01-01T12:00:00+02:00", true},
      {"an offset a day on", "home.test", "2030-01-03T02:00:00+02:00", false},
      {"no expiry", "home.test", std::nullopt, true},
      {"not a time", "home.test", "tomorrow", true},
      {"no home, time past", std::nullopt, "2020-01-01T00:00:00Z", false},
      {"no home, no expiry", std::nullopt, std::nullopt, false},
      {"no home, not a time", std::nullopt, "tomorrow", false},
  };
  for (const auto &c : cases) {
    Saved saved;
    saved.server = "https://s.test";
    saved.home = c.home;
    saved.expires_at = c.expires_at;
    EXPECT_EQ(home::needs_renewal(saved, i18n::now()), c.due) << c.what;
  }
}

TEST(NeedsRenewal, BoundaryFollowsTheClock) {
  Saved saved;
  saved.home = "home.test";
  saved.expires_at = "2030-01-02T00:00:00Z";
  const i18n::Instant expires = *i18n::parse_rfc3339(*saved.expires_at);
  struct Case {
    std::chrono::nanoseconds left;
    bool due;
  };
  // Here the end stays fixed and the clock moves: 43,199 s left puts now one second inside the
  // limit, and -1 s puts it after the end.
  const Case cases[] = {
      {43'199s, true}, {43'200s, false}, {43'199s + 500ms, true}, {43'201s, false}, {-1s, true},
  };
  for (const auto &c : cases) {
    // Built anew in each round, so the clock reads that round's c.left.
    const i18n::ScopedClock clock([&] { return expires - c.left; });
    EXPECT_EQ(home::needs_renewal(saved, i18n::now()), c.due) << c.left.count();
  }
}

}  // namespace
