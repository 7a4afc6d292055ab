// A server that wants to read or forge: it asks for epoch keys on behalf of people who are no
// members, lists them as recipients of a new epoch, swaps a person's keys under a version it
// published before, and serves a sealed body again under a new message id. Each table is one
// kind of attack, each row one way of trying it.
#include "dwen/core/keys/keyring.hpp"

#include <algorithm>
#include <set>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/fake_keys.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace conversation = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace message = dwen::core::message;
namespace session = dwen::core::session;
namespace trust = dwen::core::trust;
namespace vault = dwen::core::vault;
using dwen::testing::FakeKeys;
using dwen::testing::FakeServer;

enum class Who { Alice, Bob, Carol, Grace };

struct Person {
  std::int64_t id = 0;
  codec::PrivateKey ecdh = codec::generate_key();
  codec::PrivateKey sign = codec::generate_key();
};

struct HostileKeysTest : ::testing::Test {
  dwen::testing::Runner run;
  FakeServer server;
  FakeKeys fake;
  keyring::Shared alice;
  Person bob, carol, grace;
  Person mallory;  // the server's own keys, listed as someone else's

  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    fake.attach(server);
    auto signed_in = run(session::register_account(server.url(), "alice", "a@x", "pw", "dev"));
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    alice = signed_in->session.keyring;
    const std::vector<std::pair<Person *, const char *>> people = {
        {&bob, "bob"}, {&carol, "carol"}, {&grace, "grace"}};
    for (const auto &[person, handle] : people) {
      person->id = fake.add_person(handle);
      fake.publish(person->id,
                   {1, person->ecdh.public_key().text(), person->sign.public_key().text()});
      // Alice has met everyone once: their first keys are what she trusts.
      ASSERT_TRUE(run(keyring::fetch_user_keys(alice, person->id, true)));
    }
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  std::int64_t id(Who who) const {
    switch (who) {
    case Who::Alice:
      return alice->user_id;
    case Who::Bob:
      return bob.id;
    case Who::Carol:
      return carol.id;
    case Who::Grace:
      return grace.id;
    }
    return 0;
  }
  std::vector<std::int64_t> ids(const std::vector<Who> &people) const {
    std::vector<std::int64_t> out;
    for (const Who who : people) {
      out.push_back(id(who));
    }
    return out;
  }
  // The server lists `who` under version 1 with the server's own keys; the next fresh fetch
  // (after a "user.updated", say) shows it to Alice.
  void swap_keys(const Person &who) {
    fake.swap_published(who.id,
                        {1, mallory.ecdh.public_key().text(), mallory.sign.public_key().text()});
    keyring::forget_user_keys(*alice, who.id);
    ASSERT_TRUE(run(keyring::fetch_user_keys(alice, who.id, true)));
  }
  static codec::SymmetricKey epoch_key(std::uint8_t fill) {
    codec::SymmetricKey k;
    k.fill(fill);
    return k;
  }
  // Bob's envelope of an epoch key to Alice.
  keyring::Envelope from_bob(const codec::SymmetricKey &key, std::int64_t c, std::int64_t e) const {
    return keyring::wrap_key(key, c, e,
                             {alice->ecdh.public_key().text(), alice->user_id, alice->keys_version},
                             {bob.sign, bob.id, 1})
        .value();
  }
  bool shared_with(std::int64_t c, std::int64_t user) const {
    const auto shares = fake.shares();
    return std::any_of(shares.begin(), shares.end(), [&](const boost::json::object &item) {
      return item.at("conversation_id").as_int64() == c && item.at("user_id").as_int64() == user;
    });
  }
  // A message of conversation `c` under `id`, sealed under epoch 1 (key epoch_key(7)) as `user`
  // at keys version `kv` by the holder of `signer`.
  static conversation::ChatMessage sealed_as(std::int64_t c, std::int64_t message_id,
                                             std::int64_t user, std::int64_t kv,
                                             const codec::PrivateKey &signer,
                                             const std::string &text) {
    const auto keys = message::derive_keys(epoch_key(7), c, 1);
    conversation::ChatMessage m;
    m.id = message_id;
    m.conversation_id = c;
    m.user_id = user;
    m.kind = "message";
    m.cipher = message::seal(boost::json::object{{"text", text}}, keys.message_key, c, 1,
                             {user, kv, signer});
    return m;
  }
  // The same as Bob at version 1.
  conversation::ChatMessage sealed(std::int64_t c, std::int64_t message_id,
                                   const codec::PrivateKey &signer, const std::string &text) {
    return sealed_as(c, message_id, bob.id, 1, signer, text);
  }
  // The text shown for a message, or none when it is not shown as verified words.
  std::optional<std::string> shown(conversation::ChatMessage m) {
    auto body = run(conversation::open_message(alice, std::move(m)));
    if (const auto *rich = std::get_if<conversation::MessageBody::Rich>(&body.value)) {
      return rich->text;
    }
    EXPECT_TRUE(std::holds_alternative<conversation::MessageBody::Unverified>(body.value))
        << "index " << body.value.index();
    return std::nullopt;
  }
};

