#include "workspace/first_load.hpp"

#include "workspace/workspace_state.hpp"

#include "dwen/core/session/session.hpp"
#include "dwen/i18n/text.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <utility>

namespace dwen::workspace {

namespace {

namespace api = core::api;
using core::conversation::MessagePage;

// The newest page of a conversation, its messages not opened yet: the request the workspace's
// page load makes (core::conversation::load_page), and like there only the messages of that
// conversation.
boost::asio::awaitable<api::Result<MessagePage>> fetch_page(api::ApiCtx ctx,
                                                            std::int64_t conversation) {
  auto page = co_await api::send_with<MessagePage>(
      std::move(ctx), api::Method::Get,
      "/api/v1/conversations/" + i18n::decimal(conversation) + "/messages?limit=50", std::nullopt,
      [](std::string_view text) { return core::conversation::read_message_page(text); });
  if (page) {
    std::erase_if(page->messages, [&](const core::conversation::ChatMessage &m) {
      return m.conversation_id != conversation;
    });
  }
  co_return page;
}

}  // namespace

boost::asio::awaitable<api::Result<FirstLoad>> first_load_task(api::ApiCtx ctx,
                                                               std::optional<std::string> server_id,
                                                               core::keyring::Shared keyring) {
  auto bootstrap = co_await api::get_bootstrap(ctx, "/api/v1/bootstrap");
  if (!bootstrap) {
    co_return std::unexpected(std::move(bootstrap.error()));
  }
  if (auto changed = core::session::identity_changed_text(server_id, bootstrap->server)) {
    co_return std::unexpected(std::move(*changed));
  }
  FirstLoad out(std::move(*bootstrap));
  ConversationMap conversations;
  for (const auto &conversation : out.bootstrap.conversations) {
    conversations.insert_or_assign(conversation.id, conversation);
  }
  const std::optional<std::int64_t> first = first_conversation(conversations);
  // Messages sealed with keys that did not arrive stay pending until the live stream brings them.
  if (!first) {
    (void)co_await core::keyring::fetch_envelopes(keyring);
    co_return out;
  }
  // The page does not wait for the envelopes, only its messages' opening does.
  using namespace boost::asio::experimental::awaitable_operators;
  auto [envelopes, page] =
      co_await (core::keyring::fetch_envelopes(keyring) && fetch_page(std::move(ctx), *first));
  (void)envelopes;
  if (page) {
    core::conversation::PageResult opened{std::move(*page), {}};
    opened.bodies = co_await core::conversation::open_messages(keyring, opened.page.messages);
    out.page = FirstPage{*first, std::move(opened)};
  }
  co_return out;
}

}  // namespace dwen::workspace
