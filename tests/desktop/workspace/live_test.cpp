// The live side of the workspace: every event type, the live items, the sealed retry and the
// resync, with the completion order of the jobs chosen by the test.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;
namespace json = boost::json;

// Parses the text and hands it to apply_live_event in one step, so a test can write an event as
// its JSON. Text that is not JSON would throw from json::parse before the state is reached, which
// is why the flawed events below are all valid JSON with a wrong member or shape.
void apply(WorkspaceState &state, FakeEffects &effects, std::string_view text) {
  apply_live_event(state, json::parse(text), effects);
}

// `extra` is spliced in as it stands after created_at, so it must be empty or start with a comma
// and hold whole members: message_json(5, 10, 2, R"(,"kind":7)") ends in ...T01:00:00Z","kind":7}.
std::string message_json(std::int64_t id, std::int64_t conversation, std::int64_t author,
                         std::string extra = {}) {
  return R"({"id":)" + std::to_string(id) + R"(,"conversation_id":)" +
         std::to_string(conversation) + R"(,"user_id":)" + std::to_string(author) +
         R"(,"created_at":"2026-12-16T01:00:00Z")" + extra + "}";
}

// Passes `extra` on into the message object, not into the event around it. Author 1 makes the
// message the user's own, as make_state signs in person 1.
std::string new_message(std::int64_t id, std::int64_t conversation, std::int64_t author,
                        std::string extra = {}) {
  return R"({"type":"message.new","message":)" + message_json(id, conversation, author, extra) +
         "}";
}

// Person 7 is not among make_state's users, so this also shows that presence is kept for an id the
// workspace does not know.
TEST(LiveEvent, Presence) {
  auto state = make_state();
  FakeEffects effects;
  struct Case {
    const char *event;
    bool active;
  };
  // The cases run in order on one state. Each active one puts 7 back into the set, so that the
  // next case has someone to take out; without it a value that is merely ignored would pass for
  // "away". A differently cased "ACTIVE" and a missing presence both count as not active.
  const Case cases[] = {
      {R"({"type":"presence","user_id":7,"presence":"active"})", true},
      {R"({"type":"presence","user_id":7,"presence":"away"})", false},
      {R"({"type":"presence","user_id":7,"presence":"active"})", true},
      {R"({"type":"presence","user_id":7,"presence":"ACTIVE"})", false},
      {R"({"type":"presence","user_id":7,"presence":"active"})", true},
      {R"({"type":"presence","user_id":7})", false},
  };
  for (const auto &c : cases) {
    apply(state, effects, c.event);
    EXPECT_EQ(state.active_users.contains(7), c.active) << c.event;
  }
}

// A required integer must be present and be a JSON integer that fits 64 signed bits. Strings,
// null, 5.0 and 9223372036854775808 (one above the largest value) are refused rather than
// converted.
TEST(LiveEvent, MalformedRequiredIntegersIgnoreTheWholeEvent) {
  auto c = conversation(10, "channel", "a");
  c.unread = 4;
  auto state = make_state({c});
  // Both ids are here to be lost: an "away" whose id was converted would take out 5, and one whose
  // id fell back to zero would take out 0.
  state.active_users = {0, 5};
  FakeEffects effects;
  const char *events[] = {
      R"({"type":"presence","presence":"active"})",
      R"({"type":"presence","user_id":"5","presence":"away"})",
      R"({"type":"presence","user_id":5.0,"presence":"away"})",
      R"({"type":"presence","user_id":9223372036854775808,"presence":"away"})",
      R"({"type":"conversation.read"})",
      R"({"type":"conversation.read","conversation_id":null})",
      R"({"type":"conversation.removed","conversation_id":"10"})",
      R"({"type":"conversation.epoch","conversation_id":10})",
      R"({"type":"conversation.rotate","conversation_id":1.5})",
      R"({"type":"reaction.added","user_id":2,"emoji":"x","conversation_id":10})",
  };
  for (const char *event : events) {
    apply(state, effects, event);
  }
  EXPECT_EQ(state.active_users, (std::set<std::int64_t>{0, 5}));
  EXPECT_EQ(state.conversations.at(10).unread, 4);
  // The keyring starts with no send state for any conversation, so an empty answer shows that the
  // epoch event without its number created none.
  EXPECT_FALSE(core::keyring::send_state(*state.connection.keyring, 10));
  // Conversation 0 is asked about as well, since a rotate event with an unreadable id would leave
  // its mark there if the id fell back to zero.
  EXPECT_FALSE(core::keyring::send_state(*state.connection.keyring, 0));
}

TEST(LiveEvent, OtherValuesAndTypesAreIgnored) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  // Covers values that are not objects (an array, a bare string), a type that is a number, empty
  // or in the wrong case, and a message.new whose message is missing or not an object. The type is
  // matched exactly, so "MESSAGE.NEW" is not a new message.
  for (const char *event :
       {R"([1,2])", R"({"type":1})", R"({"type":""})", R"({"type":"MESSAGE.NEW"})",
        R"({"type":"message.new","message":5})", R"({"type":"message.new"})", R"("message.new")"}) {
    apply(state, effects, event);
  }
  EXPECT_TRUE(effects.opened.empty());
  EXPECT_EQ(state.conversations.at(10).unread, 0);
}

