// The demo server's Threads, Activity and Saved lists, loaded by the core's list job as each
// seeded person sees them: which threads they are part of (and how many replies they have not
// seen), who mentioned them or reacted to them, and what they saved; every message opens. The
// bootstrap counts the unread messages and mentions of each conversation.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/run.hpp"

namespace lists = dwen::core::lists;
namespace conv = dwen::core::conversation;
using lists::ItemKind;
using lists::ListKind;

namespace {

class DemoLists : public ::testing::Test {
 protected:
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{}};
  dwen::testing::DemoSeed seed = dwen::testing::seed_demo(server, run);

  std::vector<lists::ListRow> load(const std::string &email, ListKind kind) {
    auto person = dwen::testing::sign_in_demo(run, server.url(), email);
    // The conversation keys, as the program fetches them when it starts.
    EXPECT_TRUE(run(dwen::core::keyring::fetch_envelopes(person.keys)).has_value());
    auto loaded = run(lists::load(person.ctx, person.keys, {kind, 1}));
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message);
    if (!loaded) {
      return {};
    }
    EXPECT_EQ(loaded->tag.kind, kind);
    for (const auto &row : loaded->rows) {
      for (const auto &body : row.bodies) {
        EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(body.value))
            << email << " could not open a message of list " << static_cast<int>(kind);
      }
    }
    return std::move(loaded->rows);
  }
};

std::vector<std::int64_t> ids_of(const lists::ListRow &row) {
  std::vector<std::int64_t> out;
  for (const auto &m : row.item.messages) {
    out.push_back(m.id);
  }
  return out;
}

}  // namespace

TEST_F(DemoLists, ThreadsAreThoseStartedOrRepliedToNewestReplyFirst) {
  std::vector<std::int64_t> engineering_thread{seed.thread_root};
  engineering_thread.insert(engineering_thread.end(), seed.replies.begin(), seed.replies.end());
  const std::vector<std::int64_t> own_thread{seed.own_thread, seed.own_thread_reply};
  const struct {
    std::string email;
    std::vector<std::vector<std::int64_t>> threads;
    std::vector<std::int64_t> unread;
  } cases[] = {
      // Ada started one thread; Edsger's reply came after her root.
      {"ada@example.com", {own_thread}, {1}},
      // Edsger replied to both; Grace answered after his reply in the nightly-build thread.
      {"edsger@example.com", {own_thread, engineering_thread}, {0, 1}},
      // Grace started the nightly-build thread and wrote its last reply.
      {"grace@example.com", {engineering_thread}, {0}},
  };
  for (const auto &c : cases) {
    const auto rows = load(c.email, ListKind::Threads);
    ASSERT_EQ(rows.size(), c.threads.size()) << c.email;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(ids_of(rows[i]), c.threads[i]) << c.email << " thread " << i;
      EXPECT_EQ(rows[i].item.kind, (ItemKind{ItemKind::Thread{c.unread[i]}})) << c.email;
      // The row's time is its last reply's.
      EXPECT_EQ(rows[i].item.time, rows[i].item.messages.back().created_at) << c.email;
    }
  }
}

TEST_F(DemoLists, ActivityHoldsMentionsAndReactionsByOthers) {
  const auto ada = load("ada@example.com", ListKind::Activity);
  ASSERT_EQ(ada.size(), 2u);
  // Grace's release notes name @ada; Alan reacted to Ada's welcome, posted before them.
  EXPECT_EQ(ids_of(ada[0]), std::vector<std::int64_t>{seed.saved});
  EXPECT_EQ(ada[0].item.kind, ItemKind{ItemKind::Mentioned{}});
  EXPECT_EQ(ids_of(ada[1]), std::vector<std::int64_t>{seed.reacted});
  EXPECT_EQ(ada[1].item.kind, (ItemKind{ItemKind::Reacted{seed.reaction, seed.alan}}));

  // Ada's review request names @grace; nobody names Alan or reacts to his messages.
  const auto grace = load("grace@example.com", ListKind::Activity);
  ASSERT_EQ(grace.size(), 1u);
  EXPECT_EQ(grace[0].item.kind, ItemKind{ItemKind::Mentioned{}});
  EXPECT_EQ(grace[0].item.messages.front().user_id, seed.ada);
  EXPECT_TRUE(load("alan@example.com", ListKind::Activity).empty());
}

TEST_F(DemoLists, SavedHoldsOnlyTheSaversOwnMessages) {
  const auto ada = load("ada@example.com", ListKind::Saved);
  ASSERT_EQ(ada.size(), 1u);
  EXPECT_EQ(ids_of(ada[0]), std::vector<std::int64_t>{seed.saved});
  EXPECT_EQ(ada[0].item.time, "2026-01-05T11:00:00Z");
  EXPECT_EQ(ada[0].item.kind, ItemKind{ItemKind::Saved{}});
  // Alan's holds his own saved message, not Ada's.
  const auto alan = load("alan@example.com", ListKind::Saved);
  ASSERT_EQ(alan.size(), 1u);
  EXPECT_EQ(ids_of(alan[0]), std::vector<std::int64_t>{seed.saved_by.at(seed.alan)});
  EXPECT_NE(seed.saved_by.at(seed.alan), seed.saved);
}

TEST_F(DemoLists, TheListsNeedASignedInPerson) {
  auto anonymous = dwen::core::api::connect(server.url(), std::string("not-a-token"));
  const auto refused = run(lists::threads(anonymous));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 401);
}

TEST_F(DemoLists, TheBootstrapCountsUnreadMessagesAndMentionsByOthers) {
  auto ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  const auto boot = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  const struct {
    std::int64_t conversation;
    std::int64_t unread;
    std::int64_t mentions;
  } cases[] = {
      // Alan's, Grace's (naming @ada) and Edsger's posts after her own welcome.
      {seed.general, 3, 1},
      {seed.random, 0, 0},
      // Grace's root; the thread replies and Ada's own posts do not count.
      {seed.engineering, 1, 0},
      {seed.dm, 1, 0},
  };
  for (const auto &c : cases) {
    const auto found =
        std::find_if(boot->conversations.begin(), boot->conversations.end(),
                     [&](const conv::Conversation &x) { return x.id == c.conversation; });
    ASSERT_NE(found, boot->conversations.end()) << c.conversation;
    EXPECT_EQ(found->unread, c.unread) << c.conversation;
    EXPECT_EQ(found->mentions, c.mentions) << c.conversation;
  }
}
