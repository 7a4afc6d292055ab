// The thread panel and sending, with the completion order of the jobs chosen by the test.
#include <gtest/gtest.h>

#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// Builds the answer of a finished thread load, with everything in conversation 10. Messages and
// bodies are parallel lists, so each message is pushed together with its body and the root comes
// first. thread_page(5, {6, 7}, true) therefore holds the three messages 5, 6 and 7, and the
// counts checked below include the root. Only the replies carry a thread_id; the root has none.
core::conversation::ThreadResult thread_page(std::int64_t root, std::vector<std::int64_t> replies,
                                             bool following) {
  core::conversation::ThreadResult result;
  result.messages.push_back(message(root, 10));
  result.bodies.push_back(rich("root"));
  for (auto id : replies) {
    auto reply = message(id, 10);
    reply.thread_id = root;
    result.messages.push_back(reply);
    result.bodies.push_back(rich("reply"));
  }
  result.following = following;
  return result;
}

// The second open names conversation 99 instead of 10 but the same root 5, and the root is enough
// to count as the open thread. No second load is requested, so the loaded list of three entries
// and the follow state stay as they were.
TEST(Thread, OpeningTheOpenThreadDoesNothing) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  EXPECT_EQ(effects.placeholder[1], "Reply…");
  EXPECT_EQ(effects.focused.back(), ComposerSlot::Thread);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6, 7}, true), effects);
  open_thread(state, 99, 5, effects);
  EXPECT_EQ(effects.threads.size(), 1u);
  EXPECT_EQ(state.thread->list->count(), 3);
  EXPECT_TRUE(state.thread->following());
}

// The answers come back in reverse order: B's first, then A's. Both pages hold two messages, so
// the count alone could not tell them apart. The root id 8 and the follow state, false for B and
// true for A, show that A's late page was not applied.
TEST(Thread, OpeningBWhileALoadsDropsA) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  open_thread(state, 10, 8, effects);
  load_thread_done(state, 8, effects.threads[1].generation, thread_page(8, {9}, false), effects);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, true), effects);
  EXPECT_EQ(state.thread->root_id, 8);
  EXPECT_EQ(state.thread->list->count(), 2);
  EXPECT_FALSE(state.thread->following());
}

// Closing the panel does not cancel the load, so its answer still arrives. load_thread_done has to
// cope with having no panel, and must not create one again.
TEST(Thread, ClosedWhileLoadingStaysClosed) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  close_thread(state, effects);
  EXPECT_EQ(effects.focused.back(), ComposerSlot::Pane);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, true), effects);
  EXPECT_FALSE(state.thread);
}

// Both loads are for root 5, so the root id cannot separate them; only the generation recorded
// with each request can. The old page would give four entries and the new one gives two.
TEST(Thread, ReopenedWhileAnOldLoadRunsTakesOnlyTheNewOne) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  close_thread(state, effects);
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6, 7, 8}, true),
                   effects);
  // The old answer leaves the new panel still waiting. Had it been taken, the list would count as
  // loaded already, with replies 7 and 8 from the earlier request.
  EXPECT_FALSE(state.thread->list->loaded()) << "the first load was for the closed panel";
  load_thread_done(state, 5, effects.threads[1].generation, thread_page(5, {6}, false), effects);
  EXPECT_EQ(state.thread->list->count(), 2);
}

// A failed load marks the list as failed but leaves the panel open, with the error's message on
// the error line.
TEST(Thread, FailureKeepsAnEmptyPanelAndTheErrorLine) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation,
                   std::unexpected(core::api::ApiError{.message = "gone", .status = 404}), effects);
  ASSERT_TRUE(state.thread);
  EXPECT_TRUE(state.thread->list->failed());
  EXPECT_EQ(state.error, "gone");
  // A reply arriving meanwhile still lands in the empty panel.
  auto reply = message(6, 10);
  reply.thread_id = 5;
  notify_incoming(state, {reply, rich("r")}, true, false, effects, {});
  // The one entry is the live reply 6. The root is not in the list, because the load that would
  // have brought it failed.
  EXPECT_EQ(state.thread->list->count(), 1);
}

