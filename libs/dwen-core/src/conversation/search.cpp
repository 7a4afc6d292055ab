/*
 * Searches sealed messages without sending the typed words in the clear. parse_query splits the
 * input into filters, which go to the server as text, and words, which request_body turns into
 * tokens made with the search keys. gather_search_keys collects those keys from the epochs the
 * keyring holds. search ties the steps together: keys first, then the request, then opening the
 * returned messages so that each is paired with its body.
 */
#include "dwen/core/conversation/search.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <boost/json/array.hpp>

#include "dwen/i18n/text.hpp"

namespace dwen::core::search {
namespace asio = boost::asio;
namespace codec = proto::codec;

namespace {

// Kept in lower case because parse_query lowers the typed key before looking it up here.
constexpr std::array<std::string_view, 6> filter_keys = {"in",   "on",    "has",
                                                         "from", "after", "before"};

// The length of the scalar at the start of `text`, and whether it is White_Space. Ill-formed
// bytes count as one non-space byte each.
std::pair<std::size_t, bool> scalar_at(std::string_view text) {
  // The text must not be empty. The lead byte gives the expected length, which the decoder then
  // confirms: E3 80 80 (the ideographic space) gives {3, true}, while a lone E3 at the end gives
  // {1, false}. The length is never 0, so the splitting loop always moves on.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
  if (length > text.size()) {
    return {1, false};
  }
  const auto scalars = i18n::decode_utf8(text.substr(0, length));
  if (!scalars || scalars->size() != 1) {
    return {1, false};
  }
  return {length, i18n::is_white_space((*scalars)[0])};
}

// The pieces are views into `text` and last only as long as it does. Runs of spaces give no empty
// pieces: " a  bc " yields "a" and "bc".
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, space] = scalar_at(text.substr(at));
    if (space) {
      if (start != std::string_view::npos) {
        pieces.push_back(text.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

// Folds only A to Z; all other bytes have to match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

boost::json::array tokens_array(std::string_view word,
                                std::span<const codec::SymmetricKeyView> keys) {
  boost::json::array out;
  for (auto &token : word_tokens(word, keys)) {
    out.emplace_back(std::move(token));
  }
  return out;
}

boost::json::array words_array(const std::vector<std::string> &words,
                               std::span<const codec::SymmetricKeyView> keys) {
  boost::json::array out;
  // Words past max_sent_words are dropped silently. Each word keeps an inner array of its own, so
  // the tokens of different words are not mixed.
  for (std::size_t i = 0; i < words.size() && i < max_sent_words; ++i) {
    out.emplace_back(tokens_array(words[i], keys));
  }
  return out;
}

}  // namespace

std::vector<std::string> query_words(std::string_view piece) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto &word : normalize(piece)) {
    // Duplicates are judged on the whole normalized word, before the cut to max_term_chars.
    if (!seen.insert(word).second) {
      continue;
    }
    // Counts scalars, not bytes, so a single accented letter is dropped although it takes two
    // bytes in UTF-8.
    if (i18n::scalar_count(word) < 2) {
      continue;
    }
    out.emplace_back(i18n::truncate_scalars(word, max_term_chars));
  }
  return out;
}

SearchQuery parse_query(std::string_view text) {
  SearchQuery query;
  std::vector<std::string_view> filters;
  for (const std::string_view piece : split_white_space(text)) {
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      const std::string_view key = piece.substr(0, colon);
      const std::string_view value = piece.substr(colon + 1);
      const std::string lower = i18n::to_lower(key);
      // A piece is a filter only with a known key and a non-empty value. "from:" and "note:x" fall
      // through and are searched as words, and "-from:ann" is an exclusion, because its key reads
      // "-from". Filters are kept as typed: "In:general plan has:link" gives q = "In:general
      // has:link", sets link, and leaves "plan" for the words.
      if (!value.empty() &&
          std::find(filter_keys.begin(), filter_keys.end(), lower) != filter_keys.end()) {
        filters.push_back(piece);
        if (ascii_equal_ignoring_case(key, "has") && ascii_equal_ignoring_case(value, "link")) {
          query.link = true;
        }
        continue;
      }
    }
    // A lone "-" is not an exclusion, as nothing follows it; it is handled like any other piece.
    if (piece.size() > 1 && piece.front() == '-') {
      for (auto &word : query_words(piece.substr(1))) {
        query.exclude.push_back(std::move(word));
      }
    } else {
      for (auto &word : query_words(piece)) {
        // query_words removes repeats only within one piece, so a word typed twice with a space
        // between is caught here.
        if (std::find(query.words.begin(), query.words.end(), word) == query.words.end()) {
          query.words.push_back(std::move(word));
        }
      }
    }
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) {
      query.q += ' ';
    }
    query.q += filters[i];
  }
  return query;
}