// ---- Keys go only to members -------------------------------------------------------------------

struct RequestCase {
  const char *name;
  std::string kind;                       // of the conversation record the client holds
  std::optional<std::vector<Who>> held;   // the record's members; none: no record held
  std::optional<std::vector<Who>> later;  // a later record of the same conversation
  std::vector<Who> server_members;        // what the server's own member list says
  Who asker;
  std::int64_t epoch;
  bool answered;
};

TEST_F(HostileKeysTest, KeyRequestsAreAnsweredOnlyForMembersThisClientHolds) {
  using enum Who;
  const std::vector<RequestCase> cases = {
      {"a member of a channel", "channel", {{Alice, Bob, Carol}}, {}, {Alice, Bob}, Bob, 2, true},
      {"no member of the channel",
       "channel",
       {{Alice, Bob}},
       {},
       {Alice, Bob, Grace},
       Grace,
       2,
       false},
      {"a member whose keys changed", "channel", {{Alice, Bob, Carol}}, {}, {}, Carol, 2, false},
      {"a direct conversation of two others",
       "dm",
       {{Bob, Carol}},
       {},
       {Bob, Carol},
       Bob,
       2,
       false},
      {"someone added to a direct conversation",
       "dm",
       {{Alice, Bob}},
       {{Alice, Bob, Grace}},
       {Alice, Bob, Grace},
       Grace,
       2,
       false},
      {"a third person in a direct conversation's record",
       "dm",
       {{Alice, Bob, Grace}},
       {},
       {Alice, Bob, Grace},
       Grace,
       2,
       false},
      {"the partner of a direct conversation whose record names a third",
       "dm",
       {{Bob, Alice, Grace}},
       {},
       {Alice, Bob, Grace},
       Bob,
       2,
       true},
      {"someone added to a group",
       "group",
       {{Alice, Bob, Carol}},
       {{Alice, Bob, Grace}},
       {Alice, Bob, Grace},
       Grace,
       2,
       false},
      {"a member a channel's later record adds",
       "channel",
       {{Alice, Bob}},
       {{Alice, Bob, Grace}},
       {},
       Grace,
       2,
       true},
      {"an epoch no conversation has", "channel", {{Alice, Bob}}, {}, {}, Bob, 0, false},
      {"no record held: the server's list names the asker", "", {}, {}, {Alice, Bob}, Bob, 2, true},
      {"no record held: the server's list lacks the asker",
       "",
       {},
       {},
       {Alice, Bob},
       Grace,
       2,
       false},
  };
  swap_keys(carol);
  std::int64_t c = 100;
  for (const auto &row : cases) {
    ++c;
    fake.add_conversation(c, ids(row.server_members), row.epoch);
    if (row.held) {
      keyring::set_members(*alice, c, row.kind, ids(*row.held));
    }
    if (row.later) {
      keyring::set_members(*alice, c, row.kind, ids(*row.later));
    }
    keyring::add_envelope(*alice, c, row.epoch, from_bob(epoch_key(3), c, row.epoch));
    fake.add_request(alice->user_id, c, row.epoch, id(row.asker), 1);
  }
  ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
  c = 100;
  for (const auto &row : cases) {
    ++c;
    EXPECT_EQ(shared_with(c, id(row.asker)), row.answered) << row.name;
  }
}

// A member list that cannot be read stops the new epoch: wrapped for the account alone, it
// would seal what follows for nobody else.
TEST_F(HostileKeysTest, NewEpochWaitsForAMemberListThatCouldNotBeRead) {
  using enum Who;
  fake.add_conversation(300, ids({Alice, Bob}));
  server.route("GET", "/api/v1/conversations/300/members",
               dwen::testing::Scripted::json(503, R"({"error":"Service Unavailable"})"));
  const auto before = fake.epoch_bodies().size();
  auto epoch = run(keyring::prepare_epoch(alice, 300));
  EXPECT_FALSE(epoch);
  EXPECT_EQ(fake.epoch_bodies().size(), before) << "no epoch is posted";
}

