// The demo server as a person finds it: Ada signs in with the core's own sign-in (her identity
// comes back from the key backup the seeding made), loads the bootstrap, opens every seeded
// message of #general, #engineering's thread and her direct conversation with Alan, finds a
// seeded word through the blind search, and sees Alan's new message arrive on the live stream.
// Then the rest of what the client calls: the password change, away and pause, the profile,
// channel names and members, the live events each session is sent and the application ping,
// the Saved lists, and the home mode's second server with its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <stdlib.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>

#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/search.hpp"
#include "dwen/core/live/socket.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/core/api/account.hpp"
#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/api/members.hpp"
#include "dwen/core/home/password_change.hpp"
#include "dwen/core/live/live.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/testing/wait.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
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

// For a body that did not open it gives a fixed text instead of failing, so a comparison with the
// expected words fails and prints something readable.
std::string text_of(const conv::MessageBody &body) {
  const auto *rich = std::get_if<conv::MessageBody::Rich>(&body.value);
  return rich != nullptr ? rich->text : std::string("(not opened)");
}

// Keeps the order of the messages, so comparing the result with a list of ids checks the order,
// the number and the identity of the messages at once.
std::vector<std::int64_t> ids_of(const std::vector<conv::ChatMessage> &messages) {
  std::vector<std::int64_t> out;
  for (const auto &m : messages) {
    out.push_back(m.id);
  }
  return out;
}

// The true says only that the call has ended, not that the server took the mark: what mark_read
// gives back is dropped here. The context and body are taken by value, so the coroutine holds its
// own copies while it is suspended.
boost::asio::awaitable<bool> marked(dwen::core::api::ApiCtx ctx, std::int64_t conversation,
                                    boost::json::object body) {
  co_await conv::mark_read(std::move(ctx), conversation, std::move(body));
  co_return true;
}

// A new directory for each object, removed with everything in it when the object goes. Whatever
// still uses files in it must be finished by then.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable string of our own and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "dwen-demo-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Unlike the large world, this one is made anew for each test, so a test may post, rename or sign
// out without touching the next.
class DemoSeed : public ::testing::Test {
 protected:
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{}};
  // Must stay the last of the three: members are built in the order they are declared, and the
  // seeding uses both the server and the runner.
  dwen::testing::DemoSeed seed = dwen::testing::seed_demo(server, run);
};

TEST_F(DemoSeed, AdaOpensEverySeededMessageSearchesAndSeesAlanLive) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  ASSERT_EQ(ada.id, seed.ada);

  const auto boot = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  EXPECT_EQ(boot->me.id, seed.ada);
  // The people list includes the person asking: Ada, Alan, Grace and Edsger.
  EXPECT_EQ(boot->users.size(), 4u);
  std::vector<std::int64_t> conversations;
  for (const auto &c : boot->conversations) {
    conversations.push_back(c.id);
    ASSERT_TRUE(c.membership.has_value()) << c.id;
    // #random is the one conversation here still at epoch 0. The other three, whose messages are
    // opened below, stand at 1.
    EXPECT_EQ(c.current_epoch, c.id == seed.random ? 0 : 1) << c.id;
  }
  // The order is checked too. #design is in the directory of channels but not here, as the
  // bootstrap gives Ada only the conversations she is in.
  EXPECT_EQ(conversations,
            (std::vector<std::int64_t>{seed.general, seed.random, seed.engineering, seed.dm}));
  const auto general =
      std::find_if(boot->conversations.begin(), boot->conversations.end(),
                   [&](const conv::Conversation &c) { return c.id == seed.general; });
  EXPECT_TRUE(general->is_default);
  EXPECT_EQ(general->name, "general");

  // Every page opens in full: no envelope is missing and every signature holds.
  ASSERT_TRUE(run(keyring::fetch_envelopes(ada.keys)).has_value());
  // Each row pairs a conversation with the ids the seeding noted for it, in page order. #random
  // has no row, since no messages of it are compared.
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
  // The stored text keeps the mention as a token holding Ada's id, not her name, so the expected
  // words are built with the id the seeding gave her.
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
  // load_thread gives the root first and then the replies in order, so the expected ids are built
  // the same way: one root and three replies, four in all. Index 2 below is therefore the second
  // reply.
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
  // Equality with a list of one also proves that no other message was hit. As it is an ASSERT, the
  // opened hit can be read by index below.
  ASSERT_EQ(ids_of(found->page.messages), std::vector<std::int64_t>{seed.search_hit});
  ASSERT_EQ(found->opened.size(), 1u);
  EXPECT_EQ(text_of(found->opened[0].body),
            "Hello everyone. The coffee machine on the third floor works again.");
  // A word that stands nowhere is an empty page and not an error, so both are checked.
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
  // The event carries the message as a page would, still sealed. It is read into the same kind of
  // record and then opened with Ada's own keys.
  const auto record = conv::read_message_value(arrived->at("message"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->id, posted->id);
  EXPECT_EQ(record->user_id, seed.alan);
  EXPECT_EQ(text_of(run(conv::open_message(ada.keys, *record))), "Live from Alan");
}

