// Mentions between the form people type («@handle», «@here», «@channel», «@everyone», «#name»)
// and the stored tokens that carry ids ("<@id>", "<#id>", "<!here>", "<!channel>"), and the mention
// targets of a stored text.
//
// Text inside code is never converted and never counts as a mention. Code is found exactly as the
// markup finds it (fenced blocks first, then inline spans between them), so whatever a message
// shows as code is left alone here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dwen::core::outgoing {

// What typed mentions resolve to. Keys are compared exactly with the lower-cased typed name, so a
// key holding upper-case letters is never found.
struct MentionDirectory {
  std::map<std::string, std::int64_t, std::less<>> by_handle;  // handle to user id
  std::map<std::string, std::int64_t, std::less<>> by_name;    // channel name to conversation id
};

// What stored tokens are written back as.
struct MentionNames {
  std::map<std::int64_t, std::string> handles;        // user id to handle
  std::map<std::int64_t, std::string> channel_names;  // conversation id to name
};

struct MentionTargets {
  std::vector<std::int64_t> mentions;      // ascending, each once
  std::optional<std::string> mention_all;  // "channel" or "here"
  friend bool operator==(const MentionTargets &, const MentionTargets &) = default;
};

// Composed text to stored text: "\r\n" made "\n", White_Space trimmed from both ends, mentions
// outside code turned into tokens.
std::string prepare_text(std::string_view text, const MentionDirectory &directory);

// Stored text to the text a person edits: tokens outside code written back as names. Not trimmed.
std::string editable_text(std::string_view text, const MentionNames &names);

// One stretch of text without code: typed mentions to tokens. A name the directory lacks stays as
// typed.
std::string encode_segment(std::string_view text, const MentionDirectory &directory);

// One stretch of stored text without code: tokens to names. A token whose id is in no map, or
// whose digits do not make a signed 64-bit number, stays as written.
std::string decode_segment(std::string_view text, const MentionNames &names);

// The mentioned user ids and broadcast word of a stored text, code left out.
MentionTargets mention_targets(std::string_view text);

// The ids of the user tokens of a text, in text order; tokens whose digits do not make a signed
// 64-bit number are skipped.
std::vector<std::int64_t> mention_ids(std::string_view text);

}  // namespace dwen::core::outgoing