struct RecipientCase {
  const char *name;
  std::string kind;
  std::optional<std::vector<Who>> held;
  std::optional<std::vector<Who>> later;
  std::vector<Who> recipients;  // the server's recipients (and member list)
  std::vector<Who> wrapped_for;
};

TEST_F(HostileKeysTest, NewEpochIsWrappedOnlyForMembersThisClientHolds) {
  using enum Who;
  const std::vector<RecipientCase> cases = {
      {"a non-member among a channel's recipients",
       "channel",
       {{Alice, Bob}},
       {},
       {Alice, Bob, Grace},
       {Alice, Bob}},
      {"someone added to a direct conversation",
       "dm",
       {{Alice, Bob}},
       {{Alice, Bob, Grace}},
       {Alice, Bob, Grace},
       {Alice, Bob}},
      {"a third person in a direct conversation's record",
       "dm",
       {{Alice, Bob, Grace}},
       {},
       {Alice, Bob, Grace},
       {Alice, Bob}},
      {"someone added to a group",
       "group",
       {{Alice, Bob, Carol}},
       {{Alice, Carol, Grace}},
       {Alice, Bob, Carol, Grace},
       {Alice, Bob, Carol}},
      {"a member a channel's later record adds",
       "channel",
       {{Alice, Bob}},
       {{Alice, Bob, Grace}},
       {Alice, Bob, Grace},
       {Alice, Bob, Grace}},
      {"no record held: the server's member list", "", {}, {}, {Alice, Bob}, {Alice, Bob}},
  };
  std::int64_t c = 200;
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    ++c;
    fake.add_conversation(c, ids(row.recipients));
    if (row.held) {
      keyring::set_members(*alice, c, row.kind, ids(*row.held));
    }
    if (row.later) {
      keyring::set_members(*alice, c, row.kind, ids(*row.later));
    }
    auto epoch = run(keyring::prepare_epoch(alice, c));
    ASSERT_TRUE(epoch) << epoch.error().message;  // the send goes on for the members
    const auto bodies = fake.epoch_bodies();
    ASSERT_FALSE(bodies.empty());
    std::set<std::int64_t> got;
    for (const auto &member : bodies.back().at("envelopes").as_object()) {
      got.insert(std::stoll(std::string(member.key())));
    }
    const auto want = ids(row.wrapped_for);
    EXPECT_EQ(got, std::set<std::int64_t>(want.begin(), want.end()));
  }
}

// ---- A changed key is never trusted in silence -------------------------------------------------

struct SwapCase {
  const char *name;
  bool by_mallory;      // the message was signed with the server's keys, as Bob's version 1
  bool verified_again;  // Alice compared codes with Bob after the swap and marked him verified
  bool shown;           // the words show as Bob's
};

TEST_F(HostileKeysTest, KeysSwappedUnderAKnownVersionAreNotUsedUntilVerifiedAgain) {
  const std::vector<SwapCase> cases = {
      {"the server signs as Bob", true, false, false},
      {"Bob signs with the keys Alice knows", false, false, true},
      {"the swapped keys after Alice verified them", true, true, true},
      {"Bob's old keys after Alice verified the new ones", false, true, false},
  };
  std::int64_t c = 300;
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    ++c;
    keyring::add_envelope(*alice, c, 1, from_bob(epoch_key(7), c, 1));
    ASSERT_TRUE(run(keyring::conversation_keys(alice, c, 1)));  // opened before the swap
    swap_keys(bob);
    ASSERT_TRUE(trust::key_flags(*alice, bob.id).changed);
    if (row.verified_again) {
      auto code = run(trust::member_trust(alice, "alice", "bob", bob.id));
      ASSERT_TRUE(code) << code.error().message;
      ASSERT_TRUE(
          run(trust::verify_member(alice, code->code, code->key_version, "alice", "bob", bob.id)));
    }
    const auto m = sealed(c, 1000 + c, row.by_mallory ? mallory.sign : bob.sign, "hello");
    EXPECT_EQ(shown(m), row.shown ? std::optional<std::string>("hello") : std::nullopt);
    // Back to the start: Bob's own keys listed and trusted.
    fake.swap_published(bob.id, {1, bob.ecdh.public_key().text(), bob.sign.public_key().text()});
    keyring::forget_user_keys(*alice, bob.id);
    std::lock_guard lock(alice->trust_mutex);
    alice->trust.people[bob.id][1] = {bob.ecdh.public_key().text(), bob.sign.public_key().text()};
    alice->trust.changed.erase(bob.id);
    alice->trust.verified.erase(bob.id);
  }
}

