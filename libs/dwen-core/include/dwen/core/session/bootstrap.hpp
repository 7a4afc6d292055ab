// The first load of a server for a signed-in person: its description, the person, the people,
// the conversations and who is online, in one reply of GET "/api/v1/bootstrap".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::session {

struct Bootstrap {
  records::ServerInfo server;
  records::User me;
  std::vector<records::User> users;
  std::vector<conversation::Conversation> conversations;
  records::Presence presence;
  std::vector<std::int64_t> saved_ids;  // read, not used
  std::map<std::string, std::int64_t>
      thread_unreads;         // read, not used; a repeated key keeps the later count
  boost::json::value limits;  // any JSON, kept as parsed; not used
};

// One JSON value with only white space around it, nested at most 127 levels deep.
proto::codec::Result<Bootstrap> read_bootstrap(std::string_view text);
// The thread_unreads member alone: a JSON object of integers.
proto::codec::Result<std::map<std::string, std::int64_t>>
read_thread_unreads(std::string_view text);

// GET of the first load; both callers pass "/api/v1/bootstrap".
boost::asio::awaitable<api::Result<Bootstrap>> get_bootstrap(api::ApiCtx ctx, std::string path);

}  // namespace dwen::core::session

namespace dwen::proto::json {

template <> struct Record<core::session::Bootstrap> {
  using T = core::session::Bootstrap;
  static constexpr std::string_view what = "bootstrap";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("server", &T::server, defaulted),
      field("me", &T::me, defaulted),
      field("users", &T::users, defaulted),
      field("conversations", &T::conversations, defaulted),
      field("presence", &T::presence, defaulted),
      field("saved_ids", &T::saved_ids, defaulted),
      field("thread_unreads", &T::thread_unreads, defaulted),
      field("limits", &T::limits, defaulted),
  };
};

}  // namespace dwen::proto::json
