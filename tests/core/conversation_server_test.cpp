// The conversation jobs against the fake server: the exact posted bodies, the 409 retries, epoch
// choice, sealing then opening, each case of opening, pages and threads with stray entries, read
// marks, edits, deletes, reactions, and creating and joining.
#include <gtest/gtest.h>

#include <atomic>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/search_tokens.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace message = dwen::core::message;
namespace api = dwen::core::api;
namespace codec = dwen::proto::codec;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;

// The scripted replies and routes in this file spell these ids out as literals, such as
// /conversations/5/ and "current_epoch":3. Changing a constant here means changing those strings
// too.
constexpr std::int64_t me = 1;
constexpr std::int64_t conversation = 5;
constexpr std::int64_t epoch = 3;

// A Boost.JSON object keeps its keys in the order they were inserted, yet comparing two objects
// with == ignores that order. Listing the keys is what lets a test pin the order of a posted body.
std::vector<std::string> keys_of(const boost::json::object &o) {
  std::vector<std::string> out;
  for (const auto &m : o) {
    out.emplace_back(m.key());
  }
  return out;
}

// Each suite below is an alias of this one fixture, so every test starts with its own fake server,
// its own keyring and one epoch that is ready for sending. Members are initialised from top to
// bottom, and that order matters: ctx needs the URL of the running server, and k is built from
// ctx.
struct Fixture : ::testing::Test {
  dwen::testing::Runner run;
  FakeServer server;
  api::ApiCtx ctx = api::connect(server.url(), "tok");
  keyring::Shared k = std::make_shared<keyring::KeyringState>(
      ctx, me, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
  // Drawn anew for each test, so no expected ciphertext or search token can be written down as a
  // constant. Tests derive the keys again from this value or open what was sealed.
  codec::SymmetricKey epoch_key = random_key();

  static codec::SymmetricKey random_key() {
    codec::SymmetricKey key;
    const auto nonce = codec::generate_key();  // 32 random bytes from a fresh scalar
    // Copies the whole scalar, so the symmetric key must have room for at least as many bytes as
    // the scalar holds.
    std::copy(nonce.scalar().begin(), nonce.scalar().end(), key.begin());
    return key;
  }

  // Puts the keyring in the state of a device that has already sent something: the epoch's keys
  // are derived, the epoch is chosen for sending, and the user's own public keys are known. A
  // plain send or the opening of one's own message then needs no key request, so a GET in the log
  // means that the code under test went looking for keys.
  void SetUp() override {
    hold_epoch(conversation, epoch, epoch_key);
    keyring::set_send_state(*k, conversation, epoch, false);
    std::lock_guard lock(k->user_keys_mutex);
    // The version is 1 because the messages here are signed as Sender{me, 1, ...}. The signature
    // on a message by this user is checked against the entry with that version.
    k->user_keys[me] = {keyring::KeyVersion{1, codec::encode_public_key(k->ecdh.public_key()),
                                            codec::encode_public_key(k->sign.public_key())}};
  }

  // Makes the keyring hold an epoch in both of its maps, the derived keys and the envelopes. The
  // inner block releases the first mutex before the second is taken, so the two locks are not held
  // together. An epoch that is already there is replaced.
  void hold_epoch(std::int64_t c, std::int64_t e, const codec::SymmetricKey &key) {
    {
      std::lock_guard lock(k->keys_mutex);
      k->keys.insert_or_assign(keyring::Pair{c, e}, message::derive_keys(key, c, e));
    }
    std::lock_guard lock(k->envelopes_mutex);
    // The envelope is blank and could not be opened. The epoch works only because its derived keys
    // were stored above; tests that want an unusable epoch add this slot alone.
    k->envelopes[{c, e}] = keyring::EnvelopeSlot{keyring::Envelope{}, std::nullopt};
  }

  // Returns copies of the logged requests in the order of the log. The match is on path(), which
  // leaves out the query, so a page request with ?limit=50 is found under the bare path. The
  // result does not change when the log is cleared later.
  std::vector<dwen::testing::LoggedRequest> requests(std::string_view method,
                                                     std::string_view path) const {
    std::vector<dwen::testing::LoggedRequest> out;
    for (auto &r : server.requests()) {
      if (r.method == method && r.path() == path) {
        out.push_back(r);
      }
    }
    return out;
  }

  // A record of the message a body posted, as the server would store it.
  static conv::ChatMessage stored(const boost::json::object &body, std::int64_t user) {
    // The posted body names no author, so the caller has to say who the server would record as the
    // sender.
    conv::ChatMessage m;
    m.id = 77;
    m.conversation_id = conversation;
    m.user_id = user;
    // The cipher passes through the same JSON reader as a real reply. If the posted cipher cannot
    // be read, value() throws and the test fails here.
    m.cipher = dwen::proto::json::read<message::Cipher>(body.at("cipher")).value();
    return m;
  }

  // Builds a message that is correctly sealed and signed, without posting it. The keys come from
  // epoch_key for any e, so passing 9 gives a sound message for an epoch the keyring does not
  // hold. It is signed by this user whatever the user argument says.
  conv::ChatMessage sealed(std::string_view payload, std::int64_t e = epoch,
                           std::optional<std::int64_t> user = me) {
    const auto keys = message::derive_keys(epoch_key, conversation, e);
    conv::ChatMessage m;
    m.id = 80;
    m.conversation_id = conversation;
    // This is only the author the record claims. Passing another id, or none, gives a message
    // whose claimed author and real signer differ.
    m.user_id = user;
    m.cipher = message::seal(boost::json::parse(payload), keys.message_key, conversation, e,
                             message::Sender{me, 1, k->sign});
    return m;
  }

  // The smallest reply these tests use for a successful post. A send should hand back id 9 from
  // the inner message.
  static constexpr const char *posted_reply = R"({"message":{"id":9,"conversation_id":5}})";
};

using Sending = Fixture;

// Follows one send through all its steps. The typed text is trimmed, @ops becomes <@7> by way of
// the directory, and @here becomes <!here> and sets mention_all. The result is sealed, posted, and
// then opened again from the posted body.
TEST_F(Sending, BodyKeysInOrderAndOpensAgain) {
  server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(200, posted_reply));
  dwen::core::outgoing::MentionDirectory directory;
  directory.by_handle = {{"ops", 7}};
  // Only the id 11 shows in the clear, in file_ids. The key, name, type and size travel inside the
  // sealed payload, which is why the whole entry comes back when the message is opened below.
  conv::FileEntry file{11, "a2V5",       "a.txt",      "text/plain",
                       3,  std::nullopt, std::nullopt, std::nullopt};
  const auto posted = run(
      conv::send_message(ctx, k, conversation, 42, true, "  hi @ops @here\r\n", {file}, directory));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  EXPECT_EQ(posted->id, 9);

