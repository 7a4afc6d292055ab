// Two people in one conversation against the stateful fake server and its live stream: the first
// post makes the conversation's first epoch (and survives a 409), the other person sees it arrive
// live, opens it once the envelope is fetched, and then edits, reactions, thread replies, pages,
// read marks, follows, deletes, creating and joining all show up on both sides.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/live/socket.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/live_feed.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
using dwen::testing::LiveFeed;
namespace api = dwen::core::api;
namespace codec = dwen::proto::codec;
using namespace std::chrono_literals;

struct Person {
  api::ApiCtx ctx;
  keyring::Shared k;
};

Person person(const std::string &url, const std::string &token, std::int64_t id) {
  auto ctx = api::connect(url, token);
  auto k = std::make_shared<keyring::KeyringState>(
      ctx, id, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
  return {ctx, k};
}

conv::MessageBody rich(std::string text) {
  return {conv::MessageBody::Rich{std::move(text), {}, false}};
}

TEST(ConversationFlow, TwoPeopleOneConversation) {
  dwen::testing::Runner run;
  dwen::testing::FakeLive live;
  dwen::testing::FakeConversations fake(live);
  auto ann = person(live.url(), "ann-token", 1);
  auto bob = person(live.url(), "bob-token", 2);
  auto publish = [&](const std::string &handle, const std::string &token, const Person &p) {
    return fake.add_user(handle, token, codec::encode_public_key(p.k->ecdh.public_key()),
                         codec::encode_public_key(p.k->sign.public_key()));
  };
  ASSERT_EQ(publish("ann", "ann-token", ann), 1);
  ASSERT_EQ(publish("bob", "bob-token", bob), 2);
  const auto general = fake.add_conversation("general", "channel", {1, 2});
  LiveFeed feed(bob.ctx);
  ASSERT_TRUE(feed.connected());

  // Ann's first message makes epoch 1; its first post is refused and retried.
  fake.refuse_posts(1);
  dwen::core::outgoing::MentionDirectory directory;
  directory.by_handle = {{"bob", 2}};
  const auto posted = run(conv::send_message(ann.ctx, ann.k, general, std::nullopt, false,
                                             "hello @bob", {}, directory));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  EXPECT_EQ(fake.current_epoch(general), 1);
  EXPECT_EQ(posted->mentions, (std::vector<std::int64_t>{2}));

  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  auto record = conv::read_message_value(arrived->at("message"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, posted->id);
  EXPECT_EQ(run(conv::open_message(bob.k, *record)),
            conv::MessageBody{conv::MessageBody::KeyPending{}});
  ASSERT_TRUE(run(keyring::fetch_envelopes(bob.k)).has_value());
  EXPECT_EQ(run(conv::open_message(bob.k, *record)), rich("hello <@2>"));

  // An edit arrives as an updated record and opens to the new text.
  ASSERT_TRUE(run(conv::edit_message(ann.ctx, ann.k, *posted, "hello again", {}, {})));
  const auto updated = feed.next("message.updated");
  ASSERT_TRUE(updated.has_value());
  const auto edited = conv::read_message_value(updated->at("message")).value();
  EXPECT_TRUE(edited.edited_at.has_value());
  EXPECT_EQ(run(conv::open_message(bob.k, edited)), rich("hello again"));

  // Bob reacts and replies in the thread, also to the conversation.
  ASSERT_TRUE(run(conv::toggle_reaction(bob.ctx, posted->id, "👍", true)));
  const auto reacted = feed.next("reaction.added");
  ASSERT_TRUE(reacted.has_value());
  EXPECT_EQ(reacted->at("emoji"), "👍");
  EXPECT_EQ(reacted->at("user_id"), 2);
  const auto reply =
      run(conv::send_message(bob.ctx, bob.k, general, posted->id, true, "on it", {}, {}));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(fake.current_epoch(general), 1);  // the epoch is reused, not rotated

  const auto thread = run(conv::load_thread(ann.ctx, ann.k, posted->id));
  ASSERT_TRUE(thread.has_value());
  ASSERT_EQ(thread->messages.size(), 2u);
  EXPECT_EQ(thread->messages[0].reactions.at(0).user_ids, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(thread->bodies, (std::vector<conv::MessageBody>{rich("hello again"), rich("on it")}));
  EXPECT_TRUE(thread->following);  // the writer of the root follows it

  const auto page = run(conv::load_page(bob.ctx, bob.k, general));
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->page.messages.size(), 2u);  // the root and the reply shown in the conversation
  EXPECT_EQ(page->bodies, (std::vector<conv::MessageBody>{rich("hello again"), rich("on it")}));

  boost::json::object mark;
  mark["message_id"] = reply->id;
  run([&]() -> boost::asio::awaitable<bool> {
    co_await conv::mark_read(bob.ctx, general, mark);
    co_return true;
  }());
  EXPECT_EQ(fake.read_mark(2, general), reply->id);
  ASSERT_TRUE(run(conv::follow(bob.ctx, posted->id, true)));
  EXPECT_EQ(fake.following(2, posted->id), true);

  // Only the writer may delete; the deletion arrives live.
  EXPECT_EQ(run(conv::delete_message(bob.ctx, posted->id)).error().status, 403);
  ASSERT_TRUE(run(conv::delete_message(ann.ctx, posted->id)));
  std::optional<conv::ChatMessage> gone;
  while (auto e = feed.next("message.updated")) {
    gone = conv::read_message_value(e->at("message")).value();
    if (gone->deleted) {
      break;
    }
  }
  ASSERT_TRUE(gone && gone->deleted);
  EXPECT_EQ(run(conv::open_message(bob.k, *gone)), conv::MessageBody{conv::MessageBody::Deleted{}});

  // A new channel, found in the directory and joined.
  boost::json::object create;
  create["name"] = "plans";
  create["purpose"] = "";
  create["private"] = false;
  create["member_ids"] = boost::json::array{};
  const auto made = run(conv::create_conversation(ann.ctx, "/api/v1/channels", create));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->membership->role, "owner");
  const auto channels = run(conv::list_channels(bob.ctx));
  ASSERT_TRUE(channels.has_value());
  const auto found = std::find_if(channels->begin(), channels->end(),
                                  [&](const conv::Conversation &c) { return c.id == made->id; });
  ASSERT_NE(found, channels->end());
  EXPECT_FALSE(found->membership.has_value());
  const auto joined = run(conv::create_conversation(
      bob.ctx, "/api/v1/conversations/" + std::to_string(made->id) + "/join",
      boost::json::object{}));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->membership->role, "member");
  EXPECT_EQ(joined->member_ids, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace

// Each envelope the server takes, of a new epoch or shared, goes live to the person it is for,
// who opens what is sealed under it without asking for anything.
TEST(ConversationFlow, EachEnvelopeGoesLiveToItsPerson) {
  dwen::testing::Runner run;
  dwen::testing::FakeLive live;
  dwen::testing::FakeConversations fake(live);
  auto ann = person(live.url(), "ann-token", 1);
  auto bob = person(live.url(), "bob-token", 2);
  for (const auto &[handle, token, p] :
       {std::tuple{"ann", "ann-token", &ann}, std::tuple{"bob", "bob-token", &bob}}) {
    fake.add_user(handle, token, codec::encode_public_key(p->k->ecdh.public_key()),
                  codec::encode_public_key(p->k->sign.public_key()));
  }
  const auto general = fake.add_conversation("general", "channel", {1, 2});
  LiveFeed feed(bob.ctx);
  ASSERT_TRUE(feed.connected());

  const auto posted = run(conv::send_message(ann.ctx, ann.k, general, std::nullopt, false,
                                             "under a new epoch", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  const auto added = feed.next("keys.added");
  ASSERT_TRUE(added.has_value());
  const auto read = keyring::added_envelope(*added);
  ASSERT_TRUE(read.has_value()) << boost::json::serialize(*added);
  const auto &[conversation, epoch, envelope] = *read;
  EXPECT_EQ(conversation, general);
  EXPECT_EQ(epoch, 1);
  keyring::add_envelope(*bob.k, conversation, epoch, envelope);
  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  const auto record = conv::read_message_value(arrived->at("message"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(run(conv::open_message(bob.k, *record)), rich("under a new epoch"));

  // Shared (as an answer to a key request is): to Bob live again.
  boost::json::array items{boost::json::object{{"conversation_id", general},
                                               {"epoch", 1},
                                               {"user_id", 2},
                                               {"envelope", added->at("envelope")}}};
  ASSERT_TRUE(run(api::send_checked(ann.ctx, api::Method::Post, "/api/v1/keys/share",
                                    boost::json::object{{"envelopes", std::move(items)}})));
  const auto shared = feed.next("keys.added");
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(keyring::added_envelope(*shared), read);
}