// The demo's search follows a message through its life: an edit's tokens replace the old
// ones, a deletion drops them.
TEST_F(DemoSeed, SearchFindsAMessageByItsCurrentWordsOnly) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  const auto posted = run(conv::send_message(ada.ctx, ada.keys, seed.general, std::nullopt, false,
                                             "The quokka zeppelin is late", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  // Raised before each search, so no two searches carry the same number. With three stages of
  // three words they run from 1 to 9.
  std::uint64_t generation = 0;
  // True only if the posted message is the single hit. No hits, a failed search and a hit on some
  // other message all give false, but the failed search is also reported, so it cannot pass for a
  // word that was not found.
  const auto found = [&](const std::string &word) {
    const auto result = run(dwen::core::search::search(ada.ctx, ada.keys, {word, ++generation}));
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.has_value() &&
           ids_of(result->page.messages) == std::vector<std::int64_t>{posted->id};
  };
  struct Stage {
    const char *name;
    // A std::function, since each lambda has a type of its own and the stages must fit in one
    // vector.
    std::function<void()> act;
    bool old_word;  // "quokka", of the text as posted
    bool new_word;  // "axolotl", of the edited text
  };
  // The order matters, as each stage works on what the one before it left: the edit needs the
  // posted message, and the deletion removes the edited one.
  const std::vector<Stage> stages{
      {"posted", [] {}, true, false},
      {"edited",
       [&] {
         const auto edited = run(conv::edit_message(ada.ctx, ada.keys, *posted,
                                                    "The axolotl zeppelin is late", {}, {}));
         // An ASSERT inside a lambda leaves only the lambda. The loop goes on to its searches,
         // which then report against the stage's name.
         ASSERT_TRUE(edited.has_value()) << edited.error().message;
       },
       false, true},
      {"deleted",
       [&] {
         const auto deleted = run(conv::delete_message(ada.ctx, posted->id));
         ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
       },
       false, false},
  };
  for (const Stage &stage : stages) {
    SCOPED_TRACE(stage.name);
    stage.act();
    EXPECT_EQ(found("quokka"), stage.old_word);
    EXPECT_EQ(found("axolotl"), stage.new_word);
    // The shared word is expected as long as either text stands: after posting by the old one,
    // after the edit by the new one, and after the deletion by neither.
    EXPECT_EQ(found("zeppelin"), stage.old_word || stage.new_word) << "a word the edit kept";
  }
}

// Follows an account the seeding knows nothing of from registering to signing out. The steps build
// on each other: she has to join #general before she posts there, and the file's id and key reach
// Ada only through the message.
TEST_F(DemoSeed, NewPersonFindsChannelsJoinsAndSendsAFileAdaOpens) {
  auto registered = run(dwen::core::session::register_account(
      server.url(), "Barbara Liskov", "barbara@example.com", "substitution", "Dwen demo"));
  ASSERT_TRUE(registered.has_value()) << registered.error().message;
  // Turns the registration's result into the same kind of person that sign_in_demo gives, so the
  // calls below need not know how she came in.
  DemoPerson barbara = dwen::testing::demo_person(*registered);

  // The directory lists the seeded channels, none of them hers yet.
  const auto channels = run(conv::list_channels(barbara.ctx));
  ASSERT_TRUE(channels.has_value()) << channels.error().message;
  std::vector<std::string> names;
  for (const auto &c : *channels) {
    names.push_back(c.name);
    // Having no membership shows that the directory lists channels to people outside them, unlike
    // the bootstrap.
    EXPECT_FALSE(c.membership.has_value()) << c.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"general", "random", "engineering", "design"}));
  // Joining goes through create_conversation as well, with the join path and an empty body,
  // because the answer is again a conversation record. Its membership is what shows that she is
  // in.
  const auto joined = run(conv::create_conversation(
      barbara.ctx, "/api/v1/conversations/" + std::to_string(seed.general) + "/join",
      boost::json::object{}));
  ASSERT_TRUE(joined.has_value()) << joined.error().message;
  ASSERT_TRUE(joined->membership.has_value());

  // Her file goes up sealed and comes with her message; Ada opens both.
  TempDir source, staging, out;
  { std::ofstream(source.path() / "notes.txt") << "Minutes of the planning meeting.\n"; }
  // Declared after the directories and so destroyed before them. The pool's destructor joins its
  // thread, so no work of the pool is left when the directories are removed.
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
  // Pages run from oldest to newest, so a message just posted is the last one. The ASSERT matters
  // because the body at the same place is read next.
  ASSERT_EQ(page->page.messages.back().id, posted->id);
  const auto *rich = std::get_if<conv::MessageBody::Rich>(&page->bodies.back().value);
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->text, "The notes");
  ASSERT_EQ(rich->files.size(), 1u);
  EXPECT_EQ(rich->files[0].name, "notes.txt");
  // The id and the key both come from the opened message, not from Barbara's upload result, so
  // this is the way any reader of the message would get the file.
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

// The fixture's server and a second one are seeded separately and then compared, ids and all.
// Anything random or taken from the clock that changed the ids or the people's keys would show
// here.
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

// ---- The person's own record ----------------------------------------------------------------

TEST_F(DemoSeed, PasswordChangeOnThePlainDemoEndsTheOtherSessionsAndKeepsTheKeys) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  DemoPerson other = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  // Connected before the change, because the test is about an open stream being told and not about
  // a new one being turned away.
  LiveFeed other_feed(other.ctx);
  ASSERT_TRUE(other_feed.connected());

  // An account with no list at the server is told so, not given a 404.
  const auto list = run(dwen::core::api::get_list(ada.ctx));
  ASSERT_TRUE(list.has_value()) << list.error().message;
  // The call succeeds and the value is empty: having no list is an ordinary answer, which a caller
  // can tell from a failed request.
  EXPECT_FALSE(list->servers.has_value());

  dwen::core::home::ChangeInput input;
  // The change runs in Ada's first session, through a copy of its context, so ada.ctx can still be
  // used afterwards to show that this session stays.
  input.api = ada.ctx;
  input.email = "ada@example.com";
  input.current = dwen::testing::demo_password;
  input.next = "analytical-engine";
  input.user_id = ada.id;
  const auto changed = run(dwen::core::home::change_password_task(std::move(input)));
  ASSERT_TRUE(changed.has_value()) << changed.error().error.message;
  EXPECT_EQ(changed->size(), 43u);

  // The other session is over everywhere: its live stream hears so, its requests get 401.
  EXPECT_TRUE(other_feed.signed_out());
  const auto refused = run(conv::list_channels(other.ctx));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 401);
  ASSERT_TRUE(run(conv::list_channels(ada.ctx)).has_value()) << "the changing session stays";

  // The new password signs in and opens the same identity; the old one no longer does.
  DemoPerson again =
      dwen::testing::sign_in_demo(run, server.url(), "ada@example.com", "analytical-engine");
  // Equal public keys mean the identity was kept and can be opened with the new password. A newly
  // made identity would have other keys, even though the sign-in worked.
  EXPECT_EQ(dwen::proto::codec::encode_public_key(again.keys->sign.public_key()),
            dwen::proto::codec::encode_public_key(ada.keys->sign.public_key()));
  // Uses the core's sign-in directly, since a refusal is the expected result here and has to be
  // looked at.
  auto old = run(dwen::core::session::sign_in(server.url(), "ada@example.com",
                                              dwen::testing::demo_password, "laptop"));
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().status, 401);

  // A list stored there is given back as stored.
  ASSERT_TRUE(run(dwen::core::api::send_checked(
      ada.ctx, dwen::core::api::Method::Put, "/api/v1/me/servers",
      boost::json::value(boost::json::object{{"servers", "c2VhbGVk"}}))));
  const auto stored = run(dwen::core::api::get_list(ada.ctx));
  ASSERT_TRUE(stored.has_value());
  // The text is compared as it was sent: the server gives it back unchanged. Before the PUT the
  // same call gave no value at all.
  EXPECT_EQ(stored->servers, std::optional<std::string>("c2VhbGVk"));
}

