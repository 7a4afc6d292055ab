// Conversations and their messages: the message, conversation and membership records of the JSON
// API with their readers (from reply text and from an already parsed live event), the attachment
// entry sealed inside a message, and the sentences of system messages.
//
// Every record is declared once on the strict record reader: it reads from an object (members in
// any order, keys that name no field skipped whatever their value, a key given twice refused in
// text) or from an array of its field values in declaration order, where a shorter array leaves
// the remaining fields at their defaults. Integers are signed 64-bit and only JSON integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/conversation/outgoing.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::conversation {

namespace codec = proto::codec;
namespace asio = boost::asio;

// ---- Message records ---------------------------------------------------------------------------

// The reactions of one emoji on a message.
struct Reaction {
  std::string emoji;
  std::int64_t count = 0;
  std::vector<std::int64_t> user_ids;
  friend bool operator==(const Reaction &, const Reaction &) = default;
};

// The server's record of a file attached to a message.
struct FileInfo {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::string kind;
  std::string url;
  friend bool operator==(const FileInfo &, const FileInfo &) = default;
};

// The sealed body of a message (every member required when read).
using Cipher = message::Cipher;

// What happened, for a message of kind "system".
struct Event {
  std::string type;
  std::string name;
  std::string value;
  friend bool operator==(const Event &, const Event &) = default;
};

struct ChatMessage {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> thread_id;
  bool broadcast = false;
  std::string kind;
  std::optional<Cipher> cipher;
  std::string text;
  std::optional<Event> event;
  std::optional<std::string> mention_all;
  std::vector<std::int64_t> mentions;
  std::string created_at;
  std::optional<std::string> edited_at;
  bool deleted = false;
  std::int64_t reply_count = 0;
  std::optional<std::string> last_reply_at;
  std::vector<std::int64_t> reply_user_ids;
  bool pinned = false;
  std::vector<Reaction> reactions;
  std::vector<FileInfo> files;
  // The id its writer's app made for the post that made it ("desktop-…"), when the server
  // tells it: how a sender knows its own post arriving, whatever became of the post's answer.
  std::optional<std::string> local_id;
  friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

// One attached file as the sender sealed it into the message.
struct FileEntry {
  std::int64_t id = 0;
  std::string key;  // base64url of the file's 32-byte key
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> thumb;  // a "data:" URL
  friend bool operator==(const FileEntry &, const FileEntry &) = default;
};

// The value of "thumb" as written into a sealed entry: null when there is none.
boost::json::value thumb_entry(const std::optional<std::string> &thumb);

// ---- Conversation records ----------------------------------------------------------------------

struct Membership {
  std::string role;
  std::optional<std::int64_t> last_read_id;
  std::string notify;  // empty or "default": the account's own level applies
  bool muted = false;
  bool starred = false;
  bool hidden = false;
  friend bool operator==(const Membership &, const Membership &) = default;
};

struct Conversation {
  std::int64_t id = 0;
  std::string kind;  // "channel", "private", "dm", "group", or any other text
  std::string name;
  std::optional<std::string> topic;
  std::optional<std::string> purpose;
  bool is_default = false;
  bool archived = false;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> last_message_id;
  std::optional<std::string> last_message_at;
  std::optional<std::int64_t> member_count;
  std::optional<std::vector<std::int64_t>> member_ids;
  std::int64_t unread = 0;
  std::int64_t mentions = 0;
  std::optional<Membership> membership;
  std::int64_t current_epoch = 0;
  bool needs_rotation = false;
  friend bool operator==(const Conversation &, const Conversation &) = default;

