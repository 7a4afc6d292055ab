#pragma once

// Searching sealed messages: the query syntax, the blind-token request and the reply page.
//
// A query is split at white space into filter pieces ("in:#general", "from:@ana", "has:link"),
// passed to the server exactly as typed, and word pieces, which are normalised and sent only as
// blind tokens under every search key the keyring holds. "-word" excludes a word.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/conversation/search_tokens.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::search {

struct SearchQuery {
  // The filter pieces, each as typed, joined by single spaces.
  std::string q;
  // Normalised words of 2 to 24 characters, in query order, without repeats.
  std::vector<std::string> words;
  // The same for excluded words; repeats across pieces are kept.
  std::vector<std::string> exclude;
  // The query held has:link.
  bool link = false;

  friend bool operator==(const SearchQuery &, const SearchQuery &) = default;
};

// Words beyond these go unsent; held epochs beyond the key cap are not searched.
inline constexpr std::size_t max_sent_words = 10;
inline constexpr std::size_t max_search_keys = 5'000;

SearchQuery parse_query(std::string_view text);
// The query words of one piece: normalised, repeats within the piece dropped, words shorter than
// two characters dropped, each cut to its first 24 characters.
std::vector<std::string> query_words(std::string_view piece);

// {"q", "words", "exclude", "link", "page": 0} in that order, every word as its tokens under all
// the keys; has:link sends the tokens of "http" then of "www".
boost::json::object request_body(const SearchQuery &query,
                                 std::span<const proto::codec::SymmetricKeyView> keys);

// The reply of "/api/v1/search"; every member may be absent.
struct SearchPage {
  std::vector<conversation::ChatMessage> messages;
  bool more = false;
  std::int64_t page = 0;
  std::vector<conversation::Conversation> conversations;
};

proto::codec::Result<SearchPage> read_search_page(std::string_view text);

// Which search a result answers: the trimmed query and the generation the view gave it, so a
// view drops a result that a newer search has overtaken.
struct SearchTag {
  std::string query;
  std::uint64_t generation = 0;
  friend bool operator==(const SearchTag &, const SearchTag &) = default;
};

struct SearchResult {
  SearchTag tag;
  SearchPage page;
  // One per message of the page, in its order; a message that does not open keeps the body
  // that says why.
  std::vector<conversation::OpenedMessage> opened;
};

// The search keys of the held epochs (at most the first 5,000 pairs looked at; pairs without
// keys skipped, in the keyring's order).
boost::asio::awaitable<std::vector<proto::codec::SymmetricKey>>
gather_search_keys(keyring::Shared keys);

// Parses the query, gathers the keys, posts the tokens to "/api/v1/search" for page 0, reads
// the page and opens its messages. The request goes out whatever the query gave, also with no
// words or no keys.
boost::asio::awaitable<api::Result<SearchResult>> search(api::ApiCtx ctx, keyring::Shared keys,
                                                         SearchTag tag);

}  // namespace dwen::core::search

namespace dwen::proto::json {
template <> struct Record<core::search::SearchPage> {
  static constexpr std::string_view what = "search page";
  static constexpr auto fields = std::tuple{
      json::field("messages", &core::search::SearchPage::messages, json::defaulted),
      json::field("more", &core::search::SearchPage::more, json::defaulted),
      json::field("page", &core::search::SearchPage::page, json::defaulted),
      json::field("conversations", &core::search::SearchPage::conversations, json::defaulted),
  };
  static constexpr bool short_array = true;
};
}  // namespace dwen::proto::json