// One event of every kind that has members, with one flaw each aimed at what that kind would
// change: none of them touches the workspace or asks for anything, as an event is taken whole or
// not at all. (A member given twice never gets here: the live stream's parser refuses the frame.)
TEST(LiveEvent, AFlawedEventOfEveryKindChangesNothing) {
  auto open = conversation(10, "channel", "a");
  open.unread = 2;
  auto state = make_state({open, conversation(11, "direct")});
  state.active_users = {2};
  FakeEffects effects;
  // Opening has to come before load_page_done: it is what asks for the page, and the result below
  // must carry the generation recorded with that request.
  open_conversation(state, 10, effects);
  auto root = message(5, 10);
  // Person 3's reaction is the one the flawed reaction.removed below names with "3" as a string;
  // read leniently, that event would empty this list.
  root.reactions = {{.emoji = "x", .count = 1, .user_ids = {3}}};
  load_page_done(state, 10, effects.pages.back().generation,
                 core::conversation::PageResult{{{root}, false, false}, {rich("root")}}, effects);
  // Epoch 3 with no rotation due is a known starting point: an epoch taken from "4" or a rotation
  // for "10" would change one of the two values.
  core::keyring::set_send_state(*state.connection.keyring, 10, 3, false);
  FakeEffects asked;  // what the events ask for, apart from opening the conversation above

  // One character over the limit, so the length is the sole flaw in the reaction that uses it.
  const std::string long_emoji(core::live::emoji_limit + 1, 'x');
  // Has no "sig", unlike the envelopes in the SealedRetry tests, which are otherwise made up of
  // the same members.
  const std::string envelope = R"("envelope":{"eph":"e","iv":"i","ct":"c","by":2,"kv":1,"rv":1})";
  // Nearly all of these name something the state already holds (person 2 active, message 5,
  // conversation 10), so an event taken in part would show in a check below. Conversation 30 is
  // the exception: adding it would raise the number of conversations.
  const std::vector<std::string> events = {
      R"({"type":"presence","user_id":2,"presence":1})",
      R"({"type":"presence","user_id":3.5,"presence":"active"})",
      R"({"type":"keys.added","conversation_id":10,"epoch":4,)" + envelope + "}",
      R"({"type":"message.new","message":)" + message_json(6, 10, 2, R"(,"mentions":[1.5])") + "}",
      R"({"type":"message.updated","message":)" + message_json(5, 10, 2, R"(,"kind":7)") + "}",
      R"({"type":"user.updated","user":{"id":1,"display_name":7}})",
      R"({"type":"reaction.added","message_id":5,"user_id":2,"conversation_id":10,"emoji":")" +
          long_emoji + R"("})",
      R"({"type":"reaction.removed","message_id":5,"user_id":"3","conversation_id":10,"emoji":"x"})",
      R"({"type":"conversation.read","conversation_id":10.0})",
      R"({"type":"conversation.added","conversation":{"id":30,"name":5}})",
      R"({"type":"conversation.updated","conversation":{"id":10,"name":"b","unread":"0"}})",
      R"({"type":"conversation.epoch","conversation_id":10,"epoch":"4"})",
      R"({"type":"conversation.rotate","conversation_id":"10"})",
      R"({"type":"conversation.removed","conversation_id":[10]})",
  };
  // A copy taken before the first event. The events share one state, so comparing with it after
  // each one also catches a revision that moves while the visible values stay the same.
  const Revisions revisions = state.revisions;
  for (const auto &event : events) {
    // Cut to 120 characters because the event with the overlong emoji would flood a failure
    // message.
    SCOPED_TRACE(event.substr(0, 120));
    apply(state, asked, event);
    EXPECT_EQ(state.revisions, revisions);
    EXPECT_EQ(state.active_users, (std::set<std::int64_t>{2}));
    EXPECT_EQ(state.me.display_name, "Ada");
    // An assertion rather than an expectation, as the lookups of conversation 10 below would throw
    // if it had been removed.
    ASSERT_EQ(state.conversations.size(), 2u);
    EXPECT_EQ(state.conversations.at(10).name, "a");
    EXPECT_EQ(state.conversations.at(10).unread, 2);
    EXPECT_EQ(state.open_conversation, 10);
    ASSERT_NE(state.list_of(10), nullptr);
    EXPECT_EQ(state.list_of(10)->find(5)->message.reactions, root.reactions);
    const auto send = core::keyring::send_state(*state.connection.keyring, 10);
    ASSERT_TRUE(send);
    EXPECT_EQ(send->current_epoch, 3);
    EXPECT_FALSE(send->needs_rotation);
    EXPECT_TRUE(asked.opened.empty());
    EXPECT_TRUE(asked.reopened.empty());
    EXPECT_TRUE(asked.pages.empty());
    EXPECT_EQ(asked.key_answer_count, 0);
  }
}