  // Channels and private channels: the conversations named with "#".
  bool is_channel() const { return kind == "channel" || kind == "private"; }
};

// ---- Replies -----------------------------------------------------------------------------------

// The reply of a message post.
struct Posted {
  ChatMessage message;
};

// One page of a conversation's messages, oldest first.
struct MessagePage {
  std::vector<ChatMessage> messages;
  bool more_before = false;
  bool more_after = false;
};

// A thread's root and its replies.
struct ThreadPage {
  ChatMessage root;
  std::vector<ChatMessage> replies;
  bool following = false;
  std::optional<std::int64_t> last_read_id;
};

// The reply of a create or join request.
struct Reply {
  Conversation conversation;
};

// The reply of the channel directory.
struct Channels {
  std::vector<Conversation> channels;
};

// ---- Readers -----------------------------------------------------------------------------------
// Each gives the record or the reader's error; nothing partial. The `_value` twins read an already
// parsed value (where a key given twice has already kept its last value).

codec::Result<ChatMessage> read_message(std::string_view text);
codec::Result<std::vector<ChatMessage>> read_messages(std::string_view text);
codec::Result<ChatMessage> read_message_value(const boost::json::value &value);

codec::Result<std::vector<Reaction>> read_reaction(std::string_view text);
codec::Result<std::vector<Reaction>> read_reaction_value(const boost::json::value &value);
codec::Result<std::vector<FileInfo>> read_file(std::string_view text);
codec::Result<std::vector<FileInfo>> read_file_value(const boost::json::value &value);

// null gives none; an object or array an Event; anything else is refused.
codec::Result<std::optional<Event>> read_event(std::string_view text);
codec::Result<std::optional<Event>> read_event_value(const boost::json::value &value);

codec::Result<Cipher> read_cipher(std::string_view text);
codec::Result<Cipher> read_cipher_value(const boost::json::value &value);

// An array of signed 64-bit integers; anything else, null included, is refused.
codec::Result<std::vector<std::int64_t>> read_ids_value(const boost::json::value &value);

codec::Result<Conversation> read_conversation(std::string_view text);
codec::Result<std::vector<Conversation>> read_conversations(std::string_view text);
codec::Result<Conversation> read_conversation_value(const boost::json::value &value);
// null gives none.
codec::Result<std::optional<Membership>> read_membership(std::string_view text);
codec::Result<std::optional<Membership>> read_membership_value(const boost::json::value &value);

codec::Result<MessagePage> read_message_page(std::string_view text);
codec::Result<ThreadPage> read_thread_page(std::string_view text);
codec::Result<Posted> read_posted(std::string_view text);
codec::Result<Reply> read_reply(std::string_view text);
codec::Result<Channels> read_channels(std::string_view text);

// Field positions in declaration order; one past the last for a key that names no field.
std::size_t message_field_index(std::string_view key);       // 0..20, else 21
std::size_t cipher_field_index(std::string_view key);        // 0..5, else 6
std::size_t conversation_field_index(std::string_view key);  // 0..16, else 17
std::size_t membership_field_index(std::string_view key);    // 0..5, else 6

// ---- Opening ------------------------------------------------------------------------------------

// The cases of a message body (declared apart so that each is complete before the variant).
namespace body {
// The sealed payload, opened and its signature verified.
struct Rich {
  std::string text;
  std::vector<FileEntry> files;
  bool me = false;
  friend bool operator==(const Rich &, const Rich &) = default;
};
// A system message's plain text.
struct Text {
  std::string text;
  friend bool operator==(const Text &, const Text &) = default;
};
// No key for the message's epoch is held (yet).
struct KeyPending {
  friend bool operator==(const KeyPending &, const KeyPending &) = default;
};
// The writer cannot be shown to have written it: unknown identity, a signature, decryption or
// payload that does not check out, or a message of a person without a sealed body.
struct Unverified {
  friend bool operator==(const Unverified &, const Unverified &) = default;
};
struct Deleted {
  friend bool operator==(const Deleted &, const Deleted &) = default;
};
// The keys could not be fetched (the server failed or could not be reached); open the message
// again after a reconnect or with the next load. Shown like KeyPending.
struct Retry {
  friend bool operator==(const Retry &, const Retry &) = default;
};

}  // namespace body

// The body of one message as this device can show it.
struct MessageBody {
  using Rich = body::Rich;
  using Text = body::Text;
  using KeyPending = body::KeyPending;
  using Unverified = body::Unverified;
  using Deleted = body::Deleted;
  using Retry = body::Retry;

