// The me menu: its states, what its rows say, and the minutes of each pause choice under
// several time zones, including invented rules whose clocks jump at 09:00.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "dwen/i18n/i18n.hpp"
#include "navigation/me_menu.hpp"

namespace i18n = dwen::i18n;
namespace me_menu = dwen::me_menu;
using me_menu::MenuEvent;
using me_menu::MenuState;
using namespace std::chrono;

namespace {

// Sets the process time zone for one test and puts the old one back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char *old = std::getenv("TZ")) {
      saved_ = old;
    }
    i18n::set_locale("en_US");
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void zone(const char *rule) {
    setenv("TZ", rule, 1);
    tzset();
  }
  static i18n::Instant at(std::string_view text) { return *i18n::parse_rfc3339(text); }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST(MeMenuState, Transitions) {
  struct Case {
    MenuState from;
    MenuEvent event;
    MenuState to;
  } cases[] = {
      {MenuState::Closed, MenuEvent::MeButton, MenuState::Open},
      {MenuState::Open, MenuEvent::MeButton, MenuState::Closed},
      {MenuState::Choices, MenuEvent::MeButton, MenuState::Closed},
      {MenuState::Open, MenuEvent::PauseItem, MenuState::Choices},
      {MenuState::Choices, MenuEvent::PauseItem, MenuState::Open},
      {MenuState::Closed, MenuEvent::PauseItem, MenuState::Closed},
      {MenuState::Open, MenuEvent::OutsidePress, MenuState::Closed},
      {MenuState::Choices, MenuEvent::OutsidePress, MenuState::Closed},
      {MenuState::Open, MenuEvent::ItemChosen, MenuState::Closed},
      {MenuState::Choices, MenuEvent::ItemChosen, MenuState::Closed},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(me_menu::next_state(c.from, c.event), c.to)
        << static_cast<int>(c.from) << " event " << static_cast<int>(c.event);
  }
  // The stored byte values are fixed.
  EXPECT_EQ(static_cast<int>(MenuState::Open), 0);
  EXPECT_EQ(static_cast<int>(MenuState::Choices), 1);
  EXPECT_EQ(static_cast<int>(MenuState::Closed), 2);
}

TEST_F(ZoneTest, MorningMinutesUnderSeveralZones) {
  struct Case {
    const char *zone;
    const char *now;
    std::int64_t minutes;
    const char *until;
  } cases[] = {
      // 09:00 is 9 hours and 30 seconds away: truncated.
      {"UTC0", "2026-06-01T23:59:30Z", 540, "2026-06-02T09:00:00Z"},
      // Always the next calendar day, never today's 09:00.
      {"UTC0", "2026-06-01T08:59:00Z", 1441, "2026-06-02T09:00:00Z"},
      {"UTC0", "2026-06-01T09:00:00Z", 1440, "2026-06-02T09:00:00Z"},
      // Half-hour offset: 05:30 local on 1 January.
      {"IST-5:30", "2026-01-01T00:00:00Z", 1650, "2026-01-02T03:30:00Z"},
      // The night the clocks go forward at 02:00: tomorrow's 09:00 is only 20 hours away.
      {"EST5EDT,M3.2.0,M11.1.0", "2026-03-07T17:00:00Z", 1200, "2026-03-08T13:00:00Z"},
      // New Year's Eve west of UTC: tomorrow is in the next year.
      {"EST5EDT,M3.2.0,M11.1.0", "2027-01-01T04:30:00Z", 570, "2027-01-01T14:00:00Z"},
      // An invented rule whose clocks jump from 09:00 to 10:00 on 29 March 2026: the first
      // instant after the gap, 10:00 local (08:00 UTC).
      {"GAP-1GDT,M3.5.0/9,M10.5.0/3", "2026-03-28T11:00:00Z", 1260, "2026-03-29T08:00:00Z"},
      // An invented rule whose clocks fall back from 10:00 to 09:00 on 25 October 2026: 09:00
      // happens twice, the earlier one (07:00 UTC) is taken.
      {"OVL-1ODT,M3.5.0/2,M10.5.0/10", "2026-10-24T10:00:00Z", 1260, "2026-10-25T07:00:00Z"},
  };
  for (const auto &c : cases) {
    zone(c.zone);
    const auto pause = me_menu::morning_pause(at(c.now));
    EXPECT_EQ(pause.minutes, c.minutes) << c.zone << " " << c.now;
    EXPECT_EQ(i18n::format_rfc3339(pause.until), c.until) << c.zone << " " << c.now;
  }
}

TEST_F(ZoneTest, MorningLabelShowsTheLocalClock) {
  zone("GAP-1GDT,M3.5.0/9,M10.5.0/3");
  const auto choices = me_menu::pause_choices(false, at("2026-03-28T11:00:00Z"));
  ASSERT_EQ(choices.size(), 4u);
  EXPECT_EQ(choices[3].id, "pause-morning");
  EXPECT_EQ(choices[3].label, "Until tomorrow, 10:00 AM");
  EXPECT_EQ(choices[3].minutes, 1260);
}

