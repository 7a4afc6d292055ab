// The edit and delete dialogs of a row's hover bar live above the message lists: they register
// their opener here once at start, and the rows ask it for the dialog of an action. Until one is
// registered the two actions open nothing.
#pragma once

#include <functional>

#include "messages/messages.hpp"

namespace dwen::workspace {
class Workspace;
struct MessageListEntry;
}  // namespace dwen::workspace

namespace dwen::messages {

using MessageDialogOpener =
    std::function<void(workspace::Workspace &, MessageAction, const workspace::MessageListEntry &)>;

// Replaces the opener; an empty one unregisters it.
void set_message_dialog_opener(MessageDialogOpener opener);

// The registered opener's dialog for the action on the entry; nothing without one.
void open_message_dialog(workspace::Workspace &workspace, MessageAction action,
                         const workspace::MessageListEntry &entry);

}  // namespace dwen::messages
