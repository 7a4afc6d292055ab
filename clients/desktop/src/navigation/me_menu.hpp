// The menu under the signed-in person's name: its states, what its rows show, the pause
// choices with the minutes each sends, and the bodies of its three presence requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/core/api/records.hpp"
#include "dwen/i18n/time.hpp"
#include "workspace/view_kinds.hpp"

namespace dwen::me_menu {

// The workspace's own state of the menu.
using MenuState = workspace::MeMenu;

enum class MenuEvent {
  MeButton,      // the sidebar's me button
  PauseItem,     // the pause row, with the state the menu was drawn in
  OutsidePress,  // a left press outside the panel, or Escape
  ItemChosen,    // any other row
};

MenuState next_state(MenuState drawn, MenuEvent event);

// Paused when dnd_until reads as RFC 3339 and lies strictly after now.
bool is_paused(const std::optional<std::string> &dnd_until, i18n::Instant now);

// The clock time of an instant in local time, as rows show it.
std::string time_label(i18n::Instant instant);

// Tomorrow 09:00 local time, seen from now: the instant and the whole minutes to it (at least 1).
// A 09:00 that a daylight-saving gap skips becomes the first instant after the gap; a 09:00
// that an overlap repeats is the earlier of the two.
struct MorningPause {
  i18n::Instant until;
  std::int64_t minutes = 1;
};
MorningPause morning_pause(i18n::Instant now);

struct PauseChoice {
  std::string id;
  std::string label;                    // looked up
  std::optional<std::int64_t> minutes;  // none: resume (sent as null)
};
// Resume (only while paused), 30 minutes, 1 hour, 2 hours, until tomorrow 09:00, as of `now`:
// the menu makes them when it is drawn, and a click sends the minutes made then.
std::vector<PauseChoice> pause_choices(bool paused, i18n::Instant now);

// What the rows show for the own record.
struct MenuView {
  std::string name;
  bool active = false;   // live and not away
  std::string presence;  // "Active" or "Away"
  std::string status_emoji;
  std::string status_label;  // the status text, or "Set a status…"
  bool status_set = false;   // text not empty (the row's colour)
  bool offer_clear = false;  // emoji or text not empty
  bool away = false;
  std::string away_icon;
  std::string away_label;
  bool paused = false;
  std::string pause_icon;
  std::string pause_label;
  bool admin = false;
};
MenuView menu_view(const core::records::User &me, bool live, i18n::Instant now);

struct MeRequest {
  std::string path;
  boost::json::object body;
};
// PUT "/api/v1/me/dnd" {"minutes": n or null}.
MeRequest dnd_request(std::optional<std::int64_t> minutes);
// PUT "/api/v1/me/status" {"emoji": "", "text": ""}.
MeRequest clear_status_request();
// PUT "/api/v1/me/away" {"away": the negation of the flag shown}.
MeRequest away_request(bool shown_away);

}  // namespace dwen::me_menu
