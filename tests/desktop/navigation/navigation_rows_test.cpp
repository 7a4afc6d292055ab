// The rows of the sidebar and of the list views, and the filter typed in a list's search box.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "dwen/core/text/markup.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/i18n/i18n.hpp"
#include "navigation/lists_view.hpp"
#include "navigation/navigator.hpp"
#include "navigation/sidebar.hpp"
#include "navigation/views.hpp"
#include "sidebar_sections.hpp"
#include "workspace/workspace_state.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace lists_view = dwen::lists_view;
namespace sidebar = dwen::sidebar;
namespace views = dwen::views;
namespace workspace = dwen::workspace;
using dwen::core::conversation::ChatMessage;
using dwen::core::conversation::Conversation;
using dwen::core::conversation::MessageBody;
using dwen::core::conversation::OpenedMessage;
using dwen::core::lists::ItemKind;
using dwen::core::records::User;
using dwen::navigation::testing::section_rows;
using lists_view::ListKind;

namespace {

// Builds a person record in memory. Handle and title default to empty and the person to active, so
// a test spells out only what it checks. The one call that passes false is the inactive person the
// People list must drop.
User user(std::int64_t id, std::string name, std::string handle = {}, std::string title = {},
          bool active = true) {
  User u;
  u.id = id;
  u.display_name = std::move(name);
  u.handle = std::move(handle);
  u.title = std::move(title);
  u.is_active = active;
  return u;
}

// The kind is plain text: the tests pass "channel", "private", "dm", "group" and once an empty
// string. Members, membership and counters keep their defaults until a test sets them, so a
// nameless dm or group gets its title from member_ids.
Conversation conversation(std::int64_t id, std::string kind, std::string name = {}) {
  Conversation c;
  c.id = id;
  c.kind = std::move(kind);
  c.name = std::move(name);
  return c;
}

// Pairs a message with its body. The author is optional because author_name and entry_names must
// also cope with a message that has none. The time is fixed, so no result depends on the clock.
OpenedMessage opened(std::int64_t conversation_id, std::optional<std::int64_t> author,
                     MessageBody body) {
  ChatMessage m;
  m.conversation_id = conversation_id;
  m.user_id = author;
  m.created_at = "2026-06-01T10:00:00Z";
  return {m, std::move(body)};
}

// Wraps entries in one list row. What the row means (saved, reaction, thread, search) lies wholly
// in the kind, so the same entries can be tested under each of them.
lists_view::ListRow row(ItemKind kind, std::vector<OpenedMessage> entries) {
  return {"2026-06-01T10:00:00Z", std::move(entries), std::move(kind)};
}

// The filter of a list looks only into this kind of body, so a test that wants its text to match
// must build it here. RowsMatchOnlyRichText sets it against the other kinds.
MessageBody rich(std::string text) {
  return {MessageBody::Rich{std::move(text), {}, false}};
}

class Rows : public ::testing::Test {
 protected:
  // The expected texts are the English ones, such as "(you)", "Someone" or "3 new replies". The
  // locale is set through a free function rather than on an object, so it is set before each test
  // and not left to what ran earlier.
  void SetUp() override { dwen::i18n::set_locale("en_US"); }
};

}  // namespace

TEST_F(Rows, ConversationRowStateWeightAndBadge) {
  // Here open and list say what the window shows, unread and mentions what the conversation holds,
  // and the rest is the expected look. With unread 5 and mentions 2, conversation 7 open gives
  // weight 600 and no badge. The same counts behind the Threads list give weight 700 and badge 2,
  // because a shown list means the conversation is not on screen. Mentions alone give a badge but
  // leave the weight at 400.
  struct Case {
    std::optional<std::int64_t> open;
    std::optional<ListKind> list;
    std::int64_t unread;
    std::int64_t mentions;
    bool is_open;
    bool is_unread;
    int weight;
    std::int64_t badge;
  } cases[] = {
      {std::nullopt, std::nullopt, 0, 0, false, false, 400, 0},  // nothing shown
      {7, std::nullopt, 5, 2, true, false, 600, 0},              // open hides the badge
      {8, std::nullopt, 0, 3, false, false, 400, 3},             // mentions without unread
      {8, std::nullopt, 4, 0, false, true, 700, 0},
      {8, std::nullopt, 1, 150, false, true, 700, 150},   // no cap
      {7, ListKind::Threads, 5, 2, false, true, 700, 2},  // a list view hides "open"
      {7, ListKind::People, 0, 0, false, false, 400, 0},
  };
  for (const auto &c : cases) {
    // The id is 7 in all cases, so an open id of 7 selects this row and an open id of 8 selects
    // some other conversation.
    auto conv = conversation(7, "channel", "general");
    conv.unread = c.unread;
    conv.mentions = c.mentions;
    const auto state = sidebar::row_state(conv, {c.open, c.list});
    EXPECT_EQ(state.open, c.is_open) << c.unread << "/" << c.mentions;
    EXPECT_EQ(state.unread, c.is_unread);
    EXPECT_EQ(state.weight, c.weight);
    EXPECT_EQ(state.badge, c.badge);
  }
}

