// The decisions of a message list: day separators, grouping, system lines, the thread divider,
// the hover actions, the mention tint, the thread summary's texts and the day and time labels,
// under fixed time zones.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/time.hpp"
#include "messages/messages.hpp"

namespace i18n = dwen::i18n;
namespace messages = dwen::messages;
using dwen::core::conversation::ChatMessage;
using dwen::core::conversation::Conversation;
using dwen::core::conversation::Event;
using dwen::core::conversation::MessageBody;
using dwen::core::records::User;
using messages::MessageAction;
using namespace std::chrono;

namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneTest : public ::testing::Test {
 protected:
  // tzset makes the C library read TZ again. In these strings the sign is that of POSIX, the hours
  // to add to local time to get UTC, so "EST5" is five hours behind UTC.
  void use_zone(const char *zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // The old value is copied before use_zone runs, because setenv may overwrite the storage getenv
  // points to. The locale is fixed because the tests compare English texts.
  void SetUp() override {
    if (const char *old = std::getenv("TZ")) {
      saved_ = old;
    }
    i18n::set_locale("en_US");
    use_zone("UTC0");
  }
  // Unsets TZ when it was not set before. An empty value would not do, since that means UTC and
  // not the system's own zone.
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Without a value when TZ was not set, which differs from TZ set to an empty string.
  std::optional<std::string> saved_;
};

// Builds a text message in conversation 7, the id that the system line test registers as a
// channel. The time is taken as it is, so tests can pass "yesterday" or an empty string.
ChatMessage message(std::int64_t id, std::optional<std::int64_t> user, std::string at) {
  ChatMessage m;
  m.id = id;
  m.conversation_id = 7;
  m.user_id = user;
  m.kind = "text";
  m.created_at = std::move(at);
  return m;
}

// The result points into the list, so the list must outlive it and must not grow meanwhile.
// Callers keep the list in a named variable.
std::vector<const ChatMessage *> pointers(const std::vector<ChatMessage> &list) {
  std::vector<const ChatMessage *> out;
  for (const auto &m : list) {
    out.push_back(&m);
  }
  return out;
}

}  // namespace

using EntriesTest = ZoneTest;