  const auto posts = requests("POST", "/api/v1/conversations/5/messages");
  // An assertion that stops the test, because posts[0] is read next and would be out of range on
  // an empty list.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(requests("GET", "/api/v1/conversations/5/keys").empty());  // the epoch was reused
  const auto body = boost::json::parse(posts[0].body).as_object();
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"cipher", "mentions", "mention_all", "tokens", "thread_id",
                                      "broadcast", "file_ids", "local_id"}));
  EXPECT_EQ(keys_of(body.at("cipher").as_object()),
            (std::vector<std::string>{"v", "epoch", "kv", "iv", "ct", "sig"}));
  EXPECT_EQ(body.at("cipher").at("epoch"), epoch);
  EXPECT_EQ(body.at("cipher").at("v"), 1);
  EXPECT_EQ(boost::json::serialize(body.at("mentions")), "[7]");
  EXPECT_EQ(body.at("mention_all"), "here");
  EXPECT_EQ(body.at("thread_id"), 42);
  EXPECT_EQ(body.at("broadcast"), true);
  EXPECT_EQ(boost::json::serialize(body.at("file_ids")), "[11]");
  // The rest of the id comes from the clock, so only the prefix can be fixed here.
  EXPECT_TRUE(body.at("local_id").as_string().starts_with("desktop-"));
  // The tokens are made from the rewritten text, with <@7> in place of @ops, and with the search
  // key of the same epoch that sealed the message. Using the typed text here would give other
  // tokens.
  const auto search_key = message::derive_keys(epoch_key, conversation, epoch).search_key;
  boost::json::array tokens;
  for (auto &t : dwen::core::search::message_tokens("hi <@7> <!here>", search_key)) {
    tokens.push_back(boost::json::string(t));
  }
  EXPECT_EQ(body.at("tokens"), tokens);

  const auto body_opened = run(conv::open_message(k, stored(body, me)));
  // The last field is false because the payload is ordinary text and not of the kind "me".
  EXPECT_EQ(body_opened,
            (conv::MessageBody{conv::MessageBody::Rich{"hi <@7> <!here>", {file}, false}}));
}