TEST_F(Rows, ConversationRowGlyphAndTitle) {
  const User me = user(1, "Ana Lima");
  const lists_view::Users users = {{1, me}, {2, user(2, "Bruno")}, {3, user(3, "Carla")}};
  // Only Bruno is active, so a row that shows Bruno must be marked active and a row that shows
  // Carla must not.
  const std::set<std::int64_t> active = {2};

  auto channel = conversation(10, "channel", "general");
  auto row = sidebar::sidebar_row(channel, {}, me, users, active);
  EXPECT_EQ(row.icon, "hash");
  EXPECT_EQ(row.title, "general");
  EXPECT_EQ(sidebar::sidebar_row(conversation(11, "private", "plans"), {}, me, users, active).icon,
            "lock");

  auto dm = conversation(12, "dm");
  // The own id 1 is dropped from the members, which leaves 2. That one member gives the title, the
  // record and the active mark, and the icon stays empty.
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  row = sidebar::sidebar_row(dm, {}, me, users, active);
  EXPECT_EQ(row.icon, "");
  EXPECT_EQ(row.member, 2);
  // This must stop the test when it fails, since the next line reads through the pointer.
  ASSERT_NE(row.member_record, nullptr);
  EXPECT_EQ(row.member_record->display_name, "Bruno");
  EXPECT_TRUE(row.member_active);
  EXPECT_EQ(row.title, "Bruno");

  auto group = conversation(13, "group");
  // The members keep the order in which they are listed. Without the own id, 3 comes before 2, so
  // Carla supplies the avatar and stands first in "Carla, Bruno", though sorting by name or id
  // would put Bruno first.
  group.member_ids = std::vector<std::int64_t>{1, 3, 2};
  row = sidebar::sidebar_row(group, {}, me, users, active);
  EXPECT_EQ(row.member, 3);
  EXPECT_FALSE(row.member_active);
  EXPECT_EQ(row.title, "Carla, Bruno");

  // Only the own id, or none at all: the own avatar and "(you)".
  for (const auto &ids : {std::optional<std::vector<std::int64_t>>{std::vector<std::int64_t>{1}},
                          std::optional<std::vector<std::int64_t>>{}}) {
    auto self = conversation(14, "dm");
    self.member_ids = ids;
    row = sidebar::sidebar_row(self, {}, me, users, active);
    EXPECT_EQ(row.member, 1);
    EXPECT_EQ(row.title, "Ana Lima (you)");
  }

  // A member the workspace does not know still draws, without a record.
  auto stranger = conversation(15, "dm");
  stranger.member_ids = std::vector<std::int64_t>{1, 99};
  // The active set holds 99 while the users do not. The mark is still true, so it follows the
  // active set and does not need a record.
  row = sidebar::sidebar_row(stranger, {}, me, users, {99});
  EXPECT_EQ(row.member, 99);
  EXPECT_EQ(row.member_record, nullptr);
  EXPECT_TRUE(row.member_active);
}

// One title for a group or direct conversation wherever it shows (the sidebar, the pane, the
// list cards): members the workspace does not know are left out, never drawn as an empty name
// with a stray separator.
TEST_F(Rows, GroupTitlesLeaveUnknownMembersOut) {
  const User me = user(1, "Ana Lima");
  const lists_view::Users users = {{1, me}, {2, user(2, "Bob")}, {3, user(3, "Carla")}};
  // The own id and the unknown ids go first, then the names are joined in order. {99, 2, 98, 3}
  // becomes {2, 3} and reads "Bob, Carla". {1, 99} leaves nobody, so the own name with "(you)"
  // stands in. Duplicates are not merged: {2, 2} reads "Bob, Bob".
  struct Case {
    std::vector<std::int64_t> ids;
    std::string title;
  } cases[] = {
      {{1, 2, 99}, "Bob"},         {{1, 99, 2}, "Bob"},  {{99, 2, 98, 3}, "Bob, Carla"},
      {{1, 99}, "Ana Lima (you)"}, {{2, 2}, "Bob, Bob"}, {{3, 1, 2}, "Carla, Bob"},
  };
  // The state carries the same own user and people that the two sidebar calls get as arguments, so
  // any difference between the three titles comes from the functions and not from their input.
  workspace::WorkspaceState state;
  state.me = me;
  state.users = users;
  for (const auto &c : cases) {
    auto group = conversation(20, "group");
    group.member_ids = c.ids;
    EXPECT_EQ(sidebar::conversation_title(group, me, users), c.title);
    EXPECT_EQ(sidebar::sidebar_row(group, {}, me, users, {}).title, c.title);
    EXPECT_EQ(workspace::conversation_title(state, group), c.title);
  }
}

