// The demo server as a person finds it: Ada signs in with the core's own sign-in (her identity
// comes back from the key backup the seeding made), loads the bootstrap, opens every seeded
// message of #general, #engineering's thread and her direct conversation with Alan, finds a
// seeded word through the blind search, and sees Alan's new message arrive on the live stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/search.hpp"
#include "dwen/core/live/socket.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/live_feed.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
using dwen::testing::DemoPerson;
using dwen::testing::LiveFeed;
using namespace std::chrono_literals;

std::string text_of(const conv::MessageBody &body) {
  const auto *rich = std::get_if<conv::MessageBody::Rich>(&body.value);
  return rich != nullptr ? rich->text : std::string("(not opened)");
}

std::vector<std::int64_t> ids_of(const std::vector<conv::ChatMessage> &messages) {
  std::vector<std::int64_t> out;
  for (const auto &m : messages) {
    out.push_back(m.id);
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dwen-demo-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class DemoSeed : public ::testing::Test {
 protected:
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{}};
  dwen::testing::DemoSeed seed = dwen::testing::seed_demo(server, run);
};

TEST_F(DemoSeed, AdaOpensEverySeededMessageSearchesAndSeesAlanLive) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  ASSERT_EQ(ada.id, seed.ada);

  const auto boot = run(dwen::core::api::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  EXPECT_EQ(boot->me.id, seed.ada);
  EXPECT_EQ(boot->users.size(), 4u);
  std::vector<std::int64_t> conversations;
  for (const auto &c : boot->conversations) {
    conversations.push_back(c.id);
    ASSERT_TRUE(c.membership.has_value()) << c.id;
    EXPECT_EQ(c.current_epoch, c.id == seed.random ? 0 : 1) << c.id;
  }
  EXPECT_EQ(conversations,
            (std::vector<std::int64_t>{seed.general, seed.random, seed.engineering, seed.dm}));
  const auto general =
      std::find_if(boot->conversations.begin(), boot->conversations.end(),
                   [&](const conv::Conversation &c) { return c.id == seed.general; });
  EXPECT_TRUE(general->is_default);
  EXPECT_EQ(general->name, "general");

  // Every page opens in full: no envelope is missing and every signature holds.
  ASSERT_TRUE(run(keyring::fetch_envelopes(ada.keys)).has_value());
  const struct {
    std::int64_t conversation;
    std::vector<std::int64_t> messages;
  } pages[] = {{seed.general, seed.general_messages},
               {seed.engineering, seed.engineering_messages},
               {seed.dm, seed.dm_messages}};
  for (const auto &expected : pages) {
    const auto page = run(conv::load_page(ada.ctx, ada.keys, expected.conversation));
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(ids_of(page->page.messages), expected.messages) << expected.conversation;
    for (std::size_t i = 0; i < page->bodies.size(); ++i) {
      EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(page->bodies[i].value))
          << "message " << page->page.messages[i].id << " of " << expected.conversation;
    }
  }
  const auto page = run(conv::load_page(ada.ctx, ada.keys, seed.general));
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->bodies.size(), 4u);
  EXPECT_EQ(text_of(page->bodies[2]),
            "Release notes are up at https://example.com/releases. <@" + std::to_string(seed.ada) +
                ">, could you read them before Friday? The new flag is `--fast-start`.")
      << "the mention as its token, the code span and the link kept";
  ASSERT_EQ(page->page.messages[0].id, seed.reacted);
  ASSERT_EQ(page->page.messages[0].reactions.size(), 1u);
  EXPECT_EQ(page->page.messages[0].reactions[0].emoji, seed.reaction);
  EXPECT_EQ(page->page.messages[0].reactions[0].user_ids, std::vector<std::int64_t>{seed.alan});

  // The thread: its root and three replies, all opened.
  const auto thread = run(conv::load_thread(ada.ctx, ada.keys, seed.thread_root));
  ASSERT_TRUE(thread.has_value()) << thread.error().message;
  std::vector<std::int64_t> expected_thread{seed.thread_root};
  expected_thread.insert(expected_thread.end(), seed.replies.begin(), seed.replies.end());
  EXPECT_EQ(ids_of(thread->messages), expected_thread);
  EXPECT_EQ(thread->messages[0].reply_count, 3);
  EXPECT_EQ(text_of(thread->bodies[2]), "Add a test for the empty query first, then fix it.");
  for (const auto &body : thread->bodies) {
    EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(body.value));
  }

  // The seeded word is found by its blind tokens alone, and the hit opens.
  const auto found = run(dwen::core::search::search(ada.ctx, ada.keys, {seed.search_word, 1}));
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_EQ(ids_of(found->page.messages), std::vector<std::int64_t>{seed.search_hit});
  ASSERT_EQ(found->opened.size(), 1u);
  EXPECT_EQ(text_of(found->opened[0].body),
            "Hello everyone. The coffee machine on the third floor works again.");
  const auto nothing = run(dwen::core::search::search(ada.ctx, ada.keys, {"teapot", 2}));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->page.messages.empty());

  // Alan, signed in on his own, posts; Ada's live stream brings it and it opens.
  LiveFeed feed(ada.ctx);
  ASSERT_TRUE(feed.connected());
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  const auto posted = run(conv::send_message(alan.ctx, alan.keys, seed.general, std::nullopt, false,
                                             "Live from Alan", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  const auto record = conv::read_message_value(arrived->at("message"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, posted->id);
  EXPECT_EQ(record->user_id, seed.alan);
  EXPECT_EQ(text_of(run(conv::open_message(ada.keys, *record))), "Live from Alan");
}

TEST_F(DemoSeed, NewPersonFindsChannelsJoinsAndSendsAFileAdaOpens) {
  auto registered = run(dwen::core::session::register_account(
      server.url(), "Barbara Liskov", "barbara@example.com", "substitution", "Dwen demo"));
  ASSERT_TRUE(registered.has_value()) << registered.error().message;
  DemoPerson barbara = dwen::testing::demo_person(*registered);

  // The directory lists the seeded channels, none of them hers yet.
  const auto channels = run(conv::list_channels(barbara.ctx));
  ASSERT_TRUE(channels.has_value()) << channels.error().message;
  std::vector<std::string> names;
  for (const auto &c : *channels) {
    names.push_back(c.name);
    EXPECT_FALSE(c.membership.has_value()) << c.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"general", "random", "engineering", "design"}));
  const auto joined = run(conv::create_conversation(
      barbara.ctx, "/api/v1/conversations/" + std::to_string(seed.general) + "/join",
      boost::json::object{}));
  ASSERT_TRUE(joined.has_value()) << joined.error().message;
  ASSERT_TRUE(joined->membership.has_value());

  // Her file goes up sealed and comes with her message; Ada opens both.
  TempDir source, staging, out;
  { std::ofstream(source.path() / "notes.txt") << "Minutes of the planning meeting.\n"; }
  boost::asio::thread_pool pool(1);
  const auto entry = run(dwen::core::uploads::upload_file(
      barbara.ctx, source.path() / "notes.txt", "notes.txt", staging.path(), pool.get_executor()));
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  const auto posted = run(conv::send_message(barbara.ctx, barbara.keys, seed.general, std::nullopt,
                                             false, "The notes", {*entry}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;

  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  ASSERT_TRUE(run(keyring::fetch_envelopes(ada.keys)).has_value());
  const auto page = run(conv::load_page(ada.ctx, ada.keys, seed.general));
  ASSERT_TRUE(page.has_value()) << page.error().message;
  ASSERT_EQ(page->page.messages.back().id, posted->id);
  const auto *rich = std::get_if<conv::MessageBody::Rich>(&page->bodies.back().value);
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->text, "The notes");
  ASSERT_EQ(rich->files.size(), 1u);
  EXPECT_EQ(rich->files[0].name, "notes.txt");
  const auto saved = run(dwen::core::uploads::download_file(
      ada.ctx, rich->files[0].id, rich->files[0].key, out.path(), rich->files[0].name,
      dwen::core::uploads::Placement::FreeName, pool.get_executor()));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  std::ifstream in(*saved);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Minutes of the planning meeting.\n");

  // Without a session the file endpoints answer nothing.
  auto anonymous = dwen::core::api::connect(server.url(), "not-a-token");
  const auto refused = run(dwen::core::uploads::download_file(
      anonymous, rich->files[0].id, rich->files[0].key, out.path(), "again.txt",
      dwen::core::uploads::Placement::FreeName, pool.get_executor()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 401);

  // Signing out ends her token for the conversations and files as well.
  ASSERT_TRUE(run(dwen::core::session::sign_out(barbara.ctx)).has_value());
  const auto after = run(conv::list_channels(barbara.ctx));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().status, 401);
}

TEST_F(DemoSeed, SeedingGivesTheSameConversationsAndMessagesEveryTime) {
  dwen::testing::DemoServer other{{}};
  const auto again = dwen::testing::seed_demo(other, run);
  EXPECT_EQ(again.general_messages, seed.general_messages);
  EXPECT_EQ(again.engineering_messages, seed.engineering_messages);
  EXPECT_EQ(again.replies, seed.replies);
  EXPECT_EQ(again.dm_messages, seed.dm_messages);
  EXPECT_EQ(again.dm, seed.dm);
  EXPECT_EQ(again.search_hit, seed.search_hit);
  // The people keep their keys from one start to the next, so a kept profile still trusts them.
  for (const char *email : {"ada@example.com", "edsger@example.com"}) {
    const auto first = dwen::testing::sign_in_demo(run, server.url(), email);
    const auto second = dwen::testing::sign_in_demo(run, other.url(), email);
    EXPECT_EQ(dwen::proto::codec::encode_public_key(first.keys->sign.public_key()),
              dwen::proto::codec::encode_public_key(second.keys->sign.public_key()))
        << email;
    EXPECT_EQ(dwen::proto::codec::encode_public_key(first.keys->ecdh.public_key()),
              dwen::proto::codec::encode_public_key(second.keys->ecdh.public_key()))
        << email;
  }
}

}  // namespace
