// The workspace's list views, its me menu and the sidebar's rows.
#include "workspace/workspace_parts.hpp"

#include <QVariantMap>

namespace dwen::workspace {

// ---- List views and the me menu ---------------------------------------------------------------

void Workspace::openListView(int kind) {
  // Checked before the cast, so that a number outside the enum does not reach the state;
  // last_list_kind itself is still accepted.
  if (kind < 0 || kind > static_cast<int>(last_list_kind)) {
    return;
  }
  open_list_view(static_cast<ListKind>(kind));
}

void Workspace::open_list_view(ListKind kind) {
  update([&](WorkspaceState &state, Effects &) { state.list_view = kind; });
}

void Workspace::toggleMeMenu() {
  // Read before update changes it. Choices counts as open, so the toggle closes the menu from
  // there too, and the focus is asked for once the state already says Open.
  const bool opening = state_.me_menu == MeMenu::Closed;
  update([&](WorkspaceState &state, Effects &) {
    state.me_menu = opening ? MeMenu::Open : MeMenu::Closed;
  });
  if (opening) {
    emit focusMeMenu();
  }
}

void Workspace::togglePauseChoices() {
  // Switches between Open and Choices; a closed menu stays closed.
  update([](WorkspaceState &state, Effects &) {
    if (state.me_menu == MeMenu::Open) {
      state.me_menu = MeMenu::Choices;
    } else if (state.me_menu == MeMenu::Choices) {
      state.me_menu = MeMenu::Open;
    }
  });
}

void Workspace::closeMeMenu() {
  update([](WorkspaceState &state, Effects &) { state.me_menu = MeMenu::Closed; });
}

}  // namespace dwen::workspace