TEST_F(Rows, NavTableAndSectionButtons) {
  const auto &table = sidebar::nav_table();
  // The labels and icons are in table order. A new entry in the table needs its label and its icon
  // here at the same position.
  const char *labels[] = {"Threads", "Activity", "Saved", "Channels", "People"};
  const char *icons[] = {"thread", "activity", "bookmark", "hash", "people"};
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].label, labels[i]);
    EXPECT_EQ(table[i].icon, icons[i]);
    // An entry sits at the index that equals the number of its kind. Moving an entry without
    // renumbering the kinds breaks this.
    EXPECT_EQ(static_cast<std::size_t>(table[i].kind), i);
  }
  // The section buttons are told apart by a text id, and each id must lead to its own dialog.
  EXPECT_EQ(sidebar::section_add("new-channel"), sidebar::AddDialog::NewChannel);
  EXPECT_EQ(sidebar::section_add("new-dm"), sidebar::AddDialog::NewMessage);
}

TEST_F(Rows, FilterText) {
  // The typed text is trimmed, loses its leading # and @ marks and is lowercased. "#@#x#y" loses
  // three marks and keeps the inner one, giving "x#y". The no-break space and the ideographic
  // space are trimmed as well, and É becomes é, so neither step is limited to ASCII. A box with
  // only blanks or marks gives an empty filter, which hides nothing.
  struct Case {
    const char *box;
    const char *filter;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"#Gen", "gen"},
      {"@@des ", "des"},
      {"#@#x#y", "x#y"},  // only the leading marks go
      {"\u00a0\u3000ÉCOLE\t", "école"},
      {"@", ""},
      {"a @b", "a @b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lists_view::filter_text(c.box), c.filter) << c.box;
  }
}

TEST_F(Rows, ByLowercaseName) {
  // The comparison has to be strict for sorting: "Alpha" and "alpha" are equal once lowercased, so
  // the answer is false in both directions. A prefix comes before the longer name. Since bytes are
  // compared, "émile" sorts after "zoe", as its first byte 0xC3 is greater than 0x7A.
  struct Case {
    const char *a;
    const char *b;
    bool before;
  } cases[] = {
      {"alpha", "zeta", true},   {"Zeta", "alpha", false}, {"Alpha", "alpha", false},
      {"alpha", "Alpha", false}, {"al", "alpha", true},    {"alpha", "al", false},
      {"", "a", true},           {"z", "é", true},  // UTF-8 bytes: 'z' 0x7A < 0xC3
      {"Émile", "émile", false}, {"émile", "Zoe", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lists_view::by_lowercase_name(user(1, c.a), user(2, c.b)), c.before)
        << c.a << " / " << c.b;
  }

  // The People list: active users only, stable among equal names.
  const lists_view::Users users = {{1, user(1, "zeta")},
                                   {2, user(2, "Alpha")},
                                   {3, user(3, "alpha")},
                                   {4, user(4, "beta", {}, {}, false)}};
  // Users 2 and 3 have equal names once lowercased and stay in that order, "zeta" follows, and
  // "beta" is missing because that user is not active. That leaves 2, 3, 1.
  const auto people = lists_view::people_entries(users);
  // The size is asserted because the lines below index the first three entries.
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[0]->id, 2);
  EXPECT_EQ(people[1]->id, 3);
  EXPECT_EQ(people[2]->id, 1);
}

TEST_F(Rows, KindsAndStoredValues) {
  // A stored number may be no kind at all. Two such values also turn up in the last test of this
  // file, where no list is shown: the navigator reports 255 and the workspace reports -1. The
  // other pair marks the upper edge, where 5 is still a kind and 6 is not.
  EXPECT_EQ(lists_view::kind_of(255), std::nullopt);
  EXPECT_EQ(lists_view::kind_of(6), std::nullopt);
  EXPECT_EQ(lists_view::kind_of(-1), std::nullopt);
  EXPECT_EQ(lists_view::kind_of(5), ListKind::Search);
  EXPECT_EQ(lists_view::kind_info(ListKind::Channels).placeholder, "Search channels");
  EXPECT_EQ(lists_view::kind_info(ListKind::Search).placeholder,
            "Words to find, and from:@name in:#channel has:file before:2026-01-01");
  EXPECT_EQ(lists_view::kind_info(ListKind::Saved).icon, "bookmark");
}

