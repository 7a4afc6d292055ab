#pragma once

// The JSON replies and request reading the fake servers of the account routes share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing::detail {

inline Scripted reply(unsigned status, const boost::json::value &body) {
  return Scripted::json(status, boost::json::serialize(body));
}

inline Scripted error(unsigned status, std::string_view text) {
  return reply(status, boost::json::object{{"error", text}});
}

// The request's body when it is a JSON object, else none.
inline std::optional<boost::json::object> body_object(const LoggedRequest &request) {
  boost::system::error_code ec;
  auto value = boost::json::parse(request.body, ec);
  if (ec || !value.is_object()) {
    return std::nullopt;
  }
  return std::move(value.as_object());
}

// The text when it is a JSON object, else none.
inline std::optional<boost::json::object> object_of(std::string_view text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) {
    return std::nullopt;
  }
  return std::move(value.as_object());
}

// The member's text, or empty when it is missing or not a string.
inline std::string text_member(const boost::json::object &object, std::string_view key) {
  const auto *value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

}  // namespace dwen::testing::detail