TEST_F(HostileKeysTest, NoEpochKeyGoesToKeysSwappedUnderAKnownVersion) {
  keyring::set_members(*alice, 400, "dm", std::vector{alice->user_id, bob.id});
  fake.add_conversation(400, {alice->user_id, bob.id});
  swap_keys(bob);

  // A new epoch: Bob's envelope opens with the keys Alice knows, and not with the server's.
  ASSERT_TRUE(run(keyring::prepare_epoch(alice, 400)));
  const auto envelopes = fake.epoch_bodies().back().at("envelopes").as_object();
  auto for_bob =
      keyring::read_envelope(boost::json::serialize(envelopes.at(std::to_string(bob.id))));
  ASSERT_TRUE(for_bob);
  const auto signer = alice->sign.public_key().text();
  EXPECT_TRUE(keyring::unwrap_key(*for_bob, 400, 1, bob.id, 1, bob.ecdh, signer));
  EXPECT_FALSE(keyring::unwrap_key(*for_bob, 400, 1, bob.id, 1, mallory.ecdh, signer));

  // A key request in Bob's name is not answered while his keys stand changed.
  fake.add_request(alice->user_id, 400, 1, bob.id, 1);
  ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
  EXPECT_FALSE(shared_with(400, bob.id));
}

// ---- The account's own keys -------------------------------------------------------------------

struct OwnKeysCase {
  const char *name;
  bool seen_before;  // the client had fetched the account's real keys from the server before
  bool new_version;  // listed under a version after the account's own, beside its real one
  bool real_key;     // the listed key is the account's own (else the server's)
  bool verified;     // a message signed with the listed key under the listed version shows
};

// The server lists keys under the account's own id; the client trusts only the identity it holds
// (from its key backup), so a key the server slips in under that id neither speaks for the
// account, nor gets its epoch keys, nor marks the account as changed in its own eyes.
TEST_F(HostileKeysTest, OnlyTheIdentityThisClientHoldsStandsForTheAccount) {
  const std::vector<OwnKeysCase> cases = {
      {"another key under the account's version, listed first", false, false, false, false},
      {"another key under the account's version, after the real one", true, false, false, false},
      {"a new version with another key", true, true, false, false},
      {"the account's real key", true, false, true, true},
  };
  const std::int64_t me = alice->user_id;
  const std::int64_t held = alice->keys_version;
  const keyring::KeyVersion real{held, alice->ecdh.public_key().text(),
                                 alice->sign.public_key().text()};
  const keyring::KeyVersion forged{held, mallory.ecdh.public_key().text(),
                                   mallory.sign.public_key().text()};
  const auto version_json = [](const keyring::KeyVersion &v) {
    return boost::json::object{
        {"version", v.version}, {"public_key", v.public_key}, {"signing_key", v.signing_key}};
  };
  // The server answers `list` for Alice's keys from now on, and the client fetches it (for a
  // trust job, say).
  const auto serve = [&](const boost::json::array &list) {
    server.route("GET", "/api/v1/users/" + std::to_string(me) + "/keys",
                 dwen::testing::Scripted::json(
                     200, boost::json::serialize(boost::json::object{{"keys", list}})));
    keyring::forget_user_keys(*alice, me);
    ASSERT_TRUE(run(keyring::fetch_user_keys(alice, me, true)));
  };
  // An envelope of the epoch key to Alice, opened with her own key (and not with the server's).
  const auto opens_for_alice = [&](const keyring::Envelope &e, std::int64_t c) {
    const auto signer = alice->sign.public_key().text();
    return e.rv == held && keyring::unwrap_key(e, c, 1, me, held, alice->ecdh, signer) &&
           !keyring::unwrap_key(e, c, 1, me, e.rv, mallory.ecdh, signer);
  };
  std::int64_t c = 600;
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    ++c;
    const keyring::KeyVersion base = row.real_key ? real : forged;
    const keyring::KeyVersion listed{held + (row.new_version ? 1 : 0), base.public_key,
                                     base.signing_key};
    {
      std::lock_guard lock(alice->trust_mutex);  // what Alice learned in the rows before
      alice->trust.people.erase(me);
      alice->trust.changed.erase(me);
      alice->trust.renewed.erase(me);
    }
    if (row.seen_before) {
      serve(boost::json::array{version_json(real)});
    }
    boost::json::array list;
    if (row.new_version) {
      list.push_back(version_json(real));
    }
    list.push_back(version_json(listed));
    serve(list);

    // Alice's words, signed with the listed key under the listed version, and with her own.
    keyring::add_envelope(*alice, c + 100, 1, from_bob(epoch_key(7), c + 100, 1));
    const auto as_listed = sealed_as(c + 100, 1, me, listed.version,
                                     row.real_key ? alice->sign : mallory.sign, "as listed");
    EXPECT_EQ(shown(as_listed),
              row.verified ? std::optional<std::string>("as listed") : std::nullopt);
    EXPECT_EQ(shown(sealed_as(c + 100, 2, me, held, alice->sign, "own")),
              std::optional<std::string>("own"));

    // A new epoch whose recipients name Alice at the listed version: her envelope is wrapped for
    // the keys she holds.
    fake.add_conversation(c, {me, bob.id});
    keyring::set_members(*alice, c, "channel", std::vector{me, bob.id});
    boost::json::object info{
        {"current_epoch", 0},
        {"needs_rotation", false},
        {"recipients",
         boost::json::array{boost::json::object{{"user_id", me}, {"keys_version", listed.version}},
                            boost::json::object{{"user_id", bob.id}, {"keys_version", 1}}}},
        {"keys", boost::json::array{}}};
    server.route("GET", "/api/v1/conversations/" + std::to_string(c) + "/keys",
                 dwen::testing::Scripted::json(200, boost::json::serialize(info)));
    auto epoch = run(keyring::prepare_epoch(alice, c));
    ASSERT_TRUE(epoch) << epoch.error().message;
    const auto envelopes = fake.epoch_bodies().back().at("envelopes").as_object();
    ASSERT_TRUE(envelopes.contains(std::to_string(me)));
    auto own = keyring::read_envelope(boost::json::serialize(envelopes.at(std::to_string(me))));
    ASSERT_TRUE(own);
    EXPECT_TRUE(opens_for_alice(*own, c));

    // A key request in Alice's own name at the listed version: answered only for the version she
    // holds, and then for her own key.
    fake.add_request(me, c, 1, me, listed.version);
    ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
    int answered = 0;
    for (const auto &item : fake.shares()) {
      if (item.at("conversation_id").as_int64() != c || item.at("user_id").as_int64() != me) {
        continue;
      }
      ++answered;
      auto shared = keyring::read_envelope(boost::json::serialize(item.at("envelope")));
      ASSERT_TRUE(shared);
      EXPECT_TRUE(opens_for_alice(*shared, c));
    }
    EXPECT_EQ(answered, row.new_version ? 0 : 1);

    // The server's word about her own keys never marks Alice in her own eyes.
    const auto marks = trust::key_flags(*alice, me);
    EXPECT_FALSE(marks.changed);
    EXPECT_FALSE(marks.renewed);
  }
}