TEST_F(DemoSeed, AwayAndPauseAreStoredAndReachEveryoneLive) {
  const auto at = dwen::i18n::parse_rfc3339("2026-12-16T16:30:00Z").value();
  // A fixed time makes the end of the pause exact: 16:30 and 60 minutes give 17:30, with no
  // tolerance needed below.
  dwen::i18n::ScopedClock clock([&] { return at; });
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  // Alan listens from before the first change, so that the events for it cannot have gone by
  // already.
  LiveFeed alan_feed(alan.ctx);
  ASSERT_TRUE(alan_feed.connected());

  // Takes the body as text, so that the refused bodies further down, one of them not even an
  // object, can go the same way as the good ones.
  auto put = [&](const char *path, const char *body) {
    return run(dwen::core::api::put_me(ada.ctx, path, boost::json::parse(body)));
  };
  const auto away = put("/api/v1/me/away", R"({"away":true})");
  ASSERT_TRUE(away.has_value()) << away.error().message;
  EXPECT_TRUE(away->away);
  // The others see her away: her presence changes for everyone, live and in a first load.
  const auto went = alan_feed.next("presence");
  ASSERT_TRUE(went.has_value()) << "no presence event for the away";
  EXPECT_EQ(went->at("user_id").as_int64(), seed.ada);
  EXPECT_EQ(went->at("presence").as_string(), "away");
  const auto alan_boot = run(dwen::core::session::get_bootstrap(alan.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(alan_boot.has_value());
  // The live event and the first load are two ways to the same fact, so both are checked: someone
  // who signs in later gets no event.
  EXPECT_EQ(std::ranges::count(alan_boot->presence.active, seed.ada), 0)
      << "an away person is not listed as active";
  const auto paused = put("/api/v1/me/dnd", R"({"minutes":60})");
  ASSERT_TRUE(paused.has_value()) << paused.error().message;
  EXPECT_EQ(paused->dnd_until, std::optional<std::string>("2026-12-16T17:30:00Z"));
  EXPECT_TRUE(paused->away) << "the pause leaves away as it was";

  // What the bootstrap gives afterwards, and what Alan heard: Ada's record without her email.
  const auto boot = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value());
  EXPECT_TRUE(boot->me.away);
  EXPECT_EQ(boot->me.dnd_until, std::optional<std::string>("2026-12-16T17:30:00Z"));
  std::optional<dwen::core::records::User> heard;
  // Going away and pausing can each send Ada's record, so a first record without a pause is passed
  // over. The loop ends at the record that has one, or when no further event comes, and the ASSERT
  // after it tells these two apart.
  while (auto e = alan_feed.next("user.updated")) {
    heard = dwen::core::live::read_user_value(e->at("user")).value();
    if (heard->dnd_until) {
      break;
    }
  }
  ASSERT_TRUE(heard && heard->dnd_until);
  EXPECT_EQ(heard->id, seed.ada);
  EXPECT_TRUE(heard->away);
  // Ada's own record carries her email, but the one sent to others must not.
  EXPECT_FALSE(heard->email.has_value());

  // A null ends the pause, while 0 is among the refused bodies below: the two must not be taken
  // for the same thing.
  const auto resumed = put("/api/v1/me/dnd", R"({"minutes":null})");
  ASSERT_TRUE(resumed.has_value());
  EXPECT_FALSE(resumed->dnd_until.has_value());
  const auto back = put("/api/v1/me/away", R"({"away":false})");
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->away);
  const auto returned = alan_feed.next("presence");
  ASSERT_TRUE(returned.has_value()) << "no presence event for the return";
  EXPECT_EQ(returned->at("user_id").as_int64(), seed.ada);
  EXPECT_EQ(returned->at("presence").as_string(), "active");

  // Bodies a server refuses; the record stays as it was.
  const struct {
    // The rows are a wrong type, a missing member, a zero, a number given as text, a fraction and
    // an array where an object belongs. Each must be refused with 400.
    const char *path;
    const char *body;
  } bad[] = {{"/api/v1/me/away", R"({"away":"yes"})"}, {"/api/v1/me/away", R"({})"},
             {"/api/v1/me/dnd", R"({"minutes":0})"},   {"/api/v1/me/dnd", R"({"minutes":"60"})"},
             {"/api/v1/me/dnd", R"({"minutes":1.5})"}, {"/api/v1/me/dnd", R"([60])"}};
  for (const auto &c : bad) {
    const auto refused = put(c.path, c.body);
    ASSERT_FALSE(refused.has_value()) << c.path << " " << c.body;
    EXPECT_EQ(refused.error().status, 400) << c.path << " " << c.body;
  }
  // By now Ada is back and her pause is over. If a refused body had been stored in part, away or a
  // pause would show again here.
  const auto after = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->me.away);
  EXPECT_FALSE(after->me.dnd_until.has_value());
}

