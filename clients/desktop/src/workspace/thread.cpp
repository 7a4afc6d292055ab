// The thread panel and sending from both composers.
#include <algorithm>

#include "dwen/i18n/i18n.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace {

void open_thread(WorkspaceState &state, std::int64_t conversation, std::int64_t root,
                 Effects &effects) {
  if (state.thread && state.thread->root_id == root) {
    return;
  }
  ThreadPanel panel;
  panel.list = std::make_unique<MessageList>();
  panel.list->set_row_source(state.rows);
  panel.list->set_root_counts(true);
  panel.conversation_id = conversation;
  panel.root_id = root;
  state.thread_generation = state.take_generation();
  panel.list->set_loading(state.thread_generation);
  state.thread = std::move(panel);
  effects.set_placeholder(ComposerSlot::Thread, i18n::t("Reply…"));
  effects.focus_composer(ComposerSlot::Thread);
  effects.load_thread(root, state.thread_generation);
}

void load_thread_done(WorkspaceState &state, std::int64_t root, std::uint64_t generation,
                      core::api::Result<core::conversation::ThreadResult> result,
                      Effects &effects) {
  if (!result && ends_session(result.error())) {
    state.session_ended = true;  // whether the thread is still open or not
  }
  // A thread closed or replaced while it loaded is forgotten.
  if (!state.thread || state.thread->root_id != root ||
      state.thread->list->generation() != generation) {
    return;
  }
  MessageList &list = *state.thread->list;
  if (!result) {
    show_error(state, result.error().message, ErrorKind::Load);
    list.set_failed();
    return;
  }
  clear_error(state, ErrorKind::Load);
  state.thread->follow = core::conversation::FollowGate(result->following);
  const std::size_t n = std::min(result->messages.size(), result->bodies.size());
  std::vector<MessageListEntry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries.push_back(message_entry(std::move(result->messages[i]), std::move(result->bodies[i])));
  }
  own_posts_loaded(state, entries, effects);
  // Replies that arrived live while the page loaded stay.
  list.merge_page(std::move(entries));
  list.set_loaded(false);
}

void close_thread(WorkspaceState &state, Effects &effects) {
  state.thread.reset();
  effects.focus_composer(ComposerSlot::Pane);
}

void follow_clicked(WorkspaceState &state, Effects &effects) {
  if (!state.thread) {
    return;
  }
  if (auto send = state.thread->follow.click()) {
    effects.follow(state.thread->root_id, *send);
  }
}

void follow_done(WorkspaceState &state, std::int64_t root, bool ok, Effects &effects) {
  if (!state.thread || state.thread->root_id != root) {
    return;
  }
  if (auto next = state.thread->follow.done(ok)) {
    effects.follow(root, *next);
  }
}

namespace {

// The message a send's answer gives, shown where it belongs unless a list shows it already: its
// live event may have been lost (a post sent again after a lost answer gets the message the first
// made, and no event comes for it).
void show_answered(WorkspaceState &state, ChatMessage message, Effects &effects) {
  const bool top = !message.thread_id || message.broadcast;
  const bool in_thread = state.thread && (message.id == state.thread->root_id ||
                                          message.thread_id == state.thread->root_id);
  const MessageList *list = top ? state.list_of(message.conversation_id) : nullptr;
  const bool missing = (list != nullptr && list->find(message.id) == nullptr) ||
                       (in_thread && state.thread->list->find(message.id) == nullptr);
  if (missing) {
    effects.open_message(std::move(message), true, top);
  }
}

std::uint64_t next_send_id() {
  static std::uint64_t next = 1;
  return next++;
}

void send_message(WorkspaceState &state, ComposerSlot slot, std::int64_t conversation, Draft draft,
                  std::optional<std::int64_t> root, bool broadcast, Effects &effects) {
  SendRequest request;
  request.id = next_send_id();
  request.slot = slot;
  request.conversation = conversation;
  request.thread_root = root;
  request.broadcast = broadcast;
  request.local_id =
      draft.local_id.empty() ? core::conversation::make_local_id() : std::move(draft.local_id);
  draft.local_id.clear();
  request.draft = std::move(draft);
  request.directory = mention_directory(state);
  state.sending.insert_or_assign(request.local_id, false);
  effects.send(std::move(request));
}

// Drafts given back and not yet taken out again: a few are enough to remember.
constexpr std::size_t restored_kept = 32;

void note_restored(WorkspaceState &state, std::string local_id, ComposerSlot slot) {
  if (local_id.empty()) {
    return;
  }
  if (state.restored_sends.size() >= restored_kept) {
    state.restored_sends.erase(state.restored_sends.begin());
  }
  state.restored_sends.emplace_back(std::move(local_id), slot);
}

}  // namespace

void on_composer_send(WorkspaceState &state, Draft draft, Effects &effects) {
  if (!state.open_conversation) {
    return;
  }
  draft.broadcast = false;
  send_message(state, ComposerSlot::Pane, *state.open_conversation, std::move(draft), std::nullopt,
               false, effects);
}

void thread_on_composer_send(WorkspaceState &state, Draft draft, Effects &effects) {
  if (!state.thread) {
    return;
  }
  const bool broadcast = draft.broadcast;
  send_message(state, ComposerSlot::Thread, state.thread->conversation_id, std::move(draft),
               state.thread->root_id, broadcast, effects);
}

