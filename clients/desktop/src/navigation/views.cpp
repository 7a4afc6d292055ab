/*
 * Decides which channels and people a filter lets through, what their rows and cards say, and
 * which path and body a join or a new direct message sends. The functions are independent and
 * stateless; the requests are just built here, and sending them is left to the caller.
 */
#include "navigation/views.hpp"

#include <algorithm>

#include <boost/json/array.hpp>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::views {

namespace {

bool contains_lowered(std::string_view text, std::string_view filter) {
  // Only the text is lower-cased, so the caller must pass the filter in lower case already: "ops"
  // finds "DevOps", "Ops" finds nothing.
  return i18n::to_lower(text).find(filter) != std::string::npos;
}

}  // namespace

bool directory_matches(const core::conversation::Conversation &channel, std::string_view filter) {
  return filter.empty() || contains_lowered(channel.name, filter) ||
         contains_lowered(channel.purpose.value_or(std::string()), filter);
}

std::string_view directory_icon(const core::conversation::Conversation &channel) {
  return channel.kind == "private" ? "lock" : "hash";
}

std::string member_count_text(std::optional<std::int64_t> count) {
  // Negative counts are raised to 0 before the cast; -1 would otherwise wrap to a huge unsigned
  // number and be shown.
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(count.value_or(0), 0));
  return i18n::fill_placeholders(i18n::plural_text("desktop", "{n} member", "{n} members", n),
                                 {{"n", std::to_string(n)}});
}

bool person_matches(const core::records::User &user, std::string_view filter) {
  return filter.empty() || contains_lowered(user.display_name, filter) ||
         contains_lowered(user.handle, filter) || contains_lowered(user.title, filter);
}

std::string person_name(const core::records::User &user, std::int64_t own_id) {
  if (user.id == own_id) {
    return i18n::fill_placeholders(i18n::translate("desktop", "{name} (you)"),
                                   {{"name", user.display_name}});
  }
  return user.display_name;
}

std::string person_second_line(const core::records::User &user) {
  // A user with handle "sam" and no title gets "@sam".
  return user.title.empty() ? "@" + user.handle : user.title;
}

ChannelRequest join_request(std::int64_t conversation_id) {
  return {"/api/v1/conversations/" + std::to_string(conversation_id) + "/join", {}};
}

ChannelRequest direct_message_request(std::int64_t user_id) {
  boost::json::object body;
  body["user_ids"] = boost::json::array{user_id};
  return {"/api/v1/dms", std::move(body)};
}

}  // namespace dwen::views