  std::variant<Rich, Text, KeyPending, Unverified, Deleted, Retry> value;
  friend bool operator==(const MessageBody &, const MessageBody &) = default;

  // KeyPending or Retry: a later opening may succeed.
  bool may_open_later() const {
    return std::holds_alternative<KeyPending>(value) || std::holds_alternative<Retry>(value);
  }
};

struct OpenedMessage {
  ChatMessage message;
  MessageBody body;
};

// Never fails as a whole; every problem is one of the cases of MessageBody.
asio::awaitable<MessageBody> open_message(keyring::Shared keyring, ChatMessage message);
// One body per message, in order, opened one after the other.
asio::awaitable<std::vector<MessageBody>> open_messages(keyring::Shared keyring,
                                                        std::vector<ChatMessage> messages);

// Whether the message is this account's own writing: its author is the account, and its sealed
// body carries the signature of the account's identity (its signing key and keys version, as
// this device holds them, never as a server lists them). A server can set any author and local
// id on a message; only the account's own key makes this signature. Checks the signature only.
bool signed_by_account(const keyring::KeyringState &keyring, const ChatMessage &message);

// The body of an opened payload: its "text" when a string, "me" when its "kind" is exactly "me",
// and its "files" when every entry reads (none at all otherwise).
MessageBody::Rich read_payload(const boost::json::value &payload);

// ---- Sending -----------------------------------------------------------------------------------

// "This conversation's key did not open.", translated, without status.
api::ApiError key_did_not_open();

// Chooses the sending epoch (the stored one when it may be reused, else prepared by the keyring,
// tried twice), seals {"text","kind":"text","files"} ("kind":"me" for an action message) and gives
// the object of the keys cipher, mentions, mention_all and tokens, in that order. `text` is stored
// text.
asio::awaitable<api::Result<boost::json::object>>
seal_for_conversation(keyring::Shared keyring, std::int64_t conversation, std::string text,
                      std::vector<FileEntry> files, bool me = false);

struct Outgoing {
  std::int64_t conversation = 0;
  std::string text;  // stored text
  std::vector<FileEntry> files;
  std::optional<std::int64_t> thread_root;
  bool broadcast = false;  // sent as true only with a thread root
  std::string local_id;
};

// The body of a post: the sealed keys, then thread_id, broadcast, file_ids and local_id.
boost::json::object post_body(boost::json::object sealed, const Outgoing &message);

// Seals and posts one message; gives the stored record of the reply.
asio::awaitable<api::Result<ChatMessage>> post_message(api::ApiCtx ctx, keyring::Shared keyring,
                                                       Outgoing message);

// "desktop-" and the clock's nanoseconds since 1970; one more than the last id made when the
// clock gives that again (or less, by under a second), so that no two ids are the same.
std::string make_local_id();

// The send job: local id (`local_id`, or a new one when it is empty: a send tried again keeps
// the id of its first try, so that the server takes it once), typed text made stored text,
// posted; a 409 answer (to the post or to the epoch preparation) forgets the conversation's send
// state and posts once more with the same local id.
asio::awaitable<api::Result<ChatMessage>>
send_message(api::ApiCtx ctx, keyring::Shared keyring, std::int64_t conversation,
             std::optional<std::int64_t> thread_root, bool broadcast, std::string typed,
             std::vector<FileEntry> files, outgoing::MentionDirectory directory,
             std::string local_id = {});

// ---- Changing messages -------------------------------------------------------------------------

// Seals the edited text anew (the attachments kept) and PATCHes the message with the keys
// cipher, mentions, mention_all and tokens. A 409 answer forgets the send state and edits once
// more. `me` keeps an action message an action message.
asio::awaitable<api::Result<void>>
edit_message(api::ApiCtx ctx, keyring::Shared keyring, ChatMessage message, std::string typed,
             std::vector<FileEntry> files, outgoing::MentionDirectory directory, bool me = false);
asio::awaitable<api::Result<void>> delete_message(api::ApiCtx ctx, std::int64_t message_id);
// POST (add) or DELETE (remove) of {"emoji": …} at "/api/v1/messages/{}/reactions".
asio::awaitable<api::Result<void>> toggle_reaction(api::ApiCtx ctx, std::int64_t message_id,
                                                   std::string emoji, bool add);

// ---- Pages and threads
// ---------------------------------------------------------------------------

struct PageResult {
  MessagePage page;  // only the messages of the conversation asked for
  std::vector<MessageBody> bodies;
};

// GET "/api/v1/conversations/{}/messages?limit=50", its messages opened. Entries of another
// conversation are dropped.
asio::awaitable<api::Result<PageResult>> load_page(api::ApiCtx ctx, keyring::Shared keyring,
                                                   std::int64_t conversation);
// POST "/api/v1/conversations/{}/read" with the body; the outcome is dropped.
asio::awaitable<void> mark_read(api::ApiCtx ctx, std::int64_t conversation,
                                boost::json::value body);

struct ThreadResult {
  std::vector<ChatMessage> messages;  // the root, then its replies
  bool following = false;
  std::vector<MessageBody> bodies;
};

// GET "/api/v1/messages/{}/replies", opened, then the thread read mark (awaited, outcome dropped).
// Replies whose thread_id is not the root asked for are dropped.
asio::awaitable<api::Result<ThreadResult>> load_thread(api::ApiCtx ctx, keyring::Shared keyring,
                                                       std::int64_t root);
// POST "/api/v1/messages/{}/follow" with {"following": …}.
asio::awaitable<api::Result<void>> follow(api::ApiCtx ctx, std::int64_t root, bool following);

// Keeps the follow requests of one thread in order: at most one in flight; clicks made meanwhile
// only change the wanted value, which is sent when the request ends. A failed request leaves the
// flag as the clicks made it and sends nothing more.
class FollowGate {
 public:
  explicit FollowGate(bool following) : shown_(following), confirmed_(following) {}

