// Opening the dialogs over a server's workspace: each builder copies what its dialog needs from
// the workspace, puts the dialog into the workspace's one dialog slot (replacing the one there,
// which reports nothing) and sends the dialog's events to the workspace's handlers.
#pragma once

#include <cstdint>

#include "dialogs/message_dialogs.hpp"

namespace dwen::workspace {
class Workspace;
struct MessageListEntry;
}  // namespace dwen::workspace

namespace dwen::new_channel {
void build_new_channel(workspace::Workspace &workspace);
}

namespace dwen::new_dm {
void build_new_dm(workspace::Workspace &workspace);
}

namespace dwen::members {
// Nothing opens without an open conversation the workspace knows.
void build_members(workspace::Workspace &workspace);
}  // namespace dwen::members

namespace dwen::security_dialog {
void build_security_code(workspace::Workspace &workspace, std::int64_t user_id);
}

namespace dwen::status_dialog {
void build_status_dialog(workspace::Workspace &workspace);
}

namespace dwen::message_dialogs {
// A hover action of a message row: the thread, the edit or the delete dialog. The reaction
// picker belongs to the emoji picker and is opened there.
void message_action(workspace::Workspace &workspace, MessageAction action,
                    const workspace::MessageListEntry &entry);
}  // namespace dwen::message_dialogs
