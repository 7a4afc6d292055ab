/*
 * Works out the words and decisions for a message list entry from its record, keeping no state
 * between calls. entry_layout reads the times of an entry and the one before it through local_time
 * and local_date, decides the day separator first, and then the grouping, which depends on it. The
 * other functions answer for one message: the sentence of a system event, the hover actions, the
 * mention tint, the author's name and the texts of a thread summary. A timestamp that does not
 * parse gives an empty clock or reply text.
 */
#include "messages/messages.hpp"

#include "dwen/i18n/text.hpp"

#include <charconv>

#include "dwen/core/conversation/events.hpp"
#include "dwen/i18n/i18n.hpp"
#include "shell/format.hpp"

namespace dwen::messages {

namespace {

using i18n::decimal;

constexpr std::string_view domain = "desktop";

bool is_system(const ChatMessage &message) {
  return message.kind == "system";
}

}  // namespace

// ---- Day and time labels --------------------------------------------------------------------

std::chrono::year_month_day local_date(const i18n::LocalDateTime &time) {
  // The offset is added before the cut to whole days, so the date is the reader's: 23:30 UTC at +2
  // hours is 01:30 on the next day. floor also rounds times before 1970 down to their own day.
  const auto wall = time.instant + time.offset;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(wall));
}

std::string day_label(std::chrono::year_month_day day, std::chrono::year_month_day today) {
  if (day == today) {
    return i18n::t("Today");
  }
  // Going through sys_days makes the step back cross months and years. On 1 January, 31 December
  // is still "Yesterday", because this test comes before the one on the year.
  const auto yesterday =
      std::chrono::year_month_day(std::chrono::sys_days(today) - std::chrono::days(1));
  if (day == yesterday) {
    return i18n::t("Yesterday");
  }
  // The pattern is itself translated, so a language can put the parts in its own order. A day in
  // the current year shows its weekday, one in another year shows the year.
  const std::string pattern =
      day.year() != today.year() ? i18n::t("%B %-d, %Y") : i18n::t("%A, %B %-d");
  return i18n::format_date(day, pattern, domain);
}

std::string day_label(std::chrono::year_month_day day) {
  return day_label(day, local_date(i18n::to_local(i18n::now())));
}

std::string time_label(const i18n::LocalDateTime &time) {
  return i18n::format_date(time, i18n::t("%-I:%M %p"), domain);
}

std::optional<i18n::LocalDateTime> local_time(std::string_view rfc3339) {
  const auto instant = i18n::parse_rfc3339(rfc3339);
  if (!instant) {
    return std::nullopt;
  }
  return i18n::to_local(*instant);
}

std::string clock_text(std::string_view rfc3339) {
  const auto time = local_time(rfc3339);
  return time ? time_label(*time) : std::string();
}

// ---- List entries ----------------------------------------------------------------------------

EntryLayout entry_layout(std::span<const ChatMessage *const> entries, std::size_t index,
                         bool thread_mode) {
  if (index >= entries.size()) {
    return {};
  }
  // Entries are passed as pointers, and the one at index is dereferenced, so it must not be null.
  return entry_layout(index > 0 ? entries[index - 1] : nullptr, *entries[index], index,
                      entries.size(), thread_mode);
}

EntryLayout entry_layout(const ChatMessage *previous, const ChatMessage &entry, std::size_t index,
                         std::size_t n, bool thread_mode) {
  EntryLayout layout;
  if (index >= n) {
    return layout;
  }
  layout.empty = false;
  layout.first = index == 0;
  layout.last = index + 1 == n;
  // A message whose time does not read has no day; its separator shows 1 January 1970. (Plain
  // values rather than optional days: GCC 12 cannot follow the optional's state through the
  // comparison and warns that the day may be read unset.)
  const std::chrono::year_month_day no_day(std::chrono::year(1970), std::chrono::January,
                                           std::chrono::day(1));
  const auto this_time = local_time(entry.created_at);
  const bool this_dated = this_time.has_value();
  const auto this_day = this_time ? local_date(*this_time) : no_day;

  // The first entry has nothing before it, whatever the caller passed. It therefore gets a
  // separator and is not grouped.
  if (index == 0) {
    previous = nullptr;
  }
  std::optional<i18n::LocalDateTime> previous_time;
  bool previous_dated = false;
  auto previous_day = no_day;
  if (previous != nullptr) {
    previous_time = local_time(previous->created_at);
    if (previous_time) {
      previous_dated = true;
      previous_day = local_date(*previous_time);
    }
  }
  const bool new_day = index == 0 || previous_dated != this_dated || previous_day != this_day;
  if (new_day) {
    layout.separator = day_label(this_day);
  }

  layout.system = is_system(entry);
  if (!layout.system && previous != nullptr && !new_day) {
    const bool same_author = previous->user_id == entry.user_id;
    bool close = false;
    if (this_time && previous_time) {
      const auto gap = std::chrono::duration_cast<std::chrono::seconds>(this_time->instant -
                                                                        previous_time->instant)
                           .count();
      // The distance counts in both directions, as the earlier entry may carry the later time. The
      // limit is exclusive: 299 seconds group, 300 do not. Without both times close stays false.
      close = (gap < 0 ? -gap : gap) < 300;
    }
    // Two absent user ids compare equal and count as one author. A pinned or broadcast entry
    // starts its own group, and so does one that follows a deleted or broadcast message. In a
    // thread, index 1 is the first reply, which is kept apart from the root.
    layout.grouped = same_author && !is_system(*previous) && !previous->deleted &&
                     !previous->broadcast && !entry.broadcast && !entry.pinned && close &&
                     !(thread_mode && index == 1);
  }

  // The root is counted in n, hence n - 1: a thread of four entries says "3 replies". A root alone
  // gets no divider.
  if (thread_mode && index == 0 && n > 1) {
    const auto replies = static_cast<std::uint64_t>(n - 1);
    layout.divider = i18n::fill_placeholders(i18n::t_plural("{n} reply", "{n} replies", replies),
                                             {{"n", decimal(static_cast<std::int64_t>(replies))}});
  }
  return layout;
}