// Unread and mentions are counted by separate rules. A top-level message by someone else in a
// conversation that is not open adds one unread; it adds a mention too if it names the user or if
// the conversation is a direct or group one.
TEST(LiveEvent, MessageNewCounting) {
  struct Case {
    const char *what;
    std::string kind;
    std::int64_t author;
    std::string extra;
    bool open;
    std::int64_t unread;
    std::int64_t mentions;
  };
  // The thread reply names the user and still counts for nothing, while a broadcast reply counts
  // like a top-level message. mention_all adds an unread but no mention. For "naming me" the
  // counts end at 1 and 1, for "plain channel message" at 1 and 0.
  const Case cases[] = {
      {"own message", "channel", 1, "", false, 0, 0},
      {"plain channel message", "channel", 2, "", false, 1, 0},
      {"naming me", "channel", 2, R"(,"mentions":[1])", false, 1, 1},
      {"mention_all alone", "channel", 2, R"(,"mention_all":"channel")", false, 1, 0},
      {"private channel", "private", 2, "", false, 1, 0},
      {"direct", "dm", 2, "", false, 1, 1},
      {"group", "group", 2, "", false, 1, 1},
      {"open conversation", "dm", 2, "", true, 0, 0},
      {"thread reply", "channel", 2, R"(,"thread_id":5,"mentions":[1])", false, 0, 0},
      {"broadcast reply", "dm", 2, R"(,"thread_id":5,"broadcast":true)", false, 1, 1},
  };
  for (const auto &c : cases) {
    auto state = make_state({conversation(10, c.kind, "a")});
    state.window_active = false;  // plays no part in counting
    if (c.open) {
      // The field is set directly instead of calling open_conversation, so no list is made and no
      // page asked for: what keeps the count at 0 is that the conversation is open, not that a
      // list holds the message.
      state.open_conversation = 10;
    }
    FakeEffects effects;
    apply(state, effects, new_message(70, 10, c.author, c.extra));
    const auto &conversation = state.conversations.at(10);
    EXPECT_EQ(conversation.unread, c.unread) << c.what;
    EXPECT_EQ(conversation.mentions, c.mentions) << c.what;
    // Worked out from the JSON so the table needs no further column: a thread_id without broadcast
    // is a plain reply. It must leave last_message_id unset and be opened with top_level false,
    // where a broadcast reply gives 70 and true.
    const bool reply = c.extra.find("thread_id") != std::string::npos &&
                       c.extra.find("broadcast") == std::string::npos;
    EXPECT_EQ(conversation.last_message_id, reply ? std::nullopt : std::optional<std::int64_t>(70))
        << c.what;
    // Counting and opening are independent: even the user's own message and an uncounted reply are
    // handed on to be opened, once.
    ASSERT_EQ(effects.opened.size(), 1u) << c.what;
    EXPECT_TRUE(effects.opened[0].is_new);
    EXPECT_EQ(effects.opened[0].top_level, !reply) << c.what;
  }
}

// A message delivered more than once counts once, in whatever order the deliveries come; one the
// loaded list already holds does not count at all.
TEST(LiveEvent, DuplicatedMessagesCountOnce) {
  // Marks the conversation read up to 71, the id that is delivered again right after it in the
  // "read in between" case.
  const std::string read = R"({"type":"conversation.read","conversation_id":10,"message_id":71})";
  struct Case {
    const char *what;
    std::vector<std::string> events;
    bool list_holds_70;
    std::int64_t unread;
    std::int64_t last;
  };
  // In the swapped case 70 arrives after 71 and still counts, so comparing with last_message_id
  // alone would not do: unread goes 1, 2 and stays 2 when 71 comes again, while the last id stays
  // 71. With the read in between it goes 1, 0, and the repeated 71 must not bring it back to 1.
  const Case cases[] = {
      {"once", {new_message(70, 10, 2)}, false, 1, 70},
      {"twice", {new_message(70, 10, 2), new_message(70, 10, 2)}, false, 1, 70},
      {"two, each twice",
       {new_message(70, 10, 2), new_message(71, 10, 2), new_message(70, 10, 2),
        new_message(71, 10, 2)},
       false,
       2,
       71},
      {"swapped, then the first again",
       {new_message(71, 10, 2), new_message(70, 10, 2), new_message(71, 10, 2)},
       false,
       2,
       71},
      {"read in between", {new_message(71, 10, 2), read, new_message(71, 10, 2)}, false, 0, 71},
      {"held by the loaded list", {new_message(70, 10, 2), new_message(70, 10, 2)}, true, 0, 70},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto state = make_state({conversation(10, "dm"), conversation(11, "channel", "general")});
    // Conversation 10 must not be the open one, or its messages would not count at all and the
    // duplicates would prove nothing.
    state.open_conversation = 11;
    // Stands for a list that already took the message in from a page before its live event came.
    // The count stays 0, yet last_message_id still moves to 70.
    if (c.list_holds_70) {
      auto list = std::make_unique<MessageList>();
      list->insert_sorted(message_entry(message(70, 10), rich("hi")));
      state.message_lists.emplace(10, std::move(list));
    }
    FakeEffects effects;
    for (const auto &event : c.events) {
      apply(state, effects, event);
    }
    const auto &dm = state.conversations.at(10);
    EXPECT_EQ(dm.unread, c.unread);
    EXPECT_EQ(dm.mentions, c.unread) << "every message of a direct conversation is one";
    EXPECT_EQ(dm.last_message_id, c.last);
  }
}

// There is no conversation 404 to count on, but the message is passed on all the same, so the
// handler must not depend on finding one.
TEST(LiveEvent, MessageForUnknownConversationStillOpens) {
  auto state = make_state();
  FakeEffects effects;
  apply(state, effects, new_message(70, 404, 2));
  EXPECT_EQ(effects.opened.size(), 1u);
}