// Reply 12 arrives before the page, and the page holds only 5 and 6. Replacing the list with the
// page would lose the reply, so the load merges into what is there and the result is ordered by
// id: 5, 6, 12.
TEST(Thread, LiveRepliesDuringTheLoadAreMerged) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  auto reply = message(12, 10);
  reply.thread_id = 5;
  notify_incoming(state, {reply, rich("late")}, true, false, effects, {});
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, false), effects);
  std::vector<std::int64_t> ids;
  for (const auto &e : state.thread->list->entries()) {
    ids.push_back(e.message.id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 6, 12}));
}

// A click changes what the panel shows at once, while the requests go out one at a time. The page
// starts as followed, so the first click shows false and sends false, and the second shows true
// and sends nothing yet.
TEST(Thread, FollowGoesThroughTheGate) {
  auto state = make_state();
  FakeEffects effects;
  follow_clicked(state, effects);
  EXPECT_TRUE(effects.follows.empty()) << "no panel, nothing sent";
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {}, true), effects);
  follow_clicked(state, effects);
  EXPECT_FALSE(state.thread->following());
  follow_clicked(state, effects);
  EXPECT_TRUE(state.thread->following());
  // One request in flight; the second click waits for it.
  ASSERT_EQ(effects.follows.size(), 1u);
  EXPECT_EQ(effects.follows[0], std::make_pair(std::int64_t{5}, false));
  // The last argument says whether the request succeeded; it is not the follow state. The request
  // for false is done, but the latest click wants true, so the gate sends that now as the second
  // request.
  follow_done(state, 5, true, effects);
  ASSERT_EQ(effects.follows.size(), 2u);
  EXPECT_EQ(effects.follows[1], std::make_pair(std::int64_t{5}, true));
  // A failed follow keeps the clicked state and is not retried.
  follow_done(state, 5, true, effects);
  follow_clicked(state, effects);
  // The third click shows false and is sent at once, because nothing is in flight any more. Its
  // failure below neither turns the panel back to true nor adds a fourth request.
  ASSERT_EQ(effects.follows.size(), 3u);
  follow_done(state, 5, false, effects);
  EXPECT_FALSE(state.thread->following());
  EXPECT_EQ(effects.follows.size(), 3u);
}

// Both drafts ask for a broadcast, yet the one that is sent goes out without it and without a
// thread root: the pane's send ignores the flag. The first draft is not sent at all, since no
// conversation is open to receive it.
TEST(Send, PaneComposerNeverThreadNorBroadcast) {
  auto state = make_state({conversation(10, "channel", "general")});
  FakeEffects effects;
  on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = true}, effects);
  EXPECT_TRUE(effects.sends.empty()) << "no open conversation";
  state.open_conversation = 10;
  on_composer_send(state, Draft{.text = "hi @alan", .files = {}, .broadcast = true}, effects);
  ASSERT_EQ(effects.sends.size(), 1u);
  const auto &sent = effects.sends[0];
  EXPECT_EQ(sent.conversation, 10);
  EXPECT_FALSE(sent.thread_root);
  EXPECT_FALSE(sent.broadcast);
  // The send carries the tables that turn names in its text into ids: the handle alan gives 2 and
  // the conversation name general gives 10.
  EXPECT_EQ(sent.directory.by_handle.at("alan"), 2);
  EXPECT_EQ(sent.directory.by_name.at("general"), 10);
}

// The open panel supplies the root of a reply, here 5, and the broadcast flag of the draft is
// kept, unlike in the pane. Once the panel is closed there is no root, so the late draft must not
// go out as an ordinary message.
TEST(Send, ThreadComposerAfterThePanelClosedSendsNothing) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  thread_on_composer_send(state, Draft{.text = "reply", .files = {}, .broadcast = true}, effects);
  ASSERT_EQ(effects.sends.size(), 1u);
  EXPECT_EQ(effects.sends[0].thread_root, 5);
  EXPECT_TRUE(effects.sends[0].broadcast);
  close_thread(state, effects);
  thread_on_composer_send(state, Draft{.text = "late", .files = {}, .broadcast = false}, effects);
  EXPECT_EQ(effects.sends.size(), 1u);
}

