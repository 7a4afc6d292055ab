// The two event types through which the modals talk to the workspace that opened them: what the
// edit, delete, members, new-channel, new-message and security-code dialogs report (DialogEvent),
// and what the account settings window and the status dialog report (SettingsEvent). The
// workspace declares them, the dialogs and settings above it emit them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"

namespace dwen::workspace {

// The event a dialog emits to its workspace.
struct DialogEvent {
  enum class Tag : std::uint64_t { Close = 0, Created = 1, ShowSecurityCode = 2 };
  struct Close {
    friend bool operator==(const Close &, const Close &) = default;
  };
  // The conversation the server made or found.
  struct Created {
    core::conversation::Conversation conversation;
    friend bool operator==(const Created &, const Created &) = default;
  };
  // The member whose security code is asked for.
  struct ShowSecurityCode {
    std::int64_t user_id = 0;
    friend bool operator==(const ShowSecurityCode &, const ShowSecurityCode &) = default;
  };

  std::variant<Close, Created, ShowSecurityCode> value;

  Tag tag() const { return static_cast<Tag>(value.index()); }
  friend bool operator==(const DialogEvent &, const DialogEvent &) = default;
};

// The event of the account settings window and the status dialog.
struct SettingsEvent {
  struct Closed {
    friend bool operator==(const Closed &, const Closed &) = default;
  };
  // The record the server gave back after a save.
  struct UserSaved {
    core::records::User user;
    friend bool operator==(const UserSaved &, const UserSaved &) = default;
  };
  // The new list key (base64url) after a password change.
  struct ListKeyChanged {
    std::string key;
    friend bool operator==(const ListKeyChanged &, const ListKeyChanged &) = default;
  };

  std::variant<Closed, UserSaved, ListKeyChanged> value;
  friend bool operator==(const SettingsEvent &, const SettingsEvent &) = default;
};

}  // namespace dwen::workspace