// An update to a reply is worth opening only if something shows it, and a plain reply is shown in
// the thread panel alone.
TEST(LiveEvent, UpdatedThreadReplyOpensOnlyForTheOpenThread) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  const std::string updated_reply = R"({"type":"message.updated","message":)" +
                                    message_json(71, 10, 2, R"(,"thread_id":5)") + "}";
  const std::string updated_root =
      R"({"type":"message.updated","message":)" + message_json(5, 10, 2) + "}";
  apply(state, effects, updated_reply);
  EXPECT_TRUE(effects.opened.empty());
  apply(state, effects, updated_root);
  EXPECT_EQ(effects.opened.size(), 1u) << "a top-level update always opens";
  // The root id 5 matches the reply's thread_id. Asking for the thread is enough: the update is
  // let through although the thread's own load has not been answered.
  open_thread(state, 10, 5, effects);
  apply(state, effects, updated_reply);
  ASSERT_EQ(effects.opened.size(), 2u);
  // Updates take the same way through open_message as new messages; is_new false tells them apart,
  // and the unread count is not touched.
  EXPECT_FALSE(effects.opened[1].is_new);
  EXPECT_EQ(state.conversations.at(10).unread, 0);
}

TEST(LiveEvent, UserUpdated) {
  auto state = make_state();
  FakeEffects effects;
  // The signed-in person is held twice, in `me` and in `users`. Both copies must follow the
  // update, or the two would show different names.
  apply(state, effects, R"({"type":"user.updated","user":{"id":1,"display_name":"Ada L."}})");
  apply(state, effects, R"({"type":"user.updated","user":{"id":2,"display_name":"Alan T."}})");
  apply(state, effects, R"({"type":"user.updated","user":{"id":3,"handle":null}})");
  EXPECT_EQ(state.me.display_name, "Ada L.");
  EXPECT_EQ(state.users.at(1).display_name, "Ada L.");
  EXPECT_EQ(state.users.at(2).display_name, "Alan T.");
  EXPECT_EQ(state.users.at(3).display_name, "Grace") << "an unreadable user changes nothing";
}

// The steps build on each other: the events after the first act on the conversation it added, and
// on the send state that came with it.
TEST(LiveEvent, ConversationAddedUpdatedReadEpochRotate) {
  auto state = make_state();
  FakeEffects effects;
  // current_epoch goes to the keyring and not just to the conversation, so a message can be sealed
  // for the new conversation without another request.
  apply(
      state, effects,
      R"({"type":"conversation.added","conversation":{"id":20,"kind":"channel","name":"new","unread":3,"mentions":1,"current_epoch":2}})");
  ASSERT_TRUE(state.conversations.contains(20));
  EXPECT_EQ(core::keyring::send_state(*state.connection.keyring, 20)->current_epoch, 2);
  apply(state, effects, R"({"type":"conversation.updated","conversation":{"id":20,"name":5}})");
  EXPECT_EQ(state.conversations.at(20).name, "new") << "a malformed record changes nothing";
  // A record may also come as an array, its values read by position as id, kind and name, with the
  // later ones left out.
  apply(state, effects,
        R"({"type":"conversation.updated","conversation":[20,"channel","renamed"]})");
  EXPECT_EQ(state.conversations.at(20).name, "renamed");
  // Set by hand so that the read event has a count to clear whatever the update left there. That
  // event carries no message_id and clears the whole count.
  state.conversations.at(20).unread = 3;
  apply(state, effects, R"({"type":"conversation.read","conversation_id":20})");
  EXPECT_EQ(state.conversations.at(20).unread, 0);
  // Rotation comes before the new epoch on purpose: the epoch event has to clear the pending
  // rotation as well as move current_epoch from 2 to 4, or the next send would rotate again.
  apply(state, effects, R"({"type":"conversation.rotate","conversation_id":20})");
  EXPECT_TRUE(core::keyring::send_state(*state.connection.keyring, 20)->needs_rotation);
  apply(state, effects, R"({"type":"conversation.epoch","conversation_id":20,"epoch":4})");
  auto send = core::keyring::send_state(*state.connection.keyring, 20);
  EXPECT_EQ(send->current_epoch, 4);
  EXPECT_FALSE(send->needs_rotation);
}

// Removing the open conversation has to clear everything tied to it: its entry, its message list
// and the thread panel, which would otherwise go on pointing into a conversation that is gone.
// Conversation 10 is then opened in its place.
TEST(LiveEvent, RemovedOpenConversationIsClosedAndTheFirstOpens) {
  auto general = conversation(10, "channel", "general");
  general.is_default = true;
  auto state = make_state({general, conversation(11, "channel", "b")});
  FakeEffects effects;
  open_conversation(state, 11, effects);
  open_thread(state, 11, 500, effects);
  apply(state, effects, R"({"type":"conversation.removed","conversation_id":11})");
  EXPECT_FALSE(state.conversations.contains(11));
  EXPECT_EQ(state.list_of(11), nullptr);
  EXPECT_FALSE(state.thread);
  EXPECT_EQ(state.open_conversation, 10);
  // A conversation that is not open just leaves the map.
  apply(state, effects, R"({"type":"conversation.removed","conversation_id":404})");
  EXPECT_EQ(state.open_conversation, 10);
}