// A taken send leaves no trace in the error line, the composer or the kept drafts.
TEST(Send, SuccessChangesNothing) {
  auto state = make_state({conversation(10, "channel", "general")});
  state.open_conversation = 10;
  FakeEffects effects;
  on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
  send_done(state, effects.sends[0], message(80, 10, 1), effects);
  EXPECT_FALSE(state.error);
  EXPECT_TRUE(effects.restored.empty());
  EXPECT_TRUE(state.failed_sends.empty());
}

// Two sends are in flight before either is answered. send_done is given the send it concerns, so
// each failure returns its own draft: "first" with its file, then "second".
TEST(Send, FailureKeepsTheDraft) {
  auto state = make_state({conversation(10, "channel", "general")});
  state.open_conversation = 10;
  FakeEffects effects;
  core::conversation::FileEntry file;
  file.id = 3;
  on_composer_send(state, Draft{.text = "first", .files = {file}, .broadcast = false}, effects);
  on_composer_send(state, Draft{.text = "second", .files = {}, .broadcast = false}, effects);
  const auto failure = std::unexpected(core::api::ApiError{.message = "offline", .status = {}});

  // The composer is empty: the draft goes straight back, files included.
  send_done(state, effects.sends[0], failure, effects);
  EXPECT_EQ(state.error, "offline");
  ASSERT_EQ(effects.restored.size(), 1u);
  EXPECT_EQ(effects.restored[0].second.text, "first");
  EXPECT_EQ(effects.restored[0].second.files.size(), 1u);

  // The person typed something new meanwhile: kept, to restore by hand.
  effects.empty[0] = false;
  send_done(state, effects.sends[1], failure, effects);
  EXPECT_EQ(effects.restored.size(), 1u);
  ASSERT_EQ(state.failed_sends.size(), 1u);
  EXPECT_EQ(state.failed_sends[0].draft.text, "second");
  // The composer is still reported as holding text here. Restoring by hand goes ahead regardless,
  // and takes the draft out of failed_sends so that it cannot be restored twice.
  restore_failed_send(state, state.failed_sends[0].id, effects);
  EXPECT_TRUE(state.failed_sends.empty());
  ASSERT_EQ(effects.restored.size(), 2u);
  EXPECT_EQ(effects.restored[1].second.text, "second");
}