void show_error(WorkspaceState &state, std::string text, ErrorKind kind) {
  state.error = std::move(text);
  state.error_kind = kind;
}

void clear_error(WorkspaceState &state, ErrorKind kind) {
  if (state.error && state.error_kind == kind) {
    state.error.reset();
    state.error_kind = ErrorKind::Other;
  }
}

void clear_connection_errors(WorkspaceState &state) {
  for (const ErrorKind kind : {ErrorKind::Send, ErrorKind::Load, ErrorKind::Reaction}) {
    clear_error(state, kind);
  }
}

void send_done(WorkspaceState &state, SendRequest request, core::api::Result<ChatMessage> result,
               Effects &effects) {
  bool arrived = false;
  if (auto it = state.sending.find(request.local_id); it != state.sending.end()) {
    arrived = it->second;
    state.sending.erase(it);
  }
  if (result || arrived) {
    // Taken: the message shows once its live event comes back (or showed already, when the
    // answer was lost on the way).
    clear_error(state, ErrorKind::Send);
    if (result) {
      show_answered(state, std::move(*result), effects);
    }
    return;
  }
  const bool ended = ends_session(result.error());
  state.session_ended = state.session_ended || ended;
  show_error(state, result.error().message, ErrorKind::Send);
  // Sent again unchanged, it keeps its local id: the server takes it once.
  request.draft.local_id = request.local_id;
  // Nothing the person typed is lost: back into the composer it came from when that is empty
  // (and, for the thread composer, the same thread is still open), else kept to restore. A send
  // refused because the session is over is kept too: the composers go with this session, and
  // what is kept goes on to the next one (take_failed_sends).
  const bool same_place = request.slot == ComposerSlot::Pane
                              ? state.open_conversation == request.conversation
                              : state.thread && request.thread_root == state.thread->root_id;
  if (!ended && same_place && effects.composer_empty(request.slot)) {
    note_restored(state, request.local_id, request.slot);
    effects.restore_draft(request.slot, std::move(request.draft));
    return;
  }
  state.failed_sends.push_back(FailedSend{.id = request.id,
                                          .slot = request.slot,
                                          .conversation = request.conversation,
                                          .draft = std::move(request.draft)});
}

void restore_failed_send(WorkspaceState &state, std::uint64_t id, Effects &effects) {
  auto it = std::find_if(state.failed_sends.begin(), state.failed_sends.end(),
                         [&](const FailedSend &failed) { return failed.id == id; });
  if (it == state.failed_sends.end()) {
    return;
  }
  FailedSend failed = std::move(*it);
  state.failed_sends.erase(it);
  // The thread it was written in may be closed: then it goes to the pane composer.
  ComposerSlot slot = failed.slot == ComposerSlot::Thread && state.thread ? ComposerSlot::Thread
                                                                          : ComposerSlot::Pane;
  note_restored(state, failed.draft.local_id, slot);
  effects.restore_draft(slot, std::move(failed.draft));
  effects.focus_composer(slot);
}

namespace {

// Whether a send of this workspace still waits for the message of `local_id`: one in flight, a
// draft given back, or a failed send kept.
bool awaited(const WorkspaceState &state, const std::string &local_id) {
  return state.sending.contains(local_id) ||
         std::any_of(state.restored_sends.begin(), state.restored_sends.end(),
                     [&](const auto &restored) { return restored.first == local_id; }) ||
         std::any_of(state.failed_sends.begin(), state.failed_sends.end(),
                     [&](const FailedSend &failed) { return failed.draft.local_id == local_id; });
}

}  // namespace

namespace {

void own_post_held(WorkspaceState &state, const ChatMessage &message, const MessageBody &body,
                   Effects &effects) {
  if (!message.local_id || message.local_id->empty() || message.user_id != state.me.id) {
    return;
  }
  const std::string &local_id = *message.local_id;
  if (!awaited(state, local_id)) {
    return;
  }
  // The author and the local id are the server's word. Only a body that opened and verified, with
  // the signature of this account's own identity, is the message of that send: anything else
  // leaves the draft where it is.
  if (!std::holds_alternative<MessageBody::Rich>(body.value) || !state.connection.keyring ||
      !core::conversation::signed_by_account(*state.connection.keyring, message)) {
    return;
  }
  if (auto it = state.sending.find(local_id); it != state.sending.end()) {
    it->second = true;
  }
  bool dropped = false;
  for (auto it = state.restored_sends.begin(); it != state.restored_sends.end();) {
    if (it->first == local_id) {
      effects.drop_restored(it->second, local_id);
      it = state.restored_sends.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  dropped = std::erase_if(
                state.failed_sends,
                [&](const FailedSend &failed) { return failed.draft.local_id == local_id; }) > 0 ||
            dropped;
  if (dropped) {
    clear_error(state, ErrorKind::Send);
  }
}

}  // namespace

void own_post_arrived(WorkspaceState &state, const OpenedMessage &opened, Effects &effects) {
  own_post_held(state, opened.message, opened.body, effects);
}

void own_posts_loaded(WorkspaceState &state, const std::vector<MessageListEntry> &entries,
                      Effects &effects) {
  for (const auto &entry : entries) {
    own_post_held(state, entry.message, entry.body, effects);
  }
}

}  // namespace dwen::workspace
