#include "messages/message_dialog_opener.hpp"

#include <utility>

namespace dwen::messages {

namespace {

// Set once at start on the UI thread, read there.
MessageDialogOpener &opener() {
  static MessageDialogOpener registered;
  return registered;
}

}  // namespace

void set_message_dialog_opener(MessageDialogOpener next) {
  opener() = std::move(next);
}

void open_message_dialog(workspace::Workspace &workspace, MessageAction action,
                         const workspace::MessageListEntry &entry) {
  if (opener()) {
    opener()(workspace, action, entry);
  }
}

}  // namespace dwen::messages