TEST_F(ZoneTest, PauseChoicesFollowThePausedState) {
  zone("UTC0");
  const auto now = at("2026-06-01T10:00:00Z");
  const auto plain = me_menu::pause_choices(false, now);
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0].id, "pause-30");
  EXPECT_EQ(plain[0].label, "30 minutes");
  EXPECT_EQ(plain[0].minutes, 30);
  EXPECT_EQ(plain[1].id, "pause-60");
  EXPECT_EQ(plain[1].minutes, 60);
  EXPECT_EQ(plain[2].id, "pause-120");
  EXPECT_EQ(plain[2].label, "2 hours");
  EXPECT_EQ(plain[2].minutes, 120);

  const auto paused = me_menu::pause_choices(true, now);
  ASSERT_EQ(paused.size(), 5u);
  EXPECT_EQ(paused[0].id, "pause-resume");
  EXPECT_EQ(paused[0].label, "Resume notifications");
  EXPECT_EQ(paused[0].minutes, std::nullopt);
  EXPECT_EQ(boost::json::serialize(me_menu::dnd_request(paused[0].minutes).body),
            R"({"minutes":null})");
}

TEST_F(ZoneTest, PausedDisplay) {
  zone("UTC0");
  const auto now = at("2026-06-01T10:00:00Z");
  struct Case {
    std::optional<std::string> dnd_until;
    bool paused;
    const char *icon;
    const char *label;
  } cases[] = {
      {"2026-06-01T10:01:00Z", true, "bell-off", "Paused until 10:01 AM"},
      {"2026-06-01T12:01:00+02:00", true, "bell-off", "Paused until 10:01 AM"},
      {"2026-06-01T10:00:00Z", false, "bell", "Pause notifications"},  // not strictly later
      {"2026-06-01T09:00:00Z", false, "bell", "Pause notifications"},
      {"tomorrow", false, "bell", "Pause notifications"},
      {std::nullopt, false, "bell", "Pause notifications"},
  };
  for (const auto &c : cases) {
    dwen::core::records::User me;
    me.dnd_until = c.dnd_until;
    const auto view = me_menu::menu_view(me, true, now);
    EXPECT_EQ(view.paused, c.paused) << c.dnd_until.value_or("none");
    EXPECT_EQ(view.pause_icon, c.icon);
    EXPECT_EQ(view.pause_label, c.label);
  }
}

TEST(MeMenuView, StatusPresenceAndAdmin) {
  const auto now = *i18n::parse_rfc3339("2026-06-01T10:00:00Z");
  dwen::core::records::User me;
  me.display_name = "Ana Lima";

  auto view = me_menu::menu_view(me, true, now);
  EXPECT_EQ(view.name, "Ana Lima");
  EXPECT_TRUE(view.active);
  EXPECT_EQ(view.presence, "Active");
  EXPECT_EQ(view.status_label, "Set a status…");
  EXPECT_FALSE(view.status_set);
  EXPECT_FALSE(view.offer_clear);
  EXPECT_EQ(view.away_icon, "moon");
  EXPECT_EQ(view.away_label, "Set yourself away");
  EXPECT_FALSE(view.admin);

  // An emoji without a text: the label still invites, and clearing is offered.
  me.status.emoji = "🌴";
  view = me_menu::menu_view(me, true, now);
  EXPECT_EQ(view.status_emoji, "🌴");
  EXPECT_EQ(view.status_label, "Set a status…");
  EXPECT_TRUE(view.offer_clear);

  me.status.text = "On holiday";
  me.away = true;
  me.is_admin = true;
  view = me_menu::menu_view(me, true, now);
  EXPECT_EQ(view.status_label, "On holiday");
  EXPECT_TRUE(view.status_set);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(view.presence, "Away");
  EXPECT_EQ(view.away_icon, "tick");
  EXPECT_EQ(view.away_label, "Set yourself active");
  EXPECT_TRUE(view.admin);

  // Not away, but the live stream is down: away too.
  me.away = false;
  view = me_menu::menu_view(me, false, now);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(view.presence, "Away");
}

TEST(MeMenuRequests, PathsAndBodies) {
  struct Case {
    me_menu::MeRequest request;
    const char *path;
    const char *body;
  } cases[] = {
      {me_menu::dnd_request(30), "/api/v1/me/dnd", R"({"minutes":30})"},
      {me_menu::dnd_request(std::nullopt), "/api/v1/me/dnd", R"({"minutes":null})"},
      {me_menu::clear_status_request(), "/api/v1/me/status", R"({"emoji":"","text":""})"},
      {me_menu::away_request(false), "/api/v1/me/away", R"({"away":true})"},
      {me_menu::away_request(true), "/api/v1/me/away", R"({"away":false})"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.request.path, c.path);
    EXPECT_EQ(boost::json::serialize(c.request.body), c.body);
  }
}
