// A server's first load against a real server: its bootstrap, the key envelopes and, beside
// them, the newest page of the conversation its workspace opens first, opened with those keys;
// the workspace built from it shows that page at once, and asks for a page the load could not
// bring.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dwen/core/session/session.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "workspace/first_load.hpp"
#include "workspace/workspace.hpp"

namespace dwen::workspace {
namespace {

namespace conv = core::conversation;
using dwen::testing::wait_until;

core::session::Session session_of(const dwen::testing::DemoPerson &person) {
  core::session::Session session;
  session.api = person.ctx;
  session.keyring = person.keys;
  session.user_id = person.id;
  return session;
}

std::unique_ptr<Workspace> build(FirstLoad first, core::session::Session session) {
  return std::unique_ptr<Workspace>(Workspace::build(std::move(first), std::move(session), nullptr,
                                                     Workspace::BuildOptions{.live = false}));
}

class DemoFirstLoad : public ::testing::Test {
 protected:
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{}};
  dwen::testing::DemoSeed seed = dwen::testing::seed_demo(server, run);
};

// Each person's workspace opens #general first; its messages are sealed, so they open only
// with the envelopes the same load fetched.
TEST_F(DemoFirstLoad, BringsTheFirstConversationsNewestPageOpenedWithTheFetchedKeys) {
  for (const std::string email : {"ada@example.com", "alan@example.com"}) {
    const auto person = dwen::testing::sign_in_demo(run, server.url(), email);
    const auto loaded = run(first_load_task(person.ctx, std::nullopt, person.keys));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    ASSERT_TRUE(loaded->page.has_value()) << email;
    EXPECT_EQ(loaded->page->conversation, seed.general) << email;
    const auto &page = loaded->page->page;
    std::vector<std::int64_t> ids;
    for (const auto &message : page.page.messages) {
      ids.push_back(message.id);
    }
    std::vector<std::int64_t> seeded = seed.general_messages;
    std::ranges::sort(ids);
    std::ranges::sort(seeded);
    EXPECT_EQ(ids, seeded) << email;
    ASSERT_EQ(page.bodies.size(), page.page.messages.size()) << email;
    for (const auto &body : page.bodies) {
      EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(body.value))
          << email << ": a message of the first page did not open";
    }
  }
}

// The built workspace shows the page as it stands: its list is loaded before any job could have
// answered, with a row for every message of the page.
TEST_F(DemoFirstLoad, TheWorkspaceShowsThePageItCameWithAtOnce) {
  const auto ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  auto loaded = run(first_load_task(ada.ctx, std::nullopt, ada.keys));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  ASSERT_TRUE(loaded->page.has_value());
  const std::size_t messages = loaded->page->page.page.messages.size();
  auto w = build(std::move(*loaded), session_of(ada));
  EXPECT_EQ(w->openConversation(), seed.general);
  MessageList *list = w->openList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->loaded());
  EXPECT_EQ(static_cast<std::size_t>(list->rowCount()), messages);
}

// A load whose server turned out to be another one brings nothing, not even the page.
TEST_F(DemoFirstLoad, AChangedServerIdentityBringsNoPage) {
  const auto ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  const auto loaded = run(first_load_task(ada.ctx, std::string("some-other-server"), ada.keys));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_FALSE(loaded.error().status.has_value());
}

// A server that does not give the page: the load still succeeds without it, and the workspace
// asks for the page itself (a second request) and shows its failure as the list's.
TEST(FirstLoad, APageTheLoadCouldNotBringIsAskedForByTheWorkspace) {
  dwen::testing::Runner run;
  dwen::testing::FakeServer server;
  dwen::testing::FakeDwen dwen;
  dwen.add_user("ada@example.com", "secret-pass", "Ada Lovelace");
  const std::int64_t general = dwen.add_channel("general");
  dwen.attach(server);
  const std::string page_path = "/api/v1/conversations/" + std::to_string(general) + "/messages";
  server.route("GET", page_path + "?limit=50",
               dwen::testing::Scripted::json(503, R"({"error":"Try later."})"));
  auto signed_in = run(core::session::sign_in(server.url(), "ada@example.com", "secret-pass", "t"));
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().message;
  auto &session = signed_in->session;
  auto loaded = run(first_load_task(session.api, std::nullopt, session.keyring));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_FALSE(loaded->page.has_value());
  EXPECT_EQ(server.requests("GET", page_path).size(), 1U);

  // The workspace's jobs run on the program's I/O runtime: a client of its own, not the one the
  // test's runner drove.
  session.api = core::api::connect(server.url(), session.api.token);
  auto w = build(std::move(*loaded), session);
  ASSERT_EQ(w->openConversation(), general);
  ASSERT_NE(w->openList(), nullptr);
  EXPECT_FALSE(w->openList()->loaded());
  ASSERT_TRUE(wait_until([&] { return w->openList()->failed(); }));
  EXPECT_EQ(server.requests("GET", page_path).size(), 2U);
}

}  // namespace
}  // namespace dwen::workspace
