// The navigation's jobs against the fake server: the three lists, search, the channel directory
// and joining, direct messages and the me menu's requests, with results that no longer answer
// what is shown dropped.
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/i18n/time.hpp"
#include "navigation/me_menu.hpp"
#include "navigation/navigator.hpp"

namespace api = dwen::core::api;
namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
using dwen::core::lists::ItemKind;
using dwen::core::lists::ListKind;
using dwen::navigation::Navigator;
using dwen::testing::FakeServer;
using dwen::testing::LoggedRequest;
using dwen::testing::Scripted;
using dwen::testing::wait_until;

namespace {

// Gives a message as raw JSON. The text goes in unescaped, so it must hold no quotes or
// backslashes. The sender is user 2, who is Bruno in the fixture's snapshot.
std::string message(int id, int conversation, const std::string &text) {
  return R"({"id":)" + std::to_string(id) + R"(,"conversation_id":)" +
         std::to_string(conversation) + R"(,"user_id":2,"kind":"system","text":")" + text +
         R"(","created_at":"2026-06-01T10:00:00Z"})";
}

// For a non-member the membership key is left out altogether, not set to null; its presence is
// what makes a directory row count as joined. The fixed count of 3 is what the "3 members" text
// comes from.
std::string conversation(int id, const std::string &kind, const std::string &name, bool member) {
  return R"({"id":)" + std::to_string(id) + R"(,"kind":")" + kind + R"(","name":")" + name +
         R"(","member_count":3)" + (member ? R"(,"membership":{"role":"member"})" : "") + "}";
}

// An empty dnd leaves the dnd_until key out, so a reply built that way ends a pause when it
// replaces the own record.
std::string user_reply(bool away, const std::string &dnd = {}) {
  return R"({"user":{"id":1,"handle":"ana","display_name":"Ana","away":)" +
         std::string(away ? "true" : "false") +
         (dnd.empty() ? std::string() : R"(,"dnd_until":")" + dnd + "\"") + "}}";
}

// Each test gets its own fake server and a navigator signed in as user 1. A test scripts its
// routes first, then calls the navigator as the views would, and waits for the answer to show in
// its state, because the requests finish later than the calls that start them.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    dwen::i18n::set_locale("en_US");
    auto ctx = api::connect(server.url(), std::string("tok"));
    auto keys = keyring::new_keyring_state(ctx, 1, 1, codec::generate_key(), codec::generate_key());
    nav = std::make_unique<Navigator>();
    nav->set_session({ctx, std::string("srv"), keys, 1});
    // loadSnapshot returns an empty string on success and an error text otherwise. After it the
    // navigator knows users 1 and 2 and conversation 7, so the ids 8, 9, 30 and 40 used by the
    // tests are new to it.
    ASSERT_EQ(nav->loadSnapshot(QString::fromStdString(
                  R"({"me":{"id":1,"handle":"ana","display_name":"Ana"},)"
                  R"("users":[{"id":1,"handle":"ana","display_name":"Ana","is_active":true},)"
                  R"({"id":2,"handle":"bruno","display_name":"Bruno","is_active":true}],)"
                  R"("conversations":[)" +
                  conversation(7, "channel", "general", true) + "]}")),
              QString());
    // Keeps the ids in the order they were asked for, so tests can check both what was opened and
    // how often.
    QObject::connect(nav.get(), &Navigator::openConversationRequested,
                     [this](qint64 id) { opened.push_back(id); });
  }
  void TearDown() override {
    // The navigator goes first, while the server it talks to still exists and before the config
    // directory is changed back.
    nav.reset();
    dwen::core::vault::set_config_dir_for_tests(std::nullopt);
  }

  // Counts the requests the server has logged so far, so a zero or an unchanged number shows that
  // an action sent nothing.
  std::size_t count(const std::string &method, const std::string &path) const {
    return server.requests(method, path).size();
  }

  // Declared before the navigator, so it is built earlier and destroyed later.
  FakeServer server;
  std::unique_ptr<Navigator> nav;
  // Written by the connection made in SetUp. Members are destroyed in reverse order, so this goes
  // before nav would; the reset in TearDown has ended the connection by then.
  std::vector<qint64> opened;
};

}  // namespace