TEST_F(DemoSeed, ANameChangeIsReadBackEverywhereTheNameShows) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  LiveFeed alan_feed(alan.ctx);
  ASSERT_TRUE(alan_feed.connected());

  auto save = [&](const char *body) {
    return run(dwen::core::account::save_me(ada.ctx, boost::json::parse(body).as_object()));
  };
  // The spaces around the name are there on purpose: the server cuts them off, so "  Ada King " is
  // stored as "Ada King". The display name follows the name as long as there is one.
  const auto saved = save(R"({"name":"  Ada King ","handle":"countess","title":"Analyst"})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->name, "Ada King");
  EXPECT_EQ(saved->display_name, "Ada King");
  EXPECT_EQ(saved->handle, "countess");
  EXPECT_EQ(saved->email, std::optional<std::string>("ada@example.com"));

  // Her own bootstrap, Alan's bootstrap, the member list and Alan's live stream all say so.
  const auto own = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->me.display_name, "Ada King");
  const auto theirs = run(dwen::core::session::get_bootstrap(alan.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(theirs.has_value());
  const auto seen = std::find_if(theirs->users.begin(), theirs->users.end(),
                                 [&](const auto &u) { return u.id == seed.ada; });
  // An ASSERT, because the iterator is used on the next line and must not be the end.
  ASSERT_NE(seen, theirs->users.end());
  EXPECT_EQ(seen->display_name, "Ada King");
  const auto members = run(dwen::core::members::list_members(alan.ctx, seed.general));
  ASSERT_TRUE(members.has_value()) << members.error().message;
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto &m : *members) {
    shown.emplace_back(m.handle, m.display_name);
    EXPECT_FALSE(m.email.has_value()) << m.handle;
  }
  // The order is neither by handle nor by name: Ada stays first with the handle "countess", ahead
  // of "alan". So a rename does not move a person in the list.
  EXPECT_EQ(shown,
            (std::vector<std::pair<std::string, std::string>>{{"countess", "Ada King"},
                                                              {"alan", "Alan Turing"},
                                                              {"grace", "Grace Hopper"},
                                                              {"edsger", "Edsger Dijkstra"}}));
  const auto heard = alan_feed.next("user.updated");
  ASSERT_TRUE(heard.has_value());
  const auto user = dwen::core::live::read_user_value(heard->at("user"));
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->display_name, "Ada King");

  // Without a name she is shown by her handle.
  const auto unnamed = save(R"({"name":"","handle":"countess","title":""})");
  // An empty name is accepted and not refused. The display name then falls back on the handle,
  // which this request sends along unchanged.
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->display_name, "countess");

  // Handles a server refuses, with what it says; the record keeps the last saved one.
  const struct {
    // A handle somebody else has is a conflict, 409, while one that is malformed is a bad request,
    // 400. The words are compared in full, since they are what the person is shown.
    const char *body;
    unsigned status;
    const char *error;
  } refused[] = {
      {R"({"handle":"alan"})", 409, "That handle is taken."},
      {R"({"handle":"  "})", 400, "Choose a handle."},
      {R"({"handle":"Ada King"})", 400,
       "A handle is up to 40 lower-case letters, digits, dots, dashes and underscores."},
      {R"({"name":7})", 400, "The request did not make sense."},
      {R"({"notify":"loud"})", 400, "The request did not make sense."},
  };
  for (const auto &c : refused) {
    const auto out = save(c.body);
    ASSERT_FALSE(out.has_value()) << c.body;
    EXPECT_EQ(out.error().status, c.status) << c.body;
    EXPECT_EQ(out.error().message, c.error) << c.body;
  }
  const auto kept = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->me.handle, "countess");
}

// ---- Conversations ---------------------------------------------------------------------------

TEST_F(DemoSeed, ChannelsCarryTheirPurposeAndANameInUseIsRefused) {
  DemoPerson grace = dwen::testing::sign_in_demo(run, server.url(), "grace@example.com");
  // Builds the whole body each time and gives back the result unchecked, since most of the calls
  // below are meant to fail. With no member ids the channel starts with its maker alone, hence the
  // member count of 1.
  auto create = [&](const char *name, const char *purpose, bool is_private) {
    boost::json::object body;
    body["name"] = name;
    body["purpose"] = purpose;
    body["private"] = is_private;
    body["member_ids"] = boost::json::array{};
    return run(conv::create_conversation(grace.ctx, "/api/v1/channels", std::move(body)));
  };
  const auto made = create("plans", "Next quarter's plans", false);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(made->purpose, std::optional<std::string>("Next quarter's plans"));
  EXPECT_EQ(made->member_count, std::optional<std::int64_t>(1));

  // Four names, each tried as a public and as a private channel, make eight refusals. "General"
  // and "PLANS" differ from the existing names only in case, so the comparison must ignore it, and
  // "plans" was made just above by this test.
  for (const auto *name : {"general", "General", "PLANS", "design"}) {
    for (const bool is_private : {false, true}) {
      const auto taken = create(name, "", is_private);
      ASSERT_FALSE(taken.has_value()) << name;
      EXPECT_EQ(taken.error().status, 409) << name;
      EXPECT_EQ(taken.error().message, "A channel with that name already exists.") << name;
    }
  }

  // The directory shows every channel's purpose.
  const auto channels = run(conv::list_channels(grace.ctx));
  ASSERT_TRUE(channels.has_value());
  std::vector<std::pair<std::string, std::string>> purposes;
  for (const auto &c : *channels) {
    purposes.emplace_back(c.name, c.purpose.value_or("(none)"));
  }
  // The whole directory is compared, so it also shows that none of the eight refused attempts left
  // a channel behind.
  EXPECT_EQ(purposes, (std::vector<std::pair<std::string, std::string>>{
                          {"general", "Announcements and talk for everyone here"},
                          {"random", "Whatever is not work"},
                          {"engineering", "How the app is built, tested and shipped"},
                          {"design", "Where the look of the app is decided"},
                          {"plans", "Next quarter's plans"}}));
}

