#pragma once

// The Saved, Activity and Threads lists: the server gathers the entries, this module reads each
// reply strictly and turns every entry into a ListItem, keeping the server's order.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::lists {

struct SavedItem {
  std::string saved_at;
  conversation::ChatMessage message;
};

struct ActivityItem {
  std::string kind;
  std::string at;
  std::string emoji;
  std::int64_t user_id = 0;
  conversation::ChatMessage message;
};

struct Thread {
  conversation::ChatMessage root;
  std::vector<conversation::ChatMessage> replies;
  std::int64_t unread = 0;
};

struct Saved {
  std::vector<SavedItem> items;
};
struct Activity {
  std::vector<ActivityItem> items;
};
struct Threads {
  std::vector<Thread> threads;
};

// What an entry is.
struct ItemKind {
  struct Saved {
    friend bool operator==(const Saved &, const Saved &) = default;
  };
  struct Mentioned {
    friend bool operator==(const Mentioned &, const Mentioned &) = default;
  };
  struct Reacted {
    std::string emoji;
    std::int64_t user_id = 0;
    friend bool operator==(const Reacted &, const Reacted &) = default;
  };
  struct Thread {
    std::int64_t unread = 0;
    friend bool operator==(const Thread &, const Thread &) = default;
  };
  struct Search {
    friend bool operator==(const Search &, const Search &) = default;
  };
  std::variant<Saved, Mentioned, Reacted, Thread, Search> value;
  friend bool operator==(const ItemKind &, const ItemKind &) = default;
};

struct ListItem {
  // The entry's time text, as the server wrote it.
  std::string time;
  // Never empty: one message, or a thread's root and then its replies.
  std::vector<conversation::ChatMessage> messages;
  ItemKind kind;
};

// The list views by number; the lists here are the first three.
enum class ListKind : std::uint8_t {
  Threads = 0,
  Activity = 1,
  Saved = 2,
  Channels = 3,
  People = 4,
  Search = 5
};

// The readers of the wrapper records' arrays; one bad entry fails the whole list.
proto::codec::Result<Saved> read_saved(std::string_view text);
proto::codec::Result<Activity> read_activity(std::string_view text);
proto::codec::Result<Threads> read_threads(std::string_view text);

// The items of each reply, in its order: Saved (saved_at, the message), Activity (at, the
// message; Reacted with emoji and user only for the kind "reaction" exactly, else Mentioned),
// Threads (the created_at of the last reply as sent, or of the root; root then replies).
std::vector<ListItem> saved_items(Saved reply);
std::vector<ListItem> activity_items(Activity reply);
std::vector<ListItem> thread_items(Threads reply);

// GET "/api/v1/saved", "/api/v1/activity", "/api/v1/threads".
boost::asio::awaitable<api::Result<std::vector<ListItem>>> saved(api::ApiCtx ctx);
boost::asio::awaitable<api::Result<std::vector<ListItem>>> activity(api::ApiCtx ctx);
boost::asio::awaitable<api::Result<std::vector<ListItem>>> threads(api::ApiCtx ctx);

// Which load a result answers: the list and the generation the view gave it, so a view drops a
// result that a newer load has overtaken.
struct ListTag {
  ListKind kind = ListKind::Threads;
  std::uint64_t generation = 0;
  friend bool operator==(const ListTag &, const ListTag &) = default;
};

// One item with the opened body of each of its messages, in the same order.
struct ListRow {
  ListItem item;
  std::vector<conversation::MessageBody> bodies;
};

struct ListResult {
  ListTag tag;
  std::vector<ListRow> rows;
};

// Loads the list of the tag's kind (Threads, Activity or Saved; any other kind loads nothing
// and gives no rows) and opens the messages of each item, item after item. A message that does
// not open keeps the body that says why; only the request and the reply can fail the load.
boost::asio::awaitable<api::Result<ListResult>> load(api::ApiCtx ctx, keyring::Shared keys,
                                                     ListTag tag);

// The two halves of `load`, for a view that shows the first items while the others open: the
// items of the list of a kind (none for a kind other than Threads, Activity or Saved), and the
// rows of some of them, their messages opened item after item once the keys they need are
// fetched, a few requests at a time, each key once.
boost::asio::awaitable<api::Result<std::vector<ListItem>>> items(api::ApiCtx ctx, ListKind kind);
boost::asio::awaitable<std::vector<ListRow>> open_items(keyring::Shared keys,
                                                        std::vector<ListItem> items);

}  // namespace dwen::core::lists

namespace dwen::proto::json {
template <> struct Record<core::lists::SavedItem> {
  static constexpr std::string_view what = "saved item";
  static constexpr auto fields = std::tuple{
      json::field("saved_at", &core::lists::SavedItem::saved_at),
      json::field("message", &core::lists::SavedItem::message),
  };
};
template <> struct Record<core::lists::ActivityItem> {
  static constexpr std::string_view what = "activity item";
  static constexpr auto fields = std::tuple{
      json::field("kind", &core::lists::ActivityItem::kind),
      json::field("at", &core::lists::ActivityItem::at),
      json::field("emoji", &core::lists::ActivityItem::emoji, json::defaulted),
      json::field("user_id", &core::lists::ActivityItem::user_id, json::defaulted),
      json::field("message", &core::lists::ActivityItem::message),
  };
};
template <> struct Record<core::lists::Thread> {
  static constexpr std::string_view what = "thread";
  static constexpr auto fields = std::tuple{
      json::field("root", &core::lists::Thread::root),
      json::field("replies", &core::lists::Thread::replies),
      json::field("unread", &core::lists::Thread::unread),
  };
};
template <> struct Record<core::lists::Saved> {
  static constexpr std::string_view what = "saved list";
  static constexpr auto fields = std::tuple{json::field("items", &core::lists::Saved::items)};
};
template <> struct Record<core::lists::Activity> {
  static constexpr std::string_view what = "activity list";
  static constexpr auto fields = std::tuple{json::field("items", &core::lists::Activity::items)};
};
template <> struct Record<core::lists::Threads> {
  static constexpr std::string_view what = "threads list";
  static constexpr auto fields = std::tuple{json::field("threads", &core::lists::Threads::threads)};
};
}  // namespace dwen::proto::json