TEST_F(Rows, CardLabels) {
  // User 5 is known but has an empty name, while user 9 in the cases below is not known. The
  // labels differ: the empty name is used as it is and gives " reacted", and only the unknown user
  // becomes "Someone".
  const lists_view::Users users = {{4, user(4, "Dora")}, {5, user(5, "")}};
  lists_view::Conversations conversations = {{7, conversation(7, "channel", "general")},
                                             {8, conversation(8, "dm")}};
  // Gives the same title for any conversation, so a header that reads "Dora" took its title from
  // here. The channel cases expect "#general", which is built from the channel's own name.
  auto title_of = [](const Conversation &) { return std::string("Dora"); };
  // A thread's number counts its new replies: 0 gives the plain "Thread" without accent, 1 the
  // singular and 3 the plural, both with accent. A reaction carries its emoji and the reactor's
  // id, and the label names that reactor.
  struct Case {
    ItemKind kind;
    std::int64_t conversation;
    const char *title;
    const char *icon;
    const char *label;
    bool accent;
    const char *emoji;
  } cases[] = {
      {{ItemKind::Saved{}}, 7, "#general", "hash", "Saved", false, ""},
      {{ItemKind::Mentioned{}}, 8, "Dora", "message", "Mentioned you", false, ""},
      {{ItemKind::Reacted{"👍", 4}}, 7, "#general", "hash", "Dora reacted", false, "👍"},
      {{ItemKind::Reacted{"👍", 5}}, 7, "#general", "hash", " reacted", false, "👍"},
      {{ItemKind::Reacted{"🎉", 9}}, 7, "#general", "hash", "Someone reacted", false, "🎉"},
      {{ItemKind::Thread{0}}, 7, "#general", "hash", "Thread", false, ""},
      {{ItemKind::Thread{1}}, 7, "#general", "hash", "1 new reply", true, ""},
      {{ItemKind::Thread{3}}, 7, "#general", "hash", "3 new replies", true, ""},
      {{ItemKind::Search{}}, 7, "#general", "hash", "", false, ""},
      {{ItemKind::Search{}}, 99, "", "message", "", false, ""},  // unknown conversation
  };
  for (const auto &c : cases) {
    const auto found = conversations.find(c.conversation);
    // The entry is always written by user 4, yet a reaction from user 9 reads "Someone reacted",
    // so the label does not come from the author. A conversation that is not found is passed as
    // null and yields an empty title with the message icon.
    const auto header = lists_view::card_header(
        row(c.kind, {opened(c.conversation, 4, rich("x"))}),
        found != conversations.end() ? &found->second : nullptr, users, title_of);
    EXPECT_EQ(header.title, c.title) << c.label;
    EXPECT_EQ(header.icon, c.icon) << c.label;
    EXPECT_EQ(header.label, c.label);
    EXPECT_EQ(header.accent, c.accent) << c.label;
    EXPECT_EQ(header.emoji, c.emoji) << c.label;
  }
  // A message without an author and one whose author is not among the users both end as "Someone",
  // so a caller need not tell them apart.
  EXPECT_EQ(lists_view::author_name(opened(7, 4, rich("")).message, users), "Dora");
  EXPECT_EQ(lists_view::author_name(opened(7, std::nullopt, rich("")).message, users), "Someone");
  EXPECT_EQ(lists_view::author_name(opened(7, 42, rich("")).message, users), "Someone");
}

// What a card's entry names decides when it is built again: its author, whom and what its text
// mentions (outside code) and who reacted, each once; its look follows their names.
TEST_F(Rows, AnEntryNamesItsAuthorMentionsAndReactors) {
  // The names come in the order of first appearance, with the author in front. For "<@5> in <#9>,
  // <@5> and <@4>" by author 4, the people are 4 and then 5: the second 5 and the mention of the
  // author add nothing. Reactors 8, 4, 8 give {8, 4}, which shows that the ids are not sorted.
  const struct {
    const char *what;
    std::optional<std::int64_t> author;
    std::string text;
    std::vector<std::int64_t> reactors;
    std::vector<std::int64_t> people;
    std::vector<std::int64_t> channels;
  } cases[] = {
      {"plain text", 4, "hello", {}, {4}, {}},
      {"mentions, each once", 4, "<@5> in <#9>, <@5> and <@4>", {}, {4, 5}, {9}},
      {"a quote's mentions", 4, "> ask <@6>\n> in <#8>", {}, {4, 6}, {8}},
      {"code names nobody", 4, "```\n<@7> <#7>\n```\n`<@7>`", {}, {4}, {}},
      {"no author, reactors", std::nullopt, "x", {8, 4, 8}, {8, 4}, {}},
  };
  for (const auto &c : cases) {
    auto entry = opened(7, c.author, rich(c.text));
    // A case lists either no reactors or exactly three. The first two go under one emoji and the
    // third under another, so user 8 reacts twice in different groups and must still be named
    // once.
    if (!c.reactors.empty()) {
      entry.message.reactions = {{"👍", 2, {c.reactors[0], c.reactors[1]}},
                                 {"🎉", 1, {c.reactors[2]}}};
    }
    const auto parsed = dwen::core::markup::parse(c.text);
    const auto names = lists_view::entry_names(entry, &parsed);
    EXPECT_EQ(names.people, c.people) << c.what;
    EXPECT_EQ(names.channels, c.channels) << c.what;
  }

  // The look: each name, none for someone not known, and the own conversation's kind.
  lists_view::Users users{{4, user(4, "Dora")}, {5, user(5, "Eli")}};
  std::map<std::int64_t, Conversation> conversations{{7, conversation(7, "channel", "general")},
                                                     {9, conversation(9, "private", "plans")}};
  // Looks up by reference to the map above, so the renaming of a channel further down is seen by
  // later calls. An unknown id gives null.
  const auto find = [&](std::int64_t id) -> const Conversation * {
    const auto found = conversations.find(id);
    return found != conversations.end() ? &found->second : nullptr;
  };
  // Person 6 and channel 10 are in neither map. They must keep their place in the look as an empty
  // value, so that the look changes once such a name becomes known.
  const lists_view::EntryNames names{{4, 5, 6}, {9, 10}};
  // The 7 is the conversation the card belongs to. It adds its kind to the look, while the channel
  // names come only from the ids in names.
  auto look = lists_view::entry_look(names, 7, users, find);
  EXPECT_EQ(look.people, (std::vector<std::optional<std::string>>{"Dora", "Eli", std::nullopt}));
  EXPECT_EQ(look.channels, (std::vector<std::optional<std::string>>{"plans", std::nullopt}));
  EXPECT_EQ(look.conversation_kind, "channel");
  // A second name for the first look. The changed looks below are compared as temporaries and
  // never assigned to it, so it keeps the starting state throughout.
  const auto &before = look;
  users.at(5).display_name = "Eli B.";
  EXPECT_NE(lists_view::entry_look(names, 7, users, find), before) << "a name it shows";
  // The name is put back first, so the added user 8 is the only difference in the next comparison.
  // That user is not among the names, so the look stays equal and the card need not be built
  // again.
  users.at(5).display_name = "Eli";
  users.emplace(8, user(8, "Fay"));
  EXPECT_EQ(lists_view::entry_look(names, 7, users, find), before) << "someone it does not name";
  conversations.at(9).name = "ideas";
  EXPECT_NE(lists_view::entry_look(names, 7, users, find), before) << "a channel it names";
}

