// The bodies of the Channels and People list views: which channels of the directory and which
// people pass the filter, the texts of their rows and cards, and the requests behind a join and
// a new direct message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"

namespace dwen::views {

// An empty filter lets every channel through; else the lower-cased name, then the lower-cased
// purpose, must contain it.
bool directory_matches(const core::conversation::Conversation &channel, std::string_view filter);

// "lock" for a private channel, "hash" for any other kind.
std::string_view directory_icon(const core::conversation::Conversation &channel);

// "{n} member" / "{n} members"; an absent count counts as 0.
std::string member_count_text(std::optional<std::int64_t> count);

// An empty filter lets everyone through; else the lower-cased display name, handle or title must
// contain it.
bool person_matches(const core::records::User &user, std::string_view filter);

// The name on a card: "{name} (you)" on the own card.
std::string person_name(const core::records::User &user, std::int64_t own_id);
// The title, or "@" and the handle when there is none.
std::string person_second_line(const core::records::User &user);

// A request that creates or joins a conversation and opens what the server answers.
struct ChannelRequest {
  std::string path;
  boost::json::object body;
};
// POST "/api/v1/conversations/{id}/join" with {}.
ChannelRequest join_request(std::int64_t conversation_id);
// POST "/api/v1/dms" with {"user_ids": [id]}.
ChannelRequest direct_message_request(std::int64_t user_id);

}  // namespace dwen::views