// Message 5 is shown twice, in the conversation's list and as the root in the thread panel, each
// with its own copy of the reactions, so an event has to reach both.
TEST(LiveEvent, Reactions) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  auto root = message(5, 10);
  // The count of 7 does not match the one person listed. After person 2 is added the result must
  // be 2, the length of {3, 2}, and not 8.
  root.reactions = {{.emoji = "👍", .count = 7, .user_ids = {3}}};
  load_page_done(state, 10, effects.pages.back().generation,
                 core::conversation::PageResult{{{root}, false, false}, {rich("root")}}, effects);
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads.back().generation,
                   core::conversation::ThreadResult{{root}, false, {rich("root")}}, effects);
  // Returns a copy, so the reactions are looked up afresh each time; the message must be in the
  // list, as find's result is used unchecked.
  auto reactions = [&](MessageList *list) { return list->find(5)->message.reactions; };

  // Sent twice in a row, as a repeated delivery would be: person 2 must be listed and counted
  // once.
  apply(
      state, effects,
      R"({"type":"reaction.added","message_id":5,"user_id":2,"emoji":"👍","conversation_id":10})");
  apply(
      state, effects,
      R"({"type":"reaction.added","message_id":5,"user_id":2,"emoji":"👍","conversation_id":10})");
  for (MessageList *list : {state.list_of(10), state.thread->list.get()}) {
    ASSERT_EQ(reactions(list).size(), 1u);
    EXPECT_EQ(reactions(list)[0].user_ids, (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(reactions(list)[0].count, 2) << "counted from the users, not the server's count";
  }
  apply(state, effects,
        R"({"type":"reaction.added","message_id":5,"user_id":3,"emoji":"x","conversation_id":10})");
  // Takes away a reaction nobody gave. It must neither fail nor leave an empty "y" behind.
  apply(
      state, effects,
      R"({"type":"reaction.removed","message_id":5,"user_id":9,"emoji":"y","conversation_id":10})");
  apply(
      state, effects,
      R"({"type":"reaction.removed","message_id":5,"user_id":3,"emoji":"👍","conversation_id":10})");
  apply(
      state, effects,
      R"({"type":"reaction.removed","message_id":5,"user_id":2,"emoji":"👍","conversation_id":10})");
  // Both people have taken their thumbs-up back, so its entry is gone entirely rather than kept
  // with a count of 0. What remains is the "x" of person 3.
  auto after = reactions(state.list_of(10));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].emoji, "x");
  EXPECT_EQ(after[0].count, 1);
}

// The flag in Connected decides about the resync: false leaves the state as loaded, true asks for
// a fresh snapshot. Waiting key requests are answered on every connection, either way.
TEST(LiveItem, ConnectedDisconnectedSignedOut) {
  auto state = make_state();
  FakeEffects effects;
  using Item = core::socket::LiveItem;
  EXPECT_EQ(apply_live_item(state, Item{Item::Connected{false}}, effects), ItemOutcome::Applied);
  EXPECT_TRUE(state.live);
  EXPECT_TRUE(effects.resyncs.empty());
  EXPECT_EQ(effects.key_answer_count, 1);
  apply_live_item(state, Item{Item::Disconnected{}}, effects);
  EXPECT_FALSE(state.live);
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  // Connected again with no result for the first resync yet. The key answers rise to 3 (one for
  // each connection so far), but no second resync is started beside the first.
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  EXPECT_TRUE(state.live);
  EXPECT_EQ(effects.resyncs.size(), 1u) << "the second waits for the first";
  EXPECT_EQ(effects.key_answer_count, 3);
  // The event leads to the same job as a connection does, taking the count from 3 to 4.
  apply_live_item(state, Item{Item::Event{json::parse(R"({"type":"keys.needed"})")}}, effects);
  EXPECT_EQ(effects.key_answer_count, 4);
  // The outcome is how the caller learns of the sign-out; `live` stays true because the item
  // changes nothing by itself.
  EXPECT_EQ(apply_live_item(state, Item{Item::SignedOut{}}, effects), ItemOutcome::SignedOut);
  EXPECT_TRUE(state.live) << "signing out leaves the state alone";
}

// A bootstrap answer for the same person 1 as in make_state. `id` matters to the test that stores
// a server id; the others leave it out.
core::session::Bootstrap snapshot(std::vector<Conversation> conversations, std::string id = "") {
  core::session::Bootstrap b;
  b.server.id = std::move(id);
  b.me = user(1, "Ada", "ada");
  b.conversations = std::move(conversations);
  return b;
}

