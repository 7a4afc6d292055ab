// Opening the account settings over a server's workspace.
#include <QUrl>

#include "shell/server_names.hpp"
#include "settings/settings.hpp"
#include "workspace/workspace.hpp"

namespace dwen::settings {

namespace {

// The workspace's hand-off, made on first use and owned by it: it outlives every settings
// window opened there, and its list keys go to the workspace like the window's events.
ListHandoff *handoff_of(workspace::Workspace &workspace, std::shared_ptr<const AccountHome> home) {
  if (auto *found = workspace.findChild<ListHandoff *>(QString(), Qt::FindDirectChildrenOnly)) {
    return found;
  }
  auto *made = new ListHandoff(Jobs::standard(), std::move(home), &workspace);
  QPointer<workspace::Workspace> target(&workspace);
  QObject::connect(made, &ListHandoff::listKeyChanged, &workspace,
                   [target](const std::string &key) {
                     if (target) {
                       target->on_settings_event(
                           workspace::SettingsEvent{workspace::SettingsEvent::ListKeyChanged{key}});
                     }
                   });
  return made;
}

}  // namespace

void build_settings(workspace::Workspace &workspace, std::shared_ptr<const AccountHome> home) {
  workspace.closeMeMenu();
  const auto &state = workspace.state();
  const auto &api = state.connection.api;
  auto *view =
      new Settings(api, state.me, server_names::server_display_name(state.server.name, api.server),
                   Jobs::standard(), handoff_of(workspace, std::move(home)));
  QObject::connect(
      view, &Settings::settingsEvent, &workspace,
      [&workspace](const workspace::SettingsEvent &event) { workspace.on_settings_event(event); });
  workspace.open_dialog(view, QUrl(QStringLiteral("qrc:/Dwen/settings/SettingsWindow.qml")));
}

}  // namespace dwen::settings
