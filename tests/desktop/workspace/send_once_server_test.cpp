// One send is one message against the stateful fake server and its live stream, whatever becomes
// of the post's answer: reset on its kept-alive connection, or never sent. The message shows
// once, the server took the post once, and the composer does not get its text back. A message
// the server only says is that send's (another's, or one whose body does not verify as the
// account's own) leaves the draft given back where it is. The message of a send may come by the
// resync after the live link dropped with the post, or only in the answer to the post sent again:
// either way it shows once and the composer ends empty.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/testing/composers.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "fake_effects.hpp"
#include "workspace/workspace.hpp"

namespace dwen::workspace {
namespace {

namespace codec = proto::codec;
using dwen::testing::FakeConversations;
using dwen::testing::FakeLive;
using dwen::testing::wait_until;
using Lost = FakeLive::Lost;
using namespace std::chrono_literals;

struct SendOnceServer : ::testing::Test {
  dwen::testing::Runner run;
  FakeLive live;
  FakeConversations fake{live};
  std::int64_t general = 0;
  // Alan, a member of #general who posts through his own context.
  core::api::ApiCtx alan;
  core::keyring::Shared alan_keys;
  std::unique_ptr<Workspace> w;
  std::optional<dwen::testing::Composers> composers;
  // How long a send waits for an answer that does not come.
  std::chrono::milliseconds stall = 1s;
  // What becomes of the next post of a message, besides the loss of its answer: the live links
  // drop as the server takes it, or the server takes it without a live event.
  enum class Also { Nothing, LiveDrops, NoEvent };
  std::atomic<Also> also{Also::Nothing};

  std::string messages_path() const {
    return "/api/v1/conversations/" + std::to_string(general) + "/messages";
  }

  void SetUp() override {
    // An answer that never comes ends the send after `stall` without a byte.
    core::api::Limits limits;
    limits.rate_window = 1s;
    limits.stall = stall;
    core::session::Session session;
    session.api = core::api::connect(live.url(), std::string("ann-token"), limits);
    session.keyring = std::make_shared<core::keyring::KeyringState>(
        session.api, 1, 1, codec::generate_key(), codec::generate_key(), core::trust::TrustState{});
    session.user_id = 1;
    ASSERT_EQ(fake.add_user("ann", "ann-token",
                            codec::encode_public_key(session.keyring->ecdh.public_key()),
                            codec::encode_public_key(session.keyring->sign.public_key())),
              1);
    alan = core::api::connect(live.url(), std::string("alan-token"));
    alan_keys = std::make_shared<core::keyring::KeyringState>(
        alan, 2, 1, codec::generate_key(), codec::generate_key(), core::trust::TrustState{});
    ASSERT_EQ(fake.add_user("alan", "alan-token",
                            codec::encode_public_key(alan_keys->ecdh.public_key()),
                            codec::encode_public_key(alan_keys->sign.public_key())),
              2);
    general = fake.add_conversation("general", "channel", {1, 2});
    live.set_handler([this](const dwen::testing::LoggedRequest &request) {
      if (request.method == "POST" && request.path() == messages_path()) {
        const Also now = also.exchange(Also::Nothing);
        if (now == Also::LiveDrops) {
          // Queued before the post's events, so those go nowhere.
          live.drop();
        } else if (now == Also::NoEvent) {
          const auto id =
              fake.add_message(general, 1, boost::json::parse(request.body).as_object());
          boost::json::object answer{{"message", fake.message(id.value()).value()}};
          return std::optional(dwen::testing::Scripted::json(200, boost::json::serialize(answer)));
        }
      }
      return fake.handle(request);
    });

    core::session::Bootstrap first;
    first.server.name = "North";
    first.me = testing::user(1, "Ann", "ann");
    for (const auto &record : fake.conversations_of(1)) {
      first.conversations.push_back(core::conversation::read_conversation_value(record).value());
    }
    // Alan's messages are kept from the desktop's notification service.
    w.reset(Workspace::build(
        std::move(first), std::move(session), dwen::app::make_dialog_builders(nullptr), nullptr,
        Workspace::BuildOptions{.notify = [](notifications::Notification) {}}));
    composers.emplace(*w);
    ASSERT_TRUE(wait_until([&] { return w->live() && w->openList() && w->openList()->loaded(); }));
  }

