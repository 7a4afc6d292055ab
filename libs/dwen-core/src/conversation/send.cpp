/*
 * Seals message text and file entries under a conversation's keys, then posts the result as a new
 * message or patches an existing one. Both ways go through seal_for_conversation, which settles on
 * an epoch, gets that epoch's keys and returns the cipher together with the mentions and search
 * tokens that travel outside it. The epoch choice is remembered in the shared keyring, so a path
 * that finds it outdated has to forget it before sealing again. send_message and edit_message do
 * so when the server answers 409, and try one more time.
 */
#include <atomic>
#include <charconv>

#include "dwen/i18n/text.hpp"

#include <boost/json/array.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/search_tokens.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/time.hpp"

namespace dwen::core::conversation {

namespace {

using i18n::decimal;

boost::json::value entry_value(const FileEntry &f) {
  boost::json::object o;
  o["id"] = f.id;
  o["key"] = f.key;
  o["name"] = f.name;
  o["mime"] = f.mime;
  o["size"] = f.size;
  o["width"] = f.width ? boost::json::value(*f.width) : boost::json::value(nullptr);
  o["height"] = f.height ? boost::json::value(*f.height) : boost::json::value(nullptr);
  o["thumb"] = thumb_entry(f.thumb);
  return o;
}

boost::json::value cipher_value(const message::Cipher &c) {
  boost::json::object o;
  o["v"] = c.v;
  o["epoch"] = c.epoch;
  o["kv"] = c.kv;
  o["iv"] = c.iv;
  o["ct"] = c.ct;
  o["sig"] = c.sig;
  return o;
}

// The epoch to seal under: the stored one when it may be reused, else the keyring's choice,
// asked twice before giving up.
asio::awaitable<api::Result<std::int64_t>> choose_epoch(keyring::Shared k,
                                                        std::int64_t conversation) {
  if (auto state = keyring::send_state(*k, conversation);
      state &&
      keyring::can_reuse_epoch(*k, conversation, state->current_epoch, state->needs_rotation)) {
    co_return state->current_epoch;
  }
  // The second call follows at once, without a pause, and its error is the one the caller sees.
  auto epoch = co_await keyring::prepare_epoch(k, conversation);
  if (!epoch) {
    epoch = co_await keyring::prepare_epoch(k, conversation);
  }
  if (!epoch) {
    co_return std::unexpected(api::ApiError(std::move(epoch.error())));
  }
  co_return *epoch;
}

}  // namespace

api::ApiError key_did_not_open() {
  return api::ApiError{i18n::t("This conversation's key did not open."), std::nullopt};
}

asio::awaitable<api::Result<boost::json::object>>
seal_for_conversation(keyring::Shared k, std::int64_t conversation, std::string text,
                      std::vector<FileEntry> files, bool me) {
  auto epoch = co_await choose_epoch(k, conversation);
  if (!epoch) {
    co_return std::unexpected(std::move(epoch.error()));
  }
  // Recorded before the keys are fetched, so a send that fails below leaves this choice behind for
  // the next one; only the branch for an envelope that does not open takes it back.
  keyring::set_send_state(*k, conversation, *epoch, false);
  auto keys = co_await keyring::conversation_keys(k, conversation, *epoch);
  // The order of the tests matters: error() is read only once the status is known to be Failed.
  // What passes this block without keys is a failure that is not Transient.
  if (!keys && (keys.status() != keyring::KeysOutcome::Status::Failed ||
                keys.error().kind == keyring::ErrorKind::Transient)) {
    // No envelope held, or the keys it needs are out of reach just now (the server busy or away):
    // the send fails and may be tried again; a new epoch for everyone would be made for nothing.
    if (keys.status() == keyring::KeysOutcome::Status::Failed) {
      co_return std::unexpected(api::ApiError(keys.error()));
    }
    co_return std::unexpected(key_did_not_open());
  }
  if (!keys) {
    // The held envelope does not open. Left as it is, every later send would pick the same epoch
    // again: the choice is forgotten and a new epoch made for everyone.
    keyring::forget_send_state(*k, conversation);
    auto fresh = co_await keyring::prepare_epoch(k, conversation, keyring::Rotation::Always);
    if (!fresh) {
      co_return std::unexpected(api::ApiError(std::move(fresh.error())));
    }
    // One new epoch is the limit: if its keys do not open either, the send fails rather than
    // rotate again. The new epoch is recorded only after its keys have opened.
    keys = co_await keyring::conversation_keys(k, conversation, *fresh);
    if (!keys) {
      co_return std::unexpected(key_did_not_open());
    }
    keyring::set_send_state(*k, conversation, *fresh, false);
    epoch = fresh;
  }

  boost::json::array entries;
  entries.reserve(files.size());
  for (const auto &f : files) {
    entries.push_back(entry_value(f));
  }
  boost::json::object payload;
  payload["text"] = text;
  payload["kind"] = me ? "me" : "text";
  payload["files"] = std::move(entries);
  // `epoch` and `keys` have to belong together here, which is why the branch above replaces both.
  const message::Cipher cipher =
      message::seal(payload, keys->message_key, conversation, *epoch,
                    message::Sender{k->user_id, k->keys_version, k->sign});

  // Mentions and tokens are worked out from the plain text and leave beside the cipher, whereas
  // the text and the names and keys of the files go out only inside it. Tokens use search_key, the
  // cipher message_key.
  const auto targets = outgoing::mention_targets(text);
  boost::json::array mentions;
  for (const auto id : targets.mentions) {
    mentions.push_back(id);
  }
  boost::json::array tokens;
  for (auto &token : search::message_tokens(text, keys->search_key)) {
    tokens.push_back(boost::json::string(token));
  }
  boost::json::object out;
  out["cipher"] = cipher_value(cipher);
  out["mentions"] = std::move(mentions);
  out["mention_all"] =
      targets.mention_all ? boost::json::value(*targets.mention_all) : boost::json::value(nullptr);
  out["tokens"] = std::move(tokens);
  co_return out;
}

// Adds the fields that only a new post carries; edit_message sends the sealed object without them.
// A broadcast flag counts only inside a thread: with no thread_root it goes out as false.
boost::json::object post_body(boost::json::object sealed, const Outgoing &message) {
  boost::json::array file_ids;
  for (const auto &f : message.files) {
    file_ids.push_back(f.id);
  }
  sealed["thread_id"] =
      message.thread_root ? boost::json::value(*message.thread_root) : boost::json::value(nullptr);
  sealed["broadcast"] = message.broadcast && message.thread_root.has_value();
  sealed["file_ids"] = std::move(file_ids);
  sealed["local_id"] = message.local_id;
  return sealed;
}

asio::awaitable<api::Result<ChatMessage>> post_message(api::ApiCtx ctx, keyring::Shared k,
                                                       Outgoing message) {
  auto sealed =
      co_await seal_for_conversation(k, message.conversation, message.text, message.files);
  if (!sealed) {
    co_return std::unexpected(std::move(sealed.error()));
  }
  boost::json::value body = post_body(std::move(*sealed), message);
  auto posted = co_await api::send_with<Posted>(
      std::move(ctx), api::Method::Post,
      "/api/v1/conversations/" + decimal(message.conversation) + "/messages", std::move(body),
      [](std::string_view text) { return read_posted(text); });
  if (!posted) {
    co_return std::unexpected(std::move(posted.error()));
  }
  co_return std::move(posted->message);
}

std::string make_local_id() {
  // Two posts never share an id, not even under a clock that stands still or steps back a
  // little: the server takes one post per id.
  static std::atomic<std::int64_t> last{0};
  std::int64_t n = i18n::now().time_since_epoch().count();
  std::int64_t before = last.load();
  for (;;) {
    // A reading at or a little behind the last id takes the next number: after 1000, a clock still
    // at 1000 gives 1001. A reading 1'000'000'000 ticks or more behind is used as it is. When
    // another thread gets in first, the failed exchange reloads `before` and the choice is made
    // again.
    const bool taken = n <= before && before - n < 1'000'000'000;
    const std::int64_t chosen = taken ? before + 1 : n;
    if (last.compare_exchange_weak(before, chosen)) {
      n = chosen;
      break;
    }
  }
  return "desktop-" + decimal(n);
}

asio::awaitable<api::Result<ChatMessage>>
send_message(api::ApiCtx ctx, keyring::Shared k, std::int64_t conversation,
             std::optional<std::int64_t> thread_root, bool broadcast, std::string typed,
             std::vector<FileEntry> files, outgoing::MentionDirectory directory,
             std::string local_id) {
  // The id is fixed before the first post, so the retry below carries the same one and the server
  // can tell both attempts are one message.
  Outgoing message{conversation,     outgoing::prepare_text(typed, directory),
                   std::move(files), thread_root,
                   broadcast,        local_id.empty() ? make_local_id() : std::move(local_id)};
  auto posted = co_await post_message(ctx, k, message);
  // With the remembered epoch gone, the second call seals from scratch instead of sending the same
  // cipher again. `ctx` and `message` are passed as copies because this second call needs them
  // too.
  if (!posted && posted.error().status == 409) {
    keyring::forget_send_state(*k, conversation);
    posted = co_await post_message(ctx, k, message);
  }
  co_return posted;
}

asio::awaitable<api::Result<void>> edit_message(api::ApiCtx ctx, keyring::Shared k,
                                                ChatMessage message, std::string typed,
                                                std::vector<FileEntry> files,
                                                outgoing::MentionDirectory directory, bool me) {
  const std::string text = outgoing::prepare_text(typed, directory);
  const std::string path = "/api/v1/messages/" + decimal(message.id);
  api::Result<void> done;
  // At most two rounds, each with a fresh seal. Success or an error other than 409 ends the loop
  // early; a second 409 is returned to the caller. The text is prepared once, outside the loop, so
  // both rounds seal the same words.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sealed = co_await seal_for_conversation(k, message.conversation_id, text, files, me);
    if (sealed) {
      done = co_await api::send_checked(ctx, api::Method::Patch, path,
                                        boost::json::value(std::move(*sealed)));
    } else {
      done = std::unexpected(std::move(sealed.error()));
    }
    if (done || done.error().status != 409) {
      break;
    }
    // The server has moved to another epoch: seal once more under its current one.
    keyring::forget_send_state(*k, message.conversation_id);
  }
  co_return done;
}

}  // namespace dwen::core::conversation
