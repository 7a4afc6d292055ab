// The live stream's side of the workspace: the dispatch of live events, the appliers of the live
// jobs, and the desktop notification of arriving messages.
#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/json/value.hpp>

#include "dwen/core/live/live.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace {

namespace json = boost::json;

namespace {

bool top_level(const ChatMessage &message) {
  return !message.thread_id || message.broadcast;
}

// Whether a new message is one more for the conversation's counts: not when the conversation
// holds it already (a live event delivered twice, or one its loaded list has).
bool counts_once(WorkspaceState &state, const ChatMessage &message) {
  constexpr std::size_t kept = 1000;  // the latest ids remembered per conversation
  if (const MessageList *list = state.list_of(message.conversation_id);
      list != nullptr && list->find(message.id) != nullptr) {
    return false;
  }
  auto &seen = state.counted[message.conversation_id];
  if (!seen.insert(message.id).second) {
    return false;
  }
  if (seen.size() > kept) {
    seen.erase(seen.begin());
  }
  return true;
}

void message_event(WorkspaceState &state, ChatMessage message, bool is_new, Effects &effects) {
  const bool top = top_level(message);
  if (top) {
    if (is_new) {
      auto it = state.conversations.find(message.conversation_id);
      if (it != state.conversations.end()) {
        Conversation &conversation = it->second;
        ++state.revisions.conversations;
        if (!conversation.last_message_id || message.id >= *conversation.last_message_id) {
          conversation.last_message_id = message.id;
          conversation.last_message_at = message.created_at;
        }
        const bool own = message.user_id && *message.user_id == state.me.id;
        if (!own && state.open_conversation != message.conversation_id &&
            counts_once(state, message)) {
          conversation.unread += 1;
          const bool named = std::find(message.mentions.begin(), message.mentions.end(),
                                       state.me.id) != message.mentions.end();
          if (named || !conversation.is_channel()) {
            conversation.mentions += 1;
          }
        }
      }
    }
  } else if (!is_new) {
    const bool in_panel = state.thread && (message.id == state.thread->root_id ||
                                           message.thread_id == state.thread->root_id);
    if (!in_panel) {
      return;
    }
  }
  effects.open_message(std::move(message), is_new, top);
}

void user_event(WorkspaceState &state, User user) {
  shown_names(user);
  if (state.connection.keyring) {
    core::keyring::forget_user_keys(*state.connection.keyring, user.id);
  }
  if (user.id == state.me.id) {
    state.me = user;
  }
  const std::int64_t id = user.id;
  state.users.insert_or_assign(id, std::move(user));
  users_changed(state);
}

void change_reaction(MessageList &list, std::int64_t message_id, std::int64_t user,
                     const std::string &emoji, bool adding) {
  const int index = list.index_of(message_id);
  if (index < 0) {
    return;
  }
  auto &reactions = list.find(message_id)->message.reactions;
  auto found =
      std::find_if(reactions.begin(), reactions.end(),
                   [&](const core::conversation::Reaction &r) { return r.emoji == emoji; });
  if (found != reactions.end()) {
    std::erase(found->user_ids, user);
    if (adding) {
      found->user_ids.push_back(user);
    }
    found->count = static_cast<std::int64_t>(found->user_ids.size());
    if (found->count == 0) {
      reactions.erase(found);
    }
  } else if (adding) {
    reactions.push_back({.emoji = emoji, .count = 1, .user_ids = {user}});
  }
  list.touch(index);
}

void reaction_event(WorkspaceState &state, const core::live::ReactionChange &event, bool adding) {
  if (MessageList *list = state.list_of(event.conversation_id)) {
    change_reaction(*list, event.message_id, event.user_id, event.emoji, adding);
  }
  if (state.thread) {
    change_reaction(*state.thread->list, event.message_id, event.user_id, event.emoji, adding);
  }
}

// Applies one typed event to the workspace.
struct Apply {
  WorkspaceState &state;
  Effects &effects;