// A send whose message arrives live: however its answer ends, before or after the arrival, the
// draft does not come back, a draft given back leaves its composer, a kept one is dropped, and
// the error goes with it.
TEST(Send, TheMessageOfASendArrivingTakesBackItsDraftAndError) {
  const auto failure = std::unexpected(core::api::ApiError{.message = "timed out", .status = {}});
  // The three orders cover the places a draft can be when its message arrives: still with the send
  // in flight, back in the composer, or kept in failed_sends.
  enum class Order { ArrivesThenFails, FailsIntoTheComposerThenArrives, FailsKeptThenArrives };
  struct Case {
    const char *name;
    Order order;
    std::size_t restored;  // drafts given back into a composer
    std::size_t dropped;   // of them, taken out again
  };
  const Case cases[] = {
      {"arrives, then fails", Order::ArrivesThenFails, 0, 0},
      {"fails into the composer, then arrives", Order::FailsIntoTheComposerThenArrives, 1, 1},
      {"fails while the composer holds text, then arrives", Order::FailsKeptThenArrives, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto state = make_state({conversation(10, "channel", "general")});
    state.open_conversation = 10;
    FakeEffects effects;
    on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
    ASSERT_EQ(effects.sends.size(), 1u);
    const std::string local_id = effects.sends[0].local_id;
    ASSERT_TRUE(local_id.starts_with("desktop-"));
    // Sealed with the account's own keyring and carrying the send's local id. Without both,
    // own_post_arrived would not take it as the message of this send.
    const auto arrived = sealed_post(80, 10, 1, local_id, *state.connection.keyring);
    // This decides where a failure puts the draft: into the composer when that is empty, into
    // failed_sends when it is not. It has no effect on the order where the message arrives first,
    // since that failure gives nothing back.
    effects.empty[0] = c.order != Order::FailsKeptThenArrives;
    if (c.order == Order::ArrivesThenFails) {
      own_post_arrived(state, arrived, effects);
      send_done(state, effects.sends[0], failure, effects);
    } else {
      send_done(state, effects.sends[0], failure, effects);
      EXPECT_EQ(state.error, "timed out");
      own_post_arrived(state, arrived, effects);
    }
    // All three orders end in the same clean state. They differ only in the composer's traffic:
    // the draft is given back once and taken out once if it failed into an empty composer, and not
    // touched otherwise.
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(effects.restored.size(), c.restored);
    EXPECT_EQ(effects.dropped.size(), c.dropped);
    if (c.dropped > 0) {
      // The local id goes along with the slot, so the composer is told which draft to take out.
      EXPECT_EQ(effects.dropped[0], std::make_pair(ComposerSlot::Pane, local_id));
    }
    EXPECT_TRUE(state.failed_sends.empty());
    EXPECT_TRUE(state.sending.empty());
    EXPECT_TRUE(state.restored_sends.empty());
  }
}

// Only the person's own message of that local id counts: the author and the local id are the
// server's word, so the body must have opened verified and carry the signature of this account's
// own identity. Another's message, a forged one, one whose body did not open, one without the id
// or with another id leave the draft and its error.
TEST(Send, OnlyTheOwnVerifiedMessageOfTheLocalIdTakesTheDraftBack) {
  auto state = make_state({conversation(10, "channel", "general")});
  state.open_conversation = 10;
  FakeEffects effects;
  on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
  const std::string local_id = effects.sends[0].local_id;
  // The failure puts the draft back into the composer under its error. That gives every case below
  // something it could wrongly take away.
  send_done(state, effects.sends[0],
            std::unexpected(core::api::ApiError{.message = "offline", .status = {}}), effects);
  ASSERT_EQ(effects.restored.size(), 1u);
  EXPECT_EQ(effects.restored[0].second.local_id, local_id);

  // Three signers: the account's own keys, another person's, and a second set made for the same
  // user id 1. The last differs from the first in its key material, so comparing user ids would
  // not be enough to refuse it.
  const auto &own = *state.connection.keyring;
  const auto alan = test_keyring(2);
  const auto server = test_keyring(1);  // keys the server made up under Ada's id and version
  struct Case {
    const char *what;
    OpenedMessage arrived;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"another person's message, signed by them", sealed_post(81, 10, 2, local_id, *alan)});
  cases.push_back(
      {"another person's message claimed as Ada's", sealed_post(82, 10, 1, local_id, *alan)});
  cases.push_back(
      {"Ada's name on keys the server made", sealed_post(83, 10, 1, local_id, *server)});
  // From here on, each altered case starts as a valid message of the account and has one thing
  // changed, so a refusal can only come from that one check.
  auto unopened = sealed_post(84, 10, 1, local_id, own);
  unopened.body = MessageBody{MessageBody::Unverified{}};
  cases.push_back({"a body that did not open verified", unopened});
  auto pending = sealed_post(85, 10, 1, local_id, own);
  pending.body = MessageBody{MessageBody::KeyPending{}};
  cases.push_back({"a body whose key is not held", pending});
  auto unsealed = sealed_post(86, 10, 1, local_id, own);
  // The body still reads as opened, but with the sealed form gone there is no signature left to
  // compare with the account's identity.
  unsealed.message.cipher.reset();
  cases.push_back({"no sealed body", unsealed});
  auto other_version = sealed_post(87, 10, 1, local_id, own);
  // The body and signature are untouched; only the stated keys version is one above the account's
  // own, which is enough to refuse the message.
  other_version.message.cipher->kv = own.keys_version + 1;
  cases.push_back({"another keys version of Ada's", other_version});
  auto moved = sealed_post(88, 10, 1, local_id, own);
  // The conversation is changed after sealing, so the signature made for conversation 10 does not
  // cover the message as it now claims to be.
  moved.message.conversation_id = 11;
  cases.push_back({"signed for another conversation", moved});
  auto unmarked = sealed_post(89, 10, 1, local_id, own);
  unmarked.message.local_id.reset();
  cases.push_back({"no local id", unmarked});
  cases.push_back({"another local id", sealed_post(90, 10, 1, "desktop-1", own)});
  // The cases share one state, so none of them may wear it down: the draft, the error and the
  // single restored send must be the same after the last case as before the first.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    own_post_arrived(state, c.arrived, effects);
    EXPECT_TRUE(effects.dropped.empty());
    EXPECT_EQ(state.error, "offline");
    EXPECT_EQ(state.restored_sends.size(), 1u);
  }

  // Sent again as given back, it goes with its first id; a new draft gets a new one.
  on_composer_send(state, effects.restored[0].second, effects);
  on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
  ASSERT_EQ(effects.sends.size(), 3u);
  EXPECT_EQ(effects.sends[1].local_id, local_id);
  EXPECT_NE(effects.sends[2].local_id, local_id);
  EXPECT_TRUE(effects.sends[1].draft.local_id.empty());

  // Its own verified message takes it back.
  own_post_arrived(state, sealed_post(91, 10, 1, local_id, own), effects);
  EXPECT_EQ(effects.dropped.size(), 1u);
  EXPECT_EQ(state.error, std::nullopt);
}

