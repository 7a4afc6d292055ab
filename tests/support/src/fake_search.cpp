/*
 * Answers searches from an in-memory index of message ids to token sets and passes other requests
 * to the conversations fake. That fake acts first; its successful replies to posts, edits and
 * deletes then update the index. A search is matched under the mutex, but the messages themselves
 * are fetched from the conversations fake after it is released.
 */
#include "dwen/testing/fake_search.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include <boost/json/parse.hpp>

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::error;
using detail::reply;

namespace {

// Whether any token of one query word is among the message's.
bool any_of(const json::value &word, const std::set<std::string> &tokens) {
  // A word that is not an array matches nothing: in "words" it fails every message, in "exclude"
  // it rules none out.
  if (!word.is_array()) {
    return false;
  }
  for (const auto &token : word.as_array()) {
    if (token.is_string() && tokens.contains(std::string(token.as_string()))) {
      return true;
    }
  }
  return false;
}

// The result refers into body or to the shared empty array, so body must outlive it.
const json::array &array_at(const json::object &body, std::string_view key) {
  static const json::array none;
  const auto *value = body.if_contains(key);
  return value != nullptr && value->is_array() ? value->as_array() : none;
}

std::set<std::string> tokens_of(const json::object &body) {
  std::set<std::string> tokens;
  for (const auto &token : array_at(body, "tokens")) {
    if (token.is_string()) {
      tokens.emplace(token.as_string());
    }
  }
  return tokens;
}

// The message id of "/api/v1/messages/{id}" (nothing after it), else none.
std::optional<std::int64_t> edited_id(std::string_view path) {
  constexpr std::string_view prefix = "/api/v1/messages/";
  if (!path.starts_with(prefix)) {
    return std::nullopt;
  }
  const std::string_view digits = path.substr(prefix.size());
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be a number: "/api/v1/messages/42" gives 42, while "42/x" stops at the
  // slash and gives none.
  if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

FakeSearch::FakeSearch(FakeLive &live, FakeConversations &conversations)
    : conversations_(conversations) {
  live.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

void FakeSearch::index(std::int64_t message, const json::object &sealed) {
  auto tokens = tokens_of(sealed);
  std::lock_guard lock(mutex_);
  tokens_[message] = std::move(tokens);
}

std::vector<json::object> FakeSearch::searches() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

std::optional<Scripted> FakeSearch::handle(const LoggedRequest &request) {
  boost::system::error_code ec;
  if (request.method == "POST" && request.path() == "/api/v1/search") {
    const auto body = json::parse(request.body, ec);
    if (ec || !body.is_object()) {
      return error(400, "That is not a search.");
    }
    return search(body.as_object());
  }
  auto out = conversations_.handle(request);
  // A refused or unhandled request leaves the index alone.
  if (!out || out->status != 200) {
    return out;
  }
  const bool post = request.method == "POST" && request.path().ends_with("/messages");
  // One message: "/api/v1/messages/{id}", edited (new tokens) or deleted (none left).
  const auto one = edited_id(request.path());
  if (post) {
    const auto sent = json::parse(request.body, ec);
    const auto answered = json::parse(out->body, ec);
    // The second parse overwrites the first one's error code, so a broken request body is caught
    // by sent not being an object.
    if (!ec && sent.is_object() && answered.is_object()) {
      const auto &message = answered.as_object().at("message").as_object();
      std::lock_guard lock(mutex_);
      tokens_[message.at("id").as_int64()] = tokens_of(sent.as_object());
    }
  } else if (one && request.method == "PATCH") {
    const auto sent = json::parse(request.body, ec);
    if (!ec && sent.is_object()) {
      std::lock_guard lock(mutex_);
      // The new set replaces the old one whole. An edit without "tokens" leaves an empty set,
      // which only a search without required words or link can still find.
      tokens_[*one] = tokens_of(sent.as_object());
    }
  } else if (one && request.method == "DELETE") {
    std::lock_guard lock(mutex_);
    tokens_.erase(*one);
  }
  return out;
}

Scripted FakeSearch::search(const json::object &body) {
  std::vector<std::int64_t> found;
  {
    std::lock_guard lock(mutex_);
    searches_.push_back(body);
    // Walking the ordered map backwards lists the highest ids first.
    for (auto it = tokens_.rbegin(); it != tokens_.rend(); ++it) {
      const auto &tokens = it->second;
      bool match = true;
      // Every word needs at least one of its tokens in the message. With words [[a,b],[c]] and
      // exclude [[d]], a message holding {b,c} matches, {a} fails for want of c, and {b,c,d} is
      // excluded. A body with no terms matches every indexed message.
      for (const auto &word : array_at(body, "words")) {
        match = match && any_of(word, tokens);
      }
      for (const auto &word : array_at(body, "exclude")) {
        match = match && !any_of(word, tokens);
      }
      const auto &link = array_at(body, "link");
      if (!link.empty()) {
        // The link array counts as a single word, so one shared token is enough.
        match = match && any_of(json::value(link), tokens);
      }
      if (match) {
        found.push_back(it->first);
      }
    }
  }
  json::array messages;
  for (std::int64_t id : found) {
    // Ids the conversations fake no longer knows are dropped from the results.
    if (auto message = conversations_.message(id)) {
      messages.push_back(std::move(*message));
    }
  }
  json::object page;
  page["messages"] = std::move(messages);
  page["more"] = false;
  page["page"] = 0;
  page["conversations"] = json::array{};
  return reply(200, page);
}

}  // namespace dwen::testing
