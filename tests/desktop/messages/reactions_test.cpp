// Reaction chips, the picker's toggle decision, the error line a toggle may clear, and toggles
// against the fake server, alone and from a workspace's rows.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>
#include <string>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_server.hpp"
#include "../workspace/fake_effects.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/reactions.hpp"
#include "messages/workspace_messages.hpp"
#include "workspace/message_list.hpp"
#include "workspace/workspace.hpp"

namespace reactions = dwen::reactions;
using dwen::core::conversation::Reaction;
using dwen::core::records::User;

TEST(ReactionChips, ChipsForEachReaction) {
  // The tooltips checked below are English text, so the locale is fixed first.
  dwen::i18n::set_locale("en_US");
  std::map<std::int64_t, User> users;
  users[1].display_name = "Ada";
  users[2].display_name = "Bo";
  // User 3 is known but has an empty name, while user 9 is not in the map at all; the tooltips
  // treat the two differently.
  users[3].display_name = "";
  // Each reaction is its emoji, its count and the ids of its users. The counts disagree with the
  // ids on purpose, such as -1 beside two users, to show that a chip prints the count it was
  // given.
  const std::vector<Reaction> list{
      {"\U0001F44D", 3, {1, 2, 9}},
      {":party:", 1, {2}},
      {"", 0, {9}},
      {"\u2764\uFE0F", -1, {3, 2}},
  };
  const auto chips = reactions::reaction_chips(list, 42, 1, users);
  ASSERT_EQ(chips.size(), 4u);
  // The id joins the message id and the emoji. The chip is the reader's own because 1 is among {1,
  // 2, 9}, and the unknown user 9 is left out of the names.
  EXPECT_EQ(chips[0], (reactions::Chip{"reaction-42-\U0001F44D", "\U0001F44D", false, "3", true,
                                       "Ada, Bo reacted with \U0001F44D"}));
  // A name such as :party: is shown as text, not as a glyph. Its only user is 2, so it is not the
  // reader's.
  EXPECT_TRUE(chips[1].as_text);
  EXPECT_FALSE(chips[1].mine);
  EXPECT_FALSE(chips[2].as_text);  // an empty emoji goes through the glyph
  // The only user, 9, is unknown, so the list of names is empty and the text starts with the space
  // that follows it.
  EXPECT_EQ(chips[2].tooltip, " reacted with ");
  EXPECT_EQ(chips[3].count, "-1");
  // User 3's empty name still takes its place in the list, which leaves the leading comma.
  EXPECT_EQ(chips[3].tooltip, ", Bo reacted with \u2764\uFE0F");
  // The same emoji on another message gets another id, so chips of different messages stay
  // distinct.
  EXPECT_NE(reactions::reaction_chips(list, 43, 1, users)[0].id, chips[0].id);
  // With no reader known nothing counts as own, even though user 1 is in the list.
  EXPECT_FALSE(reactions::reaction_chips(list, 42, std::nullopt, users)[0].mine);
}

// own_emoji() gathers the emoji whose users include the reader, and adds() is true when the chosen
// one is not among them, so choosing an own emoji takes it away.
TEST(ReactionChips, ThePickersToggleRemovesOnlyOwnReactions) {
  const std::vector<Reaction> list{{"\U0001F44D", 2, {1, 2}}, {"\U0001F389", 1, {2}}};
  const auto own = reactions::own_emoji(list, 1);
  EXPECT_EQ(own, (std::vector<std::string>{"\U0001F44D"}));
  EXPECT_FALSE(reactions::adds("\U0001F44D", own));
  EXPECT_TRUE(reactions::adds("\U0001F389", own));
  // The added variation selector makes a different string, even where the two look alike.
  EXPECT_TRUE(reactions::adds("\U0001F44D\uFE0F", own));  // byte for byte
  EXPECT_TRUE(reactions::own_emoji(list, std::nullopt).empty());

  // Several of the reader's own come in the message's order; with none of them, any choice adds.
  const std::vector<Reaction> mixed{
      {"\U0001F44D", 2, {1, 7}}, {"\U0001F389", 1, {2}}, {"\u2764\uFE0F", 1, {7}}};
  EXPECT_EQ(reactions::own_emoji(mixed, 7),
            (std::vector<std::string>{"\U0001F44D", "\u2764\uFE0F"}));
  EXPECT_TRUE(reactions::adds("\U0001F44D", {}));
}