// One resync runs at a time, and however many connections come meanwhile, they add up to one more.
// Two running together could finish in either order and leave the older snapshot in place.
TEST(Resync, ReconnectsDuringAResyncBecomeOneMoreAfterIt) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  using Item = core::socket::LiveItem;
  // Starts the resync; the three reconnects in the loop then find it running. Four connections
  // thus give one request now and one more when its result is in.
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  for (int i = 0; i < 3; ++i) {
    apply_live_item(state, Item{Item::Disconnected{}}, effects);
    apply_live_item(state, Item{Item::Connected{true}}, effects);
  }
  ASSERT_EQ(effects.resyncs.size(), 1u);
  // The first snapshot is applied even though another is already due: the name becomes "old" and
  // the second request goes out in the same call.
  resync_done(state, effects.resyncs[0], snapshot({conversation(10, "channel", "old")}), effects);
  ASSERT_EQ(effects.resyncs.size(), 2u) << "events may have been missed since its snapshot";
  EXPECT_EQ(state.conversations.at(10).name, "old");
  // Nothing reconnected since the second request, so its result ends the chain: still 2 requests
  // and no resync running.
  resync_done(state, effects.resyncs[1], snapshot({conversation(10, "channel", "new")}), effects);
  EXPECT_EQ(state.conversations.at(10).name, "new");
  EXPECT_EQ(effects.resyncs.size(), 2u);
  EXPECT_FALSE(state.resync_running);

  // A result of an older generation changes nothing.
  const std::size_t pages = effects.pages.size();
  // Generation of the very first request, long since passed. Taking it in would put "late" over
  // the newer name.
  resync_done(state, effects.resyncs[0], snapshot({conversation(10, "channel", "late")}), effects);
  EXPECT_EQ(state.conversations.at(10).name, "new");
  EXPECT_EQ(effects.pages.size(), pages) << "the stale resync reloads nothing";

  // Asked for while the stream was lost again: the next connection asks anew.
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  // The third request is running here. The reconnect makes another one due, but the stream is down
  // again when the result arrives, so the total stays at 3 until the next connection raises it to
  // 4.
  apply_live_item(state, Item{Item::Disconnected{}}, effects);
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  apply_live_item(state, Item{Item::Disconnected{}}, effects);
  resync_done(state, effects.resyncs[2], snapshot({conversation(10, "channel", "x")}), effects);
  EXPECT_EQ(effects.resyncs.size(), 3u);
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  EXPECT_EQ(effects.resyncs.size(), 4u);
}

// Messages and bodies are parallel: bodies[i] belongs to messages[i], so both are filled in the
// same pass. The messages all belong to conversation 10.
core::conversation::PageResult page_of(std::vector<std::pair<std::int64_t, std::string>> texts,
                                       bool more_before) {
  core::conversation::PageResult result;
  result.page.more_before = more_before;
  for (auto &[id, text] : texts) {
    result.page.messages.push_back(message(id, 10));
    result.bodies.push_back(rich(text));
  }
  return result;
}

// Gives entries as "id:text" in list order, so one comparison checks ids, bodies and order. Every
// body must be an opened one, since std::get throws on a sealed one.
std::vector<std::string> texts_of(const MessageList &list) {
  std::vector<std::string> out;
  for (const auto &e : list.entries()) {
    out.push_back(std::to_string(e.message.id) + ":" +
                  std::get<MessageBody::Rich>(e.body.value).text);
  }
  return out;
}

// A resync reloads the open conversation by merging the new page into the list on screen;
// replacing the model would make the view lose its scroll position.
TEST(Resync, TheOpenListKeepsItsEntriesAndPlaceAndTakesInWhatChanged) {
  auto state = make_state({conversation(10, "channel", "a"), conversation(11, "channel", "b")});
  FakeEffects effects;
  // Conversation 11 is opened first so that it has a list of its own which is no longer shown when
  // the resync comes.
  open_conversation(state, 11, effects);
  open_conversation(state, 10, effects);
  load_page_done(state, 10, effects.pages.back().generation,
                 page_of({{1, "one"}, {2, "two"}, {3, "three"}}, true), effects);
  // Kept to compare addresses later: the resync must go on with this very object, which the view
  // and the spies below are attached to.
  MessageList *shown = state.list_of(10);
  ASSERT_NE(shown, nullptr);
  // Attached after the first page is in, so the spies count what the resync and the live message
  // do and nothing earlier.
  QSignalSpy resets{shown, &QAbstractItemModel::modelReset};
  QSignalSpy inserted{shown, &QAbstractItemModel::rowsInserted};

  using Item = core::socket::LiveItem;
  apply_live_item(state, Item{Item::Connected{true}}, effects);
  ASSERT_EQ(effects.resyncs.size(), 1u);
  const std::size_t pages = effects.pages.size();
  resync_done(state, effects.resyncs[0],
              snapshot({conversation(10, "channel", "a"), conversation(11, "channel", "b")}),
              effects);
  EXPECT_EQ(state.list_of(11), nullptr) << "a list that is not shown loads again when opened";
  ASSERT_EQ(state.list_of(10), shown) << "the shown list is the same model";
  EXPECT_TRUE(shown->loaded()) << "and stays shown while the page loads";
  EXPECT_EQ(texts_of(*shown), (std::vector<std::string>{"1:one", "2:two", "3:three"}));
  ASSERT_EQ(effects.pages.size(), pages + 1);
  EXPECT_EQ(effects.pages.back().conversation, 10);

  // A message that arrives live while the page loads stays too.
  notify_incoming(state, OpenedMessage{message(9, 10), rich("nine")}, true, true, effects,
                  i18n::Instant{});
  // The list holds 1, 2, 3 and the live 9; the page brings 2, an edited 3 and 4. Entry 1 is older
  // than the page and stays, 3 is replaced in place, 4 goes in before 9.
  load_page_done(state, 10, effects.pages.back().generation,
                 page_of({{2, "two"}, {3, "three, edited"}, {4, "four"}}, true), effects);
  EXPECT_EQ(texts_of(*shown),
            (std::vector<std::string>{"1:one", "2:two", "3:three, edited", "4:four", "9:nine"}));
  EXPECT_EQ(resets.count(), 0) << "no reset: the view keeps its place";
  // One row for the live message 9 and one for 4 from the page; the edited 3 is no new row.
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_TRUE(shown->loaded());
  EXPECT_TRUE(shown->moreBefore());
}

