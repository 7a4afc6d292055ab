// Two people's workspaces against the stateful fake server and its live stream, inside a session
// bus of their own with a fake notification service: Ada sends from her composer, Alan's
// workspace shows the message live and his desktop gets the notification.
#include "workspace/workspace.hpp"
#include "app/dialog_builders.hpp"
#include "shell/io.hpp"

#include "dwen/core/keys/keyring.hpp"
#include "dwen/testing/composers.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "fake_notifications.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace dwen {
namespace {

namespace codec = proto::codec;
namespace conv = core::conversation;

// One side of the conversation. The session holds this person's own API context and keyring, and
// the user record is copied into both people's first loads.
struct Person {
  core::records::User user;
  core::session::Session session;
};

// The token is the name with "-token" behind it, so "ada" gets "ada-token". The test registers the
// same string with the fake server, and the two must stay equal for the server to know who is
// asking.
Person person(const std::string &url, std::int64_t id, const std::string &name) {
  Person p;
  p.user.id = id;
  p.user.handle = name;
  p.user.display_name = name == "ada" ? "Ada" : "Alan";
  p.session.api = core::api::connect(url, name + "-token");
  p.session.server_id = "srv-test";
  p.session.user_id = id;
  // The keyring is held by shared pointer, so envelopes fetched into it before the workspace is
  // built are there for the workspace to use. Both private keys are new for each person.
  p.session.keyring = std::make_shared<core::keyring::KeyringState>(
      p.session.api, id, 1, codec::generate_key(), codec::generate_key(),
      core::trust::TrustState{});
  return p;
}

// Builds by hand what a workspace starts from, without a request. Its ids must therefore agree
// with the fake server's: `general` is the id the fake gave out, and members 1 and 2 are Ada and
// Alan.
core::session::Bootstrap first_load(const Person &me, const std::vector<Person *> &people,
                                    std::int64_t general) {
  core::session::Bootstrap b;
  b.server.name = "Test Server";
  b.server.id = "srv-test";
  b.me = me.user;
  for (const Person *p : people) {
    b.users.push_back(p->user);
  }
  conv::Conversation c;
  c.id = general;
  c.kind = "channel";
  c.name = "general";
  c.is_default = true;
  c.membership = conv::Membership{};
  c.member_ids = std::vector<std::int64_t>{1, 2};
  b.conversations = {c};
  return b;
}

// True when a Rich body has exactly this text; entries with another kind of body are passed over.
// A null list counts as not holding it, so the check can be polled before a list is open.
bool holds(const workspace::MessageList *list, const std::string &text) {
  if (list == nullptr) {
    return false;
  }
  for (const auto &entry : list->entries()) {
    const auto *rich = std::get_if<conv::MessageBody::Rich>(&entry.body.value);
    if (rich != nullptr && rich->text == text) {
      return true;
    }
  }
  return false;
}

TEST(WorkspaceLive, AdaSendsAlanSeesItLiveAndIsNotified) {
  // Declared before the workspaces, so it is destroyed after them and keeps its bus name for as
  // long as either can notify.
  testing::FakeNotifications service;
  ASSERT_TRUE(service.start()) << "run inside dbus-run-session";

  testing::FakeLive live;
  testing::FakeConversations fake(live);
  Person ada = person(live.url(), 1, "ada");
  Person alan = person(live.url(), 2, "alan");
  // Ada must be added first, because the ids 1 and 2 are already fixed in the two keyrings and in
  // the member list. The public keys come from those same keyrings, so what is sealed for a person
  // can be opened with the private keys that person holds.
  for (Person *p : {&ada, &alan}) {
    const auto &k = *p->session.keyring;
    fake.add_user(p->user.handle, p->user.handle + "-token",
                  codec::encode_public_key(k.ecdh.public_key()),
                  codec::encode_public_key(k.sign.public_key()));
  }
  const std::int64_t general = fake.add_conversation("general", "channel", {1, 2});

  std::unique_ptr<workspace::Workspace> ada_ws(
      workspace::Workspace::build(first_load(ada, {&ada, &alan}, general), ada.session,
                                  dwen::app::make_dialog_builders(nullptr), nullptr));
  testing::Composers ada_composers(*ada_ws);
  ASSERT_TRUE(testing::wait_until([&] { return ada_ws->live(); }));
  // Ada's first message makes the conversation's first epoch.
  ada_composers.send("hi all");
  ASSERT_TRUE(testing::wait_until([&] { return holds(ada_ws->openList(), "hi all"); }))
      << "her own message comes back on the live stream";

  // Alan's first load brings the envelopes; his window is not the active one.
  // On the I/O runtime, where the session's HTTP client runs from now on.
  auto fetched = boost::asio::co_spawn(io::io_runtime().context(),
                                       core::keyring::fetch_envelopes(alan.session.keyring),
                                       boost::asio::use_future);
  // Polled with a zero timeout, so this thread waits in wait_until and not inside the future; the
  // get() below then returns at once.
  ASSERT_TRUE(testing::wait_until(
      [&] { return fetched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  ASSERT_TRUE(fetched.get().has_value());
  // Built after "hi all" was sent, so that message reaches Alan with the loaded page and not as
  // live news.
  std::unique_ptr<workspace::Workspace> alan_ws(
      workspace::Workspace::build(first_load(alan, {&ada, &alan}, general), alan.session,
                                  dwen::app::make_dialog_builders(nullptr), nullptr));
  alan_ws->setWindowActive(false);
  ASSERT_TRUE(testing::wait_until([&] {
    return alan_ws->live() && alan_ws->openList() != nullptr && alan_ws->openList()->loaded();
  })) << "live "
      << alan_ws->live() << ", error " << alan_ws->error().toStdString();
  EXPECT_TRUE(holds(alan_ws->openList(), "hi all")) << "the page";

  ada_composers.send("hello @alan <b>&</b>");
  // The handle travels as a token with the user's id, "@alan" becoming "<@2>", while the typed
  // markup is stored unchanged.
  ASSERT_TRUE(testing::wait_until([&] {
    return holds(alan_ws->openList(), "hello <@2> <b>&</b>");
  })) << "Alan's pane shows it live";
  ASSERT_TRUE(testing::wait_until([&] { return !service.shown().empty(); }));
  const auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u) << "the first message arrived before Alan's workspace";
  EXPECT_EQ(shown[0].first, "#general");
  // The notification puts the sender's name in front, turns "<@2>" back into "@Alan" by display
  // name, and escapes the rest, since the fake service says it reads body markup: "<b>" arrives as
  // "&lt;b&gt;" and "&" as "&amp;".
  EXPECT_EQ(shown[0].second, "Ada: hello @Alan &lt;b&gt;&amp;&lt;/b&gt;");
  EXPECT_EQ(ada_ws->error(), "");
  EXPECT_EQ(alan_ws->error(), "");
}

}  // namespace
}  // namespace dwen