// The first post uses epoch 3 from the send state and gets a 409. The send then forgets that
// choice, asks the server for the current epoch, seals again and posts a second time. The second
// 409 is returned to the caller as it stands.
TEST_F(Sending, ConflictForgetsTheEpochAndPostsOnceMoreWithTheSameLocalId) {
  // The route answers 409 every time, so a send that kept retrying would show up as more than two
  // posts.
  server.route("POST", "/api/v1/conversations/5/messages",
               Scripted::json(409, R"({"error":"The epoch moved on."})"));
  // The server names epoch 3 again, which the keyring already holds. An empty key list is
  // therefore enough, and no new epoch has to be published.
  server.route("GET", "/api/v1/conversations/5/keys",
               Scripted::json(200, R"({"current_epoch":3,"needs_rotation":false,
                                       "recipients":[],"keys":[]})"));
  const auto posted =
      run(conv::send_message(ctx, k, conversation, std::nullopt, true, "x", {}, {}));
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error().status, 409);
  EXPECT_EQ(posted.error().message, "The epoch moved on.");
  const auto posts = requests("POST", "/api/v1/conversations/5/messages");
  ASSERT_EQ(posts.size(), 2u);
  const auto first = boost::json::parse(posts[0].body);
  const auto second = boost::json::parse(posts[1].body);
  // Local ids do not repeat from one call to the next, so equal ids show that the id was made once
  // for the whole send and not once for each attempt.
  EXPECT_EQ(first.at("local_id"), second.at("local_id"));
  // Outside a thread the key is still sent, with null as its value.
  EXPECT_EQ(first.at("thread_id"), nullptr);
  EXPECT_EQ(first.at("broadcast"), false);  // the flag means nothing outside a thread
  EXPECT_NE(first.at("cipher").at("iv"), second.at("cipher").at("iv"));  // sealed anew
  // The second post chose its epoch afresh.
  EXPECT_EQ(requests("GET", "/api/v1/conversations/5/keys").size(), 1u);
}

// Only a conflict earns a second post. A server error and a refusal both come back after a single
// attempt, with their status kept.
TEST_F(Sending, OtherRefusalsAreNotRetried) {
  for (unsigned status : {500u, 403u}) {
    // Without this the second round would also count the post of the first, and the check for
    // exactly one would fail.
    server.clear_requests();
    server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(status, "{}"));
    const auto posted =
        run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error().status, status);
    EXPECT_EQ(requests("POST", "/api/v1/conversations/5/messages").size(), 1u);
  }
  // A 2xx answer that is no Posted record is a decode failure without status.
  server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(200, R"({"id":1})"));
  // The id sits at the top level, but a Posted record must have a "message" member, so the reply
  // cannot be read although its status is 200.
  const auto odd = run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error(), api::decode_error());
}

// With the send state forgotten, a send has to fetch the conversation's keys before it can seal.
// One failed fetch is made good by a second; two failures end the send before anything is posted.
TEST_F(Sending, EpochPreparationIsTriedTwice) {
  keyring::forget_send_state(*k, conversation);
  // An atomic keeps the count right even if the handler runs on another thread than the check
  // below.
  std::atomic<int> calls{0};
  server.set_handler([&](const dwen::testing::LoggedRequest &r) -> std::optional<Scripted> {
    if (r.path() == "/api/v1/conversations/5/keys") {
      // The first call gives 503 and the later ones a usable reply: calls goes from 0 to 1 and
      // fails, then from 1 to 2 and succeeds.
      return ++calls == 1 ? Scripted::json(503, "{}")
                          : Scripted::json(200, R"({"current_epoch":3,"needs_rotation":false,
                                                    "recipients":[],"keys":[]})");
    }
    // Returning nothing leaves the request to the fixed routes, so the message post below still
    // gets its scripted answer.
    return std::nullopt;
  });
  server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(200, posted_reply));
  EXPECT_TRUE(run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {})));
  EXPECT_EQ(calls.load(), 2);
  // The epoch from the second reply was stored, so the next send could start without asking.
  EXPECT_EQ(keyring::send_state(*k, conversation), (keyring::SendState{3, false}));

  // Failing twice gives the second error and posts nothing.
  keyring::forget_send_state(*k, conversation);
  server.clear_requests();
  // This replaces the earlier handler and answers every path, the message post included. An empty
  // list of posts therefore means that the send stopped before posting, since a refused post would
  // still be in the log.
  server.set_handler([](const dwen::testing::LoggedRequest &) {
    return std::optional<Scripted>(Scripted::json(500, R"({"error":"down"})"));
  });
  const auto failed =
      run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "down");
  EXPECT_EQ(requests("GET", "/api/v1/conversations/5/keys").size(), 2u);
  EXPECT_TRUE(requests("POST", "/api/v1/conversations/5/messages").empty());
}

