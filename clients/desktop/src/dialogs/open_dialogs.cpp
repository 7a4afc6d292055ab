/*
 * Builds each dialog from the workspace's present state, connects its events to the workspace and
 * then passes it to open_dialog with the address of its QML. The connection comes before the
 * opening, and a build that returns null opens nothing. message_action sorts the hover actions: it
 * opens a thread directly, looks the message up again for an edit and needs only its id for a
 * deletion.
 */
#include "dialogs/open_dialogs.hpp"

#include <QUrl>

#include "dialogs/members.hpp"
#include "dialogs/new_channel.hpp"
#include "dialogs/new_dm.hpp"
#include "dialogs/security_dialog.hpp"
#include "dialogs/status_dialog.hpp"
#include "workspace/workspace.hpp"

namespace dwen::dialog {

namespace {

QUrl view(const char *file) {
  return QUrl(QStringLiteral("qrc:/Dwen/dialogs/") + QString::fromLatin1(file));
}

// Stores a dialog in the slot with the workspace listening to it.
void show(workspace::Workspace &workspace, Dialog *dialog, const char *file) {
  // The workspace is the context object of the connection, so Qt ends it when either side is
  // destroyed and the lambda never runs with a dangling reference. An event sent while the dialog
  // is being opened already has its listener.
  QObject::connect(
      dialog, &Dialog::dialogEvent, &workspace,
      [&workspace](const workspace::DialogEvent &event) { workspace.on_dialog_event(event); });
  workspace.open_dialog(dialog, view(file));
}

}  // namespace

}  // namespace dwen::dialog

namespace dwen::new_channel {
void build_new_channel(workspace::Workspace &workspace) {
  dialog::show(workspace, new NewChannel(workspace.state().connection.api), "NewChannelDialog.qml");
}
}  // namespace dwen::new_channel

namespace dwen::new_dm {
void build_new_dm(workspace::Workspace &workspace) {
  const auto &state = workspace.state();
  dialog::show(workspace, NewDm::build(state.connection.api, state.users, state.me.id),
               "NewDmDialog.qml");
}
}  // namespace dwen::new_dm

namespace dwen::members {
void build_members(workspace::Workspace &workspace) {
  const auto &state = workspace.state();
  Members *dialog =
      Members::build(state.connection.api, state.connection.keyring, state.open_conversation,
                     state.conversations, state.me, state.users);
  // With no dialog built open_dialog is not called, so a dialog already in the slot stays there.
  if (dialog != nullptr) {
    dialog::show(workspace, dialog, "MembersDialog.qml");
  }
}
}  // namespace dwen::members

namespace dwen::security_dialog {
void build_security_code(workspace::Workspace &workspace, std::int64_t user_id) {
  const auto &state = workspace.state();
  // No lookup decides about opening: a user_id missing from state.users still gives a dialog, with
  // "this person" as the name.
  dialog::show(workspace,
               new SecurityCode(state.connection.keyring, state.me, state.users, user_id),
               "SecurityCodeDialog.qml");
}
}  // namespace dwen::security_dialog

namespace dwen::status_dialog {
void build_status_dialog(workspace::Workspace &workspace) {
  workspace.closeMeMenu();
  const auto &state = workspace.state();
  auto *dialog = new StatusDialog(state.connection.api, state.me.status);
  // What this dialog reports comes through settingsEvent, which show does not connect, so it is
  // wired here, again before open_dialog.
  QObject::connect(
      dialog, &StatusDialog::settingsEvent, &workspace,
      [&workspace](const workspace::SettingsEvent &event) { workspace.on_settings_event(event); });
  workspace.open_dialog(dialog, dialog::view("SetStatusDialog.qml"));
}
}  // namespace dwen::status_dialog

namespace dwen::message_dialogs {
void message_action(workspace::Workspace &workspace, MessageAction action,
                    const workspace::MessageListEntry &entry) {
  const auto &state = workspace.state();
  const auto &message = entry.message;
  switch (action) {
  case MessageAction::Thread:
    workspace.openThread(message.conversation_id, message.id);
    return;
  case MessageAction::React:
    return;
  case MessageAction::Edit: {
    // Found again by id: the conversation's list first, then the open thread.
    const workspace::MessageListEntry *found = nullptr;
    if (const auto *list = state.list_of(message.conversation_id)) {
      found = list->find(message.id);
    }
    // A message that the conversation's list does not hold may still be in the open thread's list.
    // The thread is tested first, since there may be none open.
    if (found == nullptr && state.thread) {
      found = state.thread->list->find(message.id);
    }
    // A message in neither list is not edited; `entry` is not used in its place, so the dialog
    // starts from what the lists hold now.
    if (found == nullptr) {
      return;
    }
    // mention_names only serves to write the initial text, while the directory is kept by the
    // dialog and used when the edit is saved.
    EditMessage *dialog = EditMessage::build(
        state.connection.api, state.connection.keyring, found->message, found->body,
        mention_names(state.users, state.conversations), workspace::mention_directory(state));
    if (dialog != nullptr) {
      dialog::show(workspace, dialog, "EditMessageDialog.qml");
    }
    return;
  }
  case MessageAction::Delete:
    dialog::show(workspace, new DeleteMessage(state.connection.api, message.id),
                 "DeleteMessageDialog.qml");
    return;
  }
}
}  // namespace dwen::message_dialogs