// A message that is not the send's own, arriving while the send is in flight, does not count as
// its arrival: the send's failure still gives the draft back.
TEST(Send, AForgedArrivalDuringTheSendLeavesTheDraftToComeBack) {
  auto state = make_state({conversation(10, "channel", "general")});
  state.open_conversation = 10;
  FakeEffects effects;
  on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
  const std::string local_id = effects.sends[0].local_id;
  own_post_arrived(state, sealed_post(81, 10, 1, local_id, *test_keyring(1)), effects);
  // Sends in flight are held by local id with a flag for whether their message has arrived. The
  // entry has to be there and still false, since that flag decides whether a later failure gives
  // the draft back.
  EXPECT_FALSE(state.sending.at(local_id)) << "not taken for arrived";
  send_done(state, effects.sends[0],
            std::unexpected(core::api::ApiError{.message = "timed out", .status = {}}), effects);
  ASSERT_EQ(effects.restored.size(), 1u);
  EXPECT_EQ(effects.restored[0].second.text, "hi");
  EXPECT_EQ(state.error, "timed out");
}

// Errors go when their cause does: a success of the same kind, or a reconnection for the kinds a
// lost connection causes; never another kind's success.
TEST(ErrorLine, ASuccessOfTheSameKindOrAReconnectionClearsIt) {
  enum class Then { SendTaken, PageLoaded, Reconnected };
  struct Case {
    ErrorKind kind;
    Then then;
    bool cleared;
  };
  const Case cases[] = {
      {ErrorKind::Send, Then::SendTaken, true},
      {ErrorKind::Send, Then::PageLoaded, false},
      {ErrorKind::Send, Then::Reconnected, true},
      {ErrorKind::Load, Then::PageLoaded, true},
      {ErrorKind::Load, Then::SendTaken, false},
      {ErrorKind::Load, Then::Reconnected, true},
      {ErrorKind::Reaction, Then::Reconnected, true},
      {ErrorKind::Reaction, Then::SendTaken, false},
      {ErrorKind::Identity, Then::Reconnected, false},
      {ErrorKind::Other, Then::Reconnected, false},
      {ErrorKind::Other, Then::SendTaken, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << " then " << int(c.then));
    auto state = make_state({conversation(10, "channel", "general")});
    FakeEffects effects;
    // Opening the conversation starts a page load that is left unanswered. The PageLoaded rows
    // answer it with its own generation after the error is shown, so the success comes later than
    // the error it may clear.
    open_conversation(state, 10, effects);
    ASSERT_EQ(effects.pages.size(), 1u);
    show_error(state, "Service Unavailable", c.kind);
    switch (c.then) {
    case Then::SendTaken:
      on_composer_send(state, Draft{.text = "hi", .files = {}, .broadcast = false}, effects);
      send_done(state, effects.sends.back(), message(80, 10, 1), effects);
      break;
    case Then::PageLoaded:
      load_page_done(state, 10, effects.pages[0].generation, core::conversation::PageResult{},
                     effects);
      break;
    case Then::Reconnected:
      apply_live_item(state, core::socket::LiveItem{core::socket::LiveItem::Connected{true}},
                      effects);
      break;
    }
    EXPECT_EQ(state.error.has_value(), !c.cleared);
  }
}