// That an event did not reach somebody is shown without waiting: a second event that does concern
// them is sent afterwards, and it has to be the first of its type on their stream. A change in the
// order of the steps can therefore take the meaning out of a check.
TEST_F(DemoSeed, EventsReachOnlyTheSessionsTheyConcern) {
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  // A second session of Alan's, so that an event meant for a person can be seen to reach each of
  // their devices.
  DemoPerson alan_phone = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  DemoPerson grace = dwen::testing::sign_in_demo(run, server.url(), "grace@example.com");
  LiveFeed ada_feed(ada.ctx), alan_feed(alan.ctx), phone_feed(alan_phone.ctx),
      grace_feed(grace.ctx);
  // All four must be connected before the first event is sent, as the checks depend on what comes
  // first on each stream.
  for (auto *feed : {&ada_feed, &alan_feed, &phone_feed, &grace_feed}) {
    ASSERT_TRUE(feed->connected());
  }
  auto post = [&](DemoPerson &who, std::int64_t conversation, const std::string &text) {
    auto posted =
        run(conv::send_message(who.ctx, who.keys, conversation, std::nullopt, false, text, {}, {}));
    EXPECT_TRUE(posted.has_value()) << posted.error().message;
    // A failed post gives 0 and next_id gives -1 when no event comes, so the two failures together
    // do not compare as equal.
    return posted ? posted->id : 0;
  };
  // Some events name a thing by its bare id, such as message_id, and others carry the whole
  // record. Either way the id comes out, so one helper serves all the types.
  auto next_id = [](LiveFeed &feed, const char *type, const char *member) -> std::int64_t {
    const auto e = feed.next(type);
    if (!e) {
      return -1;
    }
    const auto &m = e->at(member);
    return m.is_int64() ? m.as_int64() : m.at("id").as_int64();
  };
  auto mark = [&](DemoPerson &who, std::int64_t conversation, std::int64_t message) {
    boost::json::object body;
    body["message_id"] = message;
    run(marked(who.ctx, conversation, std::move(body)));
  };

  // A direct message reaches its two people; Grace's next message is the one in #general. Each
  // stream carries its events in order, so nothing of the conversation came before it.
  const auto in_dm = post(ada, seed.dm, "Just between us");
  const auto in_general = post(ada, seed.general, "For everyone");
  EXPECT_EQ(next_id(alan_feed, "message.new", "message"), in_dm);
  EXPECT_EQ(next_id(phone_feed, "message.new", "message"), in_dm);
  EXPECT_EQ(next_id(grace_feed, "message.new", "message"), in_general);

  // A read mark reaches the reader's own sessions only: Ada's first is her own.
  mark(alan, seed.general, seed.general_messages[0]);
  mark(ada, seed.general, in_general);
  mark(grace, seed.general, seed.general_messages[1]);
  EXPECT_EQ(next_id(phone_feed, "conversation.read", "message_id"), seed.general_messages[0]);
  EXPECT_EQ(next_id(ada_feed, "conversation.read", "message_id"), in_general);
  EXPECT_EQ(next_id(grace_feed, "conversation.read", "message_id"), seed.general_messages[1]);

  // A public channel Grace makes reaches her sessions; Ada hears first of the private channel
  // she is added to, in which Alan, a member before her, sees the count go to three.
  boost::json::object body{
      {"name", "plans"}, {"purpose", ""}, {"private", false}, {"member_ids", boost::json::array{}}};
  // The body is passed without a move, because the private channel is made from the same object
  // with only the name and the privacy changed.
  const auto plans = run(conv::create_conversation(grace.ctx, "/api/v1/channels", body));
  ASSERT_TRUE(plans.has_value()) << plans.error().message;
  body["name"] = "secret";
  body["private"] = true;
  const auto secret = run(conv::create_conversation(grace.ctx, "/api/v1/channels", body));
  ASSERT_TRUE(secret.has_value()) << secret.error().message;
  // Ada gets no such event for this public channel: her first conversation.added, read below, must
  // already be the private one.
  EXPECT_EQ(next_id(grace_feed, "conversation.added", "conversation"), plans->id);
  // Alan goes in first, so the count goes from one to two with him and to three with Ada. It is
  // her coming that he hears as an update.
  ASSERT_TRUE(run(dwen::core::members::add_member(grace.ctx, secret->id, seed.alan)));
  ASSERT_TRUE(run(dwen::core::members::add_member(grace.ctx, secret->id, seed.ada)));
  const auto added = ada_feed.next("conversation.added");
  ASSERT_TRUE(added.has_value());
  const auto record = conv::read_conversation_value(added->at("conversation")).value();
  EXPECT_EQ(record.id, secret->id);
  ASSERT_TRUE(record.membership.has_value());
  EXPECT_EQ(record.membership->role, "member");
  // The record Ada is sent already counts her, and it gives her own membership, with the role of a
  // plain member.
  EXPECT_EQ(record.member_count, std::optional<std::int64_t>(3));
  EXPECT_EQ(next_id(alan_feed, "conversation.added", "conversation"), secret->id);
  const auto updated = alan_feed.next("conversation.updated");
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(conv::read_conversation_value(updated->at("conversation")).value().member_count,
            std::optional<std::int64_t>(3));

  // Removed, Alan loses it; the others see two members.
  ASSERT_TRUE(run(dwen::core::members::remove_member(grace.ctx, secret->id, seed.alan)));
  EXPECT_EQ(next_id(alan_feed, "conversation.removed", "conversation_id"), secret->id);
  std::optional<std::int64_t> count;
  // Earlier updates can still be waiting with a count of 3, so the loop reads on until it sees 2.
  // When no more come it stops as well, and the last count seen is then compared.
  while (auto e = ada_feed.next("conversation.updated")) {
    count = conv::read_conversation_value(e->at("conversation")).value().member_count;
    if (count == 2) {
      break;
    }
  }
  EXPECT_EQ(count, std::optional<std::int64_t>(2));

  // A message in the private channel reaches its members only.
  const auto in_secret = post(grace, secret->id, "Only two of us now");
  const auto after = post(grace, seed.general, "Back in #general");
  EXPECT_EQ(next_id(ada_feed, "message.new", "message"), in_secret);
  EXPECT_EQ(next_id(alan_feed, "message.new", "message"), after);
}

