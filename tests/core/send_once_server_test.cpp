// Requests that change something reach the server once, whatever becomes of their answers: a
// kept-alive connection reset after the server took a request does not get the request again on a
// new one, and a post sent again with its local id is taken once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <boost/json/object.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/live_feed.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace api = dwen::core::api;
namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
using dwen::testing::FakeConversations;
using dwen::testing::FakeLive;
using dwen::testing::LiveFeed;
using Lost = FakeLive::Lost;

const std::string lost_text =
    "Something went wrong talking to the server: the connection closed before the server answered";

struct Person {
  api::ApiCtx ctx;
  keyring::Shared k;
};

struct SendOnce : ::testing::Test {
  dwen::testing::Runner run;
  FakeLive live;
  FakeConversations fake{live};
  Person ann = person("ann-token", 1);
  Person bob = person("bob-token", 2);
  std::int64_t general = 0;

  Person person(const std::string &token, std::int64_t id) {
    auto ctx = api::connect(live.url(), token);
    auto k = std::make_shared<keyring::KeyringState>(
        ctx, id, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
    return {ctx, k};
  }

  void SetUp() override {
    for (const auto *p : {&ann, &bob}) {
      fake.add_user(p == &ann ? "ann" : "bob", p == &ann ? "ann-token" : "bob-token",
                    codec::encode_public_key(p->k->ecdh.public_key()),
                    codec::encode_public_key(p->k->sign.public_key()));
    }
    general = fake.add_conversation("general", "channel", {1, 2});
  }

  api::Result<conv::ChatMessage> post(const std::string &text, std::string local_id = {}) {
    return run(conv::send_message(ann.ctx, ann.k, general, std::nullopt, false, text, {}, {},
                                  std::move(local_id)));
  }

  std::size_t messages_saying(std::size_t before) const {
    return fake.messages_of(1).size() - before;
  }
};

// Each request that changes something, its answer lost by a reset of the kept-alive connection it
// came on: the server takes it once, what it makes is there once, and the caller learns that no
// answer came.
TEST_F(SendOnce, ARequestWhoseConnectionResetsIsNotSentAgain) {
  // A message everyone can react to and its author can edit; its post leaves ann's and bob's
  // connections open for the next request.
  const auto first = post("first");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(run(conv::toggle_reaction(bob.ctx, first->id, "👀", true)).has_value());
  const std::string message_path = "/api/v1/messages/" + std::to_string(first->id);

  struct Case {
    const char *name;
    const Person *who;
    std::string method;
    std::string path;
    std::function<api::Result<void>()> send;
    // How many of what the request makes the server holds afterwards.
    std::function<std::size_t()> made;
  };
  const std::size_t messages_before = fake.messages_of(1).size();
  const Case cases[] = {
      {"message post", &ann, "POST",
       "/api/v1/conversations/" + std::to_string(general) + "/messages",
       [&]() -> api::Result<void> {
         auto posted = post("hello once");
         return posted ? api::Result<void>{} : std::unexpected(posted.error());
       },
       [&] { return messages_saying(messages_before); }},
      {"reaction", &bob, "POST", message_path + "/reactions",
       [&] { return run(conv::toggle_reaction(bob.ctx, first->id, "👍", true)); },
       [&]() -> std::size_t {
         const auto reactions = fake.message(first->id)->at("reactions").as_array();
         return static_cast<std::size_t>(
             std::count_if(reactions.begin(), reactions.end(), [](const boost::json::value &r) {
               return r.as_object().at("emoji") == "👍";
             }));
       }},
      {"edit", &ann, "PATCH", message_path,
       [&] { return run(conv::edit_message(ann.ctx, ann.k, *first, "first, edited", {}, {})); },
       [&]() -> std::size_t { return fake.message(first->id)->at("edited_at").is_null() ? 0 : 1; }},
      {"channel creation", &ann, "POST", "/api/v1/channels",
       [&]() -> api::Result<void> {
         boost::json::object body;
         body["name"] = "plans";
         body["purpose"] = "";
         body["private"] = false;
         body["member_ids"] = boost::json::array{};
         auto made = run(conv::create_conversation(ann.ctx, "/api/v1/channels", body));
         return made ? api::Result<void>{} : std::unexpected(made.error());
       },
       [&]() -> std::size_t {
         const auto all = fake.conversations_of(1);
         return static_cast<std::size_t>(
             std::count_if(all.begin(), all.end(), [](const boost::json::value &c) {
               return c.as_object().at("name") == "plans";
             }));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A request that leaves the person's connection open for the next one.
    ASSERT_TRUE(run(conv::list_channels(c.who->ctx)).has_value());
    const std::size_t lost = live.lost_answers();
    const std::size_t taken = live.taken(c.method, c.path);
    live.lose_answer(c.method, c.path, Lost::Reset);
    const auto sent = c.send();
    // The loss happened, so the request came on a connection that had served one before.
    ASSERT_EQ(live.lost_answers(), lost + 1);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), (api::ApiError{lost_text, std::nullopt}));
    EXPECT_EQ(live.taken(c.method, c.path), taken + 1);
    EXPECT_EQ(c.made(), 1U);
  }
}

// The same reset on the request's own new connection: the caller learns the same, not the
// transport's words for it.
TEST_F(SendOnce, ARequestWhoseNewConnectionResetsSaysNoAnswerCame) {
  live.lose_answer("POST", "/api/v1/channels", Lost::ResetFresh);
  boost::json::object body{
      {"name", "fresh"}, {"purpose", ""}, {"private", false}, {"member_ids", boost::json::array{}}};
  // The first request of this context: it opens a connection of its own.
  const auto made = run(conv::create_conversation(ann.ctx, "/api/v1/channels", body));
  ASSERT_EQ(live.lost_answers(), 1U);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), (api::ApiError{lost_text, std::nullopt}));
  EXPECT_EQ(live.taken("POST", "/api/v1/channels"), 1U);
}

// What comes after a lost answer: the post sent again with its local id gets the message the
// first made, and the other person sees one message.
TEST_F(SendOnce, APostSentAgainWithItsLocalIdIsTakenOnce) {
  LiveFeed feed(bob.ctx);
  ASSERT_TRUE(feed.connected());
  const auto first = post("warm");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(feed.next("message.new").has_value());
  const std::size_t before = fake.messages_of(2).size();

  live.lose_answer("POST", "/api/v1/conversations/" + std::to_string(general) + "/messages",
                   Lost::Reset);
  const auto lost = post("only once", "desktop-42");
  ASSERT_FALSE(lost.has_value());
  const auto again = post("only once", "desktop-42");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->local_id, "desktop-42");

  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  const auto record = conv::read_message_value(arrived->at("message"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, again->id);
  EXPECT_EQ(record->local_id, "desktop-42");
  EXPECT_EQ(fake.messages_of(2).size(), before + 1);

  // Another post with a new id is a new message, the next event is its own.
  const auto other = post("only once");
  ASSERT_TRUE(other.has_value()) << other.error().message;
  EXPECT_NE(other->id, again->id);
  const auto next = feed.next("message.new");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(conv::read_message_value(next->at("message"))->id, other->id);
  EXPECT_EQ(fake.messages_of(2).size(), before + 2);
}

}  // namespace