TEST(Resync, AFailedRefreshKeepsTheOpenList) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  load_page_done(state, 10, effects.pages.back().generation, page_of({{1, "one"}}, false), effects);
  // Puts the state in the middle of a resync without going through the live stream. The generation
  // must equal the one given to resync_done, or the result would be dropped as stale.
  state.resync_generation = 3;
  state.resync_running = true;
  resync_done(state, 3, snapshot({conversation(10, "channel", "a")}), effects);
  // The failed page must end the refresh and report its error while leaving the entries: a list
  // that was readable before the resync stays so. A 502 does not end the session.
  load_page_done(state, 10, effects.pages.back().generation,
                 std::unexpected(core::api::ApiError{.message = "Down.", .status = 502}), effects);
  ASSERT_NE(state.list_of(10), nullptr);
  EXPECT_EQ(texts_of(*state.list_of(10)), (std::vector<std::string>{"1:one"}));
  EXPECT_TRUE(state.list_of(10)->loaded());
  EXPECT_FALSE(state.list_of(10)->refreshing());
  EXPECT_EQ(state.error, "Down.");
  EXPECT_FALSE(state.session_ended);
}

TEST(Resync, NoConversationOpenLoadsNothing) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  // A list left behind with no conversation open. The resync drops it and has no shown list to
  // refresh, so it asks for no page.
  state.message_lists.emplace(10, std::make_unique<MessageList>());
  state.resync_generation = 1;
  resync_done(state, 1, snapshot({}), effects);
  EXPECT_TRUE(state.message_lists.empty());
  EXPECT_TRUE(effects.pages.empty());
}

TEST(Resync, ChecksTheServerIdentityLikeTheFirstLoad) {
  auto state = make_state({conversation(10, "channel", "a")});
  // The identity to hold every later snapshot against; a resync could otherwise swap in another
  // server's conversations under a workspace that is already running.
  state.stored_server_id = "srv-1";
  FakeEffects effects;
  open_conversation(state, 10, effects);
  state.resync_generation = 7;
  // The snapshot is refused as a whole: none of its conversations appear and the error says why.
  resync_done(state, 7, snapshot({conversation(66, "channel", "evil")}, "srv-2"), effects);
  EXPECT_FALSE(state.conversations.contains(66));
  ASSERT_TRUE(state.error);
  EXPECT_NE(state.error->find("identity changed"), std::string::npos);
  // A refusal does not block what follows: the next generation, with the stored id, is applied as
  // usual.
  state.resync_generation = 8;
  resync_done(state, 8, snapshot({conversation(67, "channel", "same")}, "srv-1"), effects);
  EXPECT_TRUE(state.conversations.contains(67));
}

// Messages whose key is missing wait in their lists as KeyPending. When a key arrives they are
// gathered and handed to one job, and its results are put back where the sealed entries stand.
TEST(SealedRetry, ReopensAndReplacesInPlace) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  core::conversation::PageResult result;
  for (std::int64_t id : {1, 2, 3, 4}) {
    result.page.messages.push_back(message(id, 10));
    // Message 2 is already open and must be left out of the retry; 1, 3 and 4 wait for the key.
    result.bodies.push_back(id == 2 ? rich("open") : MessageBody{MessageBody::KeyPending{}});
  }
  load_page_done(state, 10, effects.pages.back().generation, std::move(result), effects);
  // A reply that is not broadcast lives only in the thread panel.
  open_thread(state, 10, 1, effects);
  auto reply = message(9, 10);
  reply.thread_id = 1;
  load_thread_done(state, 1, effects.threads.back().generation,
                   core::conversation::ThreadResult{{message(1, 10), reply},
                                                    false,
                                                    {MessageBody{MessageBody::KeyPending{}},
                                                     MessageBody{MessageBody::KeyPending{}}}},
                   effects);
  // The envelope needs just the right members here. The reopening job is recorded, not run, and
  // the test makes up the opened bodies itself.
  apply(
      state, effects,
      R"({"type":"keys.added","conversation_id":10,"epoch":1,"envelope":{"eph":"a","iv":"b","ct":"c","by":2,"kv":1,"rv":1,"sig":"d"}})");
  ASSERT_EQ(effects.reopened.size(), 1u);
  // References into effects.reopened, which a further reopening could move in memory, so they are
  // not used after reopen_sealed_done is given the effects.
  auto &[conversation, messages] = effects.reopened[0];
  EXPECT_EQ(conversation, 10);
  std::vector<std::int64_t> ids;
  for (const auto &m : messages) {
    ids.push_back(m.id);
  }
  // First the sealed entries of the conversation's list (1, 3, 4), then those of the thread panel
  // (1, 9). Message 1 is in both, as the thread's root, and is asked for twice.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 4, 1, 9}));

  std::vector<OpenedMessage> opened;
  for (auto &m : messages) {
    opened.push_back({m, rich("opened " + std::to_string(m.id))});
  }
  // Message 1 comes back twice and reply 9 belongs to the thread alone. Results must be matched by
  // id and thread, or the list would grow from 4 entries to 6.
  reopen_sealed_done(state, 10, std::move(opened), effects);
  const auto &list = state.list_of(10)->entries();
  ASSERT_EQ(list.size(), 4u) << "no duplicates and no thread reply in the list";
  for (const auto &entry : list) {
    EXPECT_EQ(body_kind(entry.body), std::string("rich")) << entry.message.id;
  }
  // The root comes first and the reply second, so entry 1 is message 9 with the text opened for
  // it.
  ASSERT_EQ(state.thread->list->count(), 2);
  EXPECT_EQ(std::get<MessageBody::Rich>(state.thread->list->entries()[1].body.value).text,
            "opened 9");
}