// The chosen epoch 4 has an envelope but no derived keys, so sending depends on opening that
// envelope. When that proves impossible, the send publishes epoch 4 + 1 = 5 with envelopes for the
// listed recipients, seals under it and makes it the chosen epoch.
TEST_F(Sending, AnEnvelopeThatDoesNotOpenLeadsToANewEpoch) {
  // Epoch 4 is held as an envelope that cannot open (its sender is unknown to the server).
  {
    std::lock_guard lock(k->envelopes_mutex);
    k->envelopes[{conversation, 4}] = keyring::EnvelopeSlot{keyring::Envelope{}, std::nullopt};
  }
  keyring::set_send_state(*k, conversation, 4, false);
  // The recipients listed here are those the new epoch is wrapped for. User 1 with keys version 1
  // is this user, whose envelope is looked for under "1" below.
  server.route("GET", "/api/v1/conversations/5/keys",
               Scripted::json(200, R"({"current_epoch":4,"needs_rotation":false,
                                       "recipients":[{"user_id":1,"keys_version":1}],"keys":[]})"));
  server.route("POST", "/api/v1/conversations/5/epochs", Scripted::json(200, "{}"));
  server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(200, posted_reply));
  const auto posted =
      run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
  ASSERT_TRUE(posted.has_value()) << posted.error().message;
  const auto epochs = requests("POST", "/api/v1/conversations/5/epochs");
  ASSERT_EQ(epochs.size(), 1u);
  const auto made = boost::json::parse(epochs[0].body);
  EXPECT_EQ(made.at("epoch"), 5);
  EXPECT_TRUE(made.at("envelopes").as_object().contains("1"));
  // at(0) throws if nothing was posted, so a missing request fails the test instead of reading
  // past the end of the list.
  const auto body =
      boost::json::parse(requests("POST", "/api/v1/conversations/5/messages").at(0).body);
  EXPECT_EQ(body.at("cipher").at("epoch"), 5);
  EXPECT_EQ(keyring::send_state(*k, conversation), (keyring::SendState{5, false}));
  // The new epoch opens here, through the envelope made for this device.
  EXPECT_EQ(run(conv::open_message(k, stored(body.as_object(), me))),
            (conv::MessageBody{conv::MessageBody::Rich{"x", {}, false}}));

  // When the new epoch cannot be published either, the send fails with that error.
  keyring::set_send_state(*k, conversation, 4, false);
  {
    std::lock_guard lock(k->keys_mutex);
    // Removes any derived keys for epoch 4, so that this send too must rely on the envelope that
    // does not open.
    k->keys.erase({conversation, 4});
  }
  server.route("POST", "/api/v1/conversations/5/epochs", Scripted::json(403, R"({"error":"No."})"));
  // The first half of the test logged a message post. It has to go, or the check that nothing was
  // posted would find it.
  server.clear_requests();
  const auto refused =
      run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (api::ApiError{"No.", 403}));
  EXPECT_TRUE(requests("POST", "/api/v1/conversations/5/messages").empty());
}

