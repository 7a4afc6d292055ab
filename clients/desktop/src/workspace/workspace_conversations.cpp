// The workspace's conversation actions: conversations and threads opened and closed, the read
// mark, the composers' sends and what a failed send leaves, and the properties they draw.
#include "workspace/workspace_parts.hpp"

#include <QVariantMap>

#include <utility>

#include "dwen/i18n/text.hpp"

namespace dwen::workspace {

// Runs when read_mark_timer_ fires. The pending conversation is taken and cleared first, so one
// request leads to one mark at most.
void Workspace::send_read_mark() {
  const auto conversation = read_mark_conversation_;
  read_mark_conversation_.reset();
  // Things may have changed during the wait. With a mark pending for conversation 7, nothing is
  // sent if 9 is open by now, the window is inactive or a list view covers the pane.
  if (!conversation || state_.open_conversation != conversation || !state_.window_active ||
      state_.list_view) {
    return;
  }
  MessageList *list = state_.list_of(*conversation);
  if (list == nullptr || list->entries().empty()) {
    return;
  }
  // The mark names the last entry held at this moment, so messages that came in during the wait
  // are included.
  jobs_->mark_read(*conversation, list->entries().back().message.id);
}

// ---- Operations -------------------------------------------------------------------------------

void Workspace::openConversation(qint64 conversation) {
  update([&](WorkspaceState &state, Effects &effects) {
    open_conversation(state, conversation, effects);
  });
}

void Workspace::openThread(qint64 conversation, qint64 root) {
  if (state_.thread && state_.thread->root_id == root) {
    return;  // nothing changes, nothing to redraw
  }
  update([&](WorkspaceState &state, Effects &effects) {
    open_thread(state, conversation, root, effects);
  });
}

void Workspace::closeThread() {
  update([](WorkspaceState &state, Effects &effects) { close_thread(state, effects); });
}

void Workspace::retryThread() {
  // Only a thread whose load failed is loaded again; a loaded or loading one keeps its list.
  if (!state_.thread || !state_.thread->list->failed()) {
    return;
  }
  // Copied out because the reset below destroys the thread they are read from.
  const std::int64_t conversation = state_.thread->conversation_id;
  const std::int64_t root = state_.thread->root_id;
  update([&](WorkspaceState &state, Effects &effects) {
    state.thread.reset();
    // Calls the free function, as openThread() would return early for a root that is already open.
    open_thread(state, conversation, root, effects);
  });
}

void Workspace::retrySealed(qint64 conversation) {
  update([&](WorkspaceState &state, Effects &effects) {
    retry_sealed_messages(state, conversation, effects);
  });
}

void Workspace::toggleFollow() {
  update([](WorkspaceState &state, Effects &effects) { follow_clicked(state, effects); });
}

// An id that is not in the state gives an empty title, so views may ask for a conversation that
// has not arrived.
QString Workspace::conversationTitle(qint64 conversation) const {
  auto it = state_.conversations.find(conversation);
  return it == state_.conversations.end() ? QString() : qs(conversation_title(state_, it->second));
}

void Workspace::upsert_conversation(Conversation conversation) {
  update([&](WorkspaceState &state, Effects &) {
    // The namespace is needed: inside the class, the plain name finds this member and hides the
    // free function. The two composer sends below do the same.
    workspace::upsert_conversation(state, std::move(conversation));
  });
}

void Workspace::on_composer_send(Draft draft) {
  update([&](WorkspaceState &state, Effects &effects) {
    workspace::on_composer_send(state, std::move(draft), effects);
  });
}

void Workspace::thread_on_composer_send(Draft draft) {
  update([&](WorkspaceState &state, Effects &effects) {
    workspace::thread_on_composer_send(state, std::move(draft), effects);
  });
}

void Workspace::restoreFailedSend(qint64 id) {
  update([&](WorkspaceState &state, Effects &effects) {
    // The id went to QML as a signed number in failedSends(); casting it back restores the same
    // value.
    restore_failed_send(state, static_cast<std::uint64_t>(id), effects);
  });
}

std::vector<FailedSend> Workspace::take_failed_sends() {
  std::vector<FailedSend> taken;
  // The exchange leaves an empty list behind, so a second call returns nothing and no send is
  // handed over twice. Going through update() also makes the views drop the rows.
  update([&](WorkspaceState &state, Effects &) { taken = std::exchange(state.failed_sends, {}); });
  return taken;
}

void Workspace::keep_failed_sends(std::vector<FailedSend> sends) {
  update([&](WorkspaceState &state, Effects &) {
    // Added behind the sends already kept, in their given order and with their ids unchanged.
    for (auto &send : sends) {
      state.failed_sends.push_back(std::move(send));
    }
  });
}

void Workspace::dismissError() {
  update([](WorkspaceState &state, Effects &) { state.error.reset(); });
}

void Workspace::set_error(std::string text, ErrorKind kind) {
  update([&](WorkspaceState &state, Effects &) { show_error(state, std::move(text), kind); });
}

MessageList *Workspace::openList() const {
  // Null when no conversation is open; list_of may give null as well, which send_read_mark()
  // checks for.
  return state_.open_conversation ? state_.list_of(*state_.open_conversation) : nullptr;
}

MessageList *Workspace::threadList() const {
  // The thread keeps ownership, so the pointer is good only until the thread is closed or
  // replaced; views read it again on changed().
  return state_.thread ? state_.thread->list.get() : nullptr;
}

QString Workspace::threadTitle() const {
  if (!state_.thread) {
    return {};
  }
  // A thread carries the title of the conversation it belongs to.
  return conversationTitle(state_.thread->conversation_id);
}

QString Workspace::error() const {
  return state_.error ? qs(*state_.error) : QString();
}

QVariantList Workspace::failedSends() const {
  QVariantList out;
  for (const auto &failed : state_.failed_sends) {
    // A failed send from the pane shows only in its own conversation: one from 7 is skipped while
    // 9 is open, but stays in the state and shows again once 7 is. Sends from a thread are listed
    // whatever is open.
    if (failed.slot == ComposerSlot::Pane && state_.open_conversation != failed.conversation) {
      continue;
    }
    // QML gets the number of files, not the files; the draft itself stays in the state until
    // restoreFailedSend() is called with this id.
    out.push_back(QVariantMap{{"id", static_cast<qint64>(failed.id)},
                              {"text", qs(failed.draft.text)},
                              {"fileCount", static_cast<int>(failed.draft.files.size())},
                              {"thread", failed.slot == ComposerSlot::Thread}});
  }
  return out;
}

}  // namespace dwen::workspace