// A key that opens nothing on screen must cost no job: the one message here is already readable.
// The second event lacks its envelope and must likewise ask for nothing.
TEST(SealedRetry, NothingSealedStartsNoJobAndBadEnvelopeIsIgnored) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_conversation(state, 10, effects);
  load_page_done(state, 10, effects.pages.back().generation,
                 core::conversation::PageResult{{{message(1, 10)}, false, false}, {rich("x")}},
                 effects);
  apply(
      state, effects,
      R"({"type":"keys.added","conversation_id":10,"epoch":1,"envelope":{"eph":"a","iv":"b","ct":"c","by":2,"kv":1,"rv":1,"sig":"d"}})");
  apply(state, effects, R"({"type":"keys.added","conversation_id":10,"epoch":1})");
  EXPECT_TRUE(effects.reopened.empty());
}

// Results may come back after their list or panel is gone. No conversation or thread is open here,
// so both messages have nowhere to go, and putting them back must not create a list or a panel for
// them.
TEST(SealedRetry, ClosedThreadAndDroppedListsDropTheirMessages) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  auto reply = message(9, 10);
  reply.thread_id = 1;
  reopen_sealed_done(state, 10, {{message(1, 10), rich("a")}, {reply, rich("b")}}, effects);
  EXPECT_TRUE(state.message_lists.empty());
  EXPECT_FALSE(state.thread);
}

// A server that no longer knows the session answers 401: to the resync's bootstrap, a page, a
// thread or a send. Each ends the session; other failures do not.
TEST(SessionEnd, A401ToAResyncPageThreadOrSendEndsTheSession) {
  using Apply = std::function<void(WorkspaceState &, FakeEffects &, core::api::ApiError)>;
  // Each entry first brings its own request about and then fails it, because the result has to
  // carry the generation or the SendRequest the state gave out. The page entry asks for nothing:
  // opening the conversation in the loop below already did.
  const std::pair<const char *, Apply> requests[] = {
      {"resync",
       [](WorkspaceState &state, FakeEffects &effects, core::api::ApiError error) {
         using Item = core::socket::LiveItem;
         apply_live_item(state, Item{Item::Connected{true}}, effects);
         resync_done(state, effects.resyncs.back(), std::unexpected(error), effects);
       }},
      {"page",
       [](WorkspaceState &state, FakeEffects &effects, core::api::ApiError error) {
         load_page_done(state, 10, effects.pages.back().generation, std::unexpected(error),
                        effects);
       }},
      {"thread",
       [](WorkspaceState &state, FakeEffects &effects, core::api::ApiError error) {
         open_thread(state, 10, 5, effects);
         load_thread_done(state, 5, effects.threads.back().generation, std::unexpected(error),
                          effects);
       }},
      {"send",
       [](WorkspaceState &state, FakeEffects &effects, core::api::ApiError error) {
         // Sends from the open conversation, so there is a recorded request to fail; send_done is
         // given that same request back.
         on_composer_send(state, Draft{.text = "hello", .files = {}, .broadcast = false}, effects);
         send_done(state, effects.sends.back(), std::unexpected(error), effects);
       }},
  };
  // Of these, 401 alone ends the session. A 403 refuses one action, a 500 may pass, and an error
  // without a status had no HTTP answer at all, so a lost connection does not sign anyone out.
  const std::pair<std::optional<std::uint16_t>, bool> statuses[] = {
      {401, true}, {403, false}, {500, false}, {std::nullopt, false}};
  // Four requests times four statuses give 16 runs, each on a fresh state, since session_ended set
  // by one run would hide a failure in the next. Inside the loop `apply` is the entry's function
  // and hides the JSON helper of that name.
  for (const auto &[what, apply] : requests) {
    for (const auto &[status, ends] : statuses) {
      SCOPED_TRACE(std::string(what) + " " + (status ? std::to_string(*status) : "no status"));
      auto state = make_state({conversation(10, "channel", "a")});
      FakeEffects effects;
      open_conversation(state, 10, effects);
      apply(state, effects,
            core::api::ApiError{.message = "You have been signed out.", .status = status});
      EXPECT_EQ(state.session_ended, ends);
      // Ending the session just raises the flag; the conversations stay as they were.
      EXPECT_EQ(state.conversations.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace dwen::workspace