// One navigator goes through the three lists in turn, so this also checks that each kind replaces
// the cards of the one before.
TEST_F(Jobs, ThreadsActivityAndSavedLoadIntoCards) {
  server.route("GET", "/api/v1/threads",
               Scripted::json(200, R"({"threads":[{"root":)" + message(10, 7, "root") +
                                       R"(,"replies":[)" + message(11, 7, "one") + "," +
                                       message(12, 7, "two") + R"(],"unread":2}]})"));
  server.route("GET", "/api/v1/activity",
               Scripted::json(200, R"({"items":[{"kind":"reaction","at":"2026-06-01T10:00:00Z",)"
                                   R"("emoji":"👍","user_id":2,"message":)" +
                                       message(13, 7, "hi") + "}]}"));
  server.route("GET", "/api/v1/saved",
               Scripted::json(200, R"({"items":[{"saved_at":"2026-06-01T10:00:00Z","message":)" +
                                       message(14, 9, "kept") + "}]}"));

  nav->openList(static_cast<int>(ListKind::Threads));
  // Read straight after the call, before the wait below lets the answer be applied.
  EXPECT_EQ(nav->statusText(), "Loading…");
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  ASSERT_EQ(nav->cards().size(), 1);
  auto card = nav->cards()[0].toMap();
  EXPECT_EQ(card["title"].toString(), "#general");
  EXPECT_EQ(card["label"].toString(), "· 2 new replies");
  EXPECT_EQ(card["elementId"].toString(), "listed-0");
  // The root and its two replies make three entries. The root is entry 0, so entry 1 is the first
  // reply.
  EXPECT_EQ(nav->card_entries(0).size(), 3);
  EXPECT_TRUE(nav->card_entries(0)[1].toMap()["reply"].toBool());

  nav->openList(static_cast<int>(ListKind::Activity));
  // This wait relies on openList dropping the earlier rows. If the thread rows stayed, it would
  // end at once and the card below would still be the thread's.
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  card = nav->cards()[0].toMap();
  // The reaction carries just user_id 2; the name is looked up among the snapshot's users.
  EXPECT_EQ(card["label"].toString(), "· Bruno reacted");
  EXPECT_EQ(card["emoji"].toString(), "👍");

  nav->openList(static_cast<int>(ListKind::Saved));
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  card = nav->cards()[0].toMap();
  EXPECT_EQ(card["title"].toString(), "");  // conversation 9 is not known
  EXPECT_EQ(card["icon"].toString(), "message");

  // A click opens the first message's conversation, known or not.
  nav->cardClicked(0);
  EXPECT_EQ(opened, std::vector<qint64>{9});
  // 255 is the kind reported when no list is shown: opening a conversation closes the list.
  EXPECT_EQ(nav->listKind(), 255);
}

TEST_F(Jobs, AFailedFirstLoadShowsTheErrorAndARetry) {
  server.route("GET", "/api/v1/activity", Scripted::json(500, R"({"error":"Broken."})"));
  nav->openList(static_cast<int>(ListKind::Activity));
  ASSERT_TRUE(wait_until([&] { return !nav->errorText().isEmpty(); }));
  // A failed load leaves the rows without a value, which is not the same as loaded and empty.
  EXPECT_FALSE(nav->list_state().rows.has_value());
  EXPECT_TRUE(nav->canRetry());
  EXPECT_EQ(nav->statusText(), nav->errorText());
  EXPECT_NE(nav->statusText(), "Loading…");

  // Routing the same path again replaces the scripted answer, so it has to happen before the retry
  // sends its request.
  server.route("GET", "/api/v1/activity", Scripted::json(200, R"({"items":[]})"));
  nav->retry();
  // The retry takes the error away at once, without waiting for the new answer, so the status goes
  // back to loading.
  EXPECT_FALSE(nav->canRetry());
  EXPECT_EQ(nav->statusText(), "Loading…");
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  // The empty list counts as loaded: rows has a value with nothing in it, and the status turns
  // from loading to the hint for this kind.
  EXPECT_EQ(nav->statusText(), "Mentions of you and reactions to your messages show here.");
  // One request for the failed load and one for the retry, so nothing was asked again behind the
  // user's back.
  EXPECT_EQ(count("GET", "/api/v1/activity"), 2u);
}