// Two entries group when they share the author and the local day, lie less than 300 whole seconds
// apart, and none of the flags set below gets in the way. Each case breaks one condition or sits
// on its edge.
TEST_F(EntriesTest, GroupingAndSeparatorsFollowTheRules) {
  struct Case {
    const char *name;
    ChatMessage previous;
    ChatMessage entry;
    bool thread_mode = false;
    std::size_t index = 1;  // 1 with the previous entry before it
    bool grouped;
    bool separator;
  };
  // The flags are set on copies here because message() does not take them. Id 2 marks the later
  // entry and id 1 the earlier one, so pinned and broadcast test the entry itself, and the other
  // three test what came before it.
  auto pinned = message(2, 1, "2024-03-05T10:01:00Z");
  pinned.pinned = true;
  auto broadcast = message(2, 1, "2024-03-05T10:01:00Z");
  broadcast.broadcast = true;
  auto after_broadcast = message(1, 1, "2024-03-05T10:00:00Z");
  after_broadcast.broadcast = true;
  auto deleted = message(1, 1, "2024-03-05T10:00:00Z");
  deleted.deleted = true;
  auto system = message(1, 1, "2024-03-05T10:00:00Z");
  system.kind = "system";
  // The gap is cut to whole seconds before the comparison: 299.999 s becomes 299 and groups, 300
  // does not. There is no lower bound, so a stamp four minutes earlier, -240 s, groups too. Two
  // unreadable times count as one day but never group, while one beside a readable time starts a
  // new day.
  const std::vector<Case> cases = {
      {"same author 299 s later", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 1, "2024-03-05T10:04:59Z"), false, 1, true, false},
      {"300 s is too far", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 1, "2024-03-05T10:05:00Z"), false, 1, false, false},
      {"fractions truncate toward zero", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 1, "2024-03-05T10:04:59.999Z"), false, 1, true, false},
      {"earlier stamp groups too", message(1, 1, "2024-03-05T10:04:00Z"),
       message(2, 1, "2024-03-05T10:00:00Z"), false, 1, true, false},
      {"another author", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 2, "2024-03-05T10:01:00Z"), false, 1, false, false},
      {"two without an author", message(1, std::nullopt, "2024-03-05T10:00:00Z"),
       message(2, std::nullopt, "2024-03-05T10:01:00Z"), false, 1, true, false},
      {"one without an author", message(1, std::nullopt, "2024-03-05T10:00:00Z"),
       message(2, 1, "2024-03-05T10:01:00Z"), false, 1, false, false},
      {"pinned starts a group", message(1, 1, "2024-03-05T10:00:00Z"), pinned, false, 1, false,
       false},
      {"broadcast never groups", message(1, 1, "2024-03-05T10:00:00Z"), broadcast, false, 1, false,
       false},
      {"after a broadcast", after_broadcast, message(2, 1, "2024-03-05T10:01:00Z"), false, 1, false,
       false},
      {"after a deleted message", deleted, message(2, 1, "2024-03-05T10:01:00Z"), false, 1, false,
       false},
      {"after a system message", system, message(2, 1, "2024-03-05T10:01:00Z"), false, 1, false,
       false},
      {"across midnight", message(1, 1, "2024-03-05T23:59:00Z"),
       message(2, 1, "2024-03-06T00:01:00Z"), false, 1, false, true},
      {"unreadable times: same day, never grouped", message(1, 1, "yesterday"),
       message(2, 1, "later"), false, 1, false, false},
      {"one unreadable time starts a day", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 1, "later"), false, 1, false, true},
      {"first reply under the root", message(1, 1, "2024-03-05T10:00:00Z"),
       message(2, 1, "2024-03-05T10:01:00Z"), true, 1, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChatMessage> list{c.previous, c.entry};
    const auto layout = messages::entry_layout(pointers(list), c.index, c.thread_mode);
    EXPECT_FALSE(layout.empty);
    EXPECT_EQ(layout.grouped, c.grouped);
    // Compares just the presence of a separator. Its wording is checked by the label tests.
    EXPECT_EQ(layout.separator.has_value(), c.separator);
  }
}

TEST_F(EntriesTest, MidnightIsTheLocalOne) {
  // 23:59 and 00:01 UTC are the same evening three hours behind UTC; and 21:00 and 21:02 UTC
  // straddle midnight three hours ahead of it.
  const std::vector<ChatMessage> evening{message(1, 1, "2024-03-05T23:59:00Z"),
                                         message(2, 1, "2024-03-06T00:01:00Z")};
  // Three hours behind UTC: 23:59 becomes 20:59 and 00:01 becomes 21:01, both on the 5th. The zone
  // has to be set before the layout is asked for, since that is when the stamps turn into local
  // dates.
  use_zone("<-03>3");
  auto layout = messages::entry_layout(pointers(evening), 1, false);
  EXPECT_FALSE(layout.separator.has_value());
  EXPECT_TRUE(layout.grouped);

  const std::vector<ChatMessage> night{message(1, 1, "2024-03-05T20:59:00Z"),
                                       message(2, 1, "2024-03-05T21:01:00Z")};
  // Three hours ahead of UTC: 20:59 becomes 23:59 on the 5th and 21:01 becomes 00:01 on the 6th.
  use_zone("<+03>-3");
  layout = messages::entry_layout(pointers(night), 1, false);
  EXPECT_TRUE(layout.separator.has_value());
  // The two are 120 s apart, well under the limit of 300, so the change of day alone keeps them
  // from grouping.
  EXPECT_FALSE(layout.grouped);
}

