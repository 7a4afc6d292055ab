// The navigator's me menu: its rows, its open and pause states, and the own-record changes its
// items send (status, away, pause), besides the dialogs and the sign-out they ask for.
#include "navigation/navigator.hpp"

#include "dwen/core/api/api.hpp"
#include "navigation/navigator_rows.hpp"
#include "shell/io.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::navigation {

using core::records::User;
using rows::q;

// Stores the state, brings the workspace's copy to the same value and redraws. The menu's handlers
// and run_me_action change the state through here, so that both copies are updated together.
void Navigator::set_menu(me_menu::MenuState state) {
  menu_state_ = state;
  if (workspace_) {
    // The workspace keeps the state too: it draws the backdrop and the panel.
    using workspace::MeMenu;
    if (state == MeMenu::Closed) {
      workspace_->closeMeMenu();
    } else {
      // The workspace is driven by toggles, not by a setter, so each is called only after reading
      // its current state. From Closed to the pause choices, the first toggle opens the menu and
      // the second runs only if that did not already give the wanted state.
      if (workspace_->state().me_menu == MeMenu::Closed) {
        workspace_->toggleMeMenu();
      }
      if (workspace_->state().me_menu != state) {
        workspace_->togglePauseChoices();
      }
    }
  }
  rebuild();
}

void Navigator::toggleMeMenu() {
  const bool opening = menu_state_ == me_menu::MenuState::Closed;
  if (opening) {
    emit focusMeMenu();
  }
  set_menu(me_menu::next_state(menu_state_, me_menu::MenuEvent::MeButton));
}

// Works from the state the menu was drawn in, not from menu_state_. It arrives as a plain int, so
// anything outside 0 to 2 is dropped before the cast: 3 or -1 changes nothing.
void Navigator::togglePauseChoices(int drawnState) {
  if (drawnState < 0 || drawnState > 2) {
    return;
  }
  set_menu(me_menu::next_state(static_cast<me_menu::MenuState>(drawnState),
                               me_menu::MenuEvent::PauseItem));
}

void Navigator::closeMeMenu() {
  set_menu(me_menu::next_state(menu_state_, me_menu::MenuEvent::OutsidePress));
}

void Navigator::signOut() {
  if (workspace_) {
    workspace_->sign_out();
  }
  emit signOutRequested();
}

void Navigator::chooseStatus() {
  closeMeMenu();
  emit statusDialogRequested();
}

void Navigator::clearStatus() {
  run_me_action(me_menu::clear_status_request());
}

void Navigator::toggleAway(bool shownAway) {
  run_me_action(me_menu::away_request(shownAway));
}

void Navigator::choosePause(const QString &elementId) {
  // The minutes and the paused state are those of the menu as drawn, not of the click's time.
  for (const auto &choice : drawn_pause_) {
    if (q(choice.id) == elementId) {
      const auto minutes = choice.minutes;
      run_me_action(me_menu::dnd_request(minutes));
      // Running the action closes the menu, and rebuild_menu empties drawn_pause_, so the loop
      // must end here: its iterators and choice may no longer be valid.
      return;
    }
  }
}

void Navigator::openSettings() {
  closeMeMenu();
  emit settingsRequested();
}

void Navigator::openAdmin() {
  closeMeMenu();
  if (workspace_) {
    workspace_->openAdminConsole();
  }
  emit adminConsoleRequested();
}

void Navigator::run_me_action(me_menu::MeRequest request) {
  set_menu(me_menu::MenuState::Closed);
  // Read before the path is moved into put_me below.
  emit requestStarted(q(request.path));
  auto ctx = context();
  if (!ctx) {
    return;
  }
  io::run_io(this, core::api::put_me(*ctx, std::move(request.path), std::move(request.body)),
             [this](core::api::Result<User> result) {
               if (!result) {
                 fail(result.error().message);
                 return;
               }
               workspace::shown_names(*result);
               // Without a workspace the navigator keeps the saved record itself, in users_ and
               // me_; with one, the UserSaved event below hands it over instead.
               if (!workspace_) {
                 users_[result->id] = *result;
                 me_ = *result;
               }
               // Raised before rebuild(), because rebuild_sidebar returns early when the revisions
               // it compares have not moved.
               ++own_revisions_.users;
               if (workspace_) {
                 workspace_->on_settings_event(
                     {workspace::SettingsEvent::UserSaved{std::move(*result)}});
               }
               rebuild();
               emit ownRecordChanged();
             });
}

void Navigator::rebuild_menu() {
  // One reading of the clock serves both the view and the pause choices, so they describe the same
  // moment.
  const auto now = i18n::now();
  const auto view = me_menu::menu_view(own(), live(), now);
  menu_.clear();
  menu_["name"] = q(view.name);
  menu_["active"] = view.active;
  menu_["presence"] = q(view.presence);
  menu_["statusEmoji"] = q(view.status_emoji);
  menu_["statusLabel"] = q(view.status_label);
  menu_["statusSet"] = view.status_set;
  menu_["offerClear"] = view.offer_clear;
  menu_["away"] = view.away;
  menu_["awayIcon"] = q(view.away_icon);
  menu_["awayLabel"] = q(view.away_label);
  menu_["paused"] = view.paused;
  menu_["pauseIcon"] = q(view.pause_icon);
  menu_["pauseLabel"] = q(view.pause_label);
  menu_["admin"] = view.admin;
  pause_choices_.clear();
  drawn_pause_.clear();
  if (menu_state_ == me_menu::MenuState::Choices) {
    // The typed choices are kept beside the QML maps, which carry only the id and the label;
    // choosePause finds the minutes here by the clicked id.
    drawn_pause_ = me_menu::pause_choices(view.paused, now);
    for (const auto &choice : drawn_pause_) {
      QVariantMap map;
      map["elementId"] = q(choice.id);
      map["label"] = q(choice.label);
      pause_choices_.push_back(map);
    }
  }
}

}  // namespace dwen::navigation
