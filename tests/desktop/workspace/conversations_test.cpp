// The conversations of a workspace: sidebar sections, titles, partners, the first conversation,
// the bootstrap and opening a conversation.
#include <gtest/gtest.h>

#include <functional>

#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// Keeps the order of the rows, so comparing the result with a list of ids checks the order as well
// as which rows are there.
std::vector<std::int64_t> ids(const std::vector<const Conversation *> &rows) {
  std::vector<std::int64_t> out;
  for (const auto *c : rows) {
    out.push_back(c->id);
  }
  return out;
}

// Takes its conversation by value and hands the changed copy back. None and an empty string are
// different inputs here, and the order test below uses both.
Conversation with_time(Conversation c, std::optional<std::string> at) {
  c.last_message_at = std::move(at);
  return c;
}

TEST(SidebarSections, EmptyMapGivesTwoEmptySections) {
  auto sections = sidebar_sections({});
  EXPECT_TRUE(sections.channels.empty());
  EXPECT_TRUE(sections.others.empty());
}

TEST(SidebarSections, ChannelsByNameInByteOrder) {
  ConversationMap map;
  // Ids rise in an order unlike the expected one, so a result left in id order would fail. The
  // private conversation, id 3, is sorted among the channels: "Alpha", "ab", "abc", "alpha",
  // "beta", "zeta", "été" gives 2, 5, 4, 3, 1, 7, 6.
  for (auto c : {conversation(1, "channel", "beta"), conversation(2, "channel", "Alpha"),
                 conversation(3, "private", "alpha"), conversation(4, "channel", "abc"),
                 conversation(5, "channel", "ab"), conversation(6, "channel", "\xc3\xa9t\xc3\xa9"),
                 conversation(7, "channel", "zeta")}) {
    map.emplace(c.id, c);
  }
  // UTF-8 bytes: upper case before lower case, a prefix first, "é" (0xC3) after "z".
  EXPECT_EQ(ids(sidebar_sections(map).channels), (std::vector<std::int64_t>{2, 5, 4, 3, 1, 7, 6}));
}

TEST(SidebarSections, OthersNewestFirstThenWithoutTime) {
  ConversationMap map;
  for (auto c : {with_time(conversation(1, "dm"), std::nullopt),
                 with_time(conversation(2, "group"), "2026-01-02T00:00:00Z"),
                 with_time(conversation(3, "dm"), ""),
                 with_time(conversation(4, "dm"), "2026-03-01T00:00:00Z"),
                 with_time(conversation(5, "other"), "2026-02-01T00:00:00Z")}) {
    map.emplace(c.id, c);
  }
  auto sections = sidebar_sections(map);
  EXPECT_TRUE(sections.channels.empty());
  // March, February and January come first (4, 5, 2), then the row with an empty time (3), then
  // the one with none (1). The kind "other" is listed here too: whatever is not a channel or
  // private falls into this section.
  EXPECT_EQ(ids(sections.others), (std::vector<std::int64_t>{4, 5, 2, 3, 1}));
}