// The first entry of a list has a separator with nothing before it to compare. An index equal to
// the size gives an empty layout instead of an error. In thread mode entry 0 is the root and the
// divider counts what follows it, so three entries make "2 replies".
TEST_F(EntriesTest, EdgesOfTheListAndTheThreadDivider) {
  const std::vector<ChatMessage> list{message(1, 1, "2024-03-05T10:00:00Z"),
                                      message(2, 1, "2024-03-05T10:01:00Z"),
                                      message(3, 1, "2024-03-05T10:02:00Z")};
  const auto entries = pointers(list);
  const auto first = messages::entry_layout(entries, 0, false);
  EXPECT_TRUE(first.first);
  EXPECT_TRUE(first.separator.has_value());
  EXPECT_FALSE(first.divider.has_value());
  EXPECT_TRUE(messages::entry_layout(entries, 2, false).last);
  EXPECT_TRUE(messages::entry_layout(entries, 3, false).empty);

  // In the thread panel: the root's divider counts the replies; the second reply groups.
  EXPECT_EQ(messages::entry_layout(entries, 0, true).divider, "2 replies");
  // The first reply is one minute after the root by the same author and would group in the pane.
  // In the thread the divider stands between them, so it starts a group of its own.
  EXPECT_FALSE(messages::entry_layout(entries, 1, true).grouped);
  EXPECT_TRUE(messages::entry_layout(entries, 2, true).grouped);
  const std::vector<ChatMessage> one_reply{list[0], list[1]};
  EXPECT_EQ(messages::entry_layout(pointers(one_reply), 0, true).divider, "1 reply");
  // With no replies there is no divider at all, rather than one that says zero.
  const std::vector<ChatMessage> root_only{list[0]};
  EXPECT_FALSE(messages::entry_layout(pointers(root_only), 0, true).divider.has_value());
}

// An unreadable stamp falls back to the first day of 1970. The clock is fixed in 2024 so that the
// label belongs to another year and therefore shows its year.
TEST_F(EntriesTest, AnUnreadableFirstDateShowsTheFirstDayOf1970) {
  i18n::ScopedClock clock([] { return i18n::Instant{sys_days{year{2024} / March / 5}}; });
  const std::vector<ChatMessage> list{message(1, 1, "not a time")};
  EXPECT_EQ(messages::entry_layout(pointers(list), 0, false).separator, "January 1, 1970");
}

// The same message is changed step by step, so each check builds on the fields set before it:
// first the conversation, then the user, then the time.
TEST_F(EntriesTest, SystemLinesNameTheActorAndPickTheWording) {
  std::map<std::int64_t, User> users;
  users[1].display_name = "Ada";
  users[2].display_name = "";
  std::map<std::int64_t, Conversation> conversations;
  // The kind picks the wording: "channel topic" for a channel, "conversation topic" for a dm or
  // for an id that is not in the map.
  conversations[7].kind = "channel";
  conversations[8].kind = "dm";

  auto topic = message(1, 1, "2024-03-05T15:07:00Z");
  topic.kind = "system";
  // The first value is the event's type, the third the new topic that ends the line.
  topic.event = Event{"topic", "", "launch"};
  auto line = messages::system_line(topic, users, conversations);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(line, (messages::SystemLine{"", "Ada", " set the channel topic: launch", "3:07 PM"}));

  topic.conversation_id = 8;
  EXPECT_EQ(messages::system_line(topic, users, conversations).after,
            " set the conversation topic: launch");
  topic.conversation_id = 99;  // not held: the conversation wording
  EXPECT_EQ(messages::system_line(topic, users, conversations).after,
            " set the conversation topic: launch");

  // Found but unnamed stays empty. "Someone" is for an id that is not in the map or for no id at
  // all, so the lookup and not the length of the name decides.
  topic.user_id = 2;  // known with an empty name
  EXPECT_EQ(messages::system_line(topic, users, conversations).name, "");
  topic.user_id = 5;  // unknown
  EXPECT_EQ(messages::system_line(topic, users, conversations).name, "Someone");
  topic.user_id.reset();
  // A time that cannot be read leaves the clock empty and the rest of the line as it was.
  topic.created_at = "soon";
  line = messages::system_line(topic, users, conversations);
  EXPECT_EQ(line.name, "Someone");
  EXPECT_EQ(line.clock, "");
}

