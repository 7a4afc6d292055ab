/*
 * Reads the conversation records that arrive as JSON, either from raw text or from a value that
 * has already been parsed. Each reader is a thin typed entry to json::read, so the text and value
 * forms of a record follow the same field rules. Lists and optional records pass a `what` option
 * along, while single records are read without one. The index functions at the end look up a key
 * among the fields of the same record types.
 */
#include "dwen/core/conversation/conversation.hpp"

#include <boost/json/value.hpp>

#include "api/record_fields.hpp"

namespace dwen::core::conversation {

namespace json = proto::json;

namespace {

using records::detail::field_index;

// The nested records that may be null read through std::optional, which takes null as none; any
// other scalar is refused by the record itself.
template <class T> codec::Result<std::optional<T>> optional_text(std::string_view text) {
  // Record<T>::what is passed explicitly because the type being read is the optional around T, not
  // the record itself.
  return json::read<std::optional<T>>(text, {.what = json::Record<T>::what});
}
template <class T> codec::Result<std::optional<T>> optional_value(const boost::json::value &value) {
  return json::read<std::optional<T>>(value, {.what = json::Record<T>::what});
}

}  // namespace

// A missing thumbnail becomes an explicit JSON null rather than an empty string, so the entry is
// still there and "none" stays distinct from "".
boost::json::value thumb_entry(const std::optional<std::string> &thumb) {
  if (!thumb) {
    return nullptr;
  }
  return boost::json::value(*thumb);
}

codec::Result<ChatMessage> read_message(std::string_view text) {
  return json::read<ChatMessage>(text);
}
// Expects the array itself at the top level, not an object with a messages field.
codec::Result<std::vector<ChatMessage>> read_messages(std::string_view text) {
  return json::read<std::vector<ChatMessage>>(text, {.what = "messages"});
}
codec::Result<ChatMessage> read_message_value(const boost::json::value &value) {
  return json::read<ChatMessage>(value);
}

// Despite the singular name this reads the whole array of reactions; read_file below does the same
// for files.
codec::Result<std::vector<Reaction>> read_reaction(std::string_view text) {
  return json::read<std::vector<Reaction>>(text, {.what = "reactions"});
}
codec::Result<std::vector<Reaction>> read_reaction_value(const boost::json::value &value) {
  return json::read<std::vector<Reaction>>(value, {.what = "reactions"});
}
codec::Result<std::vector<FileInfo>> read_file(std::string_view text) {
  return json::read<std::vector<FileInfo>>(text, {.what = "files"});
}
codec::Result<std::vector<FileInfo>> read_file_value(const boost::json::value &value) {
  return json::read<std::vector<FileInfo>>(value, {.what = "files"});
}

// The outcome has two levels: an error when the JSON does not fit, and otherwise an optional that
// is empty for null. A caller has to check both before using the event.
codec::Result<std::optional<Event>> read_event(std::string_view text) {
  return optional_text<Event>(text);
}
codec::Result<std::optional<Event>> read_event_value(const boost::json::value &value) {
  return optional_value<Event>(value);
}

codec::Result<Cipher> read_cipher(std::string_view text) {
  return json::read<Cipher>(text);
}
codec::Result<Cipher> read_cipher_value(const boost::json::value &value) {
  return json::read<Cipher>(value);
}

// The elements are read as signed 64-bit integers, the same width the message and user ids have
// elsewhere in this code.
codec::Result<std::vector<std::int64_t>> read_ids_value(const boost::json::value &value) {
  return json::read<std::vector<std::int64_t>>(value, {.what = "ids"});
}

codec::Result<Conversation> read_conversation(std::string_view text) {
  return json::read<Conversation>(text);
}
codec::Result<std::vector<Conversation>> read_conversations(std::string_view text) {
  return json::read<std::vector<Conversation>>(text, {.what = "conversations"});
}
codec::Result<Conversation> read_conversation_value(const boost::json::value &value) {
  return json::read<Conversation>(value);
}
// As with events, a successful result may still hold nothing: null means there is no membership,
// and that is not an error.
codec::Result<std::optional<Membership>> read_membership(std::string_view text) {
  return optional_text<Membership>(text);
}
codec::Result<std::optional<Membership>> read_membership_value(const boost::json::value &value) {
  return optional_value<Membership>(value);
}

// From here on the readers take whole reply objects, and only from text, since they stand for
// complete response bodies.
codec::Result<MessagePage> read_message_page(std::string_view text) {
  return json::read<MessagePage>(text);
}
codec::Result<ThreadPage> read_thread_page(std::string_view text) {
  return json::read<ThreadPage>(text);
}
codec::Result<Posted> read_posted(std::string_view text) {
  return json::read<Posted>(text);
}
codec::Result<Reply> read_reply(std::string_view text) {
  return json::read<Reply>(text);
}
codec::Result<Channels> read_channels(std::string_view text) {
  return json::read<Channels>(text);
}

// The lookup goes through the record type that read_message fills, so both share one description
// of the fields. The same holds for the three functions that follow.
std::size_t message_field_index(std::string_view key) {
  return field_index<ChatMessage>(key);
}
std::size_t cipher_field_index(std::string_view key) {
  return field_index<Cipher>(key);
}
std::size_t conversation_field_index(std::string_view key) {
  return field_index<Conversation>(key);
}
std::size_t membership_field_index(std::string_view key) {
  return field_index<Membership>(key);
}

}  // namespace dwen::core::conversation