TEST_F(Jobs, AListResultForAKindNoLongerShownIsDropped) {
  // Threads answers first, while Saved is already shown.
  server.route("GET", "/api/v1/threads",
               Scripted::json(200, R"({"threads":[{"root":)" + message(10, 7, "root") +
                                       R"(,"replies":[],"unread":0}]})"));
  Scripted slow = Scripted::json(200, R"({"items":[{"saved_at":"2026-06-01T10:00:00Z","message":)" +
                                          message(14, 7, "kept") + "}]}");
  // The delay leaves a gap in which the threads answer arrives while the Saved list is shown and
  // still has no rows. Without it the Saved rows could come first and hide a wrongly accepted
  // thread row.
  slow.delay = std::chrono::milliseconds(300);
  server.route("GET", "/api/v1/saved", slow);

  // Checked at each change, because the end state alone would not tell whether thread rows were
  // shown for a moment and then replaced.
  bool thread_rows_seen = false;
  QObject::connect(nav.get(), &Navigator::changed, [&] {
    const auto &rows = nav->list_state().rows;
    for (const auto &row : rows.value_or(std::vector<dwen::lists_view::ListRow>{})) {
      thread_rows_seen |= std::holds_alternative<ItemKind::Thread>(row.kind.value);
    }
  });
  nav->openList(static_cast<int>(ListKind::Threads));
  nav->openList(static_cast<int>(ListKind::Saved));
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  EXPECT_FALSE(thread_rows_seen);
  ASSERT_EQ(nav->list_state().rows->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ItemKind::Saved>(nav->list_state().rows->front().kind.value));
  // The threads request did reach the server, so its result was dropped and not merely never asked
  // for.
  EXPECT_EQ(count("GET", "/api/v1/threads"), 1u);
}