TEST_F(Rows, RowsMatchOnlyRichText) {
  const auto saved = row({ItemKind::Saved{}}, {opened(7, 4, rich("Lunch at NOON"))});
  // Only the second entry holds "report", so a row matches when any of its entries does, not just
  // the first.
  const auto thread = row({ItemKind::Thread{0}},
                          {opened(7, 4, rich("root")), opened(7, 4, rich("The Report is done"))});
  // The text body does contain "noon" and still must not match, nor may the deleted or key-pending
  // bodies. The row shows only while the filter is empty.
  const auto plain = row({ItemKind::Saved{}}, {opened(7, 4, {MessageBody::Text{"noon alarm"}}),
                                               opened(7, 4, {MessageBody::Deleted{}}),
                                               opened(7, 4, {MessageBody::KeyPending{}})});
  // The filters are given in lowercase, as filter_text returns them. The row's own text is
  // compared without case: "noon" finds "Lunch at NOON". An empty filter matches every row.
  struct Case {
    const lists_view::ListRow *row;
    const char *filter;
    bool matches;
  } cases[] = {
      {&saved, "", true},        {&saved, "noon", true},    {&saved, "lunch at", true},
      {&saved, "dinner", false}, {&thread, "report", true}, {&plain, "noon", false},
      {&plain, "", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lists_view::row_matches(*c.row, c.filter), c.matches) << c.filter;
  }
}

TEST_F(Rows, BodyStatusTexts) {
  using State = lists_view::ListState;
  // A loaded list without rows. It differs from a state whose rows are not set at all, which means
  // nothing has arrived yet.
  const std::vector<lists_view::ListRow> none;
  // The state holds the rows, the submitted words and an error, in that order. Without rows,
  // Search shows its hint until words are submitted and then "Loading…", while Threads shows
  // "Loading…" at once. An error text is shown as it is. With loaded but empty rows, a filter
  // gives "Nothing matches." and no filter gives the hint of that list. Once shown is above zero
  // there is no text, whatever the rows hold.
  struct Case {
    ListKind kind;
    State state;
    const char *filter;
    std::size_t shown;
    const char *text;
  } cases[] = {
      {ListKind::Search, State{}, "", 0,
       "Type what to find and press Enter. Words match their beginnings too; from:, in:, has:, "
       "before:, after: and on: narrow it."},
      {ListKind::Search, State{std::nullopt, "noon", std::nullopt}, "", 0, "Loading…"},
      {ListKind::Threads, State{}, "", 0, "Loading…"},
      {ListKind::Threads, State{std::nullopt, std::nullopt, "The server answered 500."}, "", 0,
       "The server answered 500."},
      {ListKind::Threads, State{none, std::nullopt, std::nullopt}, "", 0,
       "Threads you start or reply to show here."},
      {ListKind::Threads, State{none, std::nullopt, std::nullopt}, "x", 0, "Nothing matches."},
      {ListKind::Activity, State{none, std::nullopt, std::nullopt}, "", 0,
       "Mentions of you and reactions to your messages show here."},
      {ListKind::Saved, State{none, std::nullopt, std::nullopt}, "", 0,
       "Messages you save show here."},
      {ListKind::Search, State{none, "noon", std::nullopt}, "", 0,
       "Nothing found. Search covers the messages you can read and matches whole words and "
       "their beginnings."},
      {ListKind::Saved, State{none, std::nullopt, std::nullopt}, "", 2, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lists_view::status_text(c.kind, c.state, c.filter, c.shown), c.text);
  }
}

