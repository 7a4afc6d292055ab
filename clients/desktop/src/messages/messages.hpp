// What one entry of a message list shows: the day separator above it, whether its row joins the
// previous author's group, its system line, the thread divider under a thread's root, and the
// row's own decisions (hover actions, mention tint, thread summary). Plain functions of the
// entries; the view-models and QML only bind to what they decide.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/i18n/time.hpp"

namespace dwen::messages {

using core::conversation::ChatMessage;
using core::conversation::Conversation;
using core::conversation::MessageBody;
using core::records::User;

// ---- Day and time labels --------------------------------------------------------------------

// "Today", "Yesterday", else the date written with the pattern "%A, %B %-d" (this year) or
// "%B %-d, %Y" (another year); patterns are catalogue keys. `today` is the local date now.
std::string day_label(std::chrono::year_month_day day, std::chrono::year_month_day today);
// The same against the local date of the process clock.
std::string day_label(std::chrono::year_month_day day);
// The clock text, "%-I:%M %p" looked up and written in the display locale.
std::string time_label(const i18n::LocalDateTime &time);

// The local wall-clock date of a time.
std::chrono::year_month_day local_date(const i18n::LocalDateTime &time);
// A server time in the local time zone, or none when it does not read as RFC 3339.
std::optional<i18n::LocalDateTime> local_time(std::string_view rfc3339);
// time_label of a server time; empty when it does not read.
std::string clock_text(std::string_view rfc3339);

// ---- List entries ----------------------------------------------------------------------------

// What the entry at an index of a list shows around its row.
struct EntryLayout {
  bool empty = true;                     // the index is past the end
  std::optional<std::string> separator;  // the day label above, when a new day starts
  bool system = false;                   // a one-line system notice in place of the row
  bool grouped = false;                  // the row continues the previous author's group
  std::optional<std::string> divider;    // "{n} replies" under a thread's root
  bool first = false;                    // 12 px above
  bool last = false;                     // 6 px below
  friend bool operator==(const EntryLayout &, const EntryLayout &) = default;
};

// Decides the entry at `index` from that entry, the one before it and the list's length only.
// `thread_mode`: the thread panel's list, whose entry 0 is the root.
EntryLayout entry_layout(std::span<const ChatMessage *const> entries, std::size_t index,
                         bool thread_mode);
// The same from the entry, the one before it (none at index 0) and the list's length.
EntryLayout entry_layout(const ChatMessage *previous, const ChatMessage &entry, std::size_t index,
                         std::size_t count, bool thread_mode);

// The parts of a system line: the text before the name, the name, the text after it, the clock.
struct SystemLine {
  std::string before;
  std::string name;
  std::string after;
  std::string clock;
  friend bool operator==(const SystemLine &, const SystemLine &) = default;
};
SystemLine system_line(const ChatMessage &message, const std::map<std::int64_t, User> &users,
                       const std::map<std::int64_t, Conversation> &conversations);

// ---- Rows ------------------------------------------------------------------------------------

// A message's hover action by number.
enum class MessageAction : std::uint8_t { Thread = 0, React = 1, Edit = 2, Delete = 3 };

// Who reads the list.
struct Reader {
  std::optional<std::int64_t> id;
  bool is_admin = false;
};

// The hover actions a row offers, in order: thread (not in the thread panel, not a reply
// itself), react (rich body), edit (own and rich), delete (own or administrator); none for a
// deleted or system message.
std::vector<MessageAction> hover_actions(const ChatMessage &message, const MessageBody &body,
                                         const Reader &reader, bool thread_mode);

// The row is tinted: someone else's message that names the reader or everyone.
bool mention_tint(const ChatMessage &message, std::optional<std::int64_t> reader);

// The author's name: the user's display name (which may be empty), else "Someone".
std::string author_name(std::optional<std::int64_t> user_id,
                        const std::map<std::int64_t, User> &users);

// "{n} reply" / "{n} replies" for a count.
std::string reply_count_text(std::int64_t count);
// "Last reply {when}"; empty when the time is absent or does not read.
std::string last_reply_text(const std::optional<std::string> &last_reply_at);

}  // namespace dwen::messages