  // The flag the button shows.
  bool shown() const { return shown_; }
  // A click: flips the shown flag; gives the value to send now, or none while one is in flight.
  std::optional<bool> click();
  // The request that was sent has ended; gives the next value to send, if any.
  std::optional<bool> done(bool ok);

 private:
  bool shown_;
  bool confirmed_;
  std::optional<bool> in_flight_;
};

// ---- Creating and joining ----------------------------------------------------------------------

// POSTs the body to the path; gives the reply's conversation.
asio::awaitable<api::Result<Conversation>> create_conversation(api::ApiCtx ctx, std::string path,
                                                               boost::json::value body);
// GET "/api/v1/channels".
asio::awaitable<api::Result<std::vector<Conversation>>> list_channels(api::ApiCtx ctx);

// ---- System messages ---------------------------------------------------------------------------

// The line of a system message, cut around the acting person's name: the line shows `before`,
// the name, then `after`.
struct EventText {
  std::string before;
  std::string after;
  friend bool operator==(const EventText &, const EventText &) = default;
};

// `in_channel`: the message's conversation is a channel or private channel.
EventText event_text(const ChatMessage &message, bool in_channel);

}  // namespace dwen::core::conversation

// ---- Declarations ------------------------------------------------------------------------------

namespace dwen::proto::json {

template <> struct Record<core::conversation::Reaction> {
  using T = core::conversation::Reaction;
  static constexpr std::string_view what = "reaction";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("emoji", &T::emoji, defaulted),
      field("count", &T::count, defaulted),
      field("user_ids", &T::user_ids, defaulted),
  };
};

template <> struct Record<core::conversation::FileInfo> {
  using T = core::conversation::FileInfo;
  static constexpr std::string_view what = "file";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id, defaulted),
      field("size", &T::size, defaulted),
      field("kind", &T::kind, defaulted),
      field("url", &T::url, defaulted),
  };
};

template <> struct Record<core::conversation::Event> {
  using T = core::conversation::Event;
  static constexpr std::string_view what = "event";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("type", &T::type, defaulted),
      field("name", &T::name, defaulted),
      field("value", &T::value, defaulted),
  };
};

