// The dialogs' requests against the fake server, their bodies byte for byte, and what each
// dialog does with the answer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include "dialogs/dialog.hpp"
#include "dialogs/members.hpp"
#include "dialogs/message_dialogs.hpp"
#include "dialogs/new_channel.hpp"
#include "dialogs/new_dm.hpp"
#include "dialogs/security_dialog.hpp"
#include "dialogs/status_dialog.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/testing/fake_conversations.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_keys.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "shell/io.hpp"

namespace {

namespace api = dwen::core::api;
namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
using dwen::testing::FakeServer;
using dwen::testing::LoggedRequest;
using dwen::testing::Scripted;
using dwen::testing::wait_until;
using dwen::workspace::DialogEvent;
using dwen::workspace::SettingsEvent;

// Shared by the channel and direct message tests. The answer is fixed whatever was posted, so id
// 12 in an event shows that the conversation was read from the reply.
const char *conversation_reply = R"({"conversation":{"id":12,"kind":"private","name":"plans"}})";

// A server with scripted answers and a context signed in with the token "tok". The server is
// declared first because the context's initialiser asks it for its URL.
struct DialogsServer : ::testing::Test {
  FakeServer server;
  api::ApiCtx ctx = api::connect(server.url(), std::string("tok"));

  std::vector<LoggedRequest> sent(std::string_view method, std::string_view path) const {
    return server.requests(method, path);
  }
};

// Runs a job on the application's I/O runtime, where the dialogs' jobs run too: an HTTP client
// keeps the event loop of its first request.
template <class T> T on_runtime(boost::asio::awaitable<T> job) {
  // Blocks the calling thread until the job is done and rethrows what the job threw. Call it from
  // the test's thread only: on a runtime thread it would hold up a thread that the job may need to
  // finish.
  return boost::asio::co_spawn(dwen::io::io_runtime().context(), std::move(job),
                               boost::asio::use_future)
      .get();
}

// Records the events a dialog emits.
template <class Event> struct Events {
  // Tests connect a lambda that calls this object by reference. Connecting the object itself would
  // make Qt store a copy, and the events would collect in the copy while this vector stayed empty.
  std::vector<Event> seen;
  void operator()(const Event &event) { seen.push_back(event); }
};

TEST_F(DialogsServer, NewChannelPostsOnceAndHandsOverTheConversation) {
  // The 100 ms delay keeps the first request open while the test makes further calls, so the busy
  // state can be observed. The lambda is called on the spot to set the delay on the scripted
  // reply.
  server.route("POST", "/api/v1/channels", [] {
    auto reply = Scripted::json(200, conversation_reply);
    reply.delay = std::chrono::milliseconds(100);
    return reply;
  }());
  dwen::new_channel::NewChannel dialog(ctx);
  Events<DialogEvent> events;
  QObject::connect(&dialog, &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &e) { events(e); });
  dialog.togglePrivate();
  // Outer spaces and both leading # signs go, so "  ##plans  " is posted as "plans", and the
  // purpose loses its outer spaces too.
  dialog.createChannel("  ##plans  ", " for the trip ");
  EXPECT_TRUE(dialog.busy());
  dialog.createChannel("other", "");  // refused while busy
  // Nothing is left of "#" once the sign is dropped. The error appears although a request is under
  // way, which means the name is checked before the busy state.
  dialog.createChannel("#", "");      // the name check still speaks, busy stays
  EXPECT_EQ(dialog.error(), "Give the channel a name.");
  EXPECT_TRUE(dialog.busy());
  ASSERT_TRUE(wait_until([&] { return !events.seen.empty(); }));
  // The busy state has ended by the time the event has been seen, so a handler's owner can rely on
  // the request being over.
  EXPECT_FALSE(dialog.busy());
  const auto posts = sent("POST", "/api/v1/channels");
  // One request proves that neither of the two later calls reached the server.
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].body,
            R"({"name":"plans","purpose":"for the trip","private":true,"member_ids":[]})");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
  ASSERT_EQ(events.seen[0].tag(), DialogEvent::Tag::Created);
  EXPECT_EQ(std::get<DialogEvent::Created>(events.seen[0].value).conversation.id, 12);
}

