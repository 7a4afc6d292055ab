#include "dwen/core/conversation/lists.hpp"

namespace dwen::core::lists {
namespace asio = boost::asio;
namespace codec = proto::codec;

namespace {

template <class Reply, class Items>
asio::awaitable<api::Result<std::vector<ListItem>>> fetch(api::ApiCtx ctx, std::string path,
                                                          Items items) {
  auto reader = [](std::string_view text) { return proto::json::read<Reply>(text); };
  auto sent = api::send_with<Reply>(std::move(ctx), api::Method::Get, std::move(path), std::nullopt,
                                    reader);
  auto reply = co_await std::move(sent);
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return items(std::move(*reply));
}

}  // namespace

codec::Result<Saved> read_saved(std::string_view text) {
  return proto::json::read<Saved>(text);
}
codec::Result<Activity> read_activity(std::string_view text) {
  return proto::json::read<Activity>(text);
}
codec::Result<Threads> read_threads(std::string_view text) {
  return proto::json::read<Threads>(text);
}

std::vector<ListItem> saved_items(Saved reply) {
  std::vector<ListItem> out;
  out.reserve(reply.items.size());
  for (auto &item : reply.items) {
    std::vector<conversation::ChatMessage> messages;
    messages.push_back(std::move(item.message));
    out.push_back({std::move(item.saved_at), std::move(messages), {ItemKind::Saved{}}});
  }
  return out;
}

std::vector<ListItem> activity_items(Activity reply) {
  std::vector<ListItem> out;
  out.reserve(reply.items.size());
  for (auto &item : reply.items) {
    std::vector<conversation::ChatMessage> messages;
    messages.push_back(std::move(item.message));
    ItemKind kind = item.kind == "reaction"
                        ? ItemKind{ItemKind::Reacted{std::move(item.emoji), item.user_id}}
                        : ItemKind{ItemKind::Mentioned{}};
    out.push_back({std::move(item.at), std::move(messages), std::move(kind)});
  }
  return out;
}

std::vector<ListItem> thread_items(Threads reply) {
  std::vector<ListItem> out;
  out.reserve(reply.threads.size());
  for (auto &thread : reply.threads) {
    std::string time =
        thread.replies.empty() ? thread.root.created_at : thread.replies.back().created_at;
    std::vector<conversation::ChatMessage> messages;
    messages.reserve(1 + thread.replies.size());
    messages.push_back(std::move(thread.root));
    for (auto &reply_message : thread.replies) {
      messages.push_back(std::move(reply_message));
    }
    out.push_back({std::move(time), std::move(messages), {ItemKind::Thread{thread.unread}}});
  }
  return out;
}

asio::awaitable<api::Result<std::vector<ListItem>>> saved(api::ApiCtx ctx) {
  return fetch<Saved>(std::move(ctx), "/api/v1/saved", saved_items);
}
asio::awaitable<api::Result<std::vector<ListItem>>> activity(api::ApiCtx ctx) {
  return fetch<Activity>(std::move(ctx), "/api/v1/activity", activity_items);
}
asio::awaitable<api::Result<std::vector<ListItem>>> threads(api::ApiCtx ctx) {
  return fetch<Threads>(std::move(ctx), "/api/v1/threads", thread_items);
}

asio::awaitable<api::Result<std::vector<ListItem>>> items(api::ApiCtx ctx, ListKind kind) {
  std::optional<asio::awaitable<api::Result<std::vector<ListItem>>>> job;
  switch (kind) {
  case ListKind::Threads:
    job.emplace(threads(std::move(ctx)));
    break;
  case ListKind::Activity:
    job.emplace(activity(std::move(ctx)));
    break;
  case ListKind::Saved:
    job.emplace(saved(std::move(ctx)));
    break;
  default:
    co_return std::vector<ListItem>{};
  }
  auto fetched = co_await std::move(*job);
  co_return fetched;
}

asio::awaitable<std::vector<ListRow>> open_items(keyring::Shared keys,
                                                 std::vector<ListItem> items) {
  std::vector<ListRow> rows;
  rows.reserve(items.size());
  for (auto &item : items) {
    auto opening = conversation::open_messages(keys, item.messages);
    auto bodies = co_await std::move(opening);
    rows.push_back({std::move(item), std::move(bodies)});
  }
  co_return rows;
}

asio::awaitable<api::Result<ListResult>> load(api::ApiCtx ctx, keyring::Shared keys, ListTag tag) {
  auto fetching = items(std::move(ctx), tag.kind);
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    co_return std::unexpected(std::move(fetched.error()));
  }
  auto opening = open_items(std::move(keys), std::move(*fetched));
  auto rows = co_await std::move(opening);
  co_return ListResult{tag, std::move(rows)};
}

}  // namespace dwen::core::lists