  void operator()(core::live::Presence &presence) const {
    if (presence.active()) {
      state.active_users.insert(presence.user_id);
    } else {
      state.active_users.erase(presence.user_id);
    }
    ++state.revisions.presence;
  }
  void operator()(core::live::KeysAdded &added) const {
    if (!state.connection.keyring) {
      return;
    }
    core::keyring::add_envelope(*state.connection.keyring, added.conversation_id, added.epoch,
                                added.envelope);
    retry_sealed_messages(state, added.conversation_id, effects);
  }
  void operator()(core::live::KeysNeeded &) const { effects.key_answers(); }
  void operator()(core::live::MessageNew &change) const {
    message_event(state, std::move(change.message), true, effects);
  }
  void operator()(core::live::MessageUpdated &change) const {
    message_event(state, std::move(change.message), false, effects);
  }
  void operator()(core::live::UserUpdated &updated) const {
    user_event(state, std::move(updated.user));
  }
  void operator()(core::live::ReactionAdded &change) const { reaction_event(state, change, true); }
  void operator()(core::live::ReactionRemoved &change) const {
    reaction_event(state, change, false);
  }
  void operator()(core::live::ConversationRead &read) const {
    auto it = state.conversations.find(read.conversation_id);
    if (it != state.conversations.end()) {
      it->second.unread = 0;
      it->second.mentions = 0;
      ++state.revisions.conversations;
    }
  }
  void operator()(core::live::ConversationAdded &change) const {
    upsert_conversation(state, std::move(change.conversation));
  }
  void operator()(core::live::ConversationUpdated &change) const {
    upsert_conversation(state, std::move(change.conversation));
  }
  void operator()(core::live::ConversationEpoch &epoch) const {
    if (state.connection.keyring) {
      core::keyring::set_send_state(*state.connection.keyring, epoch.conversation_id, epoch.epoch,
                                    false);
    }
  }
  void operator()(core::live::ConversationRotate &rotate) const {
    if (state.connection.keyring) {
      core::keyring::mark_rotation(*state.connection.keyring, rotate.conversation_id);
    }
  }
  void operator()(core::live::ConversationRemoved &removed) const {
    remove_conversation(state, removed.conversation_id, effects);
  }
};

}  // namespace

void apply_live_event(WorkspaceState &state, const json::value &value, Effects &effects) {
  // A value that is no event, or an event of a type this client does not know, changes nothing.
  auto read = core::live::read_event_value(value);
  if (read && *read) {
    apply_event(state, std::move(**read), effects);
  }
}

void apply_event(WorkspaceState &state, core::live::LiveEvent event, Effects &effects) {
  std::visit(Apply{state, effects}, static_cast<core::live::LiveEvent::variant &>(event));
}

void remove_conversation(WorkspaceState &state, std::int64_t conversation, Effects &effects) {
  state.conversations.erase(conversation);
  ++state.revisions.conversations;
  if (state.open_conversation != conversation) {
    return;
  }
  // The person can no longer read or write there: close it rather than show a dead pane.
  state.message_lists.erase(conversation);
  if (state.thread && state.thread->conversation_id == conversation) {
    state.thread.reset();
  }
  state.open_conversation.reset();
  if (auto first = first_conversation(state)) {
    open_conversation(state, *first, effects);
  } else {
    effects.set_placeholder(ComposerSlot::Pane, {});
  }
}

ItemOutcome apply_live_item(WorkspaceState &state, core::socket::LiveItem item, Effects &effects) {
  using core::socket::LiveItem;
  if (auto *connected = std::get_if<LiveItem::Connected>(&item.value)) {
    state.live = true;
    if (connected->again) {
      clear_connection_errors(state);
      request_resync(state, effects);
    }
    effects.key_answers();
  } else if (auto *event = std::get_if<LiveItem::Event>(&item.value)) {
    apply_live_event(state, event->value, effects);
  } else if (std::holds_alternative<LiveItem::Disconnected>(item.value)) {
    state.live = false;
  } else {
    return ItemOutcome::SignedOut;
  }
  return ItemOutcome::Applied;
}

Drained drain_live_items(WorkspaceState &state, core::socket::LiveReceiver &items, Effects &effects,
                         std::chrono::microseconds budget) {
  const auto started = std::chrono::steady_clock::now();
  Drained drained;
  while (auto item = items.try_receive()) {
    drained.applied = true;
    if (apply_live_item(state, std::move(*item), effects) == ItemOutcome::SignedOut) {
      drained.signed_out = true;
      return drained;
    }
    if (std::chrono::steady_clock::now() - started > budget) {
      drained.more = true;
      return drained;
    }
  }
  return drained;
}