TEST_F(DialogsServer, NewChannelShowsTheServersText) {
  server.route("POST", "/api/v1/channels",
               Scripted::json(400, R"({"error":"That name is taken."})"));
  dwen::new_channel::NewChannel dialog(ctx);
  int events = 0;
  QObject::connect(&dialog, &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &) { ++events; });
  dialog.createChannel("# plans", "");
  // Waits on the busy state because a refused request emits no event to wait for.
  ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
  EXPECT_EQ(dialog.error(), "That name is taken.");
  EXPECT_EQ(events, 0);
  // The space after the sign survives: outer spaces are trimmed first and the # dropped
  // afterwards, so "# plans" becomes " plans". The public default shows as "private":false.
  EXPECT_EQ(sent("POST", "/api/v1/channels").at(0).body,
            R"({"name":" plans","purpose":"","private":false,"member_ids":[]})");
}

TEST_F(DialogsServer, NewDmPostsTheChosenInOrder) {
  server.route("POST", "/api/v1/dms", Scripted::json(200, conversation_reply));
  std::map<std::int64_t, dwen::core::records::User> users;
  // Three active people, of whom 1 is the one using the dialog.
  for (std::int64_t id : {1, 2, 3}) {
    users[id].id = id;
    users[id].is_active = true;
    users[id].display_name = "P" + std::to_string(id);
  }
  std::unique_ptr<dwen::new_dm::NewDm> dialog(dwen::new_dm::NewDm::build(ctx, users, 1));
  // The person's own entry is left out of the choice, which leaves 2 and 3.
  EXPECT_EQ(dialog->people().size(), 2U);
  Events<DialogEvent> events;
  QObject::connect(dialog.get(), &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &e) { events(e); });
  dialog->togglePerson(3);
  dialog->togglePerson(2);
  dialog->openDm();
  ASSERT_TRUE(wait_until([&] { return !events.seen.empty(); }));
  // The ids go out in the order they were chosen, 3 before 2, and not in the order of the map.
  EXPECT_EQ(sent("POST", "/api/v1/dms").at(0).body, R"({"user_ids":[3,2]})");
  EXPECT_EQ(events.seen[0].tag(), DialogEvent::Tag::Created);
}