TEST_F(Rows, SearchSubmitAndStaleResults) {
  // Only the Search list submits its box, trimmed. Blank text or any other list gives no query, so
  // no search should start.
  EXPECT_EQ(lists_view::submitted_query(ListKind::Search, "  noon  "), "noon");
  EXPECT_EQ(lists_view::submitted_query(ListKind::Search, " \t "), std::nullopt);
  EXPECT_EQ(lists_view::submitted_query(ListKind::Saved, "noon"), std::nullopt);
  EXPECT_EQ(lists_view::submitted_query(std::nullopt, "noon"), std::nullopt);

  // A load takes a tag when it starts, and its answer counts only while that tag is the newest and
  // its kind is the one shown. Here the tag for Saved overtakes the one for Threads, so a late
  // Threads answer is refused even with Threads on screen.
  lists_view::LoadTags tags;
  const auto threads = tags.next_list(ListKind::Threads);
  EXPECT_TRUE(tags.current(threads, ListKind::Threads));
  const auto saved = tags.next_list(ListKind::Saved);
  EXPECT_FALSE(tags.current(threads, ListKind::Threads));  // overtaken
  EXPECT_FALSE(tags.current(saved, ListKind::Threads));    // another kind shown
  EXPECT_TRUE(tags.current(saved, ListKind::Saved));

  // Two searches share one kind, so the kind alone could not tell their answers apart. The second
  // tag makes the first one stale.
  const auto first = tags.next_search("noon");
  const auto second = tags.next_search("lunch");
  EXPECT_FALSE(tags.current(first, ListKind::Search));
  EXPECT_TRUE(tags.current(second, ListKind::Search));
  // Makes the newest tag stale without starting another load, so an answer still on its way is
  // dropped.
  tags.invalidate();  // a conversation was opened
  EXPECT_FALSE(tags.current(second, ListKind::Search));
}