// The counterpart of the test before. There the envelope could not be opened at all, so a new
// epoch was right; here the lookup fails with a passing error such as 429 or 503. Making a new
// epoch for that would rotate keys each time the server is busy, so the send gives back the error
// and leaves the epoch alone.
TEST_F(Sending, KeysOutOfReachFailTheSendWithoutANewEpoch) {
  // Epoch 4 is held, but its wrapper's published keys cannot be fetched just now.
  {
    std::lock_guard lock(k->envelopes_mutex);
    k->envelopes[{conversation, 4}] = keyring::EnvelopeSlot{keyring::Envelope{}, std::nullopt};
  }
  server.route("GET", "/api/v1/conversations/5/keys",
               Scripted::json(200, R"({"current_epoch":4,"needs_rotation":false,
                                       "recipients":[{"user_id":1,"keys_version":1}],"keys":[]})"));
  // Both this route and the next would succeed. The empty logs below therefore show that the send
  // did not try them.
  server.route("POST", "/api/v1/conversations/5/epochs", Scripted::json(200, "{}"));
  server.route("POST", "/api/v1/conversations/5/messages", Scripted::json(200, posted_reply));
  for (const unsigned status : {429U, 503U}) {
    server.clear_requests();
    // Set again in each round, so the 503 case starts from the same state as the 429 case.
    keyring::set_send_state(*k, conversation, 4, false);
    // A blank envelope names user 0 as the one who wrapped it, so this is the path asked for when
    // the send tries to open it.
    server.route("GET", "/api/v1/users/0/keys", Scripted::json(status, R"({"error":"busy"})"));
    const auto posted =
        run(conv::send_message(ctx, k, conversation, std::nullopt, false, "x", {}, {}));
    ASSERT_FALSE(posted.has_value()) << status;
    // The caller gets the text and status of the failed key lookup unchanged.
    EXPECT_EQ(posted.error(), (api::ApiError{"busy", status}));
    EXPECT_TRUE(requests("POST", "/api/v1/conversations/5/epochs").empty()) << status;
    EXPECT_TRUE(requests("POST", "/api/v1/conversations/5/messages").empty()) << status;
    // The epoch stays chosen, so the next try opens the same envelope again.
    EXPECT_EQ(keyring::send_state(*k, conversation), (keyring::SendState{4, false})) << status;
  }
}

using Opening = Fixture;

// Runs each kind of message through open_message alone and then all of them through open_messages,
// and expects the same bodies both ways.
TEST_F(Opening, EachCase) {
  // The two answers must lead to different bodies. A 500 says nothing about the sender, so the
  // message may be tried again; an empty key list is a definite answer that leaves nothing to
  // check the signature with.
  server.route("GET", "/api/v1/users/2/keys", Scripted::json(500, "{}"));
  server.route("GET", "/api/v1/users/3/keys", Scripted::json(200, R"({"keys":[]})"));

  // The cipher is sound and would open. The expected body is still Deleted, so the flag has to win
  // over the content.
  auto deleted = sealed(R"({"text":"gone"})");
  deleted.deleted = true;
  conv::ChatMessage system;
  system.kind = "system";
  system.text = "joined";
  // A message by a person that arrives as plain text, with no cipher. Its text must not be shown
  // as that person's words; only a system message may carry plain text.
  conv::ChatMessage unsealed;
  unsealed.user_id = 2;
  unsealed.text = "trust me";
  auto tampered = sealed(R"({"text":"hi"})");
  // The swap changes the character whatever it was: an 'A' becomes 'B' and anything else becomes
  // 'A'. The length stays the same.
  tampered.cipher->ct[3] = tampered.cipher->ct[3] == 'A' ? 'B' : 'A';
  auto other_sender = sealed(R"({"text":"hi"})");
  other_sender.user_id = 2;  // its keys cannot be fetched just now
  auto unknown_sender = sealed(R"({"text":"hi"})");
  // The signature is still this user's, and the server knows no keys at all for user 3.
  unknown_sender.user_id = 3;

  struct Case {
    const char *what;
    conv::ChatMessage message;
    conv::MessageBody body;
  };
  // Two rows need a closer look. The row with epoch 9 is sealed correctly, but the keyring has no
  // keys for 9, so it waits as KeyPending. The array payload passes the signature check and opens,
  // but it is no object, so the body is a Rich with nothing in it.
  const Case cases[] = {
      {"rich", sealed(R"({"text":"hi","kind":"me"})"), {conv::MessageBody::Rich{"hi", {}, true}}},
      {"deleted", deleted, {conv::MessageBody::Deleted{}}},
      {"system", system, {conv::MessageBody::Text{"joined"}}},
      {"unsealed words of a person", unsealed, {conv::MessageBody::Unverified{}}},
      {"no key for the epoch", sealed(R"({"text":"hi"})", 9), {conv::MessageBody::KeyPending{}}},
      {"tampered", tampered, {conv::MessageBody::Unverified{}}},
      {"no author",
       sealed(R"({"text":"hi"})", epoch, std::nullopt),
       {conv::MessageBody::Unverified{}}},
      {"keys unreachable", other_sender, {conv::MessageBody::Retry{}}},
      {"unknown identity", unknown_sender, {conv::MessageBody::Unverified{}}},
      {"array payload", sealed(R"([1,2])"), {conv::MessageBody::Rich{}}},
  };
  std::vector<conv::ChatMessage> all;
  for (const auto &c : cases) {
    EXPECT_EQ(run(conv::open_message(k, c.message)), c.body) << c.what;
    all.push_back(c.message);
  }
  const auto bodies = run(conv::open_messages(k, all));
  // Stops the test on a wrong count, since the loop below uses one index for both lists.
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The batch must give one body for each message in the order they were passed, because callers
    // pair the two lists by position.
    EXPECT_EQ(bodies[i], cases[i].body) << cases[i].what;
  }
  EXPECT_TRUE(run(conv::open_messages(k, {})).empty());
}