// True posts and false deletes, both on the same path. The second argument of done is the error
// text, empty when the request succeeded.
TEST(ReactionToggle, PostsAndDeletesTheEmoji) {
  dwen::testing::FakeServer server;
  dwen::testing::Scripted ok;
  ok.status = 200;
  ok.body = "{}";
  server.route("POST", "/api/v1/messages/42/reactions", ok);
  server.route("DELETE", "/api/v1/messages/42/reactions", ok);
  reactions::Toggler toggler;
  toggler.set_context(dwen::core::api::connect(server.url(), std::string("tok")));
  QSignalSpy done(&toggler, &reactions::Toggler::done);
  toggler.toggle(42, "\U0001F44D", true);
  // Each toggle is waited for before the next starts, so the indexes into done and requests()
  // below follow the order of the calls.
  ASSERT_TRUE(dwen::testing::wait_until([&] { return done.count() == 1; }));
  toggler.toggle(42, "\U0001F44D", false);
  ASSERT_TRUE(dwen::testing::wait_until([&] { return done.count() == 2; }));
  toggler.toggle(7, "x", true);  // not routed: 404
  ASSERT_TRUE(dwen::testing::wait_until([&] { return done.count() == 3; }));
  EXPECT_EQ(done.at(0).at(1).toString(), "");
  EXPECT_EQ(done.at(1).at(1).toString(), "");
  EXPECT_FALSE(done.at(2).at(1).toString().isEmpty());
  const auto requests = server.requests();
  // The fake server also records the request it had no route for, so there are three.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"emoji\":\"\U0001F44D\"}");
  EXPECT_EQ(requests[1].method, "DELETE");
  // The DELETE names its emoji in a JSON body too, since the path holds only the message id.
  EXPECT_EQ(requests[1].body, "{\"emoji\":\"\U0001F44D\"}");
}

// The rows' toggles against the workspace's error line: a failure's text replaces the line; a
// success clears it only when a reaction failure left it, never an unrelated text.
TEST(ReactionToggle, ASuccessClearsOnlyAReactionsOwnErrorOnTheWorkspace) {
  namespace fake = dwen::workspace::testing;
  dwen::testing::FakeServer server;
  dwen::testing::Scripted ok;
  ok.status = 200;
  ok.body = "{}";
  server.route("POST", "/api/v1/messages/42/reactions", ok);  // 43 is not routed: 404
  dwen::testing::Scripted empty_page;
  empty_page.status = 200;
  empty_page.body = R"({"messages":[]})";
  // With this route the conversation's first load succeeds and leaves no error text of its own.
  server.route("GET", "/api/v1/conversations/10/messages", empty_page);
  dwen::core::session::Session session;
  session.api = dwen::core::api::connect(server.url(), std::string("tok"));
  session.keyring = fake::test_keyring(1);
  session.user_id = 1;
  dwen::core::session::Bootstrap first;
  first.me = fake::user(1, "Ada", "ada");
  auto general = fake::conversation(10, "channel", "general");
  general.is_default = true;
  first.conversations = {general};
  std::unique_ptr<dwen::workspace::Workspace> w{dwen::workspace::Workspace::build(
      first, session, dwen::app::make_dialog_builders(nullptr), nullptr,
      dwen::workspace::Workspace::BuildOptions{.live = false})};
  dwen::messages::WorkspaceMessages rows;
  rows.setWorkspace(w.get());
  // The rows keep their toggler as a child object; its done signal is how the test learns that a
  // toggle made through the rows has ended.
  auto *toggler = rows.findChild<reactions::Toggler *>();
  ASSERT_NE(toggler, nullptr);
  QSignalSpy done(toggler, &reactions::Toggler::done);
  // The count is taken before the call, so each use waits for its own outcome and returns false if
  // none comes in time.
  const auto toggle = [&](qint64 message_id) {
    const qsizetype before = done.count();
    rows.toggleReaction(message_id, QStringLiteral("\U0001F44D"), true);
    return dwen::testing::wait_until([&] { return done.count() == before + 1; });
  };

  // The open conversation's first page loads before the line is set: its outcome would write the
  // line too, whenever it lands.
  ASSERT_TRUE(dwen::testing::wait_until([&] { return w->openList() && w->openList()->loaded(); }));
  ASSERT_EQ(w->error(), "");
  w->set_error("Could not open the file: gone");
  ASSERT_TRUE(toggle(42));
  EXPECT_EQ(w->error(), "Could not open the file: gone");  // unrelated: kept

  ASSERT_TRUE(toggle(43));
  // The text is kept for comparison, so the test does not depend on the wording of the failure.
  const QString failure = w->error();
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_NE(failure, "Could not open the file: gone");
  ASSERT_TRUE(toggle(42));
  EXPECT_EQ(w->error(), "");

  // Here the reaction's failure is overwritten by another text before the success. The success
  // must then leave the line alone: what counts is whose text stands there now, not that an
  // earlier toggle failed.
  ASSERT_TRUE(toggle(43));
  EXPECT_EQ(w->error(), failure);
  w->set_error("a send failed");
  ASSERT_TRUE(toggle(42));
  EXPECT_EQ(w->error(), "a send failed");
}