TEST_F(Jobs, SearchSubmitsOnEnterAndDropsOvertakenResults) {
  // The reply depends on the query's filters; the first search answers while the second is
  // still waiting, so its result arrives when it no longer answers what is shown.
  server.set_handler([](const LoggedRequest &request) -> std::optional<Scripted> {
    if (request.path() != "/api/v1/search") {
      return std::nullopt;
    }
    const auto body = boost::json::parse(request.body).as_object();
    // The query sent holds just the filter part: "hello in:#old" is submitted, and q arrives as
    // "in:#old". The word "hello" is not in it.
    const bool first = body.at("q").as_string() == "in:#old";
    // Both replies bring conversation 30, which the navigator does not know, and conversation 7
    // under another name than the snapshot gave it. The message id, 20 or 21, tells which search
    // was answered.
    Scripted reply = Scripted::json(
        200, R"({"messages":[)" + message(first ? 20 : 21, 30, first ? "old" : "new") +
                 R"(],"conversations":[)" + conversation(30, "channel", "found", true) + "," +
                 conversation(7, "channel", "renamed", true) + "]}");
    reply.delay = std::chrono::milliseconds(first ? 0 : 300);
    return reply;
  });

  nav->openSearch();
  EXPECT_EQ(nav->placeholder(),
            "Words to find, and from:@name in:#channel has:file before:2026-01-01");
  EXPECT_TRUE(nav->statusText().startsWith("Type what to find"));
  nav->setSearchText("   ");
  nav->submitSearch();  // blank: nothing
  EXPECT_TRUE(nav->statusText().startsWith("Type what to find"));
  EXPECT_EQ(count("POST", "/api/v1/search"), 0u);

  // Message 20 belongs to the first search. The flag catches it even if it showed just briefly
  // before message 21 took its place.
  bool old_seen = false;
  QObject::connect(nav.get(), &Navigator::changed, [&] {
    for (const auto &row :
         nav->list_state().rows.value_or(std::vector<dwen::lists_view::ListRow>{}))
      old_seen |= row.entries.front().message.id == 20;
  });
  nav->setSearchText("  hello in:#old ");
  nav->submitSearch();
  EXPECT_EQ(nav->statusText(), "Loading…");
  // The submitted text is trimmed at both ends, here from "  hello in:#old ".
  EXPECT_EQ(nav->list_state().submitted, "hello in:#old");
  // The second search is submitted while the first is unanswered; from here on a result for the
  // first text no longer fits what is shown.
  nav->setSearchText("hello in:#new");
  nav->submitSearch();
  ASSERT_TRUE(wait_until([&] { return nav->list_state().rows.has_value(); }));
  // Both searches must have reached the server, otherwise the missing old row would prove nothing.
  ASSERT_TRUE(wait_until([&] { return count("POST", "/api/v1/search") == 2; }));
  EXPECT_FALSE(old_seen);
  ASSERT_EQ(nav->list_state().rows->size(), 1u);
  EXPECT_EQ(nav->list_state().rows->front().entries.front().message.id, 21);
  EXPECT_TRUE(std::holds_alternative<ItemKind::Search>(nav->list_state().rows->front().kind.value));

  // The page's unknown conversation is added; a known one stays as it was.
  ASSERT_NE(nav->conversation(30), nullptr);
  EXPECT_FALSE(nav->conversations().contains(30)) << "a found conversation is not held";
  // The reply called it "renamed"; the record from the snapshot wins.
  EXPECT_EQ(nav->conversation(7)->name, "general");
  const auto card = nav->cards()[0].toMap();
  EXPECT_EQ(card["title"].toString(), "#found");
  EXPECT_EQ(card["label"].toString(), "");

  // Enter in another kind searches nothing.
  nav->openList(static_cast<int>(ListKind::People));
  nav->setSearchText("hello");
  nav->submitSearch();
  // Still the two requests from before.
  EXPECT_EQ(count("POST", "/api/v1/search"), 2u);
}