// A mark on the account's own id in a trust file (a server's word from an earlier run) does not
// stand once the session opens.
TEST_F(HostileKeysTest, AMarkOnTheAccountItselfInTheTrustFileDoesNotStand) {
  trust::TrustState stored;
  stored.changed = {alice->user_id, bob.id};
  stored.renewed = {alice->user_id, carol.id};
  const keyring::KeyringState opened(alice->api, alice->user_id, alice->keys_version, alice->ecdh,
                                     alice->sign, stored);
  EXPECT_FALSE(trust::key_flags(opened, alice->user_id).changed);
  EXPECT_FALSE(trust::key_flags(opened, alice->user_id).renewed);
  EXPECT_TRUE(trust::key_flags(opened, bob.id).changed);
  EXPECT_TRUE(trust::key_flags(opened, carol.id).renewed);
}

// ---- Replays -----------------------------------------------------------------------------------

struct ReplayCase {
  const char *name;
  std::int64_t id;  // the message id the body is served under
  int body;         // which sealed body (0 or 1)
  bool shown;
};

TEST_F(HostileKeysTest, SealedBodyServedUnderAnotherIdIsNotVerified) {
  const std::int64_t c = 500;
  keyring::add_envelope(*alice, c, 1, from_bob(epoch_key(7), c, 1));
  const std::vector<conversation::ChatMessage> bodies = {sealed(c, 0, bob.sign, "first"),
                                                         sealed(c, 0, bob.sign, "second")};
  // In the order they are opened, as a conversation's pages and live events bring them.
  const std::vector<ReplayCase> cases = {
      {"a message", 10, 0, true},
      {"the same body under a new id", 11, 0, false},
      {"the first message opened again", 10, 0, true},
      {"another message", 20, 1, true},
      {"its body under an older id, paged in later", 15, 1, true},
      {"the newer id opened again", 20, 1, false},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    auto m = bodies[static_cast<std::size_t>(row.body)];
    m.id = row.id;
    const auto text = shown(m);
    EXPECT_EQ(text.has_value(), row.shown);
  }
}

}  // namespace
