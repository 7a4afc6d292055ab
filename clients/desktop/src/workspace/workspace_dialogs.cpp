// The dialog over the workspace and what the dialogs report back to it.
#include "workspace/workspace_parts.hpp"

namespace dwen::workspace {

// ---- Dialogs ----------------------------------------------------------------------------------

void Workspace::open_dialog(QObject *dialog, const QUrl &view) {
  // The old dialog is read before dialog_ is overwritten, since the steps below compare with it.
  // deleteLater keeps it alive until control is back in the event loop, so a handler of the dialog
  // that asked for the change can still return.
  QObject *previous = dialog_.data();
  if (dialog != nullptr) {
    dialog->setParent(this);
  }
  dialog_ = dialog;
  dialog_view_ = dialog != nullptr ? view : QUrl();
  if (previous != nullptr && previous != dialog) {
    previous->deleteLater();
  }
  // dialogChanged tells of a different object; changed goes out either way, so the same dialog
  // opened with another view still redraws.
  if (previous != dialog) {
    emit dialogChanged();
  }
  emit changed();
}

void Workspace::closeDialog() {
  open_dialog(nullptr, {});
  // The security code and members dialogs can mark a person verified.
  trust_marks_changed();
  jobs_->focus_composer(ComposerSlot::Pane);
}

void Workspace::on_dialog_event(DialogEvent event) {
  if (std::holds_alternative<DialogEvent::Close>(event.value)) {
    closeDialog();
  } else if (auto *created = std::get_if<DialogEvent::Created>(&event.value)) {
    // The id is copied before the record is moved away, and the record is stored before it is
    // opened, because opening looks the conversation up in the state.
    const std::int64_t id = created->conversation.id;
    upsert_conversation(std::move(created->conversation));
    closeDialog();
    openConversation(id);
  } else if (auto *show = std::get_if<DialogEvent::ShowSecurityCode>(&event.value)) {
    dialogs_->security_code(*this, show->user_id);
  }
}

void Workspace::on_settings_event(SettingsEvent event) {
  if (std::holds_alternative<SettingsEvent::Closed>(event.value)) {
    closeDialog();
  } else if (auto *saved = std::get_if<SettingsEvent::UserSaved>(&event.value)) {
    update([&](WorkspaceState &state, Effects &) {
      // Cleaned first, so that `me` and the entry in `users` get the same text; `me` is copied
      // before the record is moved.
      shown_names(saved->user);
      state.me = saved->user;
      const std::int64_t id = saved->user.id;
      state.users.insert_or_assign(id, std::move(saved->user));
      users_changed(state);
    });
  } else if (auto *key = std::get_if<SettingsEvent::ListKeyChanged>(&event.value)) {
    emit listKeyChanged(qs(key->key));
  }
}

}  // namespace dwen::workspace