TEST_F(Jobs, DirectoryJoinsOnceAndOpens) {
  // Conversation 7 comes with a membership and 8 without, so the directory has one row that opens
  // directly and one that must be joined first.
  server.route("GET", "/api/v1/channels",
               Scripted::json(200, R"({"channels":[)" +
                                       conversation(7, "channel", "general", true) + "," +
                                       conversation(8, "private", "plans", false) + "]}"));
  server.route(
      "POST", "/api/v1/conversations/8/join",
      Scripted::json(200, R"({"conversation":)" + conversation(8, "private", "plans", true) + "}"));
  nav->openList(static_cast<int>(ListKind::Channels));
  EXPECT_EQ(nav->statusText(), "Loading…");
  ASSERT_TRUE(wait_until([&] { return nav->directory().size() == 2; }));
  auto rows = nav->directory();
  EXPECT_TRUE(rows[0].toMap()["joined"].toBool());
  // The lock comes from the kind "private".
  EXPECT_EQ(rows[1].toMap()["icon"].toString(), "lock");
  EXPECT_EQ(rows[1].toMap()["members"].toString(), "3 members");

  // A joined row opens without a request.
  nav->directoryRowClicked(7, true);
  EXPECT_EQ(opened, std::vector<qint64>{7});
  EXPECT_EQ(count("POST", "/api/v1/conversations/7/join"), 0u);

  // Opening conversation 7 closed the list, so it is opened again for the join.
  nav->openList(static_cast<int>(ListKind::Channels));
  EXPECT_EQ(nav->directory().size(), 2);  // the earlier directory shows while it reloads
  nav->joinClicked(8);
  // The first entry is the 7 opened above, so a size of two means the join has been answered and
  // its conversation opened.
  ASSERT_TRUE(wait_until([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.back(), 8);
  EXPECT_EQ(count("POST", "/api/v1/conversations/8/join"), 1u);
  // The directory row had no membership; this one comes from the join's reply, which becomes the
  // held record.
  EXPECT_TRUE(nav->conversations().at(8).membership.has_value());
  EXPECT_EQ(nav->listKind(), 255);

  // A failed join shows its error and opens nothing.
  server.route("POST", "/api/v1/conversations/9/join",
               Scripted::json(403, R"({"error":"You cannot join that conversation."})"));
  // Conversation 9 is not in the directory. joinClicked takes the id as given, so the refusal
  // comes from the server.
  nav->openList(static_cast<int>(ListKind::Channels));
  nav->joinClicked(9);
  ASSERT_TRUE(wait_until([&] { return !nav->errorText().isEmpty(); }));
  EXPECT_EQ(opened.size(), 2u);
  // After a failure the list stays open, where a successful join would have closed it and left
  // 255.
  EXPECT_EQ(nav->listKind(), static_cast<int>(ListKind::Channels));
}

TEST_F(Jobs, PeopleOpenADirectMessage) {
  server.route("POST", "/api/v1/dms",
               Scripted::json(200, R"({"conversation":{"id":40,"kind":"dm","name":"",)"
                                   R"("member_ids":[1,2],"membership":{"role":"member"}}})"));
  nav->openList(static_cast<int>(ListKind::People));
  // The people are there without a wait, since they come from the snapshot and not from a request.
  ASSERT_EQ(nav->people().size(), 2);
  EXPECT_EQ(nav->people()[0].toMap()["name"].toString(), "Ana (you)");
  EXPECT_TRUE(nav->people()[0].toMap()["own"].toBool());

  nav->personClicked(1);  // the own card does nothing
  nav->personClicked(2);
  ASSERT_TRUE(wait_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<qint64>{40});
  const auto requests = server.requests();
  // A single request in total shows both that the own card sent nothing and that showing the
  // people needed no load.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/api/v1/dms");
  // Just the other person's id is sent; the own id is left out, though the reply lists both
  // members.
  EXPECT_EQ(requests[0].body, R"({"user_ids":[2]})");
  ASSERT_TRUE(nav->conversations().contains(40));
}

TEST_F(Jobs, MeMenuRequestsReplaceTheOwnRecord) {
  server.route("PUT", "/api/v1/me/away", Scripted::json(200, user_reply(true)));
  // A reply replaces the whole own record, so this one repeats away as true; otherwise clearing
  // the status would undo the step before it.
  server.route("PUT", "/api/v1/me/status", Scripted::json(200, user_reply(true)));
  // This test runs on the real clock, so the pause ends far in the future to count as running.
  server.route("PUT", "/api/v1/me/dnd",
               Scripted::json(200, user_reply(true, "2099-01-01T00:00:00Z")));

  // Each result is applied as it arrives, the last one winning: wait for each in turn.
  int applied = 0;
  QObject::connect(nav.get(), &Navigator::ownRecordChanged, [&] { ++applied; });
  nav->toggleMeMenu();
  EXPECT_EQ(nav->meMenuState(), 0);
  // The argument is the current state, not the wanted one: false sends {"away":true}, as the body
  // checked below shows.
  nav->toggleAway(false);
  EXPECT_EQ(nav->meMenuState(), 2);  // closed at once
  ASSERT_TRUE(wait_until([&] { return applied == 1; }));
  EXPECT_TRUE(nav->own().away);
  EXPECT_EQ(nav->menu()["awayLabel"].toString(), "Set yourself active");

  nav->toggleMeMenu();
  nav->clearStatus();
  ASSERT_TRUE(wait_until([&] { return applied == 2; }));
  nav->toggleMeMenu();
  nav->togglePauseChoices(0);
  EXPECT_EQ(nav->meMenuState(), 1);
  // Four choices while not paused; a running pause adds "Resume notifications" as a fifth.
  ASSERT_EQ(nav->pauseChoices().size(), 4);
  nav->choosePause("pause-60");
  ASSERT_TRUE(wait_until([&] { return nav->own().dnd_until.has_value(); }));
  EXPECT_TRUE(nav->menu()["paused"].toBool());

  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 3; }));
  // Each of the three paths was asked once, so keying the bodies by path loses none of them.
  std::map<std::string, std::string> bodies;
  for (const auto &request : server.requests()) {
    EXPECT_EQ(request.method, "PUT");
    bodies[request.path()] = request.body;
  }
  EXPECT_EQ(bodies["/api/v1/me/away"], R"({"away":true})");
  EXPECT_EQ(bodies["/api/v1/me/status"], R"({"emoji":"","text":""})");
  EXPECT_EQ(bodies["/api/v1/me/dnd"], R"({"minutes":60})");

  // A failure leaves the record and shows its text.
  server.route("PUT", "/api/v1/me/away", Scripted::json(500, R"({"error":"Nope."})"));
  nav->toggleAway(true);
  ASSERT_TRUE(wait_until([&] { return !nav->errorText().isEmpty(); }));
  // The request asked for away to become false. The record still says true, so the change is not
  // made ahead of the server's answer.
  EXPECT_TRUE(nav->own().away);
}

