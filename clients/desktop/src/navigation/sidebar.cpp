/*
 * Derives what the sidebar draws from workspace records and keeps no state of its own. sidebar_row
 * builds one row from a conversation, what is shown now and the known users, taking its title and
 * its open and unread state from the helpers above it. row_look then reduces that row to plain
 * values, which can be compared with an earlier look to see whether it must be drawn again.
 */
#include "navigation/sidebar.hpp"

#include "dwen/i18n/i18n.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::sidebar {

const std::array<NavEntry, 5> &nav_table() {
  static const std::array<NavEntry, 5> table = {{
      {"Threads", ListKind::Threads, "thread"},
      {"Activity", ListKind::Activity, "activity"},
      {"Saved", ListKind::Saved, "bookmark"},
      {"Channels", ListKind::Channels, "hash"},
      {"People", ListKind::People, "people"},
  }};
  return table;
}

std::string conversation_title(const core::conversation::Conversation &conversation,
                               const core::records::User &me, const Users &users) {
  return workspace::conversation_title(conversation, me, users);
}

std::int64_t other_member(const core::conversation::Conversation &conversation,
                          std::int64_t own_id) {
  if (conversation.member_ids) {
    for (std::int64_t id : *conversation.member_ids) {
      if (id != own_id) {
        return id;
      }
    }
  }
  // Reached when the member list is absent, empty or holds just the own id.
  return own_id;
}

RowState row_state(const core::conversation::Conversation &conversation, const Shown &shown) {
  RowState state;
  // While a list view is shown no row counts as open, even if open_conversation still holds an id.
  state.open = !shown.list_kind && shown.open_conversation == conversation.id;
  state.unread = !state.open && conversation.unread > 0;
  // With 3 unread and 1 mention a closed row gets weight 700 and badge 1; once open it gets 600
  // and 0.
  state.weight = state.open ? 600 : state.unread ? 700 : 400;
  state.badge = state.open ? 0 : conversation.mentions;
  return state;
}

SidebarRow sidebar_row(const core::conversation::Conversation &conversation, const Shown &shown,
                       const core::records::User &me, const Users &users,
                       const std::set<std::int64_t> &active) {
  SidebarRow row;
  row.id = conversation.id;
  row.title = conversation_title(conversation, me, users);
  row.state = row_state(conversation, shown);
  if (conversation.is_channel()) {
    row.icon = conversation.kind == "private" ? "lock" : "hash";
  } else {
    row.member = other_member(conversation, me.id);
    auto found = users.find(row.member);
    // Points into the caller's map, so the row must not be used after that user's entry is erased.
    row.member_record = found != users.end() ? &found->second : nullptr;
    row.member_active = active.contains(row.member);
  }
  return row;
}

RowLook row_look(const SidebarRow &row) {
  // The name is copied out of the record, so comparing looks notices a rename and needs no live
  // pointer.
  return {row.title,
          row.state,
          row.icon,
          row.member,
          row.member_record != nullptr ? std::optional(row.member_record->display_name)
                                       : std::nullopt,
          row.member_active};
}

AddDialog section_add(std::string_view element_id) {
  return element_id == "new-channel" ? AddDialog::NewChannel : AddDialog::NewMessage;
}

}  // namespace dwen::sidebar