std::vector<ChatMessage> still_sealed(const std::vector<MessageListEntry> &entries) {
  std::vector<ChatMessage> out;
  for (const auto &entry : entries) {
    if (entry.body.may_open_later()) {
      out.push_back(entry.message);
    }
  }
  return out;
}

void retry_sealed_messages(WorkspaceState &state, std::int64_t conversation, Effects &effects) {
  std::vector<ChatMessage> messages;
  if (MessageList *list = state.list_of(conversation)) {
    messages = still_sealed(list->entries());
  }
  if (state.thread && state.thread->conversation_id == conversation) {
    auto more = still_sealed(state.thread->list->entries());
    messages.insert(messages.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
  }
  if (!messages.empty()) {
    effects.reopen_sealed(conversation, std::move(messages));
  }
}

void reopen_sealed_done(WorkspaceState &state, std::int64_t conversation,
                        std::vector<OpenedMessage> opened, Effects &effects) {
  for (auto &one : opened) {
    own_post_arrived(state, one, effects);
    if (state.thread && (one.message.id == state.thread->root_id ||
                         one.message.thread_id == state.thread->root_id)) {
      state.thread->list->insert_sorted(message_entry(one.message, one.body));
    }
    if (top_level(one.message)) {
      if (MessageList *list = state.list_of(conversation)) {
        list->insert_sorted(message_entry(std::move(one.message), std::move(one.body)));
      }
    }
  }
}

void request_resync(WorkspaceState &state, Effects &effects) {
  // Reconnects that follow each other closely become one resync, and one more after it.
  if (state.resync_running) {
    state.resync_wanted = true;
    return;
  }
  state.resync_running = true;
  state.resync_wanted = false;
  state.resync_generation = state.take_generation();
  effects.resync(state.resync_generation);
}

void resync_done(WorkspaceState &state, std::uint64_t generation, ResyncResult result,
                 Effects &effects) {
  if (!result && ends_session(result.error())) {
    // The server forgot the session: nothing more to bring up to date.
    state.session_ended = true;
  }
  if (generation != state.resync_generation) {
    return;
  }
  state.resync_running = false;
  if (state.session_ended) {
    return;
  }
  if (result) {
    // The same identity check as the first load: a server that is no longer the one the person
    // added gets nothing more from this workspace than the error line.
    if (auto changed =
            core::session::identity_changed_text(state.stored_server_id, result->server)) {
      show_error(state, changed->message, ErrorKind::Identity);
      return;
    }
    apply_bootstrap(state, std::move(*result), effects);
    clear_error(state, ErrorKind::Load);
  }
  // Lists of conversations that are not shown are loaded again when they are opened; the open
  // one keeps its entries (and the person's place in them) and takes in what changed.
  std::erase_if(state.message_lists,
                [&](const auto &held) { return held.first != state.open_conversation; });
  if (state.open_conversation) {
    if (!state.conversations.contains(*state.open_conversation) && result) {
      // The open conversation is gone from the new snapshot.
      state.message_lists.clear();
      state.thread.reset();
      state.open_conversation.reset();
      if (auto first = first_conversation(state)) {
        open_conversation(state, *first, effects);
      }
    } else {
      refresh_list(state, *state.open_conversation, effects);
    }
  }
  if (state.resync_wanted && state.live) {
    request_resync(state, effects);
  }
  state.resync_wanted = false;
}

// ---- Notifications ----------------------------------------------------------------------------

std::string notify_level(const WorkspaceState &state, const Conversation &conversation) {
  if (conversation.membership && !conversation.membership->notify.empty() &&
      conversation.membership->notify != "default") {
    return conversation.membership->notify;
  }
  return std::string(state.me.notify_level());
}

namespace {

std::string mention_token(std::int64_t id) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, id);
  return "<@" + std::string(buffer, end) + ">";
}

bool in_view(const WorkspaceState &state, const ChatMessage &message) {
  if (!state.window_active || state.list_view) {
    return false;
  }
  if (!message.thread_id && state.open_conversation == message.conversation_id) {
    return true;
  }
  return state.thread && message.thread_id && *message.thread_id == state.thread->root_id;
}

}  // namespace

