// The actions of a message row's hover bar, and the Edit message and Delete message dialogs.
// Nothing here changes a list: an edit or deletion shows when the server's live event arrives.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/conversation/outgoing.hpp"
#include "dwen/core/api/records.hpp"
#include "messages/messages.hpp"

namespace dwen::message_dialogs {

using core::conversation::ChatMessage;
using core::conversation::FileEntry;
using core::conversation::MessageBody;

// The action of a hover button, as the message rows name it.
using MessageAction = messages::MessageAction;

// Stored tokens written back as names: every known user's handle, and the names of the channels
// and private channels (direct and group conversations are left out).
core::outgoing::MentionNames
mention_names(const std::map<std::int64_t, core::records::User> &users,
              const std::map<std::int64_t, core::conversation::Conversation> &conversations);

// What the edit dialog starts from: only an opened rich body can be edited.
struct EditSource {
  std::string text;  // the editable text, mentions written as names
  std::vector<FileEntry> files;
  bool me = false;  // an action message stays one
};
std::optional<EditSource> edit_source(const MessageBody &body,
                                      const core::outgoing::MentionNames &names);

// The error of a save: an empty text is refused only for a message without files.
std::optional<std::string> edit_refusal(std::string_view trimmed,
                                        const std::vector<FileEntry> &files);

class EditMessage : public dwen::dialog::Dialog {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString initialText READ initialText CONSTANT FINAL)

 public:
  explicit EditMessage(QObject *parent = nullptr) : Dialog(parent) {}
  EditMessage(core::api::ApiCtx api, core::keyring::Shared keyring, ChatMessage target,
              EditSource source, core::outgoing::MentionDirectory directory,
              QObject *parent = nullptr);

  // The dialog for a message as the lists hold it; none when its body is not an opened rich one.
  static EditMessage *build(core::api::ApiCtx api, core::keyring::Shared keyring,
                            const ChatMessage &message, const MessageBody &body,
                            const core::outgoing::MentionNames &names,
                            core::outgoing::MentionDirectory directory, QObject *parent = nullptr);

  QString initialText() const { return initial_; }

  // The "edit-save" click: the text trimmed, refused while busy, checked, then sent.
  Q_INVOKABLE void save(const QString &text);

 private:
  core::api::ApiCtx api_;
  core::keyring::Shared keyring_;
  ChatMessage target_;
  std::vector<FileEntry> files_;
  bool me_ = false;
  core::outgoing::MentionDirectory directory_;
  QString initial_;
};

class DeleteMessage : public dwen::dialog::Dialog {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit DeleteMessage(QObject *parent = nullptr) : Dialog(parent) {}
  DeleteMessage(core::api::ApiCtx api, std::int64_t target_id, QObject *parent = nullptr)
      : Dialog(parent), api_(std::move(api)), target_id_(target_id) {}

  // The "delete-confirm" click: refused while busy.
  Q_INVOKABLE void confirm();

 private:
  core::api::ApiCtx api_;
  std::int64_t target_id_ = 0;
};

}  // namespace dwen::message_dialogs