// The same record is opened twice, before and after its key arrives. The first answer must not
// stick, or a message that came ahead of its key would stay closed for good.
TEST_F(Opening, PendingThenRichOnceTheKeyArrives) {
  const auto later_key = random_key();
  const auto keys = message::derive_keys(later_key, conversation, 6);
  auto m = sealed(R"({"text":"late"})");
  // sealed() derives its keys from epoch_key, so the cipher is made again here under later_key and
  // epoch 6. The keyring has no keys for that epoch yet.
  m.cipher = message::seal(boost::json::parse(R"({"text":"late"})"), keys.message_key, conversation,
                           6, message::Sender{me, 1, k->sign});
  EXPECT_EQ(run(conv::open_message(k, m)), conv::MessageBody{conv::MessageBody::KeyPending{}});
  hold_epoch(conversation, 6, later_key);
  EXPECT_EQ(run(conv::open_message(k, m)),
            (conv::MessageBody{conv::MessageBody::Rich{"late", {}, false}}));
}

using Pages = Fixture;

// The reply holds three messages, and number 81 belongs to conversation 6. It is dropped, which
// leaves the message sealed here and number 82.
TEST_F(Pages, PageOpenedAndStrayEntriesDropped) {
  const auto mine = sealed(R"({"text":"one"})");
  std::string page =
      R"({"messages":[)" + dwen::proto::json::write(mine) +
      R"(,{"id":81,"conversation_id":6,"kind":"system"},{"id":82,"conversation_id":5,"kind":"system","text":"t"}],"more_before":true})";
  // This route is given with its query; the next test gives one without. Both forms answer a
  // request for a page.
  server.route("GET", "/api/v1/conversations/5/messages?limit=50", Scripted::json(200, page));
  const auto result = run(conv::load_page(ctx, k, conversation));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->page.messages.size(), 2u);
  EXPECT_EQ(result->page.messages[1].id, 82);
  EXPECT_TRUE(result->page.more_before);
  // The reply has no more_after, and a missing flag reads as false.
  EXPECT_FALSE(result->page.more_after);
  // The stray entry is gone from the bodies too, so bodies[i] still belongs to messages[i].
  ASSERT_EQ(result->bodies.size(), 2u);
  EXPECT_EQ(result->bodies[0], (conv::MessageBody{conv::MessageBody::Rich{"one", {}, false}}));
  EXPECT_EQ(result->bodies[1], conv::MessageBody{conv::MessageBody::Text{"t"}});
  EXPECT_EQ(requests("GET", "/api/v1/conversations/5/messages").at(0).target,
            "/api/v1/conversations/5/messages?limit=50");
}

// Every 200 reply that cannot be read gives the same decode error. Only a refusal by the server
// carries a status and a message of its own.
TEST_F(Pages, UnreadableAndRefusedPages) {
  struct Case {
    unsigned status;
    const char *body;
    api::ApiError error;
  };
  // The unreadable replies are a null list, text in place of a flag, a key given twice, words
  // after the end of the JSON, and a page of HTML.
  const Case cases[] = {
      {200, R"({"messages":null})", api::decode_error()},
      {200, R"({"more_before":"yes"})", api::decode_error()},
      {200, R"({"messages":[],"messages":[]})", api::decode_error()},
      {200, R"({} x)", api::decode_error()},
      {200, "<html></html>", api::decode_error()},
      {500, R"({"error":"Broken."})", {"Broken.", 500}},
  };
  for (const auto &c : cases) {
    // The negative id goes into the path as it is, and each round replaces the route of the round
    // before.
    server.route("GET", "/api/v1/conversations/-7/messages", Scripted::json(c.status, c.body));
    const auto result = run(conv::load_page(ctx, k, -7));
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error(), c.error) << c.body;
  }
  // White space after the value is allowed, unlike the stray x above, and a page with no
  // "messages" counts as an empty page.
  server.route("GET", "/api/v1/conversations/-7/messages", Scripted::json(200, "{}\n  "));
  const auto empty = run(conv::load_page(ctx, k, -7));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->bodies.empty());
}