TEST(SidebarSections, HiddenArchivedAndUnjoinedAreInNeither) {
  ConversationMap map;
  auto unjoined = conversation(1, "channel", "a");
  // No membership means the person has not joined. The unread count set next shows that waiting
  // messages do not bring such a channel into the sidebar.
  unjoined.membership.reset();
  unjoined.unread = 9;
  auto hidden = conversation(2, "dm");
  // The dereference relies on conversation() filling in a membership; on an empty optional it
  // would be undefined behaviour.
  hidden.membership->hidden = true;
  auto archived = conversation(3, "channel", "c");
  archived.archived = true;
  auto shown = conversation(4, "channel", "d");
  for (auto c : {unjoined, hidden, archived, shown}) {
    map.emplace(c.id, c);
  }
  auto sections = sidebar_sections(map);
  EXPECT_EQ(ids(sections.channels), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(sections.others.empty());
}

TEST(ConversationTitle, Table) {
  auto state = make_state();
  struct Case {
    const char *what;
    Conversation conversation;
    std::string title;
  };
  // The name "ignored" must never turn up in a title: for these kinds the title comes from the
  // members, and a result showing that word would mean the record's own name was used.
  auto dm = [](std::vector<std::int64_t> members, std::string kind = "dm") {
    auto c = conversation(9, kind, "ignored");
    c.member_ids = std::move(members);
    return c;
  };
  // The person is user 1, Ada. Their own id is dropped from the members and the remaining names
  // are joined in list order, so {3, 1, 2} gives "Grace, Alan" and not the order of the ids.
  // Repeats are kept, ids without a user are skipped, and when nobody is left, or there is no list
  // at all, the title falls back to "Ada (you)".
  const Case cases[] = {
      {"channel name unchanged", conversation(1, "channel", "general"), "general"},
      {"private channel", conversation(2, "private", "ops"), "ops"},
      {"only me", dm({1}), "Ada (you)"},
      {"no member list", conversation(3, "dm"), "Ada (you)"},
      {"unknown member left out", dm({1, 99, 2}), "Alan"},
      {"group in member order", dm({3, 1, 2}, "group"), "Grace, Alan"},
      {"listed twice", dm({2, 2}), "Alan, Alan"},
      {"other kind named like a dm", dm({3}, "mystery"), "Grace"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(conversation_title(state, c.conversation), c.title) << c.what;
  }
}

TEST(ConversationTitle, MemberWithEmptyNameIsStillFound) {
  auto state = make_state();
  // A found member with an empty name still counts as someone. The title is then empty: it neither
  // falls back to "Ada (you)", as it does when no other member is found, nor uses "blank" instead.
  state.users[4] = user(4, "", "blank");
  auto c = conversation(9, "dm");
  c.member_ids = std::vector<std::int64_t>{1, 4};
  EXPECT_EQ(conversation_title(state, c), "");
}

TEST(DmPartnerAndTrustIds, Table) {
  auto dm = conversation(5, "dm");
  // The partner is the first member in list order who is not the person, so {1, 3, 2} gives 3
  // although 2 is the lower id.
  dm.member_ids = std::vector<std::int64_t>{1, 3, 2};
  auto self = conversation(6, "dm");
  self.member_ids = std::vector<std::int64_t>{1};
  auto group = conversation(7, "group");
  group.member_ids = std::vector<std::int64_t>{1, 2};
  auto state = make_state({dm, self, group});
  EXPECT_EQ(dm_partner(state, 5), 3);
  // None covers three different cases: a dm with only the person in it, a group even when it has
  // just one other member, and an id that is not in the state.
  EXPECT_EQ(dm_partner(state, 6), std::nullopt);
  EXPECT_EQ(dm_partner(state, 7), std::nullopt);
  EXPECT_EQ(dm_partner(state, 404), std::nullopt);

  // The person's own id comes first in the pair, the other user's second. An account that is set
  // but empty is returned as it is, so user 3 gives "" and not "3". User 2 gives the id as text,
  // and so does -42, for which no user has to exist.
  state.me.account = "ada@home.example";
  state.users[3].account = "";
  EXPECT_EQ(trust_ids(state, 3), std::make_pair(std::string("ada@home.example"), std::string()));
  EXPECT_EQ(trust_ids(state, 2).second, "2");
  EXPECT_EQ(trust_ids(state, -42).second, "-42");
}

TEST(Upsert, SetsSendStateAndReplacesTheWholeRecord) {
  auto state = make_state();
  auto c = conversation(5, "channel", "a");
  c.unread = 5;
  upsert_conversation(state, c);
  // Falling back to zero is the point: a merge that kept the larger or the non-zero count would
  // leave 5 here.
  c.unread = 0;
  c.current_epoch = 3;
  c.needs_rotation = true;
  upsert_conversation(state, c);
  EXPECT_EQ(state.conversations.at(5).unread, 0);
  // The send state is read from the keyring and not from the conversation, which shows that the
  // upsert carries the epoch and the rotation flag over to it. It may be absent, hence the
  // assertion before it is dereferenced.
  auto send = core::keyring::send_state(*state.connection.keyring, 5);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->current_epoch, 3);
  EXPECT_TRUE(send->needs_rotation);
}

TEST(FirstConversation, Table) {
  auto defaulted = [](std::int64_t id, std::string name) {
    auto c = conversation(id, "channel", std::move(name));
    c.is_default = true;
    return c;
  };
  struct Case {
    const char *what;
    std::vector<Conversation> conversations;
    std::optional<std::int64_t> first;
  };
  // Archived, not joined and last by name, yet it is chosen over the joined channel "a" in the
  // last case, because being a default outranks all three.
  auto archived_default = defaulted(4, "zzz");
  archived_default.archived = true;
  archived_default.membership.reset();
  auto dm = conversation(8, "dm");
  // The cases follow the order of preference: a default named exactly "general", then any default,
  // the lowest id winning within each, then channels by name. With "General" as 12 and "y" as 7
  // the answer is 7, since the capital letter rules out the name match and the lower id decides.
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"general wins", {defaulted(3, "random"), defaulted(9, "general")}, 9},
      {"by id", {defaulted(12, "x"), defaulted(7, "y")}, 7},
      {"General has no preference", {defaulted(12, "General"), defaulted(7, "y")}, 7},
      {"two generals by id", {defaulted(12, "general"), defaulted(11, "general")}, 11},
      {"channels by name",
       {conversation(1, "channel", "beta"), conversation(2, "channel", "alpha"), dm},
       2},
      {"a dm is never first", {dm}, std::nullopt},
      {"archived default still a candidate",
       {conversation(1, "channel", "a"), archived_default},
       4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(first_conversation(make_state(c.conversations)), c.first) << c.what;
  }
}

