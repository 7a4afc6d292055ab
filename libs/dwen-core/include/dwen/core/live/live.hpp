// The live events and the readers of their payloads, both taken from an already parsed JSON value
// (the live stream parses each frame once) by the same record declarations as the readers of
// reply text. Each gives the whole record or the reader's error, never part of one.
//
// The steps walk the elements of an array value one at a time, with three outcomes: the end of
// the elements (an empty optional), the element read, or an error (the element is used up either
// way).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/keys/keyring_records.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::live {

namespace codec = proto::codec;

// ---- Live events -------------------------------------------------------------------------------

// A live event is a JSON object whose "type" names it; its other members are those of its record
// below (members of other keys are skipped, as in every record). Integers are signed 64-bit JSON
// integers, and every member without a default is required.

// "presence": whether a person is online; "active" when `presence` is exactly that text, and
// not when it is anything else or absent.
struct Presence {
  std::int64_t user_id = 0;
  std::optional<std::string> presence;
  bool active() const { return presence == "active"; }
  friend bool operator==(const Presence &, const Presence &) = default;
};
// "keys.added": an envelope the server now holds for this account.
using KeysAdded = keyring::AddedEnvelope;
// "keys.needed": members lack keys this device may hold.
struct KeysNeeded {
  friend bool operator==(const KeysNeeded &, const KeysNeeded &) = default;
};
// "message.new" and "message.updated".
struct MessageChange {
  conversation::ChatMessage message;
  friend bool operator==(const MessageChange &, const MessageChange &) = default;
};
struct MessageNew : MessageChange {};
struct MessageUpdated : MessageChange {};
// "user.updated".
struct UserUpdated {
  records::User user;
  friend bool operator==(const UserUpdated &, const UserUpdated &) = default;
};
// "reaction.added" and "reaction.removed"; the emoji may be absent (empty), and is at most
// `emoji_limit` bytes.
struct ReactionChange {
  std::int64_t message_id = 0;
  std::int64_t user_id = 0;
  std::int64_t conversation_id = 0;
  std::string emoji;
  friend bool operator==(const ReactionChange &, const ReactionChange &) = default;
};
struct ReactionAdded : ReactionChange {};
struct ReactionRemoved : ReactionChange {};
// "conversation.read": read up to its end on another device.
struct ConversationRead {
  std::int64_t conversation_id = 0;
  friend bool operator==(const ConversationRead &, const ConversationRead &) = default;
};
// "conversation.added" and "conversation.updated".
struct ConversationChange {
  conversation::Conversation conversation;
  friend bool operator==(const ConversationChange &, const ConversationChange &) = default;
};
struct ConversationAdded : ConversationChange {};
struct ConversationUpdated : ConversationChange {};
// "conversation.epoch": the epoch messages are sealed under from now on.
struct ConversationEpoch {
  std::int64_t conversation_id = 0;
  std::int64_t epoch = 0;
  friend bool operator==(const ConversationEpoch &, const ConversationEpoch &) = default;
};
// "conversation.rotate": the next message starts a new epoch.
struct ConversationRotate {
  std::int64_t conversation_id = 0;
  friend bool operator==(const ConversationRotate &, const ConversationRotate &) = default;
};
// "conversation.removed": this account is no longer a member.
struct ConversationRemoved {
  std::int64_t conversation_id = 0;
  friend bool operator==(const ConversationRemoved &, const ConversationRemoved &) = default;
};

// One live event, its type the alternative (named as in `event_names`, in order).
struct LiveEvent : std::variant<Presence, KeysAdded, KeysNeeded, MessageNew, MessageUpdated,
                                UserUpdated, ReactionAdded, ReactionRemoved, ConversationRead,
                                ConversationAdded, ConversationUpdated, ConversationEpoch,
                                ConversationRotate, ConversationRemoved> {
  using variant::variant;
};

inline constexpr std::array<std::string_view, 14> event_names = {
    "presence",
    "keys.added",
    "keys.needed",
    "message.new",
    "message.updated",
    "user.updated",
    "reaction.added",
    "reaction.removed",
    "conversation.read",
    "conversation.added",
    "conversation.updated",
    "conversation.epoch",
    "conversation.rotate",
    "conversation.removed",
};

// The longest reaction emoji taken: far above any emoji sequence or short code.
inline constexpr std::size_t emoji_limit = 128;

// The event of one frame's value: none when it is an object whose "type" is a text that names
// no event here (a newer server's event, skipped); Malformed "live event" for anything else that
// is not a whole event: not an object, no text "type", or members that do not read.
codec::Result<std::optional<LiveEvent>> read_event_value(const boost::json::value &value);
// The same from a frame's text, parsed by the strict rules (a member given twice refused).
codec::Result<std::optional<LiveEvent>> read_event(std::string_view text);

// ---- Payload readers ----------------------------------------------------------------------------