template <> struct Record<core::conversation::ChatMessage> {
  using T = core::conversation::ChatMessage;
  static constexpr std::string_view what = "message";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id, defaulted),
      field("conversation_id", &T::conversation_id, defaulted),
      field("user_id", &T::user_id),
      field("thread_id", &T::thread_id),
      field("broadcast", &T::broadcast, defaulted),
      field("kind", &T::kind, defaulted),
      field("cipher", &T::cipher),
      field("text", &T::text, defaulted),
      field("event", &T::event),
      field("mention_all", &T::mention_all),
      field("mentions", &T::mentions, defaulted),
      field("created_at", &T::created_at, defaulted),
      field("edited_at", &T::edited_at),
      field("deleted", &T::deleted, defaulted),
      field("reply_count", &T::reply_count, defaulted),
      field("last_reply_at", &T::last_reply_at),
      field("reply_user_ids", &T::reply_user_ids, defaulted),
      field("pinned", &T::pinned, defaulted),
      field("reactions", &T::reactions, defaulted),
      field("files", &T::files, defaulted),
      field("local_id", &T::local_id),
  };
};

template <> struct Record<core::conversation::FileEntry> {
  using T = core::conversation::FileEntry;
  static constexpr std::string_view what = "file entry";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("key", &T::key),
      field("name", &T::name),
      field("mime", &T::mime),
      field("size", &T::size),
      field("width", &T::width, write_null),
      field("height", &T::height, write_null),
      field("thumb", &T::thumb, write_null),
  };
};

template <> struct Record<core::conversation::Membership> {
  using T = core::conversation::Membership;
  static constexpr std::string_view what = "membership";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("role", &T::role, defaulted),       field("last_read_id", &T::last_read_id),
      field("notify", &T::notify, defaulted),   field("muted", &T::muted, defaulted),
      field("starred", &T::starred, defaulted), field("hidden", &T::hidden, defaulted),
  };
};

template <> struct Record<core::conversation::Conversation> {
  using T = core::conversation::Conversation;
  static constexpr std::string_view what = "conversation";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("id", &T::id, defaulted),
      field("kind", &T::kind, defaulted),
      field("name", &T::name, defaulted),
      field("topic", &T::topic),
      field("purpose", &T::purpose),
      field("is_default", &T::is_default, defaulted),
      field("archived", &T::archived, defaulted),
      field("created_by", &T::created_by),
      field("last_message_id", &T::last_message_id),
      field("last_message_at", &T::last_message_at),
      field("member_count", &T::member_count),
      field("member_ids", &T::member_ids),
      field("unread", &T::unread, defaulted),
      field("mentions", &T::mentions, defaulted),
      field("membership", &T::membership),
      field("current_epoch", &T::current_epoch, defaulted),
      field("needs_rotation", &T::needs_rotation, defaulted),
  };
};

template <> struct Record<core::conversation::Posted> {
  using T = core::conversation::Posted;
  static constexpr std::string_view what = "posted message";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};

template <> struct Record<core::conversation::MessagePage> {
  using T = core::conversation::MessagePage;
  static constexpr std::string_view what = "message page";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("messages", &T::messages, defaulted),
      field("more_before", &T::more_before, defaulted),
      field("more_after", &T::more_after, defaulted),
  };
};

template <> struct Record<core::conversation::ThreadPage> {
  using T = core::conversation::ThreadPage;
  static constexpr std::string_view what = "thread";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{
      field("root", &T::root, defaulted),
      field("replies", &T::replies, defaulted),
      field("following", &T::following, defaulted),
      field("last_read_id", &T::last_read_id),
  };
};

template <> struct Record<core::conversation::Reply> {
  using T = core::conversation::Reply;
  static constexpr std::string_view what = "conversation reply";
  static constexpr auto fields = std::tuple{field("conversation", &T::conversation)};
};

template <> struct Record<core::conversation::Channels> {
  using T = core::conversation::Channels;
  static constexpr std::string_view what = "channels";
  static constexpr auto fields = std::tuple{field("channels", &T::channels)};
};

}  // namespace dwen::proto::json
