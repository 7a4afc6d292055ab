/*
 * Builds the requests that list, add and remove the members of a conversation, and turns the
 * member lists in replies into Member records. There are two readers, one for an object holding
 * the list and one for a bare array. Both first take the elements as raw JSON values and then pass
 * them to one shared loop, which converts them in order and stops at the first bad one. The
 * requests share one path builder and hand their context over to the api send helpers.
 */
#include "dwen/core/api/members.hpp"

#include "dwen/i18n/text.hpp"

#include <charconv>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace dwen::core::members {

namespace {

using i18n::decimal;

// The elements stay raw JSON values here, so that read_elements can refuse a non-object before the
// record reader sees it.
struct MembersReply {
  std::vector<boost::json::value> members;
};

std::string members_path(std::int64_t conversation) {
  return "/api/v1/conversations/" + decimal(conversation) + "/members";
}

// All or nothing: one bad element fails the whole list and drops the members already read. An
// empty list gives an empty vector.
proto::codec::Result<std::vector<Member>>
read_elements(const std::vector<boost::json::value> &list) {
  std::vector<Member> out;
  out.reserve(list.size());
  for (const auto &element : list) {
    if (!element.is_object()) {
      return std::unexpected(proto::codec::Error::malformed("members"));
    }
    auto member = proto::json::read<Member>(element, {.what = "members"});
    if (!member) {
      return std::unexpected(member.error());
    }
    out.push_back(std::move(*member));
  }
  return out;
}

}  // namespace
}  // namespace dwen::core::members

// This must be seen before read_members_reply makes use of json::read<MembersReply>, and a
// specialisation cannot be written inside the members namespace, so that namespace is closed above
// and opened again below.
template <> struct dwen::proto::json::Record<dwen::core::members::MembersReply> {
  using T = dwen::core::members::MembersReply;
  static constexpr std::string_view what = "members";
  static constexpr auto fields = std::tuple{field("members", &T::members)};
};

namespace dwen::core::members {

proto::codec::Result<std::vector<Member>> read_members_reply(std::string_view text) {
  auto reply = proto::json::read<MembersReply>(text);
  if (!reply) {
    return std::unexpected(reply.error());
  }
  return read_elements(reply->members);
}

boost::asio::awaitable<api::Result<std::vector<Member>>> list_members(api::ApiCtx ctx,
                                                                      std::int64_t conversation) {
  co_return co_await api::send_with<std::vector<Member>>(
      std::move(ctx), api::Method::Get, members_path(conversation), std::nullopt,
      [](std::string_view text) { return read_members_reply(text); });
}

boost::asio::awaitable<api::Result<void>> add_member(api::ApiCtx ctx, std::int64_t conversation,
                                                     std::int64_t user) {
  boost::json::object body;
  // One user still goes as an array: user 5 sends {"user_ids":[5]}.
  body["user_ids"] = boost::json::array{user};
  co_return co_await api::send_checked(std::move(ctx), api::Method::Post,
                                       members_path(conversation), boost::json::value(body));
}

boost::asio::awaitable<api::Result<void>> remove_member(api::ApiCtx ctx, std::int64_t conversation,
                                                        std::int64_t user) {
  co_return co_await api::send_checked(std::move(ctx), api::Method::Delete,
                                       members_path(conversation) + "/" + decimal(user));
}

proto::codec::Result<std::vector<Member>> read_members(std::string_view text) {
  // Members come as objects only; the element shape is checked before the record is read.
  auto elements = proto::json::read<std::vector<boost::json::value>>(text, {.what = "members"});
  if (!elements) {
    return std::unexpected(elements.error());
  }
  return read_elements(*elements);
}

// The result is a position among User's declared fields, not a count of bytes.
std::size_t user_field_index_bytes(std::string_view key) {
  return records::user_field(key);
}
std::size_t status_field_index(std::string_view key) {
  return records::status_field(key);
}

}  // namespace dwen::core::members
