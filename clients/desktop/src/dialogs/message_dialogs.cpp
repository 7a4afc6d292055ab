/*
 * Turns a stored message into editable text and sends the edit or the deletion to the server.
 * EditMessage::build goes through edit_source and returns no dialog when that finds no rich body;
 * save then checks the trimmed text before it starts a request. Both dialogs use the base dialog's
 * busy_ and error_: busy_ is set before the request starts, and close_or_show receives the result.
 */
#include "dialogs/message_dialogs.hpp"

#include <algorithm>
#include <variant>

#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"

namespace dwen::message_dialogs {

core::outgoing::MentionNames
mention_names(const std::map<std::int64_t, core::records::User> &users,
              const std::map<std::int64_t, core::conversation::Conversation> &conversations) {
  core::outgoing::MentionNames names;
  for (const auto &[id, user] : users) {
    names.handles[id] = user.handle;
  }
  for (const auto &[id, conversation] : conversations) {
    if (conversation.is_channel()) {
      names.channel_names[id] = conversation.name;
    }
  }
  return names;
}

std::optional<EditSource> edit_source(const MessageBody &body,
                                      const core::outgoing::MentionNames &names) {
  // get_if gives null when the variant holds another alternative, so such a body ends here without
  // the exception std::get would throw.
  const auto *rich = std::get_if<MessageBody::Rich>(&body.value);
  if (rich == nullptr) {
    return std::nullopt;
  }
  return EditSource{core::outgoing::editable_text(rich->text, names), rich->files, rich->me};
}

std::optional<std::string> edit_refusal(std::string_view trimmed,
                                        const std::vector<FileEntry> &files) {
  if (trimmed.empty() && files.empty()) {
    return i18n::t("A message needs some text. To remove it, delete it instead.");
  }
  return std::nullopt;
}

// Only source.files is moved from, so source.me and source.text can still be read after it.
EditMessage::EditMessage(core::api::ApiCtx api, core::keyring::Shared keyring, ChatMessage target,
                         EditSource source, core::outgoing::MentionDirectory directory,
                         QObject *parent)
    : Dialog(parent), api_(std::move(api)), keyring_(std::move(keyring)),
      target_(std::move(target)), files_(std::move(source.files)), me_(source.me),
      directory_(std::move(directory)), initial_(QString::fromStdString(source.text)) {}

EditMessage *EditMessage::build(core::api::ApiCtx api, core::keyring::Shared keyring,
                                const ChatMessage &message, const MessageBody &body,
                                const core::outgoing::MentionNames &names,
                                core::outgoing::MentionDirectory directory, QObject *parent) {
  auto source = edit_source(body, names);
  if (!source) {
    return nullptr;
  }
  return new EditMessage(std::move(api), std::move(keyring), message, std::move(*source),
                         std::move(directory), parent);
}

void EditMessage::save(const QString &text) {
  const std::string trimmed = dialog::input_text(text);
  if (busy_) {
    return;
  }
  // A refusal returns before busy_ is set, so the person can correct the text and save again.
  // Blanks alone are refused when there are no files, but pass with one file attached.
  if (auto refused = edit_refusal(trimmed, files_)) {
    set_error(QString::fromStdString(*refused));
    return;
  }
  // Set before the request starts, so that a second click while it runs returns at the check
  // above.
  busy_ = true;
  error_.clear();
  emit stateChanged();
  io::run_io(
      this,
      core::conversation::edit_message(api_, keyring_, target_, trimmed, files_, directory_, me_),
      [this](core::api::Result<void> result) { close_or_show(std::move(result)); });
}

void DeleteMessage::confirm() {
  if (busy_) {
    return;
  }
  // No input is checked here: the id given at construction is all the request needs.
  busy_ = true;
  error_.clear();
  emit stateChanged();
  io::run_io(this, core::conversation::delete_message(api_, target_id_),
             [this](core::api::Result<void> result) { close_or_show(std::move(result)); });
}

}  // namespace dwen::message_dialogs
