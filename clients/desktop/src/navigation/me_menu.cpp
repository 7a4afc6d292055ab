/*
 * Works out the states, texts and request bodies of the me menu from the caller's arguments, the
 * local time zone and the translations; sending and storing are left to the caller. next_state
 * answers an event with the state to move to, and menu_view turns the own record into what the
 * rows show. pause_choices takes its last choice from morning_pause, and the minutes of a choice
 * go into the body made by dnd_request.
 */
#include "navigation/me_menu.hpp"

#include <algorithm>
#include <chrono>

#include "dwen/i18n/i18n.hpp"

namespace dwen::me_menu {

namespace {

using namespace std::chrono;
using i18n::Instant;

std::string t(std::string_view key) {
  return i18n::translate("desktop", key);
}

// Local wall clock minus UTC at an instant, so adding it to an instant gives the wall clock.
seconds offset_at(Instant instant) {
  return i18n::to_local(instant).offset;
}

}  // namespace

MenuState next_state(MenuState drawn, MenuEvent event) {
  switch (event) {
  case MenuEvent::MeButton:
    return drawn == MenuState::Closed ? MenuState::Open : MenuState::Closed;
  case MenuEvent::PauseItem:
    // A pause press that reaches a closed menu must not open it.
    if (drawn == MenuState::Closed) {
      return drawn;
    }
    return drawn == MenuState::Open ? MenuState::Choices : MenuState::Open;
  case MenuEvent::OutsidePress:
  case MenuEvent::ItemChosen:
    return MenuState::Closed;
  }
  return MenuState::Closed;
}

bool is_paused(const std::optional<std::string> &dnd_until, Instant now) {
  if (!dnd_until) {
    return false;
  }
  auto until = i18n::parse_rfc3339(*dnd_until);
  return until && *until > now;
}

std::string time_label(Instant instant) {
  return i18n::format_date(i18n::to_local(instant), t("%-I:%M %p"), "desktop");
}

MorningPause morning_pause(Instant now) {
  // The wall clock as a count from 1970: tomorrow's date at 09:00:00.
  const auto wall_now = now + offset_at(now);
  // Tomorrow follows the local date: 23:30 gives a 09:00 that is 570 minutes away if the clocks do
  // not change, while 00:10 skips the same day's morning.
  const auto tomorrow = floor<days>(wall_now) + days(1);
  const Instant wall = Instant(tomorrow) + hours(9);

  // The offsets in force a day before and a day after: a wall time maps to instant = wall −
  // offset for every offset that is in force at that instant.
  const seconds before = offset_at(wall - days(1));
  // The wall count is used as an instant here, which errs by the offset. That is less than a day,
  // so the two probes still lie on either side of the real 09:00.
  const seconds after = offset_at(wall + days(1));
  std::vector<Instant> valid;
  for (seconds offset : {before, after}) {
    const Instant candidate = wall - offset;
    // With equal offsets the second candidate repeats the first and is skipped.
    if (offset_at(candidate) == offset && std::ranges::find(valid, candidate) == valid.end()) {
      valid.push_back(candidate);
    }
  }

  Instant until;
  if (!valid.empty()) {
    until = std::ranges::min(valid);  // an overlap gives the earlier instant
  } else {
    // A gap: the clocks jump over 09:00. The first instant whose wall clock reaches 09:00 is the
    // moment of the jump; it lies between the two mappings.
    auto lo = floor<seconds>(std::min(wall - before, wall - after));
    auto hi = ceil<seconds>(std::max(wall - before, wall - after));
    // At lo the wall clock is before 09:00, at hi it is not. If clocks at +1 h jump from 08:30 to
    // 09:30, the search runs from 07:00 to 08:00 UTC and ends at 07:30.
    while (hi - lo > seconds(1)) {
      const auto mid = lo + (hi - lo) / 2;
      if (mid + offset_at(mid) >= wall) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    until = hi;
  }
  const auto minutes = duration_cast<std::chrono::minutes>(until - now).count();
  return {until, std::max<std::int64_t>(minutes, 1)};
}

std::vector<PauseChoice> pause_choices(bool paused, Instant now) {
  std::vector<PauseChoice> choices;
  if (paused) {
    choices.push_back({"pause-resume", t("Resume notifications"), std::nullopt});
  }
  choices.push_back({"pause-30", t("30 minutes"), 30});
  choices.push_back({"pause-60", t("1 hour"), 60});
  choices.push_back({"pause-120", t("2 hours"), 120});
  // Computed once, so the time in the label and the minutes sent agree.
  const auto morning = morning_pause(now);
  choices.push_back(
      {"pause-morning",
       i18n::fill_placeholders(t("Until tomorrow, {time}"), {{"time", time_label(morning.until)}}),
       morning.minutes});
  return choices;
}

MenuView menu_view(const core::records::User &me, bool live, Instant now) {
  MenuView view;
  view.name = me.display_name;
  view.away = me.away;
  // Without a live connection the presence reads "Away", but the away row still follows the
  // record's own flag.
  view.active = live && !me.away;
  view.presence = view.active ? t("Active") : t("Away");
  view.status_emoji = me.status.emoji;
  view.status_set = !me.status.text.empty();
  view.status_label = view.status_set ? me.status.text : t("Set a status…");
  view.offer_clear = !me.status.emoji.empty() || !me.status.text.empty();
  view.away_icon = me.away ? "tick" : "moon";
  view.away_label = me.away ? t("Set yourself active") : t("Set yourself away");
  view.paused = is_paused(me.dnd_until, now);
  view.pause_icon = view.paused ? "bell-off" : "bell";
  if (view.paused) {
    // is_paused returned true, so this text is present and parses.
    const Instant until = *i18n::parse_rfc3339(*me.dnd_until);
    view.pause_label =
        i18n::fill_placeholders(t("Paused until {time}"), {{"time", time_label(until)}});
  } else {
    view.pause_label = t("Pause notifications");
  }
  view.admin = me.is_admin;
  return view;
}

MeRequest dnd_request(std::optional<std::int64_t> minutes) {
  boost::json::object body;
  if (minutes) {
    body["minutes"] = *minutes;
  } else {
    // Resuming sends an explicit null rather than leaving the member out.
    body["minutes"] = nullptr;
  }
  return {"/api/v1/me/dnd", std::move(body)};
}

MeRequest clear_status_request() {
  boost::json::object body;
  body["emoji"] = "";
  body["text"] = "";
  return {"/api/v1/me/status", std::move(body)};
}

MeRequest away_request(bool shown_away) {
  boost::json::object body;
  // Negating the flag that was drawn makes the click do what its label said.
  body["away"] = !shown_away;
  return {"/api/v1/me/away", std::move(body)};
}

}  // namespace dwen::me_menu
