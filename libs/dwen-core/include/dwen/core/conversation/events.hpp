#pragma once

// Who a system message's line names. `event_text` (conversation.hpp) makes the line; for an
// event this client has no sentence for, or a system message without an event, that line is the
// fixed "Something changed in this conversation." and names nobody: put after a person's name,
// a server's own text would read as that person's words.

#include "dwen/core/conversation/conversation.hpp"

namespace dwen::core::conversation {

// True when the line of the system message shows its actor's name between `before` and `after`.
bool event_names_actor(const ChatMessage &message);

}  // namespace dwen::core::conversation
