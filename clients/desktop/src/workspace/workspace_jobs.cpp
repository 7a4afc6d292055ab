// The workspace's jobs: what its state asks for, run on the I/O runtime and applied back on the
// UI thread.
#include "workspace/workspace_parts.hpp"

#include <QImage>

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/keys/trust.hpp"
#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"

namespace dwen::workspace {

namespace asio = boost::asio;
using core::api::ApiCtx;
using core::api::Result;
using core::keyring::Shared;

namespace {

// ---- Jobs: each owns copies of what it uses ----

asio::awaitable<OpenedMessage> open_job(Shared keyring, ChatMessage message) {
  // The message is only read here and moved on the next line, so it must stay whole until the body
  // is there.
  auto body = co_await core::conversation::open_message(keyring, message);
  co_return OpenedMessage{std::move(message), std::move(body)};
}

asio::awaitable<std::vector<OpenedMessage>> reopen_job(Shared keyring,
                                                       std::vector<ChatMessage> messages) {
  auto bodies = co_await core::conversation::open_messages(keyring, messages);
  std::vector<OpenedMessage> opened;
  // Message and body are paired by index. Should the two counts differ, the shorter one bounds the
  // loop and the messages without a body are left out.
  const std::size_t n = std::min(messages.size(), bodies.size());
  opened.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    opened.push_back({std::move(messages[i]), std::move(bodies[i])});
  }
  co_return opened;
}

// The envelopes come first, so that the keyring has had its chance at new keys before the snapshot
// is applied and messages are opened again.
asio::awaitable<ResyncResult> resync_job(ApiCtx api, Shared keyring) {
  // Only the envelopes that came since the last sync; a failure does not stop the resync.
  (void)co_await core::keyring::fetch_envelopes(keyring, core::keyring::Sync::Since);
  co_return co_await core::session::get_bootstrap(std::move(api), "/api/v1/bootstrap");
}

asio::awaitable<void> key_answers_job(Shared keyring, std::chrono::milliseconds delay) {
  // The timer lives in the coroutine's frame and runs on its own executor, so the wait holds no
  // thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  (void)co_await core::keyring::answer_key_requests(keyring);
}

asio::awaitable<bool> trust_job(Shared keyring, std::string own, std::string other,
                                std::int64_t partner) {
  auto trust =
      co_await core::trust::member_trust(keyring, std::move(own), std::move(other), partner);
  // Reduced to whether the lookup succeeded; the caller redraws in either case and reads the flags
  // from the keyring.
  co_return trust.has_value();
}

}  // namespace

// The generation travels with the job and comes back unchanged: load_page_done compares it with
// the list's own to tell a stale page from the awaited one. All changes of state go through
// update, which hands the applier its Effects.
void Workspace::Jobs::load_page(std::int64_t conversation, std::uint64_t generation) {
  io::run_io(&w_, core::conversation::load_page(api(), keyring(), conversation),
             [w = &w_, conversation, generation](auto result) {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 load_page_done(state, conversation, generation, std::move(result), effects);
               });
             });
}

void Workspace::Jobs::mark_read(std::int64_t conversation, std::int64_t message_id) {
  // The empty callback drops the outcome: the counts were already set to zero in the state, and a
  // failure is not shown.
  io::run_io(&w_,
             core::conversation::mark_read(api(), conversation,
                                           boost::json::object{{"message_id", message_id}}),
             [] {});
}

void Workspace::Jobs::schedule_read_mark(std::int64_t conversation) {
  // One timer and one conversation serve all calls: a later call replaces the conversation and
  // starts the timer again, so a burst of messages ends in one mark.
  w_.read_mark_conversation_ = conversation;
  w_.read_mark_timer_.start();
}

void Workspace::Jobs::open_message(ChatMessage message, bool is_new, bool top_level) {
  // is_new and top_level are not used by the job; they are carried past it for notify_incoming,
  // which needs them with the opened body.
  io::run_io(&w_, open_job(keyring(), std::move(message)),
             [w = &w_, is_new, top_level](OpenedMessage opened) {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 notify_incoming(state, std::move(opened), is_new, top_level, effects, i18n::now());
               });
             });
}

void Workspace::Jobs::reopen_sealed(std::int64_t conversation, std::vector<ChatMessage> messages) {
  io::run_io(&w_, reopen_job(keyring(), std::move(messages)),
             [w = &w_, conversation](std::vector<OpenedMessage> opened) {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 reopen_sealed_done(state, conversation, std::move(opened), effects);
               });
             });
}

void Workspace::Jobs::resync(std::uint64_t generation) {
  // A failed bootstrap reaches resync_done too, as the error in the result, so that the running
  // resync can be ended there.
  io::run_io(&w_, resync_job(api(), keyring()), [w = &w_, generation](ResyncResult result) {
    w->update([&](WorkspaceState &state, Effects &effects) {
      resync_done(state, generation, std::move(result), effects);
    });
  });
}