TEST_F(DialogsServer, MembersLoadAddAndRemove) {
  const std::string path = "/api/v1/conversations/5/members";
  // Person 7 comes without a role, and the reload after each change gets this same list. The steps
  // below therefore count GET requests to see a reload, as the rows would look no different.
  server.route("GET", path,
               Scripted::json(200, R"({"members":[{"id":1,"display_name":"Me","role":"owner"},)"
                                   R"({"id":7,"display_name":"Sev","handle":"sev"}],"more":1})"));
  server.route("POST", path, Scripted::json(200, "{}"));
  server.route("DELETE", path + "/7", Scripted::json(204, ""));
  conv::Conversation c;
  c.id = 5;
  c.kind = "channel";
  c.membership = conv::Membership{};
  // The owner's role is what the later checks for removing and adding people build on.
  c.membership->role = "owner";
  dwen::core::records::User me;
  me.id = 1;
  std::map<std::int64_t, dwen::core::records::User> users;
  // Person 9 is known to the workspace but missing from the member list, which makes them a
  // candidate for adding.
  users[9].id = 9;
  users[9].is_active = true;
  users[9].display_name = "Nia";
  dwen::members::Members dialog(ctx, nullptr, c, me, users);
  // Loading starts in the constructor, so the dialog is already waiting before the test calls
  // anything.
  EXPECT_TRUE(dialog.loading());
  ASSERT_TRUE(wait_until([&] { return !dialog.loading(); }));
  const auto rows = dialog.member_rows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].name_line, "Me (you)");
  EXPECT_TRUE(rows[1].remove);
  EXPECT_TRUE(dialog.canAddPeople());

  // The search ignores case: "ni" finds "Nia".
  dialog.setSearch("ni");
  ASSERT_EQ(dialog.candidates().size(), 1);
  dialog.addMember(9);
  // The search text is cleared as soon as the add starts, before the server has answered.
  EXPECT_EQ(dialog.search(), "");
  // The second GET is the reload after the successful POST; the first was the load at opening.
  ASSERT_TRUE(wait_until([&] { return sent("GET", path).size() == 2; }));
  EXPECT_EQ(sent("POST", path).at(0).body, R"({"user_ids":[9]})");

  dialog.removeMember(7);
  // A removal reloads as well, bringing the count to three.
  ASSERT_TRUE(wait_until([&] { return sent("GET", path).size() == 3; }));
  EXPECT_EQ(sent("DELETE", path + "/7").size(), 1U);
  EXPECT_TRUE(sent("DELETE", path + "/7").at(0).body.empty());

  // A failed change shows its text and loads nothing.
  server.route("POST", path, Scripted::json(403, R"({"error":"Only members can add people."})"));
  dialog.addMember(9);
  ASSERT_TRUE(wait_until([&] { return !dialog.error().isEmpty(); }));
  EXPECT_EQ(dialog.error(), "Only members can add people.");
  // Still three: the refused POST ended the change before any reload.
  EXPECT_EQ(sent("GET", path).size(), 3U);
  EXPECT_EQ(dialog.members()->size(), 2U);

  // A reply that is not a member list: the nonsense text, rows kept.
  server.route("GET", path, Scripted::json(200, R"({"members":[1]})"));
  server.route("POST", path, Scripted::json(200, "{}"));
  // The POST succeeds and the reload after it fails, since 1 is not a member object. The previous
  // error has to be cleared when the change starts, or the wait below would end at once on the old
  // text.
  dialog.addMember(9);
  ASSERT_TRUE(wait_until([&] { return !dialog.error().isEmpty(); }));
  EXPECT_EQ(dialog.error(), "The server's answer did not make sense. Is this a Dwen server?");
  // A reload that can't be read leaves the two rows of the last good answer in place.
  EXPECT_EQ(dialog.members()->size(), 2U);

  Events<DialogEvent> events;
  QObject::connect(&dialog, &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &e) { events(e); });
  dialog.showCode(7);
  // Checked without waiting: showing a code needs no request, so the event comes within the call.
  ASSERT_EQ(events.seen.size(), 1U);
  EXPECT_EQ(events.seen[0], DialogEvent{DialogEvent::ShowSecurityCode{7}});
}

TEST_F(DialogsServer, DeleteClosesOnSuccessAndShowsAFailure) {
  server.route("DELETE", "/api/v1/messages/55", Scripted::json(204, ""));
  dwen::message_dialogs::DeleteMessage dialog(ctx, 55);
  Events<DialogEvent> events;
  QObject::connect(&dialog, &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &e) { events(e); });
  dialog.confirm();
  dialog.confirm();  // busy: one request
  ASSERT_TRUE(wait_until([&] { return !events.seen.empty(); }));
  // Success has no message of its own; the dialog only asks to be closed.
  EXPECT_EQ(events.seen[0].tag(), DialogEvent::Tag::Close);
  ASSERT_EQ(sent("DELETE", "/api/v1/messages/55").size(), 1U);
  EXPECT_TRUE(sent("DELETE", "/api/v1/messages/55")[0].body.empty());

  // The 404 has an empty body, so the dialog must supply an error text without help from the
  // server.
  server.route("DELETE", "/api/v1/messages/56", Scripted::json(404, ""));
  dwen::message_dialogs::DeleteMessage missing(ctx, 56);
  missing.confirm();
  ASSERT_TRUE(wait_until([&] { return !missing.busy(); }));
  EXPECT_FALSE(missing.error().isEmpty());
}