// A refusal that ends the session (401) keeps the draft to restore even when its composer is
// empty: that composer goes with the session, the kept sends go on to the next one. Other
// refusals put it straight back.
TEST(Send, ARefusalThatEndsTheSessionKeepsTheDraftOutsideTheComposer) {
  const std::pair<std::optional<std::uint16_t>, bool> cases[] = {
      {401, true}, {403, false}, {500, false}, {std::nullopt, false}};
  for (const auto &[status, kept] : cases) {
    SCOPED_TRACE(status ? std::to_string(*status) : "no status");
    for (const ComposerSlot slot : {ComposerSlot::Pane, ComposerSlot::Thread}) {
      auto state = make_state({conversation(10, "channel", "general")});
      state.open_conversation = 10;
      FakeEffects effects;
      if (slot == ComposerSlot::Pane) {
        on_composer_send(state, Draft{.text = "hello", .files = {}, .broadcast = false}, effects);
      } else {
        open_thread(state, 10, 5, effects);
        thread_on_composer_send(state, Draft{.text = "hello", .files = {}, .broadcast = false},
                                effects);
      }
      ASSERT_EQ(effects.sends.size(), 1u);
      send_done(state, effects.sends[0],
                std::unexpected(core::api::ApiError{.message = "signed out", .status = status}),
                effects);
      EXPECT_EQ(state.session_ended, kept);
      if (kept) {
        EXPECT_TRUE(effects.restored.empty());
        ASSERT_EQ(state.failed_sends.size(), 1u);
        EXPECT_EQ(state.failed_sends[0].draft.text, "hello");
        // The kept draft remembers which composer it came from, so a thread reply is not turned
        // into a pane draft while it waits.
        EXPECT_EQ(state.failed_sends[0].slot, slot);
      } else {
        EXPECT_TRUE(state.failed_sends.empty());
        ASSERT_EQ(effects.restored.size(), 1u);
        EXPECT_EQ(effects.restored[0].first, slot);
        EXPECT_EQ(effects.restored[0].second.text, "hello");
      }
    }
  }
}

// A 500 would normally put the draft straight back, but the thread's composer went with its panel,
// so the draft is kept instead. It does not go into the pane by itself; only restoring it by hand
// puts it there, as its thread is no longer open.
TEST(Send, FailedThreadReplyAfterThePanelClosedIsKept) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  thread_on_composer_send(state, Draft{.text = "reply", .files = {}, .broadcast = false}, effects);
  close_thread(state, effects);
  send_done(state, effects.sends[0],
            std::unexpected(core::api::ApiError{.message = "no", .status = 500}), effects);
  EXPECT_TRUE(effects.restored.empty());
  ASSERT_EQ(state.failed_sends.size(), 1u);
  restore_failed_send(state, state.failed_sends[0].id, effects);
  ASSERT_EQ(effects.restored.size(), 1u);
  EXPECT_EQ(effects.restored[0].first, ComposerSlot::Pane) << "its thread is closed";
}

}  // namespace
}  // namespace dwen::workspace
