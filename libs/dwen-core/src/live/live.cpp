/*
 * Turns one live message into a typed LiveEvent and offers typed readers for values taken from a
 * Cursor. Text is parsed by read_event, which hands the value to read_event_value. The result has
 * three forms: an event, an empty optional for an unknown type, or an error for a malformed
 * message. The cursor readers only fix the type and the label passed to next_value.
 */
#include "dwen/core/live/live.hpp"

#include <algorithm>

namespace dwen::core::live {

namespace {

// Every failure to read an event ends in this one error, so callers cannot tell broken JSON from a
// bad field.
codec::Error malformed_event() {
  return codec::Error::malformed("live event");
}

// What an event holds beyond its record's types: bounds on its own texts.
bool within_bounds(const LiveEvent &event) {
  // The limit counts bytes, not visible characters, and one emoji can take several bytes.
  if (const auto *added = std::get_if<ReactionAdded>(&event)) {
    return added->emoji.size() <= emoji_limit;
  }
  if (const auto *removed = std::get_if<ReactionRemoved>(&event)) {
    return removed->emoji.size() <= emoji_limit;
  }
  return true;
}

}  // namespace

codec::Result<std::optional<LiveEvent>> read_event_value(const boost::json::value &value) {
  const auto *object = value.if_object();
  if (object == nullptr) {
    return std::unexpected(malformed_event());
  }
  const auto *type = object->if_contains("type");
  if (type == nullptr || !type->is_string()) {
    return std::unexpected(malformed_event());
  }
  // Checked before the fields are read, so an event kind this program does not know is passed over
  // whatever else it holds.
  if (std::find(event_names.begin(), event_names.end(), std::string_view(type->get_string())) ==
      event_names.end()) {
    return std::optional<LiveEvent>{};
  }
  auto event = proto::json::read<LiveEvent>(value, {.what = "live event"});
  // The failed read has to be tested first, because the bounds check dereferences the event.
  if (!event || !within_bounds(*event)) {
    return std::unexpected(malformed_event());
  }
  return std::optional<LiveEvent>(std::move(*event));
}

codec::Result<std::optional<LiveEvent>> read_event(std::string_view text) {
  auto value = proto::json::parse(text, {.what = "live event"});
  if (!value) {
    return std::unexpected(malformed_event());
  }
  return read_event_value(*value);
}

codec::Result<records::User> read_user_value(const boost::json::value &value) {
  return proto::json::read<records::User>(value);
}
codec::Result<records::Status> read_status_value(const boost::json::value &value) {
  return proto::json::read<records::Status>(value);
}

Step<std::vector<conversation::FileInfo>> next_file_value(Cursor &cursor) {
  return next_value<std::vector<conversation::FileInfo>>(cursor, "files");
}
Step<std::vector<conversation::Reaction>> next_reaction_value(Cursor &cursor) {
  return next_value<std::vector<conversation::Reaction>>(cursor, "reactions");
}
Step<std::vector<std::int64_t>> next_ids_value(Cursor &cursor) {
  return next_value<std::vector<std::int64_t>>(cursor, "ids");
}
Step<conversation::Membership> next_membership_value(Cursor &cursor) {
  return next_value<conversation::Membership>(cursor, "membership");
}
Step<std::string> next_text_value(Cursor &cursor) {
  return next_value<std::string>(cursor, "text");
}
Step<bool> next_flag_value(Cursor &cursor) {
  return next_value<bool>(cursor, "flag");
}
Step<std::optional<std::string>> next_optional_text_value(Cursor &cursor) {
  return next_value<std::optional<std::string>>(cursor, "text");
}
Step<std::optional<bool>> next_optional_flag_value(Cursor &cursor) {
  return next_value<std::optional<bool>>(cursor, "flag");
}
Step<std::optional<std::int64_t>> next_optional_number_value(Cursor &cursor) {
  return next_value<std::optional<std::int64_t>>(cursor, "number");
}

}  // namespace dwen::core::live