// Each signed-in device carries the time its session was made.
TEST_F(DemoSeed, ASessionCarriesTheTimeItWasMade) {
  const auto first = dwen::i18n::parse_rfc3339("2026-12-16T09:15:00Z").value();
  const auto second = dwen::i18n::parse_rfc3339("2026-12-17T18:40:30Z").value();
  auto at = first;
  // The lambda looks at the variable itself, so assigning to at moves the clock. The laptop signs
  // in at the first time and the phone at the second.
  dwen::i18n::ScopedClock clock([&] { return at; });
  DemoPerson laptop = dwen::testing::sign_in_demo(run, server.url(), "grace@example.com");
  at = second;
  DemoPerson phone = dwen::testing::sign_in_demo(run, server.url(), "grace@example.com");
  const auto devices = run(dwen::core::account::list_devices(phone.ctx));
  ASSERT_TRUE(devices.has_value()) << devices.error().message;
  std::vector<std::string> made;
  for (const auto &device : *devices) {
    made.push_back(device.created_at);
  }
  // The two times are counted in the list and the list is not compared whole, so other sessions of
  // Grace's do not matter. Exactly one each also shows that the second sign-in left the first
  // one's time alone.
  EXPECT_EQ(std::ranges::count(made, "2026-12-16T09:15:00Z"), 1) << ::testing::PrintToString(made);
  EXPECT_EQ(std::ranges::count(made, "2026-12-17T18:40:30Z"), 1) << ::testing::PrintToString(made);
}

TEST_F(DemoSeed, AThreadReplyUpdatesItsRootsReplyCountLive) {
  const auto at = dwen::i18n::parse_rfc3339("2026-12-16T16:45:07Z").value();
  // The fixture has seeded its messages before the test body runs, so this clock touches only what
  // is sent from here on.
  dwen::i18n::ScopedClock clock([&] { return at; });
  DemoPerson ada = dwen::testing::sign_in_demo(run, server.url(), "ada@example.com");
  DemoPerson alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
  LiveFeed feed(ada.ctx);
  ASSERT_TRUE(feed.connected());

  // The reply goes to the thread's own conversation, #engineering, and names the root as its
  // thread.
  const auto reply = run(conv::send_message(alan.ctx, alan.keys, seed.engineering, seed.thread_root,
                                            false, "One more thing", {}, {}));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // Sent while the demo runs, it carries the clock's time; the seeded ones keep theirs.
  EXPECT_EQ(reply->created_at, "2026-12-16T16:45:07Z");

  // Two events come of one reply, the new message and then its root with the new figures. Both are
  // read, as a client showing only the channel needs the second one.
  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  EXPECT_EQ(conv::read_message_value(arrived->at("message")).value().id, reply->id);
  const auto updated = feed.next("message.updated");
  ASSERT_TRUE(updated.has_value()) << "the root follows its reply";
  const auto root = conv::read_message_value(updated->at("message")).value();
  EXPECT_EQ(root.id, seed.thread_root);
  // Three seeded replies and this one make 4. The root's last reply time is that of the new reply,
  // while its own creation time must not move.
  EXPECT_EQ(root.reply_count, 4);
  EXPECT_EQ(root.last_reply_at, std::optional<std::string>("2026-12-16T16:45:07Z"));
  EXPECT_EQ(root.created_at.substr(0, 11), "2026-01-05T") << "the seed keeps its dates";

  // The thread and the page agree with it.
  const auto thread = run(conv::load_thread(ada.ctx, ada.keys, seed.thread_root));
  ASSERT_TRUE(thread.has_value());
  // The same sum through the ordinary load: the root and four replies are five messages, so the
  // live figures and the stored ones agree.
  EXPECT_EQ(thread->messages.size(), 5u);
  EXPECT_EQ(thread->messages[0].reply_count, 4);
}

// Each person signs in on their own, since a saved list belongs to the one who asks for it.
TEST_F(DemoSeed, EverySeededPersonHasASavedMessage) {
  const struct {
    const char *email;
    std::int64_t person;
  } people[] = {{"ada@example.com", seed.ada},
                {"alan@example.com", seed.alan},
                {"grace@example.com", seed.grace},
                {"edsger@example.com", seed.edsger}};
  // Exactly four entries, so that the table above leaves out nobody the seeding saved something
  // for.
  ASSERT_EQ(seed.saved_by.size(), 4u);
  for (const auto &p : people) {
    DemoPerson who = dwen::testing::sign_in_demo(run, server.url(), p.email);
    const auto saved = run(dwen::core::lists::saved(who.ctx));
    ASSERT_TRUE(saved.has_value()) << p.email << ": " << saved.error().message;
    ASSERT_EQ(saved->size(), 1u) << p.email;
    EXPECT_EQ(saved->front().messages.at(0).id, seed.saved_by.at(p.person)) << p.email;
    // It is a message of a conversation the person is in, so it opens for them.
    ASSERT_TRUE(run(keyring::fetch_envelopes(who.keys)).has_value());
    const auto body = run(conv::open_message(who.keys, saved->front().messages.at(0)));
    EXPECT_TRUE(std::holds_alternative<conv::MessageBody::Rich>(body.value)) << p.email;
  }
  // The seed names Ada's saved message twice, once on its own and once under her id, and the two
  // must agree.
  EXPECT_EQ(seed.saved_by.at(seed.ada), seed.saved);
}

// ---- The live stream's application ping --------------------------------------------------------