// The person, user 1, is missing from the user list on purpose of the tests below, and presence
// names user 3, who is not listed either. Only the icon address varies between calls.
core::session::Bootstrap bootstrap(std::optional<std::string> icon) {
  core::session::Bootstrap b;
  b.server.name = "North";
  b.server.icon_url = std::move(icon);
  b.me = user(1, "Ada", "ada");
  b.users = {user(2, "Alan")};
  b.conversations = {conversation(10, "channel", "general")};
  b.presence.active = {2, 3};
  return b;
}

TEST(ApplyBootstrap, IconFetchesForANewAddressAndGoesWithoutOne) {
  struct Step {
    std::optional<std::string> icon_url;
    std::optional<std::string> effect;  // a fetch of that address; "" the icon dropped
  };
  const Step steps[] = {
      {"/icon/1", "/icon/1"},       {"/icon/1", std::nullopt},  // the same address fetches nothing
      {"/icon/2", "/icon/2"},       {std::nullopt, ""},         // no address: the icon goes at once
      {std::nullopt, std::nullopt},                             // neither had one
      {"/icon/2", "/icon/2"},                                   // back again: fetched again
  };
  // One state serves all the steps, so each address is compared with the one the step before left
  // behind. Reordering the steps changes what they expect.
  auto state = make_state();
  FakeEffects effects;
  for (const auto &step : steps) {
    const std::size_t before = effects.icons.size();
    apply_bootstrap(state, bootstrap(step.icon_url), effects);
    if (step.effect) {
      // Exactly one new entry is required before the last is read, which also keeps back() off an
      // empty list.
      ASSERT_EQ(effects.icons.size(), before + 1) << step.icon_url.value_or("none");
      EXPECT_EQ(effects.icons.back(), *step.effect);
    } else {
      EXPECT_EQ(effects.icons.size(), before) << step.icon_url.value_or("none");
    }
  }
}

TEST(ApplyBootstrap, ReplacesUsersConversationsAndPresence) {
  auto state = make_state({conversation(99, "channel", "old")});
  FakeEffects effects;
  auto b = bootstrap(std::nullopt);
  // The helper would mark 2 and 3 as active; cleared here, so the bootstrap carries an empty list
  // and the state has to end up with nobody active.
  b.presence.active = {};
  apply_bootstrap(state, b, effects);
  EXPECT_EQ(state.server.name, "North");
  EXPECT_TRUE(state.users.contains(1)) << "the person is a user though the list lacks them";
  EXPECT_FALSE(state.users.contains(3));
  EXPECT_FALSE(state.conversations.contains(99));
  EXPECT_TRUE(state.conversations.contains(10));
  EXPECT_TRUE(state.active_users.empty());
}

TEST(OpenConversation, ChannelLoadsMarksReadAndSetsPlaceholder) {
  auto general = conversation(10, "channel", "general");
  general.last_message_id = 77;
  general.unread = 0;
  // With unread at zero, the mentions alone are enough to cause a read mark, and it is placed at
  // the last message, 77.
  general.mentions = 2;
  auto state = make_state({general});
  state.list_view = ListKind::Search;
  FakeEffects effects;
  open_conversation(state, 10, effects);
  EXPECT_EQ(state.open_conversation, 10);
  EXPECT_FALSE(state.list_view);
  EXPECT_EQ(effects.placeholder[0], "Message #general");
  EXPECT_EQ(effects.focused, std::vector<ComposerSlot>{ComposerSlot::Pane});
  ASSERT_EQ(effects.pages.size(), 1u);
  EXPECT_EQ(effects.pages[0].conversation, 10);
  EXPECT_EQ(effects.read_marks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 77}}));
  EXPECT_EQ(state.conversations.at(10).mentions, 0);
  EXPECT_TRUE(effects.trust_lookups.empty());

  // Opened again: no reload, no second read mark while the counters stay zero.
  open_conversation(state, 10, effects);
  // The first page has not been answered yet, so this also shows that a load still on its way is
  // not asked for twice.
  EXPECT_EQ(effects.pages.size(), 1u);
  EXPECT_EQ(effects.read_marks.size(), 1u);
}

