// The thread panel and sending, with the completion order of the jobs chosen by the test.
#include <gtest/gtest.h>

#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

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

TEST(Thread, OpeningTheOpenThreadDoesNothing) {
  auto state = make_state({conversation(10, "channel", "a")});
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  EXPECT_EQ(effects.placeholder[1], "Reply…");
  EXPECT_EQ(effects.focused.back(), ComposerSlot::Thread);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6, 7}, true));
  open_thread(state, 99, 5, effects);
  EXPECT_EQ(effects.threads.size(), 1u);
  EXPECT_EQ(state.thread->list->count(), 3);
  EXPECT_TRUE(state.thread->following());
}

TEST(Thread, OpeningBWhileALoadsDropsA) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  open_thread(state, 10, 8, effects);
  load_thread_done(state, 8, effects.threads[1].generation, thread_page(8, {9}, false));
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, true));
  EXPECT_EQ(state.thread->root_id, 8);
  EXPECT_EQ(state.thread->list->count(), 2);
  EXPECT_FALSE(state.thread->following());
}

TEST(Thread, ClosedWhileLoadingStaysClosed) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  close_thread(state, effects);
  EXPECT_EQ(effects.focused.back(), ComposerSlot::Pane);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, true));
  EXPECT_FALSE(state.thread);
}

TEST(Thread, ReopenedWhileAnOldLoadRunsTakesOnlyTheNewOne) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  close_thread(state, effects);
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6, 7, 8}, true));
  EXPECT_FALSE(state.thread->list->loaded()) << "the first load was for the closed panel";
  load_thread_done(state, 5, effects.threads[1].generation, thread_page(5, {6}, false));
  EXPECT_EQ(state.thread->list->count(), 2);
}

TEST(Thread, FailureKeepsAnEmptyPanelAndTheErrorLine) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation,
                   std::unexpected(core::api::ApiError{.message = "gone", .status = 404}));
  ASSERT_TRUE(state.thread);
  EXPECT_TRUE(state.thread->list->failed());
  EXPECT_EQ(state.error, "gone");
  // A reply arriving meanwhile still lands in the empty panel.
  auto reply = message(6, 10);
  reply.thread_id = 5;
  notify_incoming(state, {reply, rich("r")}, true, false, effects, {});
  EXPECT_EQ(state.thread->list->count(), 1);
}

TEST(Thread, LiveRepliesDuringTheLoadAreMerged) {
  auto state = make_state();
  FakeEffects effects;
  open_thread(state, 10, 5, effects);
  auto reply = message(12, 10);
  reply.thread_id = 5;
  notify_incoming(state, {reply, rich("late")}, true, false, effects, {});
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {6}, false));
  std::vector<std::int64_t> ids;
  for (const auto &e : state.thread->list->entries()) {
    ids.push_back(e.message.id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 6, 12}));
}

TEST(Thread, FollowGoesThroughTheGate) {
  auto state = make_state();
  FakeEffects effects;
  follow_clicked(state, effects);
  EXPECT_TRUE(effects.follows.empty()) << "no panel, nothing sent";
  open_thread(state, 10, 5, effects);
  load_thread_done(state, 5, effects.threads[0].generation, thread_page(5, {}, true));
  follow_clicked(state, effects);
  EXPECT_FALSE(state.thread->following());
  follow_clicked(state, effects);
  EXPECT_TRUE(state.thread->following());
  // One request in flight; the second click waits for it.
  ASSERT_EQ(effects.follows.size(), 1u);
  EXPECT_EQ(effects.follows[0], std::make_pair(std::int64_t{5}, false));
  follow_done(state, 5, true, effects);
  ASSERT_EQ(effects.follows.size(), 2u);
  EXPECT_EQ(effects.follows[1], std::make_pair(std::int64_t{5}, true));
  // A failed follow keeps the clicked state and is not retried.
  follow_done(state, 5, true, effects);
  follow_clicked(state, effects);
  ASSERT_EQ(effects.follows.size(), 3u);
  follow_done(state, 5, false, effects);
  EXPECT_FALSE(state.thread->following());
  EXPECT_EQ(effects.follows.size(), 3u);
}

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
  EXPECT_EQ(sent.directory.by_handle.at("alan"), 2);
  EXPECT_EQ(sent.directory.by_name.at("general"), 10);
}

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
  restore_failed_send(state, state.failed_sends[0].id, effects);
  EXPECT_TRUE(state.failed_sends.empty());
  ASSERT_EQ(effects.restored.size(), 2u);
  EXPECT_EQ(effects.restored[1].second.text, "second");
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
