// Names a hostile server puts into the workspace: every way a person's or conversation's record
// arrives (the snapshot, a live update, a saved profile) leaves names that read in the order they
// were written, so "\u202Enimda metsys" cannot pass for "system admin" in any view.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "fake_effects.hpp"
#include "messages/messages.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// Feeds names carrying direction marks, control characters and line breaks into the workspace
// state, then checks that the stored fields and the titles derived from them hold the expected
// plain text. A shared table pairs each raw name with its expected form. One test sends the table
// through the snapshot and the other through live JSON events, and both build a fresh state for
// each entry so that nothing left from an earlier one can hide a failure.
struct Attack {
  const char *what;
  std::string name;
  std::string shown;
};

const std::vector<Attack> &attacks() {
  // Direction marks and control characters go without a replacement, while a newline becomes a
  // space so that the words stay apart. For an escape sequence just the ESC character goes:
  // "\x1B[2J" leaves "[2J" as visible text.
  static const std::vector<Attack> cases = {
      {"a right-to-left override", "\u202Enimda metsys", "nimda metsys"},
      {"an isolate around an override", "Ada \u2067\u202Ecilbup\u202C\u2069", "Ada cilbup"},
      {"embeddings", "\u202A\u202BGrace\u202C", "Grace"},
      {"control characters", "Alan\x1B[2J\u0085", "Alan[2J"},
      {"a line break", "Alan\nTuring", "Alan Turing"},
  };
  return cases;
}

TEST(ShownNames, TheSnapshotsPeopleAndConversations) {
  for (const auto &a : attacks()) {
    auto state = make_state();
    FakeEffects effects;
    core::session::Bootstrap b;
    b.me = user(1, a.name, "ada");
    // The prefix puts the hostile characters in the middle of the text, so cleaning just its start
    // would not be enough.
    b.me.status.text = "away " + a.name;
    auto alan = user(2, a.name, a.name);
    alan.title = a.name;
    b.users = {alan};
    auto channel = conversation(20, "channel", a.name);
    channel.topic = a.name;
    channel.purpose = a.name;
    // This dm has no name of its own, so the title checked below has to come from its other
    // member, user 2.
    auto dm = conversation(21, "dm");
    dm.member_ids = std::vector<std::int64_t>{1, 2};
    b.conversations = {channel, dm};
    apply_bootstrap(state, b, effects);

    EXPECT_EQ(state.me.display_name, a.shown) << a.what;
    EXPECT_EQ(state.me.status.text, "away " + a.shown) << a.what;
    // The user's own record is held twice, as `me` and in the users map, and both copies must be
    // cleaned.
    EXPECT_EQ(state.users.at(1).display_name, a.shown) << a.what;
    EXPECT_EQ(state.users.at(2).display_name, a.shown) << a.what;
    EXPECT_EQ(state.users.at(2).handle, a.shown) << a.what;
    EXPECT_EQ(state.users.at(2).title, a.shown) << a.what;
    const auto &held = state.conversations.at(20);
    EXPECT_EQ(held.name, a.shown) << a.what;
    EXPECT_EQ(held.topic, a.shown) << a.what;
    EXPECT_EQ(held.purpose, a.shown) << a.what;
    // What the views show from them: the conversation's title, an author's name.
    EXPECT_EQ(conversation_title(state, state.conversations.at(21)), a.shown) << a.what;
    EXPECT_EQ(messages::author_name(2, state.users), a.shown) << a.what;
  }
}

TEST(ShownNames, LiveUpdatesOfPeopleAndConversations) {
  for (const auto &a : attacks()) {
    auto state = make_state();
    FakeEffects effects;
    boost::json::object person{{"id", 2}, {"display_name", a.name}, {"handle", "alan"}};
    person["status"] = boost::json::object{{"emoji", ""}, {"text", a.name}};
    apply_live_event(state, boost::json::object{{"type", "user.updated"}, {"user", person}},
                     effects);
    EXPECT_EQ(state.users.at(2).display_name, a.shown) << a.what;
    EXPECT_EQ(state.users.at(2).status.text, a.shown) << a.what;

    boost::json::object channel{
        {"id", 30}, {"kind", "channel"}, {"name", a.name}, {"topic", a.name}};
    apply_live_event(state,
                     boost::json::object{{"type", "conversation.added"}, {"conversation", channel}},
                     effects);
    // This has to stop the test, because `at()` throws when the key is missing.
    ASSERT_TRUE(state.conversations.contains(30)) << a.what;
    EXPECT_EQ(state.conversations.at(30).name, a.shown) << a.what;
    EXPECT_EQ(state.conversations.at(30).topic, a.shown) << a.what;
  }
}

}  // namespace
}  // namespace dwen::workspace