TEST_F(Pages, ReadMarkBodyAndDroppedOutcome) {
  server.route("POST", "/api/v1/conversations/5/read", Scripted::json(500, "{}"));
  // mark_read reports no outcome, so it is wrapped in a coroutine that returns a value once it is
  // done. The lambda is a temporary and the coroutine reads its captures through it. That holds
  // because run finishes before the full expression ends.
  run([&]() -> boost::asio::awaitable<bool> {
    co_await conv::mark_read(ctx, conversation, boost::json::parse(R"({"message_id":42})"));
    co_return true;
  }());
  const auto marks = requests("POST", "/api/v1/conversations/5/read");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].body, R"({"message_id":42})");
}

using Threads = Fixture;

// The root comes first and the replies follow in the order of the reply. Number 51 names thread 99
// and is dropped, while the root is kept although its id 41 is not the 40 that was asked for.
TEST_F(Threads, RootRepliesAndTheReadMark) {
  server.route("GET", "/api/v1/messages/40/replies",
               Scripted::json(200, R"({"root":{"id":41,"conversation_id":5,"kind":"system"},
                 "replies":[{"id":50,"thread_id":40,"kind":"system"},
                            {"id":51,"thread_id":99,"kind":"system"},
                            {"id":52,"thread_id":40,"kind":"system"}],
                 "following":true,"last_read_id":null})"));
  // The read mark is refused here, and loading the thread must succeed all the same.
  server.route("POST", "/api/v1/messages/40/thread/read", Scripted::json(500, "{}"));
  const auto thread = run(conv::load_thread(ctx, k, 40));
  ASSERT_TRUE(thread.has_value());
  std::vector<std::int64_t> ids;
  for (const auto &m : thread->messages) {
    ids.push_back(m.id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{41, 50, 52}));
  EXPECT_TRUE(thread->following);
  EXPECT_EQ(thread->bodies.size(), 3u);
  const auto marks = requests("POST", "/api/v1/messages/40/thread/read");
  ASSERT_EQ(marks.size(), 1u);  // to the root asked for, not the root's own id
  // 52 is the last of the messages that were kept, so the mark covers what the thread shows.
  EXPECT_EQ(marks[0].body, R"({"message_id":52})");

  // An empty object is a valid thread. The missing root becomes a blank message with id 0, which
  // is why there is one message and why the mark below carries 0.
  server.route("GET", "/api/v1/messages/60/replies", Scripted::json(200, "{}"));
  const auto bare = run(conv::load_thread(ctx, k, 60));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->messages.size(), 1u);
  EXPECT_FALSE(bare->following);
  EXPECT_EQ(requests("POST", "/api/v1/messages/60/thread/read").at(0).body, R"({"message_id":0})");

  // A missing field falls back to its default, but an explicit null in these three is refused. A
  // thread that could not be read must not be marked as read either, as the check after the loop
  // shows.
  for (const char *bad : {R"({"root":null})", R"({"replies":null})", R"({"following":null})"}) {
    server.route("GET", "/api/v1/messages/70/replies", Scripted::json(200, bad));
    EXPECT_EQ(run(conv::load_thread(ctx, k, 70)).error(), api::decode_error()) << bad;
  }
  EXPECT_TRUE(requests("POST", "/api/v1/messages/70/thread/read").empty());

  run(conv::follow(ctx, 40, false));
  EXPECT_EQ(requests("POST", "/api/v1/messages/40/follow").at(0).body, R"({"following":false})");
}

using Changes = Fixture;