SystemLine system_line(const ChatMessage &message, const std::map<std::int64_t, User> &users,
                       const std::map<std::int64_t, Conversation> &conversations) {
  SystemLine line;
  line.clock = clock_text(message.created_at);
  // A conversation that is not in the map is worded as one that is no channel.
  bool channel = false;
  if (const auto found = conversations.find(message.conversation_id);
      found != conversations.end()) {
    channel = found->second.kind == "channel" || found->second.kind == "private";
  }
  auto text = core::conversation::event_text(message, channel);
  // The line of an event this client does not know names nobody: its name stays empty.
  if (core::conversation::event_names_actor(message)) {
    line.name = author_name(message.user_id, users);
  }
  line.before = std::move(text.before);
  line.after = std::move(text.after);
  return line;
}

// ---- Rows ------------------------------------------------------------------------------------

std::vector<MessageAction> hover_actions(const ChatMessage &message, const MessageBody &body,
                                         const Reader &reader, bool thread_mode) {
  std::vector<MessageAction> actions;
  if (message.deleted || is_system(message)) {
    return actions;
  }
  const bool rich = std::holds_alternative<MessageBody::Rich>(body.value);
  // Both ids must be present. Comparing the optionals directly would make two absent ids equal and
  // a message without an author the reader's own.
  const bool own =
      message.user_id.has_value() && reader.id.has_value() && *message.user_id == *reader.id;
  if (!thread_mode && !message.thread_id.has_value()) {
    actions.push_back(MessageAction::Thread);
  }
  if (rich) {
    actions.push_back(MessageAction::React);
  }
  if (own && rich) {
    actions.push_back(MessageAction::Edit);
  }
  // This does not depend on the body, so a message that cannot be shown can still be deleted. An
  // admin looking at another member's unverified message in the main list gets Thread and Delete,
  // provided it has no thread_id.
  if (own || reader.is_admin) {
    actions.push_back(MessageAction::Delete);
  }
  return actions;
}

bool mention_tint(const ChatMessage &message, std::optional<std::int64_t> reader) {
  const bool own = message.user_id.has_value() && reader.has_value() && *message.user_id == *reader;
  if (own) {
    return false;
  }
  // This comes before the check for a reader, so a mention of everyone tints the row even when the
  // reader's id is not known.
  if (message.mention_all.has_value()) {
    return true;
  }
  if (!reader) {
    return false;
  }
  for (const auto id : message.mentions) {
    if (id == *reader) {
      return true;
    }
  }
  return false;
}

std::string author_name(std::optional<std::int64_t> user_id,
                        const std::map<std::int64_t, User> &users) {
  if (user_id) {
    if (const auto found = users.find(*user_id); found != users.end()) {
      return found->second.display_name;
    }
  }
  return i18n::t("Someone");
}

std::string reply_count_text(std::int64_t count) {
  // A negative count takes the plural form of 0, as the cast alone would turn it into a huge
  // unsigned number.
  const auto n = count < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(count);
  return i18n::fill_placeholders(i18n::t_plural("{n} reply", "{n} replies", n),
                                 {{"n", decimal(count)}});
}

// An absent time and one that does not parse both give an empty text, so the words "Last reply" do
// not appear without a time.
std::string last_reply_text(const std::optional<std::string> &last_reply_at) {
  if (!last_reply_at) {
    return {};
  }
  const auto time = local_time(*last_reply_at);
  if (!time) {
    return {};
  }
  return i18n::fill_placeholders(i18n::t("Last reply {when}"),
                                 {{"when", format::relative_time(*time)}});
}

}  // namespace dwen::messages