TEST(DemoLive, PingsEveryConnectionAndDropsOneThatNeverAnswers) {
  dwen::testing::Runner run;
  // A short interval lets several rounds of pings pass within a fraction of a second. No demo
  // world is needed, so one plain account is added instead of seeding.
  dwen::testing::DemoServer server({.info = {}, .port = 0, .ping_interval = 50ms});
  server.add_user("ada@example.com", "correct horse", "Ada Lovelace");
  DemoPerson ada =
      dwen::testing::sign_in_demo(run, server.url(), "ada@example.com", "correct horse");

  // The core's live loop answers every ping, so its connection stays up.
  {
    LiveFeed feed(ada.ctx);
    ASSERT_TRUE(feed.connected());
    // Four answers are more than the two unanswered pings that cost a silent client its
    // connection. At 50 ms each they take about 200 ms, so the ten seconds are only a bound for a
    // slow machine.
    ASSERT_TRUE(dwen::testing::poll_until([&] { return server.live().pongs() >= 4; },
                                          std::chrono::seconds(10)));
    EXPECT_EQ(server.live().upgrades(), 1u) << "never dropped, so never connected again";
  }

  // A client that reads but never answers gets pings until two went unanswered, then loses its
  // connection.
  namespace beast = boost::beast;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  // A bare websocket with Ada's token and none of the core's live loop behind it. The ping is an
  // ordinary message, so the websocket library does not answer it on its own as it would a ping
  // frame.
  ws.handshake("127.0.0.1", "/api/v1/ws?client=desktop&token=" + *ada.ctx.token);
  std::vector<std::string> frames;
  std::optional<boost::system::error_code> ended;
  beast::flat_buffer buffer;
  // Each completed read starts the next one, and the function must be able to name itself, hence
  // the std::function. It captures locals by reference, which holds because the io context is run
  // in this same function.
  std::function<void()> read_next = [&] {
    ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
      if (ec) {
        // The first error ends the chain: no further read is started, so the io context runs out
        // of work and run_for comes back before its ten seconds are over.
        ended = ec;
        return;
      }
      frames.push_back(beast::buffers_to_string(buffer.data()));
      // async_read adds to what the buffer holds, so without clearing it the second frame would
      // come out with the first in front of it.
      buffer.clear();
      read_next();
    });
  };
  read_next();
  io.run_for(std::chrono::seconds(10));  // bounds the test should the server never drop it
  ASSERT_TRUE(ended.has_value()) << "still connected after " << frames.size() << " frames";
  // The exact list shows that two pings went out and that nothing else was sent to this client
  // before the connection ended.
  EXPECT_EQ(frames, (std::vector<std::string>{R"({"type":"ping"})", R"({"type":"ping"})"}))
      << ended->message();
}

// What the upgrade of a live connection is answered with: its status, and the reply's body.
struct Upgrade {
  unsigned status = 0;
  std::string body;
};

// Tries one live connection and says how it was answered. A connection that is taken is closed
// again at once, so it leaves nothing open for the next try.
Upgrade upgrade_with(const std::string &url, const std::string &token) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  const std::string port = url.substr(url.rfind(':') + 1);
  boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  beast::websocket::response_type answer;
  boost::system::error_code ec;
  // This form of handshake also fills in the server's answer, which is what makes the status and
  // body of a refusal readable.
  ws.handshake(answer, "127.0.0.1", "/api/v1/ws?client=desktop&token=" + token, ec);
  if (!ec) {
    ws.close(beast::websocket::close_code::normal, ec);
    return {101, {}};
  }
  // Only a proper HTTP answer counts as a refusal. Any other error, such as a broken connection,
  // fails the test here, and the status stays 0, which matches no expected one.
  if (ec != beast::websocket::error::upgrade_declined) {
    ADD_FAILURE() << "the upgrade failed without an answer: " << ec.message();
    return {};
  }
  return {answer.result_int(), answer.body()};
}

// Ends the token at the server with a plain request instead of the core's sign_out. The context is
// taken by value, so the coroutine keeps its own copy across the wait.
boost::asio::awaitable<bool> signed_out_there(dwen::core::api::ApiCtx ctx) {
  const auto answer = co_await dwen::core::api::send_checked(
      std::move(ctx), dwen::core::api::Method::Delete, "/api/v1/auth/token");
  co_return answer.has_value();
}

TEST(DemoLive, ALiveConnectionIsTakenOnlyWithATokenTheServerGaveOutAndStillKnows) {
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{}};
  server.add_user("ada@example.com", "correct horse", "Ada Lovelace");
  DemoPerson ada =
      dwen::testing::sign_in_demo(run, server.url(), "ada@example.com", "correct horse");
  // A second session of the same account, ended before the cases run. The first one must still be
  // taken, which shows that signing out ends a token and not the account's other sessions.
  DemoPerson gone =
      dwen::testing::sign_in_demo(run, server.url(), "ada@example.com", "correct horse");
  ASSERT_TRUE(run(signed_out_there(gone.ctx)));

  struct Case {
    const char *name;
    std::string token;
    unsigned status;
  };
  // Every token but the first must be refused. The last row extends a good token by one letter, so
  // a server that compared only the beginning would be caught.
  const std::vector<Case> cases = {
      {"a token it gave out", *ada.ctx.token, 101},
      {"a token it never gave out", "forgotten-by-a-restart", 401},
      {"no token", "", 401},
      {"a token ended by signing out", *gone.ctx.token, 401},
      {"a known token with one more letter", *ada.ctx.token + "x", 401},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = upgrade_with(server.url(), dwen::core::api::encode_segment(c.token));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 401) {
      // A refusal has to come with a body that has an error member, and not only with the status.
      EXPECT_NE(answer.body.find("\"error\""), std::string::npos) << answer.body;
    }
  }
  // Waits for the server to have noted the one connection before the count is read. The count then
  // covers all five tries.
  EXPECT_TRUE(server.live().wait_upgrades(1));
  EXPECT_EQ(server.live().upgrades(), 1u) << "only the known token got a connection";
}