TEST_F(DialogsServer, StatusSavesOnceWithTrimmedInputs) {
  // The reply says "Lunch" while the dialog sends "Lunch  break". The difference lets the test
  // tell the server's user record from the dialog's own input.
  auto reply = Scripted::json(200, R"({"user":{"id":1,"status":{"emoji":"🍔","text":"Lunch"}}})");
  reply.delay = std::chrono::milliseconds(100);
  server.route("PUT", "/api/v1/me/status", reply);
  dwen::status_dialog::StatusDialog dialog(ctx, {});
  Events<SettingsEvent> events;
  QObject::connect(&dialog, &dwen::status_dialog::StatusDialog::settingsEvent,
                   [&](const SettingsEvent &e) { events(e); });
  // Outer spaces are trimmed from both inputs, while the double space inside "Lunch  break" is
  // kept.
  dialog.setEmoji(QString::fromUtf8(" 🍔 "));
  dialog.setText("  Lunch  break ");
  dialog.chooseClearAfter("60");
  dialog.save();
  EXPECT_TRUE(dialog.saving());
  // Sent while the delayed reply is pending, so it must not cause a second PUT.
  dialog.save();
  // Two events belong to one save, and their order matters: the saved user is handed over first,
  // then the dialog closes.
  ASSERT_TRUE(wait_until([&] { return events.seen.size() == 2; }));
  const auto puts = sent("PUT", "/api/v1/me/status");
  ASSERT_EQ(puts.size(), 1U);
  // The choice is the text "60", but the body carries it as a number.
  EXPECT_EQ(puts[0].body, R"({"emoji":"🍔","text":"Lunch  break","minutes":60})");
  ASSERT_TRUE(std::holds_alternative<SettingsEvent::UserSaved>(events.seen[0].value));
  EXPECT_EQ(std::get<SettingsEvent::UserSaved>(events.seen[0].value).user.status.text, "Lunch");
  EXPECT_TRUE(std::holds_alternative<SettingsEvent::Closed>(events.seen[1].value));

  server.route("PUT", "/api/v1/me/status", Scripted::json(400, R"({"error":"Too long."})"));
  // A dialog opened on an empty status and saved untouched: both texts go out empty, and with no
  // time chosen the minutes are null.
  dwen::status_dialog::StatusDialog failing(ctx, {});
  failing.save();
  ASSERT_TRUE(wait_until([&] { return !failing.saving(); }));
  EXPECT_EQ(failing.error(), "Too long.");
  // Takes the last PUT, because the server's record still holds the one from the first dialog.
  EXPECT_EQ(sent("PUT", "/api/v1/me/status").back().body,
            R"({"emoji":"","text":"","minutes":null})");
}

// The keep choice sends the minutes counted when the dialog opened, however late Save comes.
TEST_F(DialogsServer, StatusKeepSendsTheMinutesOfOpening) {
  server.route("PUT", "/api/v1/me/status", Scripted::json(200, R"({"user":{"id":1}})"));
  const auto opening = dwen::i18n::parse_rfc3339("2026-01-05T13:34:30Z").value();
  // Atomic because the clock may be read from a runtime thread while the test moves it. It is
  // declared before the scoped clock, whose lambda refers to it, and so outlives it.
  std::atomic<dwen::i18n::Instant> clock{opening};
  dwen::i18n::ScopedClock scoped([&clock] { return clock.load(); });
  dwen::core::records::Status status;
  status.text = "In a meeting";
  // From 13:34:30 to 15:05:00 is 90 minutes and 30 seconds, of which 90 whole minutes are sent.
  status.expires_at = "2026-01-05T15:05:00Z";
  dwen::status_dialog::StatusDialog dialog(ctx, status);
  EXPECT_EQ(dialog.clearAfter(), "keep");
  // By now 75 minutes and 30 seconds are left. A count made on saving would send 75, so the 90 in
  // the body can only come from the opening.
  clock = opening + std::chrono::minutes(15);
  dialog.save();
  ASSERT_TRUE(wait_until([&] { return !dialog.saving(); })) << dialog.error().toStdString();
  const auto puts = sent("PUT", "/api/v1/me/status");
  ASSERT_EQ(puts.size(), 1U);
  EXPECT_EQ(puts[0].body, R"({"emoji":"","text":"In a meeting","minutes":90})");
}