// The pause choices send what the menu showed when it was drawn: the morning's minutes counted
// then, and "Resume notifications" while the drawn menu showed the pause, though a click comes
// later.
TEST_F(Jobs, PauseChoicesSendWhatTheMenuShowedWhenDrawn) {
  // The reply has no dnd_until, so applying it ends the pause in the own record.
  server.route("PUT", "/api/v1/me/dnd", Scripted::json(200, user_reply(false)));
  const auto drawn = dwen::i18n::parse_rfc3339("2026-06-01T20:00:00Z").value();
  // The scoped clock reads this variable at each call, so assigning to it moves the time the menu
  // sees. It is atomic so that a read from another thread would be well defined.
  std::atomic<dwen::i18n::Instant> clock{drawn};
  dwen::i18n::ScopedClock scoped([&clock] { return clock.load(); });
  // The pause ends at 20:30, half an hour after the menu is drawn at 20:00, so it is running then
  // and over at the click at 23:00.
  ASSERT_EQ(nav->loadSnapshot(
                QString::fromStdString(R"({"me":{"id":1,"handle":"ana","display_name":"Ana",)"
                                       R"("dnd_until":"2026-06-01T20:30:00Z"}})")),
            QString());
  struct Case {
    const char *id;
    std::string body;
  };
  // The morning's minutes depend on the local time zone, so the expected body is worked out from
  // the drawing time. In UTC, 20:00 to 09:00 the next day is 780 minutes; counted again at the
  // 23:00 click it would be 600 and the body would not match.
  const Case cases[] = {
      {"pause-morning",
       R"({"minutes":)" + std::to_string(dwen::me_menu::morning_pause(drawn).minutes) + "}"},
      {"pause-resume", R"({"minutes":null})"},
  };
  for (const auto &c : cases) {
    // Back to the drawing time, as the case before left the clock three hours later.
    clock = drawn;
    nav->toggleMeMenu();
    nav->togglePauseChoices(0);
    ASSERT_EQ(nav->meMenuState(), 1);
    ASSERT_EQ(nav->pauseChoices().size(), 5) << "paused when drawn: resume is offered";
    // The click comes three hours later, when the pause is long over.
    clock = drawn + std::chrono::hours(3);
    // Both cases use the same path, so each waits for one request more than there were.
    const auto before = count("PUT", "/api/v1/me/dnd");
    nav->choosePause(c.id);
    ASSERT_TRUE(wait_until([&] { return count("PUT", "/api/v1/me/dnd") == before + 1; })) << c.id;
    EXPECT_EQ(server.requests("PUT", "/api/v1/me/dnd").back().body, c.body) << c.id;
    // The answer makes the own record not paused; the next drawing follows it.
    ASSERT_TRUE(wait_until([&] { return !nav->own().dnd_until.has_value(); }));
    // Puts the pause back that the answer has just ended; without it the next case would be drawn
    // with four choices and no resume.
    ASSERT_EQ(nav->loadSnapshot(
                  QString::fromStdString(R"({"me":{"id":1,"handle":"ana","display_name":"Ana",)"
                                         R"("dnd_until":"2026-06-01T20:30:00Z"}})")),
              QString());
  }
}