void Workspace::Jobs::key_answers() {
  using namespace std::chrono;
  // The remainder is 0 to 999, so the wait is 800 to 1799 ms: a clock standing at 250 ms into its
  // second gives 1050 ms.
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()) % 1000;
  io::run_io(&w_, key_answers_job(keyring(), milliseconds(800) + ms), [] {});
}

void Workspace::Jobs::trust_lookup(std::int64_t partner, std::string own, std::string other) {
  // The result is ignored: trust_marks_changed makes the views ask for the key flags again,
  // whatever the lookup found.
  io::run_io(&w_, trust_job(keyring(), std::move(own), std::move(other), partner),
             [w = &w_](bool) { w->trust_marks_changed(); });
}

void Workspace::Jobs::load_thread(std::int64_t root, std::uint64_t generation) {
  io::run_io(&w_, core::conversation::load_thread(api(), keyring(), root),
             [w = &w_, root, generation](auto result) {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 load_thread_done(state, root, generation, std::move(result), effects);
               });
             });
}

void Workspace::Jobs::send(SendRequest request) {
  // The job is built in a statement of its own because the callback below moves the request away.
  // Inside one call the order of the arguments is not fixed, and the job could be built from an
  // emptied request.
  auto job = core::conversation::send_message(
      api(), keyring(), request.conversation, request.thread_root, request.broadcast,
      request.draft.text, request.draft.files, request.directory, request.local_id);
  // The request is kept for the end of the send: send_done needs its draft, slot and local id to
  // give a failed text back. The lambda is mutable so that it can move the request out.
  io::run_io(&w_, std::move(job),
             [w = &w_, request = std::move(request)](Result<ChatMessage> result) mutable {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 send_done(state, std::move(request), std::move(result), effects);
               });
             });
}

void Workspace::Jobs::follow(std::int64_t root, bool following) {
  // Only success or failure is passed on; `root` lets follow_done tell which thread the answer
  // belongs to.
  io::run_io(&w_, core::conversation::follow(api(), root, following),
             [w = &w_, root](Result<void> result) {
               w->update([&](WorkspaceState &state, Effects &effects) {
                 follow_done(state, root, result.has_value(), effects);
               });
             });
}

void Workspace::Jobs::fetch_icon(std::string path) {
  // The count of drops is copied when the fetch starts. Started at 0 and followed by one
  // drop_icon, it meets 1 at the end and the bytes are ignored.
  io::run_io(&w_, core::api::get_bytes(api(), std::move(path)),
             [w = &w_, dropped = w_.icons_dropped_](Result<std::string> bytes) {
               if (!bytes || dropped != w->icons_dropped_) {
                 return;  // failed, or the server has had no icon since it was asked for
               }
               // Decoded into a local image, so bytes that are no image leave the held icon as it
               // was.
               QImage image;
               if (image.loadFromData(QByteArray::fromStdString(*bytes))) {
                 w->icon_ = std::move(image);
                 emit w->changed();
               }
             });
}

void Workspace::Jobs::drop_icon() {
  // Raising the count is what makes fetches still running end without effect; clearing the image
  // alone would let them set it again.
  ++w_.icons_dropped_;
  w_.icon_ = QImage();
}

void Workspace::Jobs::notify(notifications::Notification notification) {
  w_.notify_(std::move(notification));
}

void Workspace::Jobs::set_placeholder(ComposerSlot slot, std::string text) {
  // The text is passed as it is, not moved, because the placeholder kept below is made from it
  // too.
  if (w_.host_.set_placeholder) {
    w_.host_.set_placeholder(slot, text);
  }
  w_.placeholders_[static_cast<int>(slot)] = qs(text);
}

void Workspace::Jobs::focus_composer(ComposerSlot slot) {
  // A host that takes the focus itself replaces the signal; the signal carries the slot as a
  // number, for when no such callback is set.
  if (w_.host_.focus) {
    w_.host_.focus(slot);
    return;
  }
  emit w_.focusComposer(static_cast<int>(slot));
}

bool Workspace::Jobs::composer_empty(ComposerSlot slot) const {
  // Without composers nothing takes a draft back: a failed send is kept to restore.
  return w_.host_.empty && w_.host_.empty(slot);
}

void Workspace::Jobs::restore_draft(ComposerSlot slot, Draft draft) {
  if (w_.host_.restore) {
    w_.host_.restore(slot, std::move(draft));
  }
}

void Workspace::Jobs::drop_restored(ComposerSlot slot, const std::string &local_id) {
  if (w_.host_.drop_restored) {
    w_.host_.drop_restored(slot, local_id);
  }
}

}  // namespace dwen::workspace