// An edit takes the same path as a send: handles are resolved, the text is sealed, and one 409
// leads to a fresh epoch lookup and a second request. Its body stops after the tokens, with no
// thread, broadcast, file or local id fields.
TEST_F(Changes, EditKeepsFilesAndRetriesAConflictOnce) {
  server.route("PATCH", "/api/v1/messages/80", Scripted::json(409, "{}"));
  server.route("GET", "/api/v1/conversations/5/keys",
               Scripted::json(200, R"({"current_epoch":3,"needs_rotation":false,
                                       "recipients":[],"keys":[]})"));
  conv::FileEntry a{1, "k1", "a", "text/plain", 1, std::nullopt, std::nullopt, std::nullopt};
  conv::FileEntry b{2, "k2", "b", "image/png", 2, 5, 6, std::nullopt};
  dwen::core::outgoing::MentionDirectory directory;
  directory.by_handle = {{"ann", 12}};
  const auto done =
      run(conv::edit_message(ctx, k, sealed(R"({"text":"old"})"), "now @ann", {a, b}, directory));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().status, 409);
  const auto patches = requests("PATCH", "/api/v1/messages/80");
  ASSERT_EQ(patches.size(), 2u);
  const auto body = boost::json::parse(patches[0].body).as_object();
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"cipher", "mentions", "mention_all", "tokens"}));
  EXPECT_EQ(boost::json::serialize(body.at("mentions")), "[12]");
  // Both files come back from the sealed payload, the only place where an edit carries them. The
  // old text is gone.
  EXPECT_EQ(run(conv::open_message(k, stored(body, me))),
            (conv::MessageBody{conv::MessageBody::Rich{"now <@12>", {a, b}, false}}));

  // A 204 has no body, so success must depend on the status alone and not on a reply that can be
  // read.
  server.route("PATCH", "/api/v1/messages/80", Scripted::json(204, ""));
  EXPECT_TRUE(run(conv::edit_message(ctx, k, sealed(R"({"text":"old"})"), "x", {}, {})));
}

// A delete sends no body, and a refusal with an empty answer still gives its status. Reactions use
// one path and one body for both directions; only the method tells adding from removing.
TEST_F(Changes, DeleteAndReactions) {
  server.route("DELETE", "/api/v1/messages/80", Scripted::json(404, ""));
  const auto deleted = run(conv::delete_message(ctx, 80));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().status, 404);
  EXPECT_EQ(requests("DELETE", "/api/v1/messages/80").at(0).body, "");

  server.route("POST", "/api/v1/messages/80/reactions", Scripted::json(200, "{}"));
  server.route("DELETE", "/api/v1/messages/80/reactions", Scripted::json(200, "{}"));
  EXPECT_TRUE(run(conv::toggle_reaction(ctx, 80, "👍", true)));
  EXPECT_TRUE(run(conv::toggle_reaction(ctx, 80, "👍", false)));
  EXPECT_EQ(requests("POST", "/api/v1/messages/80/reactions").at(0).body, R"({"emoji":"👍"})");
  EXPECT_EQ(requests("DELETE", "/api/v1/messages/80/reactions").at(0).body, R"({"emoji":"👍"})");
}

using Creating = Fixture;

// Joining goes through create_conversation as well, since the caller passes the path and both
// kinds of reply hold a "conversation". Unknown members beside it are ignored.
TEST_F(Creating, CreateJoinAndTheDirectory) {
  server.route("POST", "/api/v1/conversations/12/join",
               Scripted::json(200, R"({"conversation":{"id":12,"kind":"channel"},"extra":1})"));
  const auto joined =
      run(conv::create_conversation(ctx, "/api/v1/conversations/12/join", boost::json::object{}));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->id, 12);
  EXPECT_EQ(requests("POST", "/api/v1/conversations/12/join").at(0).body, "{}");

  // The reply must contain a conversation that is neither missing nor null, and an empty array is
  // no substitute.
  for (const char *bad : {"{}", R"({"conversation":null})", "[]"}) {
    server.route("POST", "/api/v1/dms", Scripted::json(200, bad));
    EXPECT_EQ(run(conv::create_conversation(ctx, "/api/v1/dms",
                                            boost::json::parse(R"({"user_ids":[2]})")))
                  .error(),
              api::decode_error())
        << bad;
  }
  server.route("POST", "/api/v1/channels", Scripted::json(403, R"({"error":"No."})"));
  EXPECT_EQ(run(conv::create_conversation(ctx, "/api/v1/channels", boost::json::object{})).error(),
            (api::ApiError{"No.", 403}));

  server.route("GET", "/api/v1/channels",
               Scripted::json(200, R"({"channels":[{"id":1},{"id":2}]})"));
  EXPECT_EQ(run(conv::list_channels(ctx))->size(), 2u);
  // One entry with its id as text makes the whole list unreadable, so the caller gets an error and
  // not a shorter list.
  server.route("GET", "/api/v1/channels",
               Scripted::json(200, R"({"channels":[{"id":1},{"id":"2"}]})"));
  EXPECT_EQ(run(conv::list_channels(ctx)).error(), api::decode_error());
}

}  // namespace
