// One person of a conversation's member list: every field of a User at the object's top level,
// and the person's role in that conversation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::members {

struct Member : records::User {
  std::string role;  // "owner" marks the conversation's owner
  friend bool operator==(const Member &, const Member &) = default;
};

// A JSON array of member objects, all or nothing; null, or an element that is not an object, is
// refused.
proto::codec::Result<std::vector<Member>> read_members(std::string_view text);

// The reply of the member list: {"members": [Member, ...]} (other keys skipped), or its array form
// [[Member, ...]]; a missing, null or repeated "members", or an element that is not a member
// object, is refused.
proto::codec::Result<std::vector<Member>> read_members_reply(std::string_view text);

// GET "/api/v1/conversations/{}/members".
boost::asio::awaitable<api::Result<std::vector<Member>>> list_members(api::ApiCtx ctx,
                                                                      std::int64_t conversation);
// POST {"user_ids": [user]} to "/api/v1/conversations/{}/members"; the reply is not read.
boost::asio::awaitable<api::Result<void>> add_member(api::ApiCtx ctx, std::int64_t conversation,
                                                     std::int64_t user);
// DELETE "/api/v1/conversations/{}/members/{}"; the reply is not read.
boost::asio::awaitable<api::Result<void>> remove_member(api::ApiCtx ctx, std::int64_t conversation,
                                                        std::int64_t user);

// The position of a User key (0..22), 23 for any other; the same for a key given as bytes.
std::size_t user_field_index_bytes(std::string_view key);
// The position of a Status key (0..2), 3 for any other.
std::size_t status_field_index(std::string_view key);

}  // namespace dwen::core::members

namespace dwen::proto::json {

template <> struct Record<core::members::Member> {
  using T = core::members::Member;
  using U = core::records::User;
  static constexpr std::string_view what = "member";
  static constexpr auto fields = std::tuple{
      field("id", &U::id, defaulted),
      field("handle", &U::handle, defaulted),
      field("name", &U::name, defaulted),
      field("display_name", &U::display_name, defaulted),
      field("title", &U::title, defaulted),
      field("is_admin", &U::is_admin, defaulted),
      field("is_active", &U::is_active, defaulted),
      field("avatar_url", &U::avatar_url),
      field("status", &U::status, defaulted),
      field("away", &U::away, defaulted),
      field("dnd_until", &U::dnd_until),
      field("timezone", &U::timezone, defaulted),
      field("public_key", &U::public_key),
      field("signing_key", &U::signing_key),
      field("keys_version", &U::keys_version),
      field("account", &U::account),
      field("home", &U::home),
      field("home_name", &U::home_name),
      field("email", &U::email),
      field("theme", &U::theme),
      field("enter_sends", &U::enter_sends),
      field("compact", &U::compact),
      field("notify", &U::notify),
      field("role", &T::role, defaulted),
  };
};

}  // namespace dwen::proto::json