bool should_notify(const WorkspaceState &state, const OpenedMessage &opened, bool is_new,
                   i18n::Instant now) {
  const ChatMessage &message = opened.message;
  if (!is_new) {
    return false;
  }
  const auto *rich = std::get_if<MessageBody::Rich>(&opened.body.value);
  if (rich == nullptr) {
    return false;
  }
  auto it = state.conversations.find(message.conversation_id);
  if (it == state.conversations.end()) {
    return false;
  }
  const Conversation &conversation = it->second;
  if (message.user_id && *message.user_id == state.me.id) {
    return false;
  }
  if (message.kind == "system") {
    return false;
  }
  if (in_view(state, message)) {
    return false;
  }
  if (state.me.dnd_until) {
    auto until = i18n::parse_rfc3339(*state.me.dnd_until);
    if (until && *until > now) {
      return false;
    }
  }
  const std::string level = notify_level(state, conversation);
  const bool muted = conversation.membership && conversation.membership->muted;
  const bool named = rich->text.find(mention_token(state.me.id)) != std::string::npos;
  const bool everyone = message.mention_all.has_value();
  const bool direct = !conversation.is_channel();
  bool involved = false;
  if (message.thread_id) {
    if (MessageList *list = state.list_of(message.conversation_id)) {
      if (const MessageListEntry *root = list->find(*message.thread_id)) {
        const auto &replied = root->message.reply_user_ids;
        involved = (root->message.user_id && *root->message.user_id == state.me.id) ||
                   std::find(replied.begin(), replied.end(), state.me.id) != replied.end();
      }
    }
  }
  if (level == "none") {
    return false;
  }
  if (muted) {
    return named;
  }
  if (named || everyone || direct || involved) {
    return true;
  }
  if (level == "all") {
    return !message.thread_id || message.broadcast;
  }
  return false;
}

notifications::Notification compose_notification(const WorkspaceState &state,
                                                 const OpenedMessage &opened) {
  const ChatMessage &message = opened.message;
  const auto &rich = std::get<MessageBody::Rich>(opened.body.value);
  const Conversation &conversation = state.conversations.at(message.conversation_id);

  std::string author = i18n::t("Someone");
  if (message.user_id) {
    auto user = state.users.find(*message.user_id);
    if (user != state.users.end()) {
      author = user->second.display_name;
    }
  }
  std::string title =
      conversation.is_channel() ? "#" + conversation.name : conversation_title(state, conversation);

  core::outgoing::MentionNames names;
  for (const auto &[id, user] : state.users) {
    names.handles.emplace(id, user.display_name);
  }
  for (const auto &[id, c] : state.conversations) {
    if (c.is_channel()) {
      names.channel_names.emplace(id, c.name);
    }
  }
  std::string text = core::outgoing::editable_text(rich.text, names);
  if (i18n::trim_white_space(text).empty() && !rich.files.empty()) {
    const auto n = static_cast<std::uint64_t>(rich.files.size());
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    text = i18n::fill_placeholders(i18n::t_plural("Shared a file", "Shared {n} files", n),
                                   {{"n", std::string_view(buffer, end)}});
  }
  if (i18n::scalar_count(text) > 180) {
    text = std::string(i18n::truncate_scalars(text, 180)) + "…";
  }
  std::string body = text;
  if (conversation.kind == "group" || conversation.is_channel()) {
    body = i18n::fill_placeholders(i18n::t("{name}: {message}"),
                                   {{"name", author}, {"message", text}});
  }
  return notifications::Notification{.summary = std::move(title), .body = std::move(body)};
}

void notify_incoming(WorkspaceState &state, OpenedMessage opened, bool is_new, bool top,
                     Effects &effects, i18n::Instant now) {
  if (is_new) {
    own_post_arrived(state, opened, effects);
  }
  if (should_notify(state, opened, is_new, now)) {
    effects.notify(compose_notification(state, opened));
  }
  const ChatMessage &message = opened.message;
  if (state.thread &&
      (message.id == state.thread->root_id || message.thread_id == state.thread->root_id)) {
    state.thread->list->insert_sorted(message_entry(opened.message, opened.body));
  }
  if (top) {
    if (MessageList *list = state.list_of(message.conversation_id)) {
      const std::int64_t conversation = message.conversation_id;
      const bool own = message.user_id && *message.user_id == state.me.id;
      list->insert_sorted(message_entry(std::move(opened.message), std::move(opened.body)));
      // Read where it landed: the open, visible conversation of the active window.
      if (is_new && !own && state.window_active && !state.list_view &&
          state.open_conversation == conversation) {
        effects.schedule_read_mark(conversation);
      }
    }
  }
}

}  // namespace dwen::workspace