codec::Result<records::User> read_user_value(const boost::json::value &value);
codec::Result<records::Status> read_status_value(const boost::json::value &value);

// The elements of one array value, in order. The array must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(const boost::json::array &elements) : elements_(&elements) {}
  // The next element, or none at the end.
  const boost::json::value *next() {
    return at_ < elements_->size() ? &(*elements_)[at_++] : nullptr;
  }

 private:
  const boost::json::array *elements_;
  std::size_t at_ = 0;
};

template <class T> using Step = codec::Result<std::optional<T>>;

// One step reading the next element as a T by the record rules.
template <class T> Step<T> next_value(Cursor &cursor, std::string_view what = "JSON") {
  const boost::json::value *element = cursor.next();
  if (element == nullptr) {
    return std::optional<T>{};
  }
  auto read = proto::json::read<T>(*element, {.what = what});
  if (!read) {
    return std::unexpected(read.error());
  }
  return std::optional<T>(std::move(*read));
}

Step<std::vector<conversation::FileInfo>> next_file_value(Cursor &cursor);
Step<std::vector<conversation::Reaction>> next_reaction_value(Cursor &cursor);
Step<std::vector<std::int64_t>> next_ids_value(Cursor &cursor);
Step<conversation::Membership> next_membership_value(Cursor &cursor);
Step<std::string> next_text_value(Cursor &cursor);
Step<bool> next_flag_value(Cursor &cursor);
// For the optional types an element of null reads as an empty inner value, unlike the end.
Step<std::optional<std::string>> next_optional_text_value(Cursor &cursor);
Step<std::optional<bool>> next_optional_flag_value(Cursor &cursor);
Step<std::optional<std::int64_t>> next_optional_number_value(Cursor &cursor);

}  // namespace dwen::core::live

namespace dwen::proto::json {

template <> struct Record<core::live::Presence> {
  using T = core::live::Presence;
  static constexpr std::string_view what = "presence";
  static constexpr auto fields =
      std::tuple{field("user_id", &T::user_id), field("presence", &T::presence)};
};

template <> struct Record<core::live::KeysNeeded> {
  static constexpr std::string_view what = "keys needed";
  static constexpr auto fields = std::tuple{};
};

template <class T> struct MessageChangeRecord {
  static constexpr std::string_view what = "message event";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};
template <> struct Record<core::live::MessageNew> : MessageChangeRecord<core::live::MessageNew> {};
template <>
struct Record<core::live::MessageUpdated> : MessageChangeRecord<core::live::MessageUpdated> {};

template <> struct Record<core::live::UserUpdated> {
  using T = core::live::UserUpdated;
  static constexpr std::string_view what = "user event";
  static constexpr auto fields = std::tuple{field("user", &T::user)};
};

template <class T> struct ReactionChangeRecord {
  static constexpr std::string_view what = "reaction event";
  static constexpr auto fields = std::tuple{
      field("message_id", &T::message_id),
      field("user_id", &T::user_id),
      field("conversation_id", &T::conversation_id),
      field("emoji", &T::emoji, defaulted),
  };
};
template <>
struct Record<core::live::ReactionAdded> : ReactionChangeRecord<core::live::ReactionAdded> {};
template <>
struct Record<core::live::ReactionRemoved> : ReactionChangeRecord<core::live::ReactionRemoved> {};

template <class T> struct ConversationIdRecord {
  static constexpr std::string_view what = "conversation event";
  static constexpr auto fields = std::tuple{field("conversation_id", &T::conversation_id)};
};
template <>
struct Record<core::live::ConversationRead> : ConversationIdRecord<core::live::ConversationRead> {};
template <>
struct Record<core::live::ConversationRotate>
    : ConversationIdRecord<core::live::ConversationRotate> {};
template <>
struct Record<core::live::ConversationRemoved>
    : ConversationIdRecord<core::live::ConversationRemoved> {};

template <class T> struct ConversationChangeRecord {
  static constexpr std::string_view what = "conversation event";
  static constexpr auto fields = std::tuple{field("conversation", &T::conversation)};
};
template <>
struct Record<core::live::ConversationAdded>
    : ConversationChangeRecord<core::live::ConversationAdded> {};
template <>
struct Record<core::live::ConversationUpdated>
    : ConversationChangeRecord<core::live::ConversationUpdated> {};

template <> struct Record<core::live::ConversationEpoch> {
  using T = core::live::ConversationEpoch;
  static constexpr std::string_view what = "conversation event";
  static constexpr auto fields =
      std::tuple{field("conversation_id", &T::conversation_id), field("epoch", &T::epoch)};
};

template <> struct Union<core::live::LiveEvent> {
  static constexpr std::string_view what = "live event";
  static constexpr std::string_view tag = "type";
  static constexpr const std::array<std::string_view, 14> &names = core::live::event_names;
};

}  // namespace dwen::proto::json
