/*
 * Loads one of three lists from the server, turns the reply into a common row shape and opens the
 * sealed messages in it. load is the full path: items picks the request by kind, fetch sends it
 * and hands the parsed reply to the matching converter, and open_items turns the resulting items
 * into rows with readable bodies. Before opening anything, open_items runs fetch_keys_of, which
 * asks for the needed keys a few at a time through all_at_once. A failed request ends the load
 * with its error, whereas a message that cannot be opened still gets a row, with a body that says
 * so.
 */
#include "dwen/core/conversation/lists.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dwen::core::lists {
namespace asio = boost::asio;
namespace codec = proto::codec;

namespace {

// Items is one of the converters below; it takes the reply by value, so strings and messages are
// moved out of it rather than copied. It runs only on success; a failed request passes its error
// on untouched.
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

// How many of those requests are out at a time: fewer than the connections a server is given,
// so that what the person does meanwhile is not queued behind them.
constexpr std::size_t fetches_at_once = 4;

// Runs job(0) … job(n - 1), `fetches_at_once` of them at a time, and waits for them all.
template <class Job> asio::awaitable<void> all_at_once(std::size_t n, Job job) {
  // Without jobs there would be no workers to form a group from, so this returns before one is
  // built.
  if (n == 0) {
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  // Each worker takes the next job as it finishes one.
  std::atomic<std::size_t> next{0};
  // The workers hold references to next, n and job, which live in this coroutine's frame; that
  // works because the frame stays suspended until all of them have finished. The counter is atomic
  // since workers may run on different threads, and next++ hands out each index once. With n = 10,
  // four workers begin with 0 to 3, and whichever finishes first takes 4.
  auto worker = [&]() -> asio::awaitable<void> {
    for (std::size_t i = next++; i < n; i = next++) {
      co_await job(i);
    }
  };
  using Spawned = decltype(asio::co_spawn(executor, worker(), asio::deferred));
  std::vector<Spawned> workers;
  // Never more workers than jobs: n = 2 gives two, n = 10 gives four.
  const std::size_t width = std::min(n, fetches_at_once);
  workers.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    // A deferred operation does not start here; the workers are launched together by async_wait
    // below.
    workers.push_back(asio::co_spawn(executor, worker(), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(workers));
  co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

// Fetches the keys the items' messages open with, each once and side by side: the keys of each
// conversation and epoch, then the identities of the senders whose conversation keys are held.
// Opening the messages one after the other then finds them held, instead of waiting for one
// request after the other. What fails here is asked for again as the message opens, and reported
// there.
asio::awaitable<void> fetch_keys_of(keyring::Shared keys, const std::vector<ListItem> &items) {
  // A set because many messages share a conversation and epoch: fifty messages under one epoch
  // lead to one key request. Its sorted order also carries over to the vector made from it, which
  // the binary search further down depends on.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto &item : items) {
    for (const auto &message : item.messages) {
      if (!message.deleted && message.cipher) {
        pairs.emplace(message.conversation_id, message.cipher->epoch);
      }
    }
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> wanted(pairs.begin(), pairs.end());
  // One element a job, written from whichever thread runs it.
  std::vector<char> held(wanted.size(), 0);
  // This round has to end before senders are collected, as held is read without locking
  // afterwards. The elements are char because neighbouring bits of a vector<bool> share storage
  // and could not be written from several threads.
  co_await all_at_once(wanted.size(), [&](std::size_t i) -> asio::awaitable<void> {
    const auto outcome =
        co_await keyring::conversation_keys(keys, wanted[i].first, wanted[i].second);
    held[i] = outcome ? 1 : 0;
  });
  std::set<std::pair<std::int64_t, std::int64_t>> senders;
  for (const auto &item : items) {
    for (const auto &message : item.messages) {
      if (message.deleted || !message.cipher || !message.user_id) {
        continue;
      }
      // The pair is certain to be found, since this loop skips at least the messages the first
      // loop skipped; the position in wanted is then also the index into held. Loosening the
      // filter here without doing the same above would let the search land on another pair or past
      // the end.
      const auto at = std::ranges::lower_bound(
          wanted, std::pair{message.conversation_id, message.cipher->epoch});
      if (held[static_cast<std::size_t>(at - wanted.begin())] != 0) {
        senders.emplace(*message.user_id, message.cipher->kv);
      }
    }
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> identities(senders.begin(),
                                                                      senders.end());
  co_await all_at_once(identities.size(), [&](std::size_t i) -> asio::awaitable<void> {
    (void)co_await keyring::identity_of(keys, identities[i].first, identities[i].second);
  });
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
    // Only the exact string "reaction" selects Reacted, with its emoji and user; any other kind,
    // an empty one included, becomes Mentioned.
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
    // Copied before the messages are moved out below, because root and replies are left in a
    // moved-from state. The last reply in the server's order counts, not the latest by comparison:
    // a root from 09:00 with replies from 09:05 and 09:20 gets 09:20, and without replies it gets
    // 09:00.
    std::string time =
        thread.replies.empty() ? thread.root.created_at : thread.replies.back().created_at;
    std::vector<conversation::ChatMessage> messages;
    messages.reserve(1 + thread.replies.size());
    // The root comes first and the replies follow in their given order, so messages[0] is the root
    // in a thread item.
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
  // Holds the one request that the switch chooses; ctx is moved in exactly one branch, so no case
  // may fall through into the next.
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
    // A kind outside the three gives an empty list as a success, and no request is sent.
    co_return std::vector<ListItem>{};
  }
  auto fetched = co_await std::move(*job);
  co_return fetched;
}

asio::awaitable<std::vector<ListRow>> open_items(keyring::Shared keys,
                                                 std::vector<ListItem> items) {
  // fetch_keys_of takes items by reference, so they must stay in place and unchanged until it has
  // finished; only after that does the loop below move them away.
  auto fetching = fetch_keys_of(keys, items);
  co_await std::move(fetching);
  std::vector<ListRow> rows;
  rows.reserve(items.size());
  for (auto &item : items) {
    // open_messages takes its messages by value, so item.messages is copied and the item is still
    // whole when it moves into the row. Bodies come back in message order, one for each, so the
    // two can be matched by index.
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
  // The tag goes back with the rows, so the caller can tell which request this result answers.
  co_return ListResult{tag, std::move(rows)};
}

}  // namespace dwen::core::lists