  void send(const std::string &text) { composers->send(QString::fromStdString(text)); }
  QString composer_text() { return composers->pane().text(); }

  // A first post makes the conversation's key epoch and leaves the connection open.
  void warm_up() {
    send("warm");
    ASSERT_TRUE(wait_until([&] { return shown("warm") == 1 && w->state().sending.empty(); }));
  }

  // The two ways a post's answer goes missing.
  struct LostAnswer {
    const char *name;
    Lost how;
  };
  static constexpr LostAnswer lost_answers[] = {{"reset", Lost::Reset},
                                                {"unanswered", Lost::Unanswered}};

  // The entries of the open list whose body reads `text`.
  std::size_t shown(const std::string &text) const {
    std::size_t n = 0;
    for (const auto &entry : w->openList()->entries()) {
      const auto *rich = std::get_if<MessageBody::Rich>(&entry.body.value);
      n += rich != nullptr && rich->text == text ? 1 : 0;
    }
    return n;
  }
};

TEST_F(SendOnceServer, APostWhoseAnswerIsLostShowsOnceAndStaysOutOfTheComposer) {
  const std::string path = messages_path();
  ASSERT_NO_FATAL_FAILURE(warm_up());
  for (const auto &c : lost_answers) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("hello, ") + c.name;
    const std::size_t lost = live.lost_answers();
    const std::size_t taken = live.taken("POST", path);
    live.lose_answer("POST", path, c.how);
    send(text);
    ASSERT_TRUE(wait_until([&] { return shown(text) == 1 && w->state().sending.empty(); }))
        << "shown " << shown(text);
    EXPECT_EQ(live.lost_answers(), lost + 1);
    EXPECT_EQ(live.taken("POST", path), taken + 1);
    EXPECT_TRUE(composer_text().isEmpty()) << composer_text().toStdString();
    EXPECT_TRUE(w->error().isEmpty()) << w->error().toStdString();
    EXPECT_TRUE(w->state().failed_sends.empty());
  }
}

// The live link drops with the post: the message comes in the resync's page, after the send
// failed (and its text came back) or before.
TEST_F(SendOnceServer, APostLostWithTheLiveLinkShowsOnceFromTheResyncAndLeavesTheComposer) {
  ASSERT_NO_FATAL_FAILURE(warm_up());
  for (const auto &c : lost_answers) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("with the link, ") + c.name;
    const std::size_t upgrades = live.upgrades();
    live.lose_answer("POST", messages_path(), c.how);
    also = Also::LiveDrops;
    send(text);
    ASSERT_TRUE(wait_until([&] {
      return live.upgrades() > upgrades && w->live() && shown(text) == 1 &&
             w->state().sending.empty();
    })) << "shown "
        << shown(text);
    EXPECT_TRUE(composer_text().isEmpty()) << composer_text().toStdString();
    EXPECT_TRUE(w->error().isEmpty()) << w->error().toStdString();
    EXPECT_TRUE(w->state().failed_sends.empty());
    EXPECT_TRUE(w->state().restored_sends.empty());
  }
}

// A send that waits longer for its answer than the link takes to come back.
struct SendOnceSlowAnswer : SendOnceServer {
  SendOnceSlowAnswer() { stall = 6s; }
};

TEST_F(SendOnceSlowAnswer, ASendWhoseMessageShowedGivesNoTextBackWhenItFailsLater) {
  ASSERT_NO_FATAL_FAILURE(warm_up());
  live.lose_answer("POST", messages_path(), Lost::Unanswered);
  also = Also::LiveDrops;
  send("shown first");
  // The resync brings the message while the post still waits for its answer.
  ASSERT_TRUE(wait_until([&] { return shown("shown first") == 1; }));
  ASSERT_FALSE(w->state().sending.empty()) << "the send ended before the resync";
  ASSERT_TRUE(wait_until([&] { return w->state().sending.empty(); }, 10s));
  EXPECT_TRUE(composer_text().isEmpty()) << composer_text().toStdString();
  EXPECT_TRUE(w->error().isEmpty()) << w->error().toStdString();
  EXPECT_TRUE(w->state().failed_sends.empty());
  EXPECT_EQ(shown("shown first"), 1u);
}

