/*
 * Holds the operations that change or read the state of one server: taking in a bootstrap, storing
 * conversations, deriving titles and sidebar order, and opening a conversation. Opening drops the
 * other lists and, when no usable list is held, asks Effects for a page under a fresh generation
 * number; the answer returns to load_page_done, which applies it while the list still has that
 * number. Changes also raise the counts in Revisions, from which readers tell what to build again.
 * Records pass shown_names before they are stored, so later code can compare and show the names as
 * they are.
 */
#include "workspace/workspace_state.hpp"

#include "dwen/core/text/names.hpp"
#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "dwen/i18n/i18n.hpp"
#include "shell/stable_sort.hpp"

namespace dwen::workspace {

namespace {

using i18n::decimal;

std::string party(const User &user) {
  return user.account ? *user.account : decimal(user.id);
}

}  // namespace

// Null for a conversation without a list. The pointer is borrowed from the map and ends when the
// entry is replaced, as load_first_page does, or erased.
MessageList *WorkspaceState::list_of(std::int64_t conversation) const {
  auto it = message_lists.find(conversation);
  return it == message_lists.end() ? nullptr : it->second.get();
}

// Rows hold names already worked into them, so raising the count is not enough: the lists and the
// thread's own list, which is not in message_lists, are touched as well.
void users_changed(WorkspaceState &state) {
  ++state.revisions.users;
  for (const auto &[id, list] : state.message_lists) {
    if (list) {
      list->touch_all();
    }
  }
  if (state.thread && state.thread->list) {
    state.thread->list->touch_all();
  }
}

// ---- Conversations ----------------------------------------------------------------------------

void shown_names(User &user) {
  for (std::string *text :
       {&user.handle, &user.name, &user.display_name, &user.title, &user.status.text}) {
    *text = core::names::shown_name(*text);
  }
  if (user.home_name) {
    *user.home_name = core::names::shown_name(*user.home_name);
  }
}

void shown_names(Conversation &conversation) {
  conversation.name = core::names::shown_name(conversation.name);
  for (auto *text : {&conversation.topic, &conversation.purpose}) {
    if (*text) {
      **text = core::names::shown_name(**text);
    }
  }
}

void upsert_conversation(WorkspaceState &state, Conversation conversation) {
  shown_names(conversation);
  // The keyring learns the epoch, the need of a rotation and the members before the record is
  // stored, so a send made from the new record does not meet older key state.
  if (state.connection.keyring) {
    core::keyring::set_send_state(*state.connection.keyring, conversation.id,
                                  conversation.current_epoch, conversation.needs_rotation);
    // Whom this conversation's keys may go to, as its record names them.
    core::keyring::set_members(*state.connection.keyring, conversation.id, conversation.kind,
                               conversation.member_ids);
  }
  const std::int64_t id = conversation.id;
  // Looked up before the store, since insert_or_assign overwrites the old name. "ops" becoming
  // "dev" touches every list; a conversation not held before touches none. The new name is already
  // cleaned, so it compares like with like.
  const auto held = state.conversations.find(id);
  // The rows show channel names in mentions and system lines.
  const bool renamed = held != state.conversations.end() && held->second.name != conversation.name;
  state.conversations.insert_or_assign(id, std::move(conversation));
  ++state.revisions.conversations;
  if (renamed) {
    users_changed(state);
  }
}

// The result points into the map given: it must not outlive that map, nor be used after one of its
// entries is erased.
SidebarSections sidebar_sections(const ConversationMap &conversations) {
  SidebarSections sections;
  for (const auto &[id, conversation] : conversations) {
    if (!conversation.membership || conversation.membership->hidden || conversation.archived) {
      continue;
    }
    (conversation.is_channel() ? sections.channels : sections.others).push_back(&conversation);
  }
  // std::string compares bytewise, a prefix first.
  ui::stable_sort_by(sections.channels, [](const Conversation *a, const Conversation *b) {
    return a->name < b->name;
  });
  ui::stable_sort_by(sections.others, [](const Conversation *a, const Conversation *b) {
    // With one date missing, the conversation that has one goes first; with both missing neither
    // does, and the stable sort keeps them in id order.
    if (!a->last_message_at || !b->last_message_at) {
      return a->last_message_at.has_value() && !b->last_message_at.has_value();
    }
    return *a->last_message_at > *b->last_message_at;
  });
  return sections;
}

std::string conversation_title(const WorkspaceState &state, const Conversation &conversation) {
  return conversation_title(conversation, state.me, state.users);
}

std::string conversation_title(const Conversation &conversation, const User &me,
                               const std::map<std::int64_t, User> &users) {
  if (conversation.is_channel()) {
    return conversation.name;
  }
  std::string title;
  bool found = false;  // a member whose display name is empty still counts
  // Absent member ids count as an empty list. For own id 1 and members 1, 2, 3 with 3 unknown, the
  // title is the name of 2 alone; were 2 unknown as well, it would fall to the "(you)" form.
  for (std::int64_t id : conversation.member_ids.value_or(std::vector<std::int64_t>{})) {
    if (id == me.id) {
      continue;
    }
    auto user = users.find(id);
    if (user == users.end()) {
      continue;
    }
    if (found) {
      title += ", ";
    }
    title += user->second.display_name;
    found = true;
  }
  if (found) {
    return title;
  }
  return i18n::fill_placeholders(i18n::t("{name} (you)"), {{"name", me.display_name}});
}

// None also for a "dm" whose sole member is the person, so callers must be ready for a
// conversation without a partner.
std::optional<std::int64_t> dm_partner(const WorkspaceState &state, std::int64_t conversation) {
  auto it = state.conversations.find(conversation);
  if (it == state.conversations.end() || it->second.kind != "dm" || !it->second.member_ids) {
    return std::nullopt;
  }
  for (std::int64_t id : *it->second.member_ids) {
    if (id != state.me.id) {
      return id;
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::string> trust_ids(const WorkspaceState &state, std::int64_t user_id) {
  auto user = state.users.find(user_id);
  return {party(state.me), user == state.users.end() ? decimal(user_id) : party(user->second)};
}

// The maps are walked in ascending id order and later entries overwrite, so of two users with one
// handle the higher id is kept.
core::outgoing::MentionDirectory mention_directory(const WorkspaceState &state) {
  core::outgoing::MentionDirectory directory;
  for (const auto &[id, user] : state.users) {
    directory.by_handle.insert_or_assign(user.handle, id);
  }
  for (const auto &[id, conversation] : state.conversations) {
    if (conversation.is_channel()) {
      directory.by_name.insert_or_assign(conversation.name, id);
    }
  }
  return directory;
}

// ---- Bootstrap and opening --------------------------------------------------------------------

void apply_bootstrap(WorkspaceState &state, core::session::Bootstrap bootstrap, Effects &effects) {
  // Refers into bootstrap.server and is compared with the old server record, so this must be done
  // before the move below. An unchanged address asks for nothing, and the held icon stays.
  const auto &icon = bootstrap.server.icon_url;
  if (icon && icon != state.server.icon_url) {
    effects.fetch_icon(*icon);
  } else if (!icon && state.server.icon_url) {
    effects.drop_icon();
  }
  state.server = std::move(bootstrap.server);
  // Built anew instead of merged, so that users missing from the snapshot go.
  std::map<std::int64_t, User> users;
  for (auto &user : bootstrap.users) {
    shown_names(user);
    const std::int64_t id = user.id;
    users.insert_or_assign(id, std::move(user));
  }
  shown_names(bootstrap.me);
  // The own record replaces its entry from the list, or adds it when the list had none. It is
  // copied here because it is moved into `me` below.
  users.insert_or_assign(bootstrap.me.id, bootstrap.me);
  state.users = std::move(users);
  state.me = std::move(bootstrap.me);
  users_changed(state);
  // With the map emptied, upsert_conversation finds no earlier name and does not touch all lists
  // again for each record; the one call above covers them.
  state.conversations.clear();
  ++state.revisions.conversations;
  for (auto &conversation : bootstrap.conversations) {
    upsert_conversation(state, std::move(conversation));
  }
  state.active_users =
      std::set<std::int64_t>(bootstrap.presence.active.begin(), bootstrap.presence.active.end());
  ++state.revisions.presence;
}

std::optional<std::int64_t> first_conversation(const WorkspaceState &state) {
  // The smallest key wins, and false sorts before true: "general" with id 9 gives (false, 9) and
  // beats another default with id 4, (true, 4). Among the others the lowest id wins.
  std::optional<std::tuple<bool, std::int64_t>> best;
  for (const auto &[id, conversation] : state.conversations) {
    if (!conversation.is_default) {
      continue;
    }
    const std::tuple<bool, std::int64_t> key{conversation.name != "general", id};
    if (!best || key < *best) {
      best = key;
    }
  }
  if (best) {
    return std::get<1>(*best);
  }
  auto sections = sidebar_sections(state.conversations);
  if (!sections.channels.empty()) {
    return sections.channels.front()->id;
  }
  return std::nullopt;
}

std::string composer_placeholder(const WorkspaceState &state, std::int64_t conversation) {
  auto it = state.conversations.find(conversation);
  if (it == state.conversations.end()) {
    return {};
  }
  if (it->second.is_channel()) {
    return i18n::fill_placeholders(i18n::t("Message #{channel}"), {{"channel", it->second.name}});
  }
  return i18n::fill_placeholders(i18n::t("Message {name}"),
                                 {{"name", conversation_title(state, it->second)}});
}

void open_conversation(WorkspaceState &state, std::int64_t conversation, Effects &effects) {
  // The lists of the conversations left are given back: a conversation opened again loads
  // afresh, as after a resync.
  std::erase_if(state.message_lists, [&](const auto &held) { return held.first != conversation; });
  state.open_conversation = conversation;
  state.list_view.reset();
  // A thread of the conversation being opened stays; one of another conversation would stand
  // beside the wrong messages.
  if (state.thread && state.thread->conversation_id != conversation) {
    state.thread.reset();
  }
  effects.set_placeholder(ComposerSlot::Pane, composer_placeholder(state, conversation));
  effects.focus_composer(ComposerSlot::Pane);
  // A list whose load failed is loaded again, so a failure never looks like an empty
  // conversation for good.
  MessageList *list = state.list_of(conversation);
  if (list == nullptr || list->failed()) {
    load_first_page(state, conversation, effects);
  }
  auto it = state.conversations.find(conversation);
  // Without a last message there is no id to mark, and without counts nothing to clear. The counts
  // go to zero at once, before the server has answered.
  if (it != state.conversations.end() && it->second.last_message_id &&
      (it->second.unread != 0 || it->second.mentions != 0)) {
    it->second.unread = 0;
    it->second.mentions = 0;
    ++state.revisions.conversations;
    effects.mark_read(conversation, *it->second.last_message_id);
  }
  if (auto partner = dm_partner(state, conversation)) {
    auto [own, other] = trust_ids(state, *partner);
    effects.trust_lookup(*partner, std::move(own), std::move(other));
  }
}

void load_first_page(WorkspaceState &state, std::int64_t conversation, Effects &effects) {
  // A new list with a new number replaces any held one, so the answer to an earlier load no longer
  // matches. It is stored before the job is asked for, because load_page_done ignores an answer
  // that finds no list.
  const std::uint64_t generation = state.take_generation();
  auto list = std::make_unique<MessageList>();
  list->set_row_source(state.rows);
  list->set_loading(generation);
  state.message_lists.insert_or_assign(conversation, std::move(list));
  effects.load_page(conversation, generation);
}

void load_page_done(WorkspaceState &state, std::int64_t conversation, std::uint64_t generation,
                    core::api::Result<core::conversation::PageResult> result, Effects &effects) {
  // Checked ahead of the generation, since a 401 tells of the session and not of this list.
  if (!result && ends_session(result.error())) {
    state.session_ended = true;  // stale or not
  }
  MessageList *list = state.list_of(conversation);
  // Dropped meanwhile (a resync), or replaced by a newer load: this result is stale.
  if (list == nullptr || list->generation() != generation) {
    return;
  }
  if (!result) {
    show_error(state, result.error().message, ErrorKind::Load);
    // A failed refresh still has its earlier messages to show; a failed first load is marked
    // instead, and open_conversation then loads it again.
    if (list->refreshing()) {
      list->end_refresh();  // what it shows stays
      return;
    }
    list->set_failed();
    return;
  }
  clear_error(state, ErrorKind::Load);
  auto &messages = result->page.messages;
  auto &bodies = result->bodies;
  const std::size_t n = std::min(messages.size(), bodies.size());
  std::vector<MessageListEntry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries.push_back(message_entry(std::move(messages[i]), std::move(bodies[i])));
  }
  // Must come before the entries are moved into the list: it looks among them for sends that were
  // taken after all.
  own_posts_loaded(state, entries, effects);
  if (list->refreshing()) {
    list->refresh_page(std::move(entries), result->page.more_before);
    return;
  }
  // Messages that arrived live while the page loaded stay.
  list->merge_page(std::move(entries));
  list->set_loaded(result->page.more_before);
}

void refresh_list(WorkspaceState &state, std::int64_t conversation, Effects &effects) {
  // Without a loaded list there is nothing to keep, so this becomes a first load. Otherwise the
  // list stays and gets a new number, and load_page_done takes its refreshing branch.
  MessageList *list = state.list_of(conversation);
  if (list == nullptr || !list->loaded()) {
    load_first_page(state, conversation, effects);
    return;
  }
  const std::uint64_t generation = state.take_generation();
  list->set_refreshing(generation);
  effects.load_page(conversation, generation);
}

bool ends_session(const core::api::ApiError &error) {
  return error.status == 401;
}

}  // namespace dwen::workspace
