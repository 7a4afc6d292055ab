// Adding and removing the members of a channel or private channel in the stateful fake.
#include <boost/json/array.hpp>
#include <charconv>
#include <set>
#include <string_view>

#include "dwen/testing/fake_conversations.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::error;

// Treats DELETE as a removal and other methods as an addition. Events are not sent here but put in
// addressed_ as pairs of user id and JSON text, the form send_addressed takes.
Scripted FakeConversations::change_members(Conv &c, std::int64_t user, const LoggedRequest &request,
                                           const std::vector<std::string> &parts) {
  const auto kind = c.record.at("kind");
  if (kind != "channel" && kind != "private") {
    return error(403, "Members of this conversation cannot be changed.");
  }
  Scripted done = Scripted::json(200, "{}");
  if (request.method == "DELETE") {
    std::int64_t gone = 0;
    // The conditional makes a temporary string, and binding it to this reference keeps it alive to
    // the end of the block.
    const std::string &text = parts.size() == 6 ? parts[5] : std::string();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gone);
    // The whole part must be a number: "12x" stops short of the end, and a value too large for 64
    // bits sets ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
    // at() throws for someone who is not a member, so the caller must have checked that `user` is
    // one.
    if (c.members.at(user) != "owner") {
      return error(403, "Only the owner can remove people.");
    }
    if (c.members.erase(gone) == 0) {
      return error(404, "That person is not a member.");
    }
    // The person removed loses the conversation; the others see its new member count.
    json::object o;
    o["type"] = "conversation.removed";
    o["conversation_id"] = c.record.at("id");
    // Addressed by id, since the person is no longer in c.members.
    addressed_.emplace_back(gone, json::serialize(o));
    updated_to_members(c, 0);
    return done;
  }
  const auto body = detail::body_object(request);
  const auto *ids = body ? body->if_contains("user_ids") : nullptr;
  if (ids == nullptr || !ids->is_array()) {
    return error(400, "That is not a request.");
  }
  // All ids are checked before one is added, so an unknown id leaves the membership unchanged.
  for (const auto &id : ids->as_array()) {
    if (!id.is_int64() || !users_.contains(id.as_int64())) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
  }
  std::set<std::int64_t> added;
  for (const auto &id : ids->as_array()) {
    // emplace leaves an existing member's role alone. With owner 1 and ids [1, 2, 2], 1 stays
    // owner and only 2 lands in `added`, once.
    if (c.members.emplace(id.as_int64(), "member").second) {
      added.insert(id.as_int64());
    }
  }
  for (const auto id : added) {
    // The person added hears of it with their own membership...
    json::object o;
    o["type"] = "conversation.added";
    o["conversation"] = conversation_for(c, id);
    addressed_.emplace_back(id, json::serialize(o));
  }
  // When all the people named were members already, the reply is still 200 but no event is queued.
  if (!added.empty()) {
    // ...and the members before them of the new member count.
    for (const auto &[uid, role] : c.members) {
      if (!added.contains(uid)) {
        json::object o;
        o["type"] = "conversation.updated";
        o["conversation"] = conversation_for(c, uid);
        addressed_.emplace_back(uid, json::serialize(o));
      }
    }
  }
  return done;
}

namespace {

// The value of "token" in a live upgrade target ("/api/v1/ws?client=…&token=…"), decoded.
std::string token_of(std::string_view target) {
  // The first token wins, and no token gives an empty string. "?client=a&token=x%2Fy" gives "x/y".
  const auto query = target.find('?');
  std::string_view rest = query == std::string_view::npos ? "" : target.substr(query + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    if (!pair.starts_with("token=")) {
      continue;
    }
    std::string out;
    const std::string_view value = pair.substr(6);
    for (std::size_t i = 0; i < value.size(); ++i) {
      unsigned byte = 0;
      // Both hex digits must be there and be consumed, so "%4z" or a "%2" at the end is kept as it
      // stands.
      if (value[i] == '%' && i + 2 < value.size() &&
          std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16).ptr ==
              value.data() + i + 3) {
        out.push_back(static_cast<char>(byte));
        i += 2;
      } else {
        out.push_back(value[i]);
      }
    }
    return out;
  }
  return {};
}

}  // namespace

// Sends each event to the connections whose upgrade carried one of the user's tokens; a user
// without one gets nothing. The tokens are copied under mutex_, which is released before sending,
// so the predicate needs only the local set.
void FakeConversations::send_addressed(std::vector<std::pair<std::int64_t, std::string>> events) {
  for (auto &[user, text] : events) {
    std::set<std::string> tokens;
    {
      std::lock_guard lock(mutex_);
      for (const auto &[token, owner] : tokens_) {
        if (owner == user) {
          tokens.insert(token);
        }
      }
    }
    live_.send_text_to([&](const std::string &target) { return tokens.contains(token_of(target)); },
                       std::move(text));
  }
}

}  // namespace dwen::testing