TEST_F(Rows, DirectoryRows) {
  auto general = conversation(1, "channel", "General");
  // "wide" occurs only in the purpose, so the filter covers both name and purpose. It is a
  // substring search, since "wide" starts in the middle of "Company-wide".
  general.purpose = "Company-wide news";
  auto design = conversation(2, "private", "design");
  // A kind that is neither "channel" nor "private" gets the ordinary hash icon, and the lock is
  // kept for "private".
  auto other = conversation(3, "", "misc");
  struct Case {
    const Conversation *channel;
    const char *filter;
    bool matches;
  } cases[] = {
      {&general, "", true},        {&general, "gen", true},   {&general, "wide", true},
      {&general, "design", false}, {&design, "design", true}, {&design, "news", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(views::directory_matches(*c.channel, c.filter), c.matches) << c.filter;
  }
  EXPECT_EQ(views::directory_icon(design), "lock");
  EXPECT_EQ(views::directory_icon(general), "hash");
  EXPECT_EQ(views::directory_icon(other), "hash");

  EXPECT_EQ(views::member_count_text(1), "1 member");
  EXPECT_EQ(views::member_count_text(0), "0 members");
  EXPECT_EQ(views::member_count_text(2), "2 members");
  // A missing count reads like zero instead of leaving the text blank.
  EXPECT_EQ(views::member_count_text(std::nullopt), "0 members");
}

TEST_F(Rows, PeopleCards) {
  const User ana = user(1, "Ana Lima", "ana", "");
  const User dev = user(2, "Bruno", "bdesk", "Designer");
  // The filter looks into three fields: "lima" is only in a name, "desig" only in a title and
  // "bdesk" only in a handle.
  struct Case {
    const User *person;
    const char *filter;
    bool matches;
  } cases[] = {
      {&ana, "", true},      {&ana, "lima", true},  {&ana, "ana", true},
      {&dev, "desig", true}, {&dev, "bdesk", true}, {&dev, "carla", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(views::person_matches(*c.person, c.filter), c.matches) << c.filter;
  }
  // The second argument is the own user id. The mark is added when it equals the person's id, so
  // the same person reads differently to somebody else.
  EXPECT_EQ(views::person_name(ana, 1), "Ana Lima (you)");
  EXPECT_EQ(views::person_name(dev, 1), "Bruno");
  // This person has no title, so the second line falls back to the handle with an @ in front. A
  // title takes its place when there is one.
  EXPECT_EQ(views::person_second_line(ana), "@ana");
  EXPECT_EQ(views::person_second_line(dev), "Designer");

  // Joining names the conversation in the path and sends an empty object. A direct message does
  // the reverse, with a fixed path and the person's id in the user_ids array.
  const auto join = views::join_request(42);
  EXPECT_EQ(join.path, "/api/v1/conversations/42/join");
  EXPECT_EQ(boost::json::serialize(join.body), "{}");
  const auto dm = views::direct_message_request(7);
  EXPECT_EQ(dm.path, "/api/v1/dms");
  EXPECT_EQ(boost::json::serialize(dm.body), R"({"user_ids":[7]})");
}

TEST_F(Rows, ASnapshotThatDoesNotReadChangesNothing) {
  dwen::navigation::Navigator nav;
  // loadSnapshot returns an error text, and an empty string means that the snapshot was taken.
  // This first one must load, since the rest of the test checks that its values survive.
  ASSERT_EQ(nav.loadSnapshot(R"({"server_name":"Kestrel","me":{"id":1,"handle":"ana",)"
                             R"("display_name":"Ana"},"conversations":[{"id":7,"kind":)"
                             R"("channel","name":"general","membership":{"role":"member"}}]})"),
            QString());
  EXPECT_EQ(section_rows(nav, 0).size(), 1);
  // The third text has a readable server name and fails only at the own user's id. The name must
  // still be "Kestrel" afterwards, so nothing may be taken over before the whole snapshot has been
  // read.
  for (const char *bad : {R"([1])", R"({"conversations":[{"id":"x"}]})",
                          R"({"server_name":"Other","me":{"id":"one"}})", "not json"}) {
    EXPECT_FALSE(nav.loadSnapshot(bad).isEmpty()) << bad;
    EXPECT_EQ(nav.serverName(), "Kestrel") << bad;
    EXPECT_EQ(section_rows(nav, 0).size(), 1) << bad;
    EXPECT_EQ(nav.own().display_name, "Ana") << bad;
  }
}

// A snapshot's names are shown as the workspace shows a server's: an override or an isolate
// that would make one read as another is taken out, in the sidebar, the header, the people and
// the directory alike.
TEST_F(Rows, ASnapshotShowsItsNamesWithoutBidirectionalControls) {
  dwen::navigation::Navigator nav;
  // The raw strings keep the backslashes, so the control characters reach the navigator as JSON
  // escapes and appear only once the JSON is decoded. Each field tested here carries at least one.
  ASSERT_EQ(
      nav.loadSnapshot(QString::fromUtf8(
          R"({"server_name":"\u202Ekrow","me":{"id":1,"handle":"ana","display_name":"An\u2066a\u2069"},)"
          R"("users":[{"id":1,"handle":"ana","display_name":"An\u2066a\u2069","is_active":true},)"
          R"({"id":2,"handle":"bo","display_name":"\u202Enimda","title":"a\u202Db","is_active":true}],)"
          R"("conversations":[{"id":7,"kind":"channel","name":"gen\u202Eeral","membership":{"role":"member"}},)"
          R"({"id":8,"kind":"dm","name":"","member_ids":[1,2],"membership":{"role":"member"}}],)"
          R"("directory":[{"id":9,"kind":"channel","name":"\u2067news","purpose":"x\u202Ey","member_count":1}]})")),
      QString());
  EXPECT_EQ(nav.serverName(), "krow");
  EXPECT_EQ(nav.me()["display_name"].toString(), "Ana");
  const auto channels = section_rows(nav, 0);
  ASSERT_EQ(channels.size(), 1);
  EXPECT_EQ(channels[0].toMap()["title"].toString(), "general");
  const auto direct = section_rows(nav, 1);
  ASSERT_EQ(direct.size(), 1);
  // Only the control character goes and the letters keep their stored order. The name therefore
  // reads "nimda", where the override would have made it look like "admin".
  EXPECT_EQ(direct[0].toMap()["title"].toString(), "nimda");
  EXPECT_EQ(direct[0].toMap()["member"].toMap()["display_name"].toString(), "nimda");

  nav.openList(static_cast<int>(ListKind::People));
  QStringList people;
  for (const auto &card : nav.people()) {
    people.push_back(card.toMap()["name"].toString() + "/" + card.toMap()["second"].toString());
  }
  // Both parts of a card are covered. The first person has no title and shows the handle, and the
  // second person's title loses the control between its two letters.
  EXPECT_EQ(people, (QStringList{"Ana (you)/@ana", "nimda/ab"}));

  nav.openList(static_cast<int>(ListKind::Channels));
  ASSERT_EQ(nav.directory().size(), 1);
  EXPECT_EQ(nav.directory()[0].toMap()["name"].toString(), "news");
  EXPECT_EQ(nav.directory()[0].toMap()["purpose"].toString(), "xy");
}

TEST_F(Rows, TheHeaderNamesTheServerByItsNameOrItsAddress) {
  // A given name is trimmed and used. An empty name, or the name "dwen", counts as none, and the
  // address supplies one: chat.kestrel.example gives "Kestrel", capitalised, while a numeric host
  // stays whole and loses only its port.
  const struct {
    const char *name;
    const char *address;
    const char *shown;
  } cases[] = {
      {"Kestrel Works", "https://chat.kestrel.example", "Kestrel Works"},
      {"  Kestrel  ", "https://chat.kestrel.example", "Kestrel"},
      {"", "https://chat.kestrel.example", "Kestrel"},
      {"dwen", "https://chat.kestrel.example", "Kestrel"},
      {"", "http://127.0.0.1:8080", "127.0.0.1"},
  };
  for (const auto &c : cases) {
    // A new navigator for each case, so no name or icon carries over from the one before.
    dwen::navigation::Navigator nav;
    nav.set_server(c.name, c.address);
    EXPECT_EQ(nav.serverName().toStdString(), c.shown) << c.name << " at " << c.address;
    EXPECT_EQ(nav.serverAddress().toStdString(), c.address);
    EXPECT_FALSE(nav.hasServerIcon()) << "a letter tile until the icon is fetched";
  }
}

TEST_F(Rows, TheNavigationOfAWorkspaceDrawsFromItAndActsThroughIt) {
  namespace ws = dwen::workspace;
  dwen::core::session::Bootstrap first;
  first.server.name = "North";
  first.me = user(1, "Ada", "ada");
  first.users = {user(1, "Ada", "ada"), user(2, "Alan", "alan")};
  auto membership = dwen::core::conversation::Membership{};
  auto general = conversation(10, "channel", "general");
  general.membership = membership;
  auto alpha = conversation(12, "channel", "alpha");
  alpha.membership = membership;
  auto dm = conversation(11, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  dm.membership = membership;
  // The channels are given with general before alpha, and the sidebar must show alpha first. This
  // is why general is looked up at index 1 further down.
  first.conversations = {general, dm, alpha};
  first.presence.active = {2};
  dwen::core::session::Session session;
  session.api = dwen::core::api::connect("http://127.0.0.1:9", std::string("token"));
  session.keyring = dwen::core::keyring::new_keyring_state(
      session.api, 1, 1, dwen::proto::codec::generate_key(), dwen::proto::codec::generate_key());
  session.user_id = 1;
  std::unique_ptr<ws::Workspace> w{
      ws::Workspace::build(first, session, dwen::app::make_dialog_builders(nullptr), nullptr,
                           ws::Workspace::BuildOptions{.live = false})};

  // The test asks for the navigator and does not delete it. A second request has to return the
  // same object, or the two would hold separate states.
  auto *nav = dwen::navigation::Navigator::of(w.get());
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(dwen::navigation::Navigator::of(w.get()), nav);  // one per workspace
  EXPECT_EQ(nav->serverName(), "North");
  ASSERT_EQ(section_rows(*nav, 0).size(), 2);
  EXPECT_EQ(section_rows(*nav, 0)[0].toMap()["title"].toString(), "alpha");
  ASSERT_EQ(section_rows(*nav, 1).size(), 1);
  EXPECT_TRUE(section_rows(*nav, 1)[0].toMap()["memberActive"].toBool());

  // The row is opened through the navigator and checked on both sides: the workspace's state names
  // conversation 10, and the navigator's own row reads as open.
  nav->openRow(10);
  EXPECT_EQ(w->state().open_conversation, 10);
  EXPECT_TRUE(section_rows(*nav, 0)[1].toMap()["open"].toBool());

  nav->openList(static_cast<int>(ListKind::People));
  EXPECT_EQ(w->listView(), static_cast<int>(ListKind::People));
  EXPECT_EQ(nav->people().size(), 2);

  // The pane's search button opens Search through the workspace.
  w->openListView(static_cast<int>(ListKind::Search));
  EXPECT_EQ(nav->listKind(), static_cast<int>(ListKind::Search));
  EXPECT_EQ(nav->placeholder().toStdString(), lists_view::kind_info(ListKind::Search).placeholder);

  nav->toggleMeMenu();
  EXPECT_EQ(w->state().me_menu, ws::MeMenu::Open);
  nav->togglePauseChoices(0);
  EXPECT_EQ(w->state().me_menu, ws::MeMenu::Choices);
  EXPECT_EQ(nav->pauseChoices().size(), 4);
  nav->closeMeMenu();
  EXPECT_EQ(w->state().me_menu, ws::MeMenu::Closed);
  // This time the menu is toggled on the workspace and read through the navigator, the reverse of
  // the calls above.
  w->toggleMeMenu();
  EXPECT_EQ(nav->meMenuState(), 0);
  w->closeMeMenu();

  // Opening a conversation closes the list view on both sides.
  nav->openRow(11);
  // The two sides have different values for no list, -1 in the workspace and 255 in the navigator,
  // so one must not be compared directly with the other.
  EXPECT_EQ(w->listView(), -1);
  EXPECT_EQ(nav->listKind(), 255);
  EXPECT_TRUE(section_rows(*nav, 1)[0].toMap()["open"].toBool());
}