// Without a last message there is no id to mark as read up to, so nothing is sent and the unread
// count stays at 3 instead of being cleared locally.
TEST(OpenConversation, NoLastMessageKeepsCounters) {
  auto c = conversation(10, "channel", "general");
  c.unread = 3;
  auto state = make_state({c});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  EXPECT_TRUE(effects.read_marks.empty());
  EXPECT_EQ(state.conversations.at(10).unread, 3);
}

TEST(OpenConversation, UnknownConversationLoadsWithoutPlaceholder) {
  auto state = make_state();
  FakeEffects effects;
  // Text from an earlier conversation, which must be cleared when the new one has no title to
  // show.
  effects.placeholder[0] = "old";
  open_conversation(state, 404, effects);
  EXPECT_EQ(state.open_conversation, 404);
  EXPECT_EQ(effects.placeholder[0], "");
  EXPECT_EQ(effects.pages.size(), 1u);
  EXPECT_TRUE(effects.read_marks.empty());
  EXPECT_TRUE(effects.trust_lookups.empty());
}

TEST(OpenConversation, DmStartsTrustLookupAndNamesThePlaceholder) {
  auto dm = conversation(5, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  auto state = make_state({dm});
  FakeEffects effects;
  open_conversation(state, 5, effects);
  EXPECT_EQ(effects.placeholder[0], "Message Alan");
  EXPECT_EQ(effects.trust_lookups, std::vector<std::int64_t>{2});
}

TEST(OpenConversation, OtherConversationClosesTheThreadItsOwnKeepsIt) {
  auto state = make_state({conversation(10, "channel", "a"), conversation(11, "channel", "b")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  // Thread 500 belongs to conversation 10, so opening 10 again leaves it in place and only the
  // move to 11 closes it.
  open_thread(state, 10, 500, effects);
  open_conversation(state, 10, effects);
  EXPECT_TRUE(state.thread);
  open_conversation(state, 11, effects);
  EXPECT_FALSE(state.thread);
}

TEST(LoadPage, FailureShowsErrorAndOpeningAgainRetries) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  // The answer has to carry the generation of the request it belongs to; with another one it would
  // be dropped and no error would show.
  load_page_done(state, 10, effects.pages.back().generation,
                 std::unexpected(core::api::ApiError{.message = "Server down", .status = 503}),
                 effects);
  ASSERT_NE(state.list_of(10), nullptr);
  EXPECT_TRUE(state.list_of(10)->failed());
  EXPECT_FALSE(state.list_of(10)->loaded());
  EXPECT_EQ(state.error, "Server down");
  open_conversation(state, 10, effects);
  EXPECT_EQ(effects.pages.size(), 2u) << "a failed list is loaded again";
  // The failure is cleared as soon as the new load starts, before any answer to it has come.
  EXPECT_FALSE(state.list_of(10)->failed());
}

// The number of bodies is separate from the number of messages, so a test can build a page whose
// last messages have no body.
core::conversation::PageResult page(std::vector<std::int64_t> ids, std::size_t bodies) {
  core::conversation::PageResult result;
  for (auto id : ids) {
    result.page.messages.push_back(message(id, 10));
  }
  for (std::size_t i = 0; i < bodies; ++i) {
    result.bodies.push_back(rich("m"));
  }
  result.page.more_before = true;
  return result;
}

TEST(LoadPage, PairsByPositionAndKeepsLiveArrivals) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  // A message arrives live while the page is on its way.
  notify_incoming(state, {message(60, 10), rich("live")}, true, true, effects, {});
  // Three messages but two bodies: 40 and 50 are paired by position and 55, left without a body,
  // is not shown. Message 60 came in live and stays after the page's rows, giving 40, 50, 60; a
  // page that simply replaced the list would lose it.
  load_page_done(state, 10, effects.pages.back().generation, page({40, 50, 55}, 2), effects);
  const auto &entries = state.list_of(10)->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message.id, 40);
  EXPECT_EQ(entries[1].message.id, 50);
  EXPECT_EQ(entries[2].message.id, 60);
  EXPECT_TRUE(state.list_of(10)->loaded());
  EXPECT_TRUE(state.list_of(10)->moreBefore());
}