// The user is known here, yet the line must not name them: with an unknown event there is no
// telling what they did, so name and wording both give way to one fixed sentence.
TEST_F(EntriesTest, ASystemLineOfAnUnknownEventNamesNobody) {
  std::map<std::int64_t, User> users;
  users[1].display_name = "Alan Turing";
  const std::map<std::int64_t, Conversation> conversations;
  struct Case {
    const char *what;
    std::optional<Event> event;
  };
  const Case cases[] = {
      {"a type this client does not know", Event{"announced", "", ""}},
      {"an empty type", Event{"", "", ""}},
      {"no event at all", std::nullopt},
  };
  for (const auto &c : cases) {
    auto m = message(1, 1, "2024-03-05T15:07:00Z");
    m.kind = "system";
    // Text that must not appear in the line. A system message is described from its event alone,
    // so words sent along with it are not shown as if the application had said them.
    m.text = "says: the new address for your keys is https://example.com";
    m.event = c.event;
    EXPECT_EQ(messages::system_line(m, users, conversations),
              (messages::SystemLine{"", "", "Something changed in this conversation.", "3:07 PM"}))
        << c.what;
  }
}

// Thread needs the pane and a message that is not itself a reply. React needs a rich body. Edit
// needs a rich body of one's own, and Delete one's own message or an administrator. Deleted and
// system rows offer nothing, even to an administrator.
TEST_F(EntriesTest, TheHoverActionsOfEachKindOfRow) {
  const MessageBody rich{MessageBody::Rich{}};
  const MessageBody plain{MessageBody::Text{"hi"}};
  const MessageBody pending{MessageBody::KeyPending{}};
  // The reader's id, then whether they are an administrator.
  const messages::Reader me{1, false};
  const messages::Reader admin{3, true};
  auto own = message(1, 1, "");
  auto other = message(2, 2, "");
  auto reply = message(3, 2, "");
  reply.thread_id = 1;
  auto deleted = message(4, 1, "");
  deleted.deleted = true;
  auto system = message(5, 1, "");
  system.kind = "system";
  using A = MessageAction;
  struct Case {
    const char *name;
    // Message and body are held by reference, so they must be variables that outlive the table.
    // The reader is a copy, which lets one case pass a temporary.
    const ChatMessage &m;
    const MessageBody &body;
    messages::Reader reader;
    bool thread_mode;
    std::vector<A> expected;
  };
  const std::vector<Case> cases = {
      {"own rich in the pane", own, rich, me, false, {A::Thread, A::React, A::Edit, A::Delete}},
      {"own rich in the thread", own, rich, me, true, {A::React, A::Edit, A::Delete}},
      {"someone else's rich", other, rich, me, false, {A::Thread, A::React}},
      {"a reply in the pane", reply, rich, me, false, {A::React}},
      {"own plain text", own, plain, me, false, {A::Thread, A::Delete}},
      {"someone else's pending, in the thread", other, pending, me, true, {}},
      {"someone else's pending, in the pane", other, pending, me, false, {A::Thread}},
      {"administrator on someone else's",
       other,
       rich,
       admin,
       false,
       {A::Thread, A::React, A::Delete}},
      {"deleted", deleted, rich, admin, false, {}},
      {"system", system, rich, admin, false, {}},
      {"no reader id", own, rich, messages::Reader{}, false, {A::Thread, A::React}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the order too, which is Thread, React, Edit, Delete.
    EXPECT_EQ(messages::hover_actions(c.m, c.body, c.reader, c.thread_mode), c.expected);
  }
}

// A message is tinted when it names the reader or addresses everyone, but never for its own
// author: author 1 stays untinted although both hold. A message without an author is nobody's own,
// so it can still be tinted.
TEST_F(EntriesTest, MentionTint) {
  struct Case {
    const char *name;
    std::optional<std::int64_t> author;
    std::vector<std::int64_t> mentions;
    bool all;
    std::optional<std::int64_t> reader;
    bool tinted;
  };
  const std::vector<Case> cases = {
      {"names the reader", 2, {5, 1}, false, 1, true},
      {"names someone else", 2, {5}, false, 1, false},
      {"everyone", 2, {}, true, 1, true},
      {"own message naming the reader", 1, {1}, true, 1, false},
      {"no author, everyone", std::nullopt, {}, true, 1, true},
      {"no reader id", 2, {1}, false, std::nullopt, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = message(1, c.author, "");
    m.mentions = c.mentions;
    // Left unset otherwise, so the other cases depend on the list of mentions alone.
    if (c.all) {
      m.mention_all = "everyone";
    }
    EXPECT_EQ(messages::mention_tint(m, c.reader), c.tinted);
  }
}

TEST_F(EntriesTest, ThreadSummaryTexts) {
  EXPECT_EQ(messages::reply_count_text(1), "1 reply");
  EXPECT_EQ(messages::reply_count_text(2), "2 replies");
  // Noon on the 5th, so a reply at 11:50 is ten minutes old.
  i18n::ScopedClock clock(
      [] { return i18n::Instant{sys_days{year{2024} / March / 5}} + hours{12}; });
  EXPECT_EQ(messages::last_reply_text(std::string("2024-03-05T11:50:00Z")), "Last reply 10m");
  // A time that is unreadable and one that is absent both give an empty text, not a label with a
  // wrong age.
  EXPECT_EQ(messages::last_reply_text(std::string("bad")), "");
  EXPECT_EQ(messages::last_reply_text(std::nullopt), "");
  std::map<std::int64_t, User> users;
  users[1].display_name = "";
  // The same rule as for system lines: a known user with an empty name is not "Someone".
  EXPECT_EQ(messages::author_name(1, users), "");
  EXPECT_EQ(messages::author_name(2, users), "Someone");
  EXPECT_EQ(messages::author_name(std::nullopt, users), "Someone");
}

using LabelsTest = ZoneTest;

// Passes today in, so neither clock nor zone matters here. Today and yesterday are tried first,
// then any day of the same year shows its weekday, and days of other years show the year instead.
TEST_F(LabelsTest, DayLabels) {
  const year_month_day today{year{2024}, March, day{5}};
  struct Case {
    year_month_day day;
    std::string expected;
  };
  // Dates after today take the same path: December 25, 2024 shares the year and gets a weekday,
  // January 1, 2025 does not and gets its year.
  const std::vector<Case> cases = {
      {today, "Today"},
      {year_month_day{year{2024}, March, day{4}}, "Yesterday"},
      {year_month_day{year{2024}, March, day{3}}, "Sunday, March 3"},
      {year_month_day{year{2024}, December, day{25}}, "Wednesday, December 25"},  // clock wrong
      {year_month_day{year{2023}, December, day{31}}, "December 31, 2023"},
      {year_month_day{year{2025}, January, day{1}}, "January 1, 2025"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(messages::day_label(c.day, today), c.expected);
  }
  // "Yesterday" over a month and a year boundary.
  EXPECT_EQ(messages::day_label(year_month_day{year{2023}, December, day{31}},
                                year_month_day{year{2024}, January, day{1}}),
            "Yesterday");
}

// Uses the form with one argument, which takes today from the clock and the zone. The instant
// stays the same throughout, so the change of zone alone turns "Today" into "Yesterday".
TEST_F(LabelsTest, TodayIsTheLocalDateOfNow) {
  // 02:00 UTC on the 6th is still the 5th five hours behind UTC.
  i18n::ScopedClock clock(
      [] { return i18n::Instant{sys_days{year{2024} / March / 6}} + hours{2}; });
  use_zone("EST5");
  EXPECT_EQ(messages::day_label(year_month_day{year{2024}, March, day{5}}), "Today");
  use_zone("UTC0");
  EXPECT_EQ(messages::day_label(year_month_day{year{2024}, March, day{5}}), "Yesterday");
}

// Twelve-hour texts in local time: midnight is 12 and not 0, and the hour has no leading zero.
TEST_F(LabelsTest, ClockTexts) {
  EXPECT_EQ(messages::clock_text("2024-03-05T15:07:00Z"), "3:07 PM");
  EXPECT_EQ(messages::clock_text("2024-03-05T09:05:00Z"), "9:05 AM");
  EXPECT_EQ(messages::clock_text("2024-03-05T00:00:00Z"), "12:00 AM");
  use_zone("<+0530>-5:30");
  // 09:35 plus 5:30 is 15:05. The half hour shows that minutes are shifted as well as hours.
  EXPECT_EQ(messages::clock_text("2024-03-05T09:35:00Z"), "3:05 PM");
  // A space in place of the T, no seconds and no zone: not the form of the stamps above, so the
  // text is empty.
  EXPECT_EQ(messages::clock_text("2024-03-05 09:35"), "");
}