// The post's answer is lost and its live event never comes: sent again with its local id, the
// server answers with the message the first post made, and that answer is what shows it.
TEST_F(SendOnceServer, APostSentAgainShowsTheMessageItsAnswerGives) {
  ASSERT_NO_FATAL_FAILURE(warm_up());
  const std::size_t taken = live.taken("POST", messages_path());
  live.lose_answer("POST", messages_path(), Lost::Reset);
  also = Also::NoEvent;
  send("no echo");
  ASSERT_TRUE(wait_until([&] { return composer_text() == "no echo" && !w->error().isEmpty(); }));
  EXPECT_EQ(shown("no echo"), 0u);

  composers->pane().takeDraft();
  ASSERT_TRUE(wait_until([&] { return w->state().sending.empty() && shown("no echo") == 1; }))
      << "shown " << shown("no echo");
  EXPECT_EQ(live.taken("POST", messages_path()), taken + 2);
  EXPECT_EQ(fake.messages_of(1).size(), 2u) << "one message per local id";
  EXPECT_TRUE(composer_text().isEmpty()) << composer_text().toStdString();
  EXPECT_TRUE(w->error().isEmpty()) << w->error().toStdString();
}

// Alan starts a new epoch and posts under it: its envelope for Ann comes live, so her open view
// shows his words without a restart or a resync.
TEST_F(SendOnceServer, AMessageOfAnEpochAnotherStartedShowsInTheOpenView) {
  ASSERT_NO_FATAL_FAILURE(warm_up());
  const std::int64_t before = fake.current_epoch(general);
  const auto epoch =
      run(core::keyring::prepare_epoch(alan_keys, general, core::keyring::Rotation::Always));
  ASSERT_TRUE(epoch) << epoch.error().message;
  const auto posted = run(core::conversation::send_message(alan, alan_keys, general, std::nullopt,
                                                           false, "a new epoch", {}, {}));
  ASSERT_TRUE(posted) << posted.error().message;
  ASSERT_EQ(fake.current_epoch(general), before + 1);
  ASSERT_TRUE(wait_until([&] { return shown("a new epoch") == 1; }))
      << "the message is held as "
      << (w->openList()->find(posted->id) != nullptr
              ? w->openList()->find(posted->id)->body.value.index()
              : 99);
}

TEST_F(SendOnceServer, AMessageThatIsNotTheSendsOwnLeavesItsDraftGivenBack) {
  ASSERT_NO_FATAL_FAILURE(warm_up());

  // The post is refused (409, and once more after the keys are fetched again): the text comes
  // back into the composer under its error, keeping its local id.
  fake.refuse_posts(2);
  send("keep me");
  ASSERT_TRUE(wait_until([&] { return composer_text() == "keep me" && !w->error().isEmpty(); }));
  ASSERT_EQ(w->state().restored_sends.size(), 1u);
  const std::string local_id = w->state().restored_sends[0].first;
  const QString error = w->error();

  // Alan's message carrying that local id: verified, but his.
  const auto posted = run(core::conversation::send_message(alan, alan_keys, general, std::nullopt,
                                                           false, "from alan", {}, {}, local_id));
  ASSERT_TRUE(posted) << posted.error().message;
  ASSERT_TRUE(wait_until([&] { return shown("from alan") == 1; }));
  ASSERT_EQ(posted->local_id, local_id);

  // The server serves Alan's sealed body again as Ann's message of that local id: its signature
  // is not Ann's, so it does not open as hers.
  auto forged = fake.message(posted->id).value();
  forged["id"] = posted->id + 1000;
  forged["user_id"] = 1;
  forged["local_id"] = local_id;
  live.send_text(boost::json::serialize(
      boost::json::object{{"type", "message.new"}, {"message", std::move(forged)}}));
  ASSERT_TRUE(wait_until([&] {
    const auto *entry = w->openList()->find(posted->id + 1000);
    return entry != nullptr && !entry->body.may_open_later();
  }));
  EXPECT_TRUE(std::holds_alternative<MessageBody::Unverified>(
      w->openList()->find(posted->id + 1000)->body.value));

  EXPECT_EQ(composer_text(), "keep me");
  EXPECT_EQ(w->error(), error);
  EXPECT_EQ(w->state().restored_sends.size(), 1u);
}

}  // namespace
}  // namespace dwen::workspace