TEST(LoadPage, ALeftConversationGivesItsListBackAndLoadsAfreshWhenOpenedAgain) {
  auto state = make_state({conversation(10, "channel", "a"), conversation(11, "channel", "b")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  // Kept now, because the last request will belong to conversation 11 once that is opened, and the
  // late answer below needs this older number.
  const auto first = effects.pages.back().generation;
  load_page_done(state, 10, first, page({40, 50}, 2), effects);
  ASSERT_EQ(state.list_of(10)->count(), 2);

  open_conversation(state, 11, effects);
  EXPECT_EQ(state.list_of(10), nullptr) << "the list left is kept";
  ASSERT_NE(state.list_of(11), nullptr);
  EXPECT_EQ(state.message_lists.size(), 1u);
  // A page of the list left, arriving late, is dropped.
  load_page_done(state, 10, first, page({40, 50}, 2), effects);
  EXPECT_EQ(state.list_of(10), nullptr);

  open_conversation(state, 10, effects);
  // The requests are for 10, 11 and 10 again: coming back to 10 starts a fresh load, since its
  // earlier rows went with the list.
  ASSERT_EQ(effects.pages.size(), 3u);
  EXPECT_EQ(effects.pages.back().conversation, 10);
  load_page_done(state, 10, effects.pages.back().generation, page({40, 50, 60}, 3), effects);
  EXPECT_EQ(state.list_of(10)->count(), 3);
  EXPECT_EQ(state.list_of(11), nullptr);
}

TEST(LoadPage, StaleGenerationsAndDroppedListsAreIgnored) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  load_first_page(state, 10, effects);
  // Unlike opening a conversation, this asks again even while a load is under way, and the list
  // then waits for the newer generation only. The older answer with three rows is therefore
  // ignored and the count stays at 1.
  load_first_page(state, 10, effects);
  ASSERT_EQ(effects.pages.size(), 2u);
  // The older load ends last but is not the one the list waits for.
  load_page_done(state, 10, effects.pages[1].generation, page({1}, 1), effects);
  load_page_done(state, 10, effects.pages[0].generation, page({1, 2, 3}, 3), effects);
  EXPECT_EQ(state.list_of(10)->count(), 1);
  // With the list gone, even the generation it last waited for must not create it again.
  state.message_lists.clear();
  load_page_done(state, 10, effects.pages[1].generation, page({1}, 1), effects);
  EXPECT_EQ(state.list_of(10), nullptr);
}

TEST(MentionDirectory, HandlesAndChannelNames) {
  auto state = make_state({conversation(10, "channel", "general"), conversation(11, "dm", "x"),
                           conversation(12, "private", "ops")});
  auto directory = mention_directory(state);
  EXPECT_EQ(directory.by_handle.at("alan"), 2);
  EXPECT_EQ(directory.by_handle.at("ada"), 1);
  // Only the channel and the private one can be looked up by name; the dm called "x" is left out.
  // The handles include the person's own.
  EXPECT_EQ(directory.by_name.size(), 2u);
  EXPECT_EQ(directory.by_name.at("ops"), 12);
}

// The rows show channel names (mentions, system lines): a rename builds them again, another
// change of the record does not.
TEST(Upsert, ARenameTouchesTheRowsOfEveryListAndOtherChangesDoNot) {
  auto state = make_state({conversation(10, "channel", "a"), conversation(11, "channel", "b")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  load_page_done(state, 10, effects.pages.back().generation, page({40, 50}, 2), effects);
  // The reference is held across all the upserts below, so it relies on them leaving this list in
  // place.
  const MessageList &list = *state.list_of(10);
  ASSERT_EQ(list.count(), 2);
  const auto revisions = [&] { return std::vector{list.revision(0), list.revision(1)}; };
  struct Case {
    const char *what;
    std::function<Conversation()> change;
    bool touched;
  };
  // The cases run in order on one state and build on each other: channel 11 is still "b" in the
  // first and becomes "bee" in the second. That rename touches the rows of channel 10, as a row in
  // one channel can show the name of another. A channel that is new replaces no earlier name, so
  // it touches nothing.
  const std::vector<Case> cases = {
      {"unread count only",
       [] {
         auto c = conversation(11, "channel", "b");
         c.unread = 3;
         return c;
       },
       false},
      {"another channel renamed", [] { return conversation(11, "channel", "bee"); }, true},
      {"the open channel renamed", [] { return conversation(10, "channel", "alpha"); }, true},
      {"a new channel", [] { return conversation(12, "channel", "c"); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = revisions();
    upsert_conversation(state, c.change());
    const auto after = revisions();
    // The two checks together rule out a partial change. If just one row were touched, the first
    // would still pass for a case expecting none, but the second would fail; for a case expecting
    // a touch, the first would fail.
    EXPECT_EQ(after[0] != before[0] && after[1] != before[1], c.touched);
    EXPECT_EQ(after == before, !c.touched);
  }
}

}  // namespace
}  // namespace dwen::workspace
