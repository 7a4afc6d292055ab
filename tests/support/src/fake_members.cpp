// Adding and removing the members of a channel or private channel in the stateful fake.
#include <boost/json/array.hpp>
#include <charconv>

#include "dwen/testing/fake_conversations.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::error;

Scripted FakeConversations::change_members(Conv &c, std::int64_t user, const LoggedRequest &request,
                                           const std::vector<std::string> &parts,
                                           std::vector<std::string> &events) {
  const auto kind = c.record.at("kind");
  if (kind != "channel" && kind != "private") {
    return error(403, "Members of this conversation cannot be changed.");
  }
  Scripted done = Scripted::json(200, "{}");
  if (request.method == "DELETE") {
    std::int64_t gone = 0;
    const std::string &text = parts.size() == 6 ? parts[5] : std::string();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), gone);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
    if (c.members.at(user) != "owner") {
      return error(403, "Only the owner can remove people.");
    }
    if (c.members.erase(gone) == 0) {
      return error(404, "That person is not a member.");
    }
    return done;
  }
  const auto body = detail::body_object(request);
  const auto *ids = body ? body->if_contains("user_ids") : nullptr;
  if (ids == nullptr || !ids->is_array()) {
    return error(400, "That is not a request.");
  }
  for (const auto &id : ids->as_array()) {
    if (!id.is_int64() || !users_.contains(id.as_int64())) {
      return error(404, "That is not there, or this is not a Dwen server.");
    }
  }
  for (const auto &id : ids->as_array()) {
    if (c.members.emplace(id.as_int64(), "member").second) {
      json::object o;
      o["type"] = "conversation.added";
      o["conversation"] = conversation_for(c, id.as_int64());
      events.push_back(json::serialize(o));
    }
  }
  return done;
}

}  // namespace dwen::testing
