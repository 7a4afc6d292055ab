/*
 * Turns control messages into length-prefixed JSON frames and back, and maps type and route names
 * to their index. encode_control writes a four-byte length before the text, while decode_control
 * takes the body alone, so its caller must have removed the prefix. Reading goes through the
 * record reader in json.cpp.
 */
#include "dwen/proto/control.hpp"

#include <cstring>

namespace dwen::proto::control {

std::optional<std::size_t> message_type(std::string_view type) {
  for (std::size_t i = 0; i < message_names.size(); ++i)
    if (message_names[i] == type)
      return i;
  return std::nullopt;
}

void serialize_message(std::string &out, const Message &message) {
  json::write_to(out, message);
}

// The limit of 127 bounds the nesting of containers; the name goes into the error text when
// reading fails.
codec::Result<Message> deserialize_message(std::string_view json) {
  return json::read<Message>(json, {.max_depth = 127, .what = "control message"});
}

Bytes encode_control(const Message &message) {
  std::string text;
  text.reserve(128);
  serialize_message(text, message);
  const auto n = static_cast<std::uint32_t>(text.size());
  Bytes frame(4 + text.size());
  // The length is big-endian and does not count its own four bytes: 300 bytes of text give 00 00
  // 01 2c.
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  if (!text.empty())
    std::memcpy(frame.data() + 4, text.data(), text.size());
  return frame;
}

codec::Result<Message> decode_control(ByteView body) {
  return deserialize_message(
      std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
}

std::string out_of_turn_text() {
  return "an answer out of turn";
}

codec::Result<admit::Route> deserialize_route(std::string_view json) {
  return json::read<admit::Route>(json);
}

std::optional<std::size_t> route_kind(std::string_view kind) {
  const auto &names = json::Union<admit::Route>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == kind)
      return i;
  return std::nullopt;
}

}  // namespace dwen::proto::control