TEST(DemoLive, ARestartedServerThatForgotTheSessionEndsItsLiveStream) {
  dwen::testing::Runner run;
  // Adds the same account to whichever server it is given and signs in there, so the two servers
  // know the same person but not each other's sessions.
  auto ada_at = [&](dwen::testing::DemoServer &server) {
    server.add_user("ada@example.com", "correct horse", "Ada Lovelace");
    return dwen::testing::sign_in_demo(run, server.url(), "ada@example.com", "correct horse");
  };
  // Two servers running side by side stand for one before and after a restart. Both stay up, so
  // the old session can still be tried where it was made.
  dwen::testing::DemoServer before{{}};
  DemoPerson ada = ada_at(before);
  dwen::testing::DemoServer after{{}};
  DemoPerson fresh = ada_at(after);

  // The session of the server before the restart, brought to the one that knows nothing of it.
  auto forgotten = ada.ctx;
  // Only the address changes. The copy still carries the token of the first server, and ada.ctx
  // itself goes on pointing there.
  forgotten.base = after.url();
  {
    // The inner block ends the feed before the counts below are read, so the zero open connections
    // are also what is left once the client has gone.
    LiveFeed feed(forgotten);
    EXPECT_TRUE(feed.signed_out());
  }
  EXPECT_EQ(after.live().upgrades(), 0u);
  EXPECT_EQ(after.live().open_connections(), 0u);
  // The feed is gone and the session's own client still serves it where it was opened: nothing
  // of that client stayed behind on the feed's context.
  const auto known = run(
      dwen::core::api::send_checked(ada.ctx, dwen::core::api::Method::Get, "/api/v1/bootstrap"));
  EXPECT_TRUE(known.has_value()) << known.error().message;

  // A session it opened itself is taken.
  LiveFeed feed(fresh.ctx);
  EXPECT_TRUE(feed.connected());
  EXPECT_TRUE(after.live().wait_upgrades(1));
  // Requests are noted whether or not they are accepted, while upgrades counts the accepted ones,
  // so the two figures differ by the refused attempt.
  EXPECT_EQ(after.live().upgrade_requests().size(), 2u) << "the refused one and this one";
}

// ---- The home mode -----------------------------------------------------------------------------

TEST(DemoHomeMode, TheSecondServerCarriesMessagesLiveAndFindsThem) {
  dwen::testing::Runner run;
  dwen::testing::DemoHome demo({});
  const auto seed = dwen::testing::seed_home_demo(demo, run);

  DemoPerson ada_home = dwen::testing::sign_in_demo(run, demo.home_url(), "ada@example.com");
  DemoPerson alan_home = dwen::testing::sign_in_demo(run, demo.home_url(), "alan@example.com");
  // Joining starts from a person signed in at home, so the home sign-ins must come first. What
  // comes back has its own id, context and keys for the second server.
  DemoPerson ada = dwen::testing::join_second(run, demo, ada_home, "ada@example.com");
  DemoPerson alan = dwen::testing::join_second(run, demo, alan_home, "alan@example.com");
  // The seeding has joined both already and noted their ids there by their home ids. An equal id
  // means that no second account was made.
  EXPECT_EQ(ada.id, seed.second_ids.at(seed.home.ada)) << "joining again finds her account";
  EXPECT_EQ(alan.id, seed.second_ids.at(seed.home.alan));

  // Both channels of the second server are hers, and the seeded messages open.
  const auto boot = run(dwen::core::session::get_bootstrap(ada.ctx, "/api/v1/bootstrap"));
  ASSERT_TRUE(boot.has_value()) << boot.error().message;
  EXPECT_EQ(boot->me.id, ada.id);
  EXPECT_EQ(boot->me.display_name, "Ada Lovelace");
  std::vector<std::int64_t> joined;
  for (const auto &c : boot->conversations) {
    // Conversations without a membership are left out, so the list holds only those Ada has
    // joined.
    if (c.membership) {
      joined.push_back(c.id);
    }
  }
  EXPECT_EQ(joined, (std::vector<std::int64_t>{seed.second_general, seed.lab}));
  ASSERT_TRUE(run(keyring::fetch_envelopes(ada.keys)).has_value());
  const auto page = run(conv::load_page(ada.ctx, ada.keys, seed.lab));
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(ids_of(page->page.messages), seed.lab_messages);
  ASSERT_EQ(page->bodies.size(), 2u);
  EXPECT_EQ(text_of(page->bodies[1]), "Testing shows the presence, not the absence of bugs.");

  // Ada writes; Alan's live stream at the second server brings it, and it opens for him.
  LiveFeed feed(alan.ctx);
  ASSERT_TRUE(feed.connected());
  const auto posted = run(conv::send_message(ada.ctx, ada.keys, seed.lab, std::nullopt, false,
                                             "Hello from my home account", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  const auto arrived = feed.next("message.new");
  ASSERT_TRUE(arrived.has_value());
  const auto record = conv::read_message_value(arrived->at("message")).value();
  EXPECT_EQ(record.id, posted->id);
  EXPECT_EQ(record.user_id, ada.id);
  // Alan's keyring at the second server has not been filled so far in this test, so his envelopes
  // are fetched before the message is opened.
  ASSERT_TRUE(run(keyring::fetch_envelopes(alan.keys)).has_value());
  EXPECT_EQ(text_of(run(conv::open_message(alan.keys, record))), "Hello from my home account");

  // Search at the second server finds its own words.
  const auto found = run(dwen::core::search::search(alan.ctx, alan.keys, {"presence", 1}));
  ASSERT_TRUE(found.has_value()) << found.error().message;
  // The word stands in the second seeded message of the lab, whose text was compared above, and
  // that message must be the only hit.
  EXPECT_EQ(ids_of(found->page.messages), std::vector<std::int64_t>{seed.lab_messages[1]});

  // The home still serves its own messages, live too.
  LiveFeed home_feed(alan_home.ctx);
  ASSERT_TRUE(home_feed.connected());
  // Goes to the direct conversation at home with Ada's home context and keys. The message must
  // arrive on Alan's home feed although both also have sessions at the second server.
  const auto at_home = run(conv::send_message(ada_home.ctx, ada_home.keys, seed.home.dm,
                                              std::nullopt, false, "And one at home", {}, {}));
  ASSERT_TRUE(at_home.has_value()) << at_home.error().message;
  const auto home_arrived = home_feed.next("message.new");
  ASSERT_TRUE(home_arrived.has_value());
  EXPECT_EQ(conv::read_message_value(home_arrived->at("message")).value().id, at_home->id);
}

}  // namespace
