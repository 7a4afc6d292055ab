// The sidebar of a workspace: the five navigation rows, the Channels and Direct messages
// sections, and how each conversation row is drawn, as plain functions of the workspace state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/api/records.hpp"

namespace dwen::sidebar {

using core::lists::ListKind;
using Users = std::map<std::int64_t, core::records::User>;
using Conversations = std::map<std::int64_t, core::conversation::Conversation>;

struct NavEntry {
  std::string_view label;  // English, also the element id
  ListKind kind;
  std::string_view icon;
};
const std::array<NavEntry, 5> &nav_table();

// What the rows read of the workspace.
struct Shown {
  std::optional<std::int64_t> open_conversation;
  std::optional<ListKind> list_kind;  // none: the conversation pane
};

// A conversation's name as the sidebar and the cards show it: the name of a channel, else the
// other members' display names joined with ", ", or "{name} (you)" with no one else in it.
std::string conversation_title(const core::conversation::Conversation &conversation,
                               const core::records::User &me, const Users &users);

// The member whose avatar a direct or group row shows: the first member who is not the own
// user, else the own user.
std::int64_t other_member(const core::conversation::Conversation &conversation,
                          std::int64_t own_id);

struct RowState {
  bool open = false;       // no list view and this is the open conversation
  bool unread = false;     // not open and unread above 0
  int weight = 400;        // 600 open, 700 unread, else 400
  std::int64_t badge = 0;  // the mentions shown: 0 when open
  friend bool operator==(const RowState &, const RowState &) = default;
};
RowState row_state(const core::conversation::Conversation &conversation, const Shown &shown);

struct SidebarRow {
  std::int64_t id = 0;
  std::string title;
  RowState state;
  std::string icon;         // "hash" or "lock" for channels; empty for an avatar
  std::int64_t member = 0;  // the avatar's user (direct and group rows)
  const core::records::User *member_record = nullptr;
  bool member_active = false;
};

// What a drawn row shows of its SidebarRow: two rows that look the same are drawn once.
struct RowLook {
  std::string title;
  RowState state;
  std::string icon;
  std::int64_t member = 0;
  std::optional<std::string> member_name;  // none: the member is not known
  bool member_active = false;
  friend bool operator==(const RowLook &, const RowLook &) = default;
};
RowLook row_look(const SidebarRow &row);
SidebarRow sidebar_row(const core::conversation::Conversation &conversation, const Shown &shown,
                       const core::records::User &me, const Users &users,
                       const std::set<std::int64_t> &active);

// Which dialog a section's add button opens: the New channel dialog for "new-channel", else the
// New message dialog.
enum class AddDialog { NewChannel, NewMessage };
AddDialog section_add(std::string_view element_id);

}  // namespace dwen::sidebar