// The edit dialog against the stateful conversations: the PATCH body, an action message kept
// one, and a 409 answered by sealing once more under the server's newer epoch.
TEST(EditDialog, PatchesAndRetriesOnceAfterA409) {
  auto run = [](auto job) { return on_runtime(std::move(job)); };
  dwen::testing::FakeLive live;
  dwen::testing::FakeConversations fake(live);
  std::mutex log_mutex;
  std::vector<LoggedRequest> log;
  // Logs each request and then passes it to the stateful fake, which still gives every answer. The
  // lock covers only the log and is released before the fake does its work, since requests may
  // arrive on a thread other than the test's.
  live.set_handler([&](const LoggedRequest &request) {
    {
      std::lock_guard lock(log_mutex);
      log.push_back(request);
    }
    return fake.handle(request);
  });
  // Makes a context and a keyring that belong together. The id is chosen here, before the server
  // knows the user, so the checks on add_user below make sure that the server gave out the same
  // one.
  auto person = [&](const std::string &token, std::int64_t id) {
    auto ctx = api::connect(live.url(), token);
    auto k = std::make_shared<keyring::KeyringState>(
        ctx, id, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
    return std::pair{ctx, k};
  };
  auto [ann_ctx, ann] = person("ann-token", 1);
  auto [bob_ctx, bob] = person("bob-token", 2);
  // The public halves of the keyring's keys are registered, so others can seal epoch keys for this
  // person and check what they sign.
  ASSERT_EQ(fake.add_user("ann", "ann-token", codec::encode_public_key(ann->ecdh.public_key()),
                          codec::encode_public_key(ann->sign.public_key())),
            1);
  ASSERT_EQ(fake.add_user("bob", "bob-token", codec::encode_public_key(bob->ecdh.public_key()),
                          codec::encode_public_key(bob->sign.public_key())),
            2);
  const auto general = fake.add_conversation("general", "channel", {1, 2});
  // Posted while the first epoch is current, which leaves that epoch in Ann's keyring.
  const auto posted =
      run(conv::send_message(ann_ctx, ann, general, std::nullopt, false, "waves", {}, {}));
  ASSERT_TRUE(posted) << posted.error().message;
  // Bob makes a new epoch: Ann's stored one is now stale at the server.
  ASSERT_TRUE(run(keyring::prepare_epoch(bob, general, keyring::Rotation::Always)));
  ASSERT_EQ(fake.current_epoch(general), 2);

  dwen::core::outgoing::MentionDirectory directory;
  // The directory turns "@bob" into id 2, both in the stored text and in the list of mentions.
  directory.by_handle = {{"bob", 2}};
  // The true marks an action message. The text field doesn't show it, so the dialog has to carry
  // it from here into the body it seals; the last check finds it there again.
  dwen::message_dialogs::EditSource source{"waves", {}, true};
  dwen::message_dialogs::EditMessage dialog(ann_ctx, ann, *posted, source, directory);
  EXPECT_EQ(dialog.initialText(), "waves");
  Events<DialogEvent> events;
  QObject::connect(&dialog, &dwen::dialog::Dialog::dialogEvent,
                   [&](const DialogEvent &e) { events(e); });
  // Text made of spaces is refused on the spot, with no request and no busy state.
  dialog.save("   ");
  EXPECT_EQ(dialog.error(), "A message needs some text. To remove it, delete it instead.");
  EXPECT_FALSE(dialog.busy());
  dialog.save("  waves at @bob\n  ");
  dialog.save("twice");  // busy: nothing
  // The longer limit leaves room for the refused PATCH, the fetch of the newer epoch and the
  // second PATCH.
  ASSERT_TRUE(wait_until([&] { return !events.seen.empty(); }, std::chrono::seconds(20)))
      << dialog.error().toStdString();
  EXPECT_EQ(events.seen[0].tag(), DialogEvent::Tag::Close);

  std::vector<LoggedRequest> patches;
  {
    // The server side may still write to the log, so the patches are copied out under the lock.
    std::lock_guard lock(log_mutex);
    for (const auto &one : log) {
      if (one.method == "PATCH") {
        patches.push_back(one);
      }
    }
  }
  ASSERT_EQ(patches.size(), 2U);  // the 409, then once more
  // The second attempt is the one the server accepted, sealed under epoch 2 where the first was
  // refused for an older one.
  const auto body = boost::json::parse(patches[1].body).as_object();
  std::vector<std::string> keys;
  for (const auto &member : body) {
    keys.emplace_back(member.key());
  }
  // The JSON object keeps its members in the order they were parsed, so this checks the order of
  // the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"cipher", "mentions", "mention_all", "tokens"}));
  EXPECT_EQ(body.at("mentions"), boost::json::array{2});
  EXPECT_EQ(body.at("cipher").at("epoch"), 2);

  const auto stored = conv::read_message_value(boost::json::value(*fake.message(posted->id)));
  ASSERT_TRUE(stored);
  // Bob reads his envelopes from the server before opening the message, so his keyring has the key
  // of the epoch it was sealed under.
  ASSERT_TRUE(run(keyring::fetch_envelopes(bob)).has_value());
  // Opening the server's copy with another member's keys checks the edit from end to end: outer
  // spaces trimmed, the mention stored as "<@2>", and the action mark kept.
  EXPECT_EQ(run(conv::open_message(bob, *stored)),
            (conv::MessageBody{conv::MessageBody::Rich{"waves at <@2>", {}, true}}));
}

// A private channel made in the dialog, a member added and removed against the stateful
// conversations; the added person can then read the member list.
TEST(MembersDialog, PrivateChannelGrowsAndShrinks) {
  dwen::testing::FakeLive live;
  dwen::testing::FakeConversations fake(live);
  // The first user added gets id 1, which is used below as the dialog's own user.
  ASSERT_EQ(fake.add_user("ann", "ann-token"), 1);
  ASSERT_EQ(fake.add_user("bob", "bob-token"), 2);
  auto ann = api::connect(live.url(), std::string("ann-token"));
  auto bob = api::connect(live.url(), std::string("bob-token"));

  dwen::new_channel::NewChannel create(ann);
  // Empty until the Created event arrives, so it serves both as the signal to go on and as the
  // channel the next dialog opens.
  std::optional<conv::Conversation> made;
  QObject::connect(&create, &dwen::dialog::Dialog::dialogEvent, [&](const DialogEvent &e) {
    if (const auto *c = std::get_if<DialogEvent::Created>(&e.value)) {
      made = c->conversation;
    }
  });
  create.togglePrivate();
  create.createChannel("#plans", "");
  ASSERT_TRUE(wait_until([&] { return made.has_value(); })) << create.error().toStdString();
  EXPECT_EQ(made->kind, "private");
  EXPECT_EQ(made->name, "plans");

  dwen::core::records::User me;
  me.id = 1;
  std::map<std::int64_t, dwen::core::records::User> users;
  users[2].id = 2;
  users[2].handle = "bob";
  users[2].display_name = "Bob";
  users[2].is_active = true;
  dwen::members::Members dialog(ann, nullptr, *made, me, users);
  ASSERT_TRUE(wait_until([&] { return !dialog.loading(); }));
  // The creator is the sole member at first.
  EXPECT_EQ(dialog.members()->size(), 1U);
  EXPECT_TRUE(dialog.canManage());
  // Bob is refused while he is outside the private channel. The same request succeeds after he is
  // added, so the change is seen at the server and not just in the dialog.
  EXPECT_EQ(on_runtime(dwen::core::members::list_members(bob, made->id)).error().status, 403);

  // The @ in front is ignored in the search, so "@bo" finds Bob.
  dialog.setSearch("@bo");
  ASSERT_EQ(dialog.candidates().size(), 1);
  dialog.addMember(2);
  // The row appears only with the reload after the add, so two rows mean that both requests have
  // succeeded.
  ASSERT_TRUE(wait_until([&] { return dialog.members()->size() == 2; }));
  // An ordinary member has no role label, and the owner may remove them.
  EXPECT_EQ(dialog.member_rows()[1].label, "");
  EXPECT_TRUE(dialog.member_rows()[1].remove);
  EXPECT_EQ(on_runtime(dwen::core::members::list_members(bob, made->id))->size(), 2U);
  // Bob was the one person in the user map and is now a member, so nobody is left to offer.
  EXPECT_TRUE(dialog.candidates().isEmpty());

  dialog.removeMember(2);
  ASSERT_TRUE(wait_until([&] { return dialog.members()->size() == 1; }));
  EXPECT_TRUE(dialog.error().isEmpty());
}

TEST(StatusDialog, SavedAtTheStatefulServer) {
  FakeServer server;
  dwen::testing::FakeDwen fake;
  fake.attach(server);
  fake.add_user("ada@example.com", "pw", "Ada");
  // Signing in runs on the I/O runtime because the dialog goes on using this session's HTTP client
  // there.
  auto signed_in =
      on_runtime(dwen::core::session::sign_in(server.url(), "ada@example.com", "pw", "dev"));
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  dwen::status_dialog::StatusDialog dialog(signed_in->session.api, {});
  std::optional<dwen::core::records::User> saved;
  QObject::connect(&dialog, &dwen::status_dialog::StatusDialog::settingsEvent,
                   [&](const SettingsEvent &e) {
                     // Other settings events, such as the one for closing, are ignored here.
                     if (const auto *u = std::get_if<SettingsEvent::UserSaved>(&e.value)) {
                       saved = u->user;
                     }
                   });
  // A preset fills in the emoji, the text and the time together, so no other input is needed
  // before saving.
  dialog.choosePreset(1);
  dialog.save();
  ASSERT_TRUE(wait_until([&] { return saved.has_value(); })) << dialog.error().toStdString();
  EXPECT_EQ(saved->status.emoji, "\U0001F697");
  EXPECT_EQ(saved->status.text, "On the road");
  ASSERT_TRUE(saved->status.expires_at.has_value());
  const auto left =
      dwen::i18n::parse_rfc3339(*saved->status.expires_at).value() - dwen::i18n::now();
  // The preset lasts 30 minutes, counted from the save. Some time has passed since then, so
  // slightly less is left; the lower limit allows a minute for a slow run.
  EXPECT_GT(left, std::chrono::minutes(29));
  EXPECT_LE(left, std::chrono::minutes(30));
}

// The security code with keys swapped at the server between showing and verifying: the verify
// is refused and no code is stored.
struct SecurityServer : ::testing::Test {
  // Alice has a real account at the fake key server and Bob is a person whose published keys the
  // tests can replace at will. The tests share Alice's keyring with the dialog, so they can look
  // into its trust state directly.
  dwen::testing::Runner run;
  FakeServer server;
  dwen::testing::FakeKeys fake;
  keyring::Shared alice;
  std::int64_t bob = 0;
  dwen::core::records::User me;
  std::map<std::int64_t, dwen::core::records::User> users;

  void SetUp() override {
    // Set before the account is registered, because registering may already use the vault;
    // TearDown resets it so that later tests don't inherit it.
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    fake.attach(server);
    auto signed_in =
        run(dwen::core::session::register_account(server.url(), "alice", "a@x", "pw", "dev"));
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    // The same keyring object that the dialogs get, which is why a code stored by a dialog is
    // visible in stored().
    alice = signed_in->session.keyring;
    bob = fake.add_person("bob");
    // Bob's id must be known before his keys can be published under it.
    publish(1);
    me.id = alice->user_id;
    users[bob].id = bob;
    users[bob].display_name = "Bob";
  }
  void TearDown() override { dwen::core::vault::set_config_dir_for_tests(std::nullopt); }

  // Makes new keys on every call. Publishing version 1 twice therefore gives the same version with
  // different keys, which is one of the two swaps tested below.
  void publish(std::int64_t version) {
    const auto ecdh = codec::generate_key();
    const auto sign = codec::generate_key();
    fake.publish(bob, {version, ecdh.public_key().text(), sign.public_key().text()});
  }
  bool stored() {
    // The dialog's job may change the trust state on a runtime thread, so it is read under its
    // lock.
    std::lock_guard lock(alice->trust_mutex);
    return alice->trust.verified.contains(bob);
  }
};

TEST_F(SecurityServer, VerifiesTheShownCode) {
  dwen::security_dialog::SecurityCode dialog(alice, me, users, bob);
  EXPECT_EQ(dialog.name(), "Bob");
  // The code needs Bob's keys from the server, so it isn't there yet when the constructor returns.
  ASSERT_TRUE(wait_until([&] { return dialog.hasCode(); }));
  EXPECT_TRUE(dialog.showVerify());
  EXPECT_EQ(dialog.codeRows().size(), 3);
  dialog.verify();
  dialog.verify();  // busy: one request
  ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
  EXPECT_TRUE(dialog.error().isEmpty()) << dialog.error().toStdString();
  EXPECT_EQ(dialog.stateKind(), "verified");
  // Once the code is verified there is nothing left to confirm, and the button goes.
  EXPECT_FALSE(dialog.showVerify());
  EXPECT_TRUE(stored());
}

TEST_F(SecurityServer, KeysSwappedBetweenShowingAndVerifyingAreRefused) {
  // One pass replaces the keys under version 1, the other publishes version 2. A check that
  // compared only version numbers would miss the first.
  for (const bool new_version : {false, true}) {
    SCOPED_TRACE(new_version ? "a newer version" : "the same version with other keys");
    dwen::security_dialog::SecurityCode dialog(alice, me, users, bob);
    ASSERT_TRUE(wait_until([&] { return dialog.hasCode(); }));
    // Kept as a copy, since the dialog's own code changes with the refused verify.
    const auto shown = dialog.trust()->code;
    // The dialog still shows the old code at this point; it learns of the swap when verify asks
    // the server for the keys again.
    publish(new_version ? 2 : 1);
    dialog.verify();
    ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
    EXPECT_EQ(dialog.error(),
              "The security code changed. Compare the new code before you mark them as "
              "verified.");
    // The new code is shown, and verifying it is accepted.
    EXPECT_NE(dialog.trust()->code, shown);
    EXPECT_TRUE(dialog.showVerify());
    EXPECT_FALSE(stored());
    // The refusal left the new code on display, so this verify compares the server's keys with
    // that one and they agree.
    dialog.verify();
    ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
    EXPECT_TRUE(stored());
    EXPECT_EQ(dialog.stateKind(), "verified");
    // Forgets the verification so that the next pass starts with Bob unverified. The lock is taken
    // after the last call to stored(), which locks the same mutex itself.
    std::lock_guard lock(alice->trust_mutex);
    alice->trust.verified.erase(bob);
  }
}

// A verify that fails for want of the server keeps the shown code, its error and the button.
TEST_F(SecurityServer, VerifyWithoutTheServerKeepsTheCode) {
  dwen::security_dialog::SecurityCode dialog(alice, me, users, bob);
  ASSERT_TRUE(wait_until([&] { return dialog.hasCode(); }));
  const auto shown = dialog.trust()->code;
  // Put in place only after the code is shown, so the first key request succeeds and just the one
  // made by verify gets the 503.
  server.route("GET", "/api/v1/users/" + std::to_string(bob) + "/keys",
               Scripted::json(503, R"({"error":"Down for a moment."})"));
  dialog.verify();
  ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
  EXPECT_FALSE(dialog.error().isEmpty());
  // A failed request says nothing about the keys, so the code on display stays as it was and
  // verify can be tried again.
  EXPECT_EQ(dialog.trust()->code, shown);
  EXPECT_TRUE(dialog.showVerify());
  EXPECT_FALSE(stored());
}

TEST_F(SecurityServer, PersonWithoutKeys) {
  // Known to the server but with no published keys, and left out of the user map on purpose: the
  // dialog falls back to "this person" for the name.
  const auto nobody = fake.add_person("nobody");
  dwen::security_dialog::SecurityCode dialog(alice, me, users, nobody);
  EXPECT_EQ(dialog.name(), "this person");
  // The error comes with the server's answer, so it has to be waited for; without keys there is
  // neither a code nor a button to verify it.
  ASSERT_TRUE(wait_until([&] { return !dialog.error().isEmpty(); }));
  EXPECT_EQ(dialog.error(), "Could not make the code: They have no keys yet.");
  EXPECT_FALSE(dialog.hasCode());
  EXPECT_FALSE(dialog.showVerify());
}

}  // namespace
