/*
 * Builds the HTTP requests for messages, threads, read state and conversations, and turns the
 * replies into typed results. Each request is a coroutine that hands its context, method, path and
 * optional body to the api send helpers. Loads pass a reader for the reply text, return early on
 * an error, and drop entries that belong elsewhere before opening the message bodies with the
 * keyring. The follow button's clicks are serialized by a small state machine, which tells its
 * caller what to send next and sends nothing itself.
 */
#include <charconv>

#include "dwen/i18n/text.hpp"

#include "dwen/core/conversation/conversation.hpp"

namespace dwen::core::conversation {

namespace {

using i18n::decimal;

boost::json::value one_member(std::string_view key, boost::json::value value) {
  boost::json::object o;
  o[key] = std::move(value);
  return o;
}

}  // namespace

asio::awaitable<api::Result<void>> delete_message(api::ApiCtx ctx, std::int64_t message_id) {
  co_return co_await api::send_checked(std::move(ctx), api::Method::Delete,
                                       "/api/v1/messages/" + decimal(message_id));
}

// Adding and removing share one path and one body and differ only in the method, so the DELETE
// carries the emoji in its body too.
asio::awaitable<api::Result<void>> toggle_reaction(api::ApiCtx ctx, std::int64_t message_id,
                                                   std::string emoji, bool add) {
  co_return co_await api::send_checked(std::move(ctx),
                                       add ? api::Method::Post : api::Method::Delete,
                                       "/api/v1/messages/" + decimal(message_id) + "/reactions",
                                       one_member("emoji", boost::json::value(emoji)));
}

asio::awaitable<api::Result<PageResult>> load_page(api::ApiCtx ctx, keyring::Shared keyring,
                                                   std::int64_t conversation) {
  auto page = co_await api::send_with<MessagePage>(
      std::move(ctx), api::Method::Get,
      "/api/v1/conversations/" + decimal(conversation) + "/messages?limit=50", std::nullopt,
      [](std::string_view text) { return read_message_page(text); });
  if (!page) {
    co_return std::unexpected(std::move(page.error()));
  }
  // A page holds the messages of the conversation asked for and nothing else; an entry of
  // another conversation would be shown, and answered, in the wrong place.
  std::erase_if(page->messages,
                [&](const ChatMessage &m) { return m.conversation_id != conversation; });
  // Bodies are opened after the filter, so no work goes into dropped messages and the bodies come
  // from the same list that is returned.
  PageResult out{std::move(*page), {}};
  out.bodies = co_await open_messages(std::move(keyring), out.page.messages);
  co_return out;
}

// The result is discarded, so a failed request goes unreported to the caller.
asio::awaitable<void> mark_read(api::ApiCtx ctx, std::int64_t conversation,
                                boost::json::value body) {
  (void)co_await api::send_checked(std::move(ctx), api::Method::Post,
                                   "/api/v1/conversations/" + decimal(conversation) + "/read",
                                   std::move(body));
}

asio::awaitable<api::Result<ThreadResult>> load_thread(api::ApiCtx ctx, keyring::Shared keyring,
                                                       std::int64_t root) {
  const std::string base = "/api/v1/messages/" + decimal(root);
  // The context is copied here, not moved, because the read request below still needs it.
  auto page = co_await api::send_with<ThreadPage>(
      ctx, api::Method::Get, base + "/replies", std::nullopt,
      [](std::string_view text) { return read_thread_page(text); });
  if (!page) {
    co_return std::unexpected(std::move(page.error()));
  }
  ThreadResult out;
  out.following = page->following;
  out.messages.reserve(page->replies.size() + 1);
  // The root goes in first and unconditionally, so the list is never empty and back() below is
  // valid. With no replies kept, the root's own id is what gets marked read.
  out.messages.push_back(std::move(page->root));
  for (auto &reply : page->replies) {
    if (reply.thread_id == root) {
      out.messages.push_back(std::move(reply));
    }
  }
  out.bodies = co_await open_messages(keyring, out.messages);
  (void)co_await api::send_checked(std::move(ctx), api::Method::Post, base + "/thread/read",
                                   one_member("message_id", out.messages.back().id));
  co_return out;
}

asio::awaitable<api::Result<void>> follow(api::ApiCtx ctx, std::int64_t root, bool following) {
  co_return co_await api::send_checked(std::move(ctx), api::Method::Post,
                                       "/api/v1/messages/" + decimal(root) + "/follow",
                                       one_member("following", following));
}

// Returns the value to send now, or nothing while a request is under way. From unfollowed, a first
// click returns true; a second before the reply only sets shown_ back to false.
std::optional<bool> FollowGate::click() {
  shown_ = !shown_;
  // This tests whether a request is pending, not its value: an unfollow under way holds false and
  // still blocks.
  if (in_flight_) {
    return std::nullopt;  // sent when the request under way ends
  }
  in_flight_ = shown_;
  return shown_;
}

// To be called when a request ends; a returned value is the next one to send. If true was sent and
// a second click made shown_ false, success returns false; after a third click shown_ is true
// again and nothing is sent.
std::optional<bool> FollowGate::done(bool ok) {
  if (!in_flight_) {
    return std::nullopt;
  }
  const bool sent = *in_flight_;
  in_flight_.reset();
  if (!ok) {
    // The button keeps what the clicks made of it, and a refused request is not sent again:
    // the server holds what it held, and the thread's next load shows that.
    return std::nullopt;
  }
  confirmed_ = sent;
  if (shown_ != confirmed_) {
    in_flight_ = shown_;
    return shown_;
  }
  return std::nullopt;
}

// The caller picks the path and body; only the conversation is taken from the reply.
asio::awaitable<api::Result<Conversation>> create_conversation(api::ApiCtx ctx, std::string path,
                                                               boost::json::value body) {
  auto reply = co_await api::send_with<Reply>(
      std::move(ctx), api::Method::Post, std::move(path), std::move(body),
      [](std::string_view text) { return read_reply(text); });
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return std::move(reply->conversation);
}

asio::awaitable<api::Result<std::vector<Conversation>>> list_channels(api::ApiCtx ctx) {
  auto reply = co_await api::send_with<Channels>(
      std::move(ctx), api::Method::Get, "/api/v1/channels", std::nullopt,
      [](std::string_view text) { return read_channels(text); });
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return std::move(reply->channels);
}

}  // namespace dwen::core::conversation