boost::json::object request_body(const SearchQuery &query,
                                 std::span<const codec::SymmetricKeyView> keys) {
  boost::json::object body;
  body["q"] = query.q;
  body["words"] = words_array(query.words, keys);
  body["exclude"] = words_array(query.exclude, keys);
  // Unlike words, link is one flat array with the tokens of both "http" and "www". It stays in the
  // body as an empty array when no link filter was typed.
  boost::json::array link;
  if (query.link) {
    for (const std::string_view word : {"http", "www"}) {
      for (auto &token : word_tokens(word, keys)) {
        link.emplace_back(std::move(token));
      }
    }
  }
  body["link"] = std::move(link);
  body["page"] = 0;
  return body;
}

codec::Result<SearchPage> read_search_page(std::string_view text) {
  return proto::json::read<SearchPage>(text);
}

asio::awaitable<std::vector<codec::SymmetricKey>> gather_search_keys(keyring::Shared keys) {
  std::vector<codec::SymmetricKey> out;
  auto pairs = keyring::held_epochs(*keys);
  // Checked first because resize would otherwise lengthen a short list with made-up (0, 0) pairs.
  if (pairs.size() > max_search_keys) {
    pairs.resize(max_search_keys);
  }
  for (const auto &[conversation, epoch] : pairs) {
    auto found = co_await keyring::conversation_keys(keys, conversation, epoch);
    // A conversation whose keys cannot be had is left out, so the search covers less instead of
    // failing.
    if (found) {
      out.push_back(found->search_key);
    }
  }
  co_return out;
}

asio::awaitable<api::Result<SearchResult>> search(api::ApiCtx ctx, keyring::Shared keys,
                                                  SearchTag tag) {
  const SearchQuery query = parse_query(tag.query);
  auto gathered = gather_search_keys(keys);
  const auto search_keys = co_await std::move(gathered);
  // The views refer to search_keys, which therefore has to outlive the building of the body.
  std::vector<codec::SymmetricKeyView> views;
  views.reserve(search_keys.size());
  for (const auto &key : search_keys) {
    views.emplace_back(key);
  }
  boost::json::value body = request_body(query, views);
  std::string path = "/api/v1/search";
  auto reader = [](std::string_view text) { return read_search_page(text); };
  auto sent = api::send_with<SearchPage>(std::move(ctx), api::Method::Post, std::move(path),
                                         std::move(body), reader);
  auto page = co_await std::move(sent);
  if (!page) {
    co_return std::unexpected(std::move(page.error()));
  }
  // The messages are passed as a copy, because the page itself moves into the result below.
  auto opening = conversation::open_messages(keys, page->messages);
  auto bodies = co_await std::move(opening);
  SearchResult result{std::move(tag), std::move(*page), {}};
  result.opened.reserve(bodies.size());
  for (std::size_t i = 0; i < bodies.size() && i < result.page.messages.size(); ++i) {
    // Index i means the same message in both lists, as open_messages keeps the order. The message
    // is copied so that result.page stays complete.
    result.opened.push_back({result.page.messages[i], std::move(bodies[i])});
  }
  co_return result;
}

}  // namespace dwen::core::search
