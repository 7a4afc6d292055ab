/*
 * Runs the keyring and trust calls against a fake server and checks three things: what each call
 * returns, what it leaves in the keyring state, and which requests it sent. The fixture registers
 * alice, publishes version 1 keys for bob and carol, then clears the request log, so a test sees
 * only its own traffic. Tests set the scene through the fake's conversations, envelopes and key
 * requests, or replace one path with a scripted answer where the exact JSON or status matters.
 * Jobs go through the runner, which yields their result, and alice's state is shared by the calls
 * of one test, so the order of calls within a test matters.
 */
#include "dwen/core/keys/keyring.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/testing/fake_keys.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace keyring = dwen::core::keyring;
namespace session = dwen::core::session;
namespace trust = dwen::core::trust;
namespace vault = dwen::core::vault;
using dwen::testing::FakeKeys;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using keyring::Envelope;

// The default initializers draw new key pairs for each object, so declaring another Person is how
// a test gets replacement keys for somebody.
struct Person {
  std::int64_t id = 0;
  codec::PrivateKey ecdh = codec::generate_key();
  codec::PrivateKey sign = codec::generate_key();
};

struct KeyringServerTest : ::testing::Test {
  dwen::testing::Runner run;
  FakeServer server;
  FakeKeys fake;
  // Tests pass this pointer to the calls that talk to the server and dereference it for those that
  // only touch local state. Its members, such as envelopes and trust, are also read directly.
  keyring::Shared alice;
  Person bob, carol;

  KeyringServerTest() : fake(small_pages()) {}

  // Two rows a page makes a handful of envelopes enough to need several requests: five of them
  // take three pages.
  static FakeKeys::Options small_pages() {
    FakeKeys::Options options;
    options.page_size = 2;
    return options;
  }

  // The fake has to be attached before the account is registered, because registration already
  // goes to the server. The log is cleared last, so that neither the sign-up nor anything it
  // triggers counts in a test that expects an exact number of requests.
  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    fake.attach(server);
    auto signed_in = run(session::register_account(server.url(), "alice", "a@x", "pw", "dev"));
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    alice = signed_in->session.keyring;
    for (Person *p : {&bob, &carol}) {
      p->id = fake.add_person(p == &bob ? "bob" : "carol");
      // Both start at version 1, the sender version that from_bob writes into its envelopes.
      fake.publish(p->id, {1, p->ecdh.public_key().text(), p->sign.public_key().text()});
    }
    server.clear_requests();
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  codec::SymmetricKey key(std::uint8_t fill) const {
    codec::SymmetricKey k;
    k.fill(fill);
    return k;
  }
  // An envelope of `epoch_key` from bob to alice.
  Envelope from_bob(const codec::SymmetricKey &epoch_key, std::int64_t c, std::int64_t e) const {
    // The envelope is bound to the conversation, the epoch, alice's current keys version and bob's
    // version 1. A test that needs a bad one alters a field of the result afterwards, or wraps
    // with other versions itself.
    return keyring::wrap_key(epoch_key, c, e,
                             {alice->ecdh.public_key().text(), alice->user_id, alice->keys_version},
                             {bob.sign, bob.id, 1})
        .value();
  }
  boost::json::object json_of(const Envelope &e) const {
    return keyring::envelope_value(e).as_object();
  }
  // Matches by prefix and keeps the order of the log, so the result can check paging order as well
  // as counts. With "/api/v1/users/" it counts key fetches for everybody, not for one person.
  std::vector<std::string> targets(std::string_view method, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto &one : server.requests()) {
      if (one.method == method && one.target.starts_with(prefix)) {
        out.push_back(one.target);
      }
    }
    return out;
  }
  // Folds "no envelope" and "failed to open" into one empty result. Tests that must tell the two
  // apart call conversation_keys and look at its status.
  std::optional<codec::SymmetricKey> message_key(std::int64_t c, std::int64_t e) {
    auto keys = run(keyring::conversation_keys(alice, c, e));
    if (!keys) {
      return std::nullopt;
    }
    return keys->message_key;
  }
};

// Alice is among the recipients, so publishing also leaves her with an envelope of her own, which
// is what later allows reuse. The conversation starts without an epoch, hence the first one is 1.
TEST_F(KeyringServerTest, FirstEpochIsWrappedForEveryRecipientAndPublished) {
  fake.add_conversation(30, {bob.id, alice->user_id, carol.id});
  auto epoch = run(keyring::prepare_epoch(alice, 30));
  ASSERT_TRUE(epoch) << epoch.error().message;
  EXPECT_EQ(*epoch, 1);
  const auto bodies = fake.epoch_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  EXPECT_EQ(bodies[0].at("epoch").as_int64(), 1);
  const auto &envelopes = bodies[0].at("envelopes").as_object();
  // A Boost.JSON object iterates in insertion order, so this compares the order in which envelopes
  // were written with the order of the recipients: bob, alice, carol.
  std::vector<std::string> order;
  for (const auto &member : envelopes) {
    order.push_back(member.key());
  }
  EXPECT_EQ(order, (std::vector<std::string>{std::to_string(bob.id), std::to_string(alice->user_id),
                                             std::to_string(carol.id)}));
  // Bob opens his envelope to the epoch key the keyring derived its keys from.
  auto for_bob =
      keyring::read_envelope(boost::json::serialize(envelopes.at(std::to_string(bob.id))));
  ASSERT_TRUE(for_bob);
  // Opening takes bob's private key and alice's public signing key, so success shows both that the
  // envelope was made for him and that she signed it.
  auto bobs_key =
      keyring::unwrap_key(*for_bob, 30, 1, bob.id, 1, bob.ecdh, alice->sign.public_key().text());
  ASSERT_TRUE(bobs_key);
  EXPECT_EQ(message_key(30, 1), dwen::core::message::derive_keys(*bobs_key, 30, 1).message_key);
  // The own envelope is held, so the next send reuses the epoch without asking.
  EXPECT_TRUE(keyring::can_reuse_epoch(*alice, 30, 1, false));
  EXPECT_EQ(fake.current_epoch(30), 1);
}

// Alice's keyring is given nothing directly: the envelope sits only at the server and reaches her
// while prepare_epoch runs. The epoch then counts as held, so 4 is returned and nothing is posted.
TEST_F(KeyringServerTest, ServersEpochIsReusedWhenItsEnvelopeIsHeld) {
  fake.add_conversation(31, {alice->user_id, bob.id}, 4);
  const auto epoch_key = key(4);
  fake.put_envelope(31, 4, alice->user_id, json_of(from_bob(epoch_key, 31, 4)));
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 31)), 4);
  EXPECT_TRUE(fake.epoch_bodies().empty());
  EXPECT_EQ(message_key(31, 4), dwen::core::message::derive_keys(epoch_key, 31, 4).message_key);
}

// Either condition is enough by itself. Conversation 32 has an envelope for epoch 4 but its
// rotation flag is set; 33 has no flag but no envelope either. Both go from 4 to 5, giving two
// posted bodies.
TEST_F(KeyringServerTest, NewEpochWhenRotationIsAskedOrNoEnvelopeIsHeld) {
  fake.add_conversation(32, {alice->user_id, bob.id}, 4, true);
  fake.put_envelope(32, 4, alice->user_id, json_of(from_bob(key(4), 32, 4)));
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 32)), 5);
  fake.add_conversation(33, {alice->user_id, bob.id}, 4);
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 33)), 5);
  EXPECT_EQ(fake.epoch_bodies().size(), 2U);
}

// Having the keys of an epoch and being able to reuse it are separate. The sender keeps the keys
// of the epoch just made, yet reuse depends on an envelope addressed to alice, and an empty
// recipient list produces none.
TEST_F(KeyringServerTest, EmptyRecipientsPublishAnEmptyObject) {
  fake.add_conversation(34, {});
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 34)), 1);
  ASSERT_EQ(fake.epoch_bodies().size(), 1U);
  EXPECT_EQ(boost::json::serialize(fake.epoch_bodies()[0]), R"({"epoch":1,"envelopes":{}})");
  EXPECT_TRUE(message_key(34, 1));                               // sealable now
  EXPECT_FALSE(keyring::can_reuse_epoch(*alice, 34, 1, false));  // but no own envelope
}

TEST_F(KeyringServerTest, RefusedPostKeepsItsStatusAndTheReceivedEnvelopes) {
  fake.add_conversation(35, {alice->user_id, bob.id}, 4, true);
  fake.put_envelope(35, 4, alice->user_id, json_of(from_bob(key(4), 35, 4)));
  // Only the post is scripted. The conversation's keys still come from the fake, so the envelope
  // for epoch 4 arrives before the post for epoch 5 is refused.
  server.route("POST", "/api/v1/conversations/35/epochs",
               Scripted::json(409, R"({"error":"That epoch is taken."})"));
  auto epoch = run(keyring::prepare_epoch(alice, 35));
  ASSERT_FALSE(epoch);
  EXPECT_EQ(epoch.error().status, 409);
  EXPECT_EQ(epoch.error().message, "That epoch is taken.");
  EXPECT_TRUE(keyring::can_reuse_epoch(*alice, 35, 4, false));
  // Keys of an epoch the server did not accept must not be kept, or messages could be sealed under
  // an epoch nobody else has.
  EXPECT_FALSE(message_key(35, 5));
}

TEST_F(KeyringServerTest, ScriptedSendInfoEdges) {
  const auto alice_id = std::to_string(alice->user_id);
  const auto bob_id = std::to_string(bob.id);
  // Both arguments are pasted in as raw JSON, which lets a case give an epoch or a recipient list
  // the fake would not produce. Rotation is set, so each answer built here calls for a new epoch.
  auto info = [&](std::string epoch, std::string recipients) {
    return Scripted::json(200, R"({"current_epoch":)" + epoch +
                                   R"(,"needs_rotation":true,"recipients":)" + recipients +
                                   R"(,"keys":[]})");
  };
  // A recipient listed twice has one member, at its first place.
  server.route("GET", "/api/v1/conversations/36/keys",
               info("0", R"([{"user_id":)" + bob_id + R"(,"keys_version":1},{"user_id":)" +
                             alice_id + R"(,"keys_version":1},{"user_id":)" + bob_id +
                             R"(,"keys_version":1}])"));
  // The scripted route replaces just the GET. The post for the new epoch still goes to the fake,
  // so the conversation is added there too.
  fake.add_conversation(36, {});
  keyring::set_members(*alice, 36, "dm", std::vector{alice->user_id, bob.id});
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 36)), 1);
  ASSERT_EQ(fake.epoch_bodies().size(), 1U);
  std::vector<std::string> order;
  const auto bodies = fake.epoch_bodies();
  for (const auto &member : bodies[0].at("envelopes").as_object()) {
    order.push_back(member.key());
  }
  EXPECT_EQ(order, (std::vector<std::string>{bob_id, alice_id}));

  // A key version nobody published: nothing is posted.
  server.route("GET", "/api/v1/conversations/37/keys",
               info("0", R"([{"user_id":)" + bob_id + R"(,"keys_version":9}])"));
  keyring::set_members(*alice, 37, "dm", std::vector{alice->user_id, bob.id});
  auto unknown = run(keyring::prepare_epoch(alice, 37));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown identity");
  // Still the one body from conversation 36. An envelope that cannot be made for one recipient
  // stops the whole epoch rather than leaving that person out.
  EXPECT_EQ(fake.epoch_bodies().size(), 1U);

  // The next epoch of the largest one cannot be counted.
  server.route("GET", "/api/v1/conversations/38/keys", info("9223372036854775807", "[]"));
  // 9223372036854775807 is the largest std::int64_t, so current + 1 would overflow. The answer is
  // treated as undecodable, and that has to happen before anything is posted.
  auto overflow = run(keyring::prepare_epoch(alice, 38));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), dwen::core::api::decode_error());
  EXPECT_TRUE(targets("POST", "/api/v1/conversations/38").empty());

  // The answer has no "keys" member. Its other fields would be enough to see that rotation is not
  // needed, but a missing field fails the decode instead of counting as an empty list.
  server.route(
      "GET", "/api/v1/conversations/39/keys",
      Scripted::json(200, R"({"current_epoch":1,"needs_rotation":false,"recipients":[]})"));
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 39)).error(), dwen::core::api::decode_error());
}

// An envelope that opens keeps its place whichever way a damaged one arrives: with the
// conversation's keys, through envelope sync, or by a direct add. Each path is followed by a read
// of the message key, which must still come from the first envelope.
TEST_F(KeyringServerTest, BrokenEnvelopeNeverReplacesOneThatOpens) {
  fake.add_conversation(40, {alice->user_id, bob.id}, 4);
  const auto good_key = key(7);
  const Envelope good = from_bob(good_key, 40, 4);
  keyring::add_envelope(*alice, 40, 4, good);
  const auto expected = dwen::core::message::derive_keys(good_key, 40, 4).message_key;
  // Reading the key here also proves that the held envelope opens before the damaged one turns up.
  ASSERT_EQ(message_key(40, 4), expected);

  // The server hands out a damaged envelope for the same epoch (one flipped byte).
  Envelope broken = from_bob(key(8), 40, 4);
  auto ct = *codec::b64_decode(broken.ct);
  ct[0] ^= 1;
  broken.ct = codec::b64_encode(ct);
  fake.put_envelope(40, 4, alice->user_id, json_of(broken));
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 40)), 4);
  EXPECT_EQ(message_key(40, 4), expected);
  // The same through envelope sync and the live stream.
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice)));
  EXPECT_EQ(message_key(40, 4), expected);
  keyring::add_envelope(*alice, 40, 4, broken);
  EXPECT_EQ(message_key(40, 4), expected);
  EXPECT_EQ(alice->envelopes.at({40, 4}).held, good);
  // The damaged envelope must not linger as a candidate either, otherwise it would be tried again
  // on later reads.
  EXPECT_FALSE(alice->envelopes.at({40, 4}).candidate);

  // A working envelope does take the place of a broken one.
  keyring::add_envelope(*alice, 41, 1, broken);
  EXPECT_FALSE(message_key(41, 1));
  const Envelope fixed = from_bob(key(9), 41, 1);
  keyring::add_envelope(*alice, 41, 1, fixed);
  EXPECT_EQ(message_key(41, 1), dwen::core::message::derive_keys(key(9), 41, 1).message_key);
  EXPECT_EQ(alice->envelopes.at({41, 1}).held, fixed);
}

// Each pair has a held envelope and at most one candidate beside it. A candidate that opens
// replaces the held one, one that fails for good is dropped, and one that fails for a passing
// reason stays to be tried again.
TEST_F(KeyringServerTest, CandidateWaitsUntilItHasBeenTriedAndFailedForGood) {
  // Held: the envelope made for this account's previous keys version, which no longer opens.
  const Envelope stale =
      keyring::wrap_key(key(1), 70, 1,
                        {alice->ecdh.public_key().text(), alice->user_id, alice->keys_version + 1},
                        {bob.sign, bob.id, 1})
          .value();
  // The candidate: the good envelope from carol, for the current version.
  const Envelope fresh =
      keyring::wrap_key(key(3), 70, 1,
                        {alice->ecdh.public_key().text(), alice->user_id, alice->keys_version},
                        {carol.sign, carol.id, 1})
          .value();
  keyring::add_envelope(*alice, 70, 1, stale);
  // The slot is already taken, so the second envelope waits as the candidate. Adding it does not
  // open it; that happens when the keys are asked for.
  keyring::add_envelope(*alice, 70, 1, fresh);
  ASSERT_EQ(alice->envelopes.at({70, 1}).candidate, fresh);

  const auto carol_path = "/api/v1/users/" + std::to_string(carol.id) + "/keys";
  // Too many requests (429) and service unavailable (503) both say nothing about the envelope
  // itself. Dropping the candidate on either would lose the only copy here that can open.
  for (const unsigned status : {429U, 503U}) {
    server.route("GET", carol_path, Scripted::json(status, "{}"));
    const auto outcome = run(keyring::conversation_keys(alice, 70, 1));
    ASSERT_EQ(outcome.status(), keyring::KeysOutcome::Status::Failed) << status;
    // The passing failure is the one told, not the held envelope's.
    EXPECT_EQ(outcome.error().kind, keyring::ErrorKind::Transient) << status;
    EXPECT_EQ(outcome.error().status, status);
    EXPECT_EQ(alice->envelopes.at({70, 1}).candidate, fresh) << status;
  }
  // The held envelope offered again (envelope sync, the live stream) leaves the candidate waiting.
  keyring::add_envelope(*alice, 70, 1, stale);
  EXPECT_EQ(alice->envelopes.at({70, 1}).candidate, fresh);
  EXPECT_EQ(alice->envelopes.at({70, 1}).held, stale);

  // Once carol's keys are reachable the candidate opens and takes the held one's place.
  server.route("GET", carol_path,
               Scripted::json(200, R"({"keys":[{"version":1,"public_key":")" +
                                       carol.ecdh.public_key().text() + R"(","signing_key":")" +
                                       carol.sign.public_key().text() + R"("}]})"));
  EXPECT_EQ(message_key(70, 1), dwen::core::message::derive_keys(key(3), 70, 1).message_key);
  EXPECT_EQ(alice->envelopes.at({70, 1}).held, fresh);
  EXPECT_FALSE(alice->envelopes.at({70, 1}).candidate);

  // A candidate that is refused for good is dropped, and the held envelope's failure is told.
  Envelope unlisted = from_bob(key(5), 71, 1);
  unlisted.kv = 9;  // bob never published a version 9
  keyring::add_envelope(*alice, 71, 1, stale);
  keyring::add_envelope(*alice, 71, 1, unlisted);
  const auto refused = run(keyring::conversation_keys(alice, 71, 1));
  ASSERT_EQ(refused.status(), keyring::KeysOutcome::Status::Failed);
  // The kind shows whose failure was reported. The candidate's unlisted sender version would give
  // Refused, while the held envelope gives Malformed.
  EXPECT_EQ(refused.error().kind, keyring::ErrorKind::Malformed);
  EXPECT_FALSE(alice->envelopes.at({71, 1}).candidate);
}

// Without an envelope there is nothing to open, so the lookup ends locally. The empty log proves
// that no sender keys were fetched on the way.
TEST_F(KeyringServerTest, KeysOfAPairWithoutEnvelopeAskNothing) {
  EXPECT_FALSE(message_key(50, 1));
  EXPECT_TRUE(server.requests().empty());
  // A sender whose version is not published: none, and a later call asks again.
  keyring::add_envelope(*alice, 50, 2, [&] {
    Envelope e = from_bob(key(1), 50, 2);
    e.kv = 5;
    return e;
  }());
  EXPECT_FALSE(message_key(50, 2));
  const auto first = targets("GET", "/api/v1/users/").size();
  EXPECT_EQ(first, 2U);  // the cached list lacked version 5, so one fresh fetch followed
  EXPECT_FALSE(message_key(50, 2));
  // The failure must not be cached: the sender may publish the version later, and then the same
  // envelope has to open.
  EXPECT_GT(targets("GET", "/api/v1/users/").size(), first);
}

// Every outcome gets its own epoch of conversation 60, so the table below can pick a case by epoch
// number alone and the cases do not affect each other.
TEST_F(KeyringServerTest, PairKeysTellNoEnvelopeFromAFailureAndItsKind) {
  using Status = keyring::KeysOutcome::Status;
  using Kind = keyring::ErrorKind;
  const auto carol_keys = R"({"keys":[{"version":1,"public_key":")" +
                          carol.ecdh.public_key().text() + R"(","signing_key":")" +
                          carol.sign.public_key().text() + R"("}]})";
  // An envelope from carol, whose published keys cannot be fetched just now.
  const Envelope from_carol =
      keyring::wrap_key(key(3), 60, 3,
                        {alice->ecdh.public_key().text(), alice->user_id, alice->keys_version},
                        {carol.sign, carol.id, 1})
          .value();
  const auto carol_path = "/api/v1/users/" + std::to_string(carol.id) + "/keys";
  // Scripted before any lookup of carol, so there is no cached key list that could hide the
  // outage.
  server.route("GET", carol_path, Scripted::json(503, "{}"));
  Envelope unlisted = from_bob(key(2), 60, 2);
  unlisted.kv = 9;  // bob never published a version 9
  Envelope damaged = from_bob(key(4), 60, 4);
  auto ct = *codec::b64_decode(damaged.ct);
  ct[0] ^= 1;
  damaged.ct = codec::b64_encode(ct);
  // Epochs 1 to 4 each get one envelope, and epoch 5 is left empty on purpose for the case without
  // an envelope.
  keyring::add_envelope(*alice, 60, 1, from_bob(key(1), 60, 1));
  keyring::add_envelope(*alice, 60, 2, unlisted);
  keyring::add_envelope(*alice, 60, 3, from_carol);
  keyring::add_envelope(*alice, 60, 4, damaged);

  struct Case {
    const char *what;
    std::int64_t epoch;
    Status status;
    Kind kind;  // for Failed only
  };
  // Refused, Transient and Malformed stand for three different situations: the server does not
  // know the sender's version, the server could not answer, and the envelope itself is bad. Only
  // the second is worth trying again unchanged.
  const Case cases[] = {
      {"held envelope that opens", 1, Status::Held, {}},
      {"version the server does not list", 2, Status::Failed, Kind::Refused},
      {"sender's keys unreachable", 3, Status::Failed, Kind::Transient},
      {"envelope that does not check out", 4, Status::Failed, Kind::Malformed},
      {"no envelope held", 5, Status::NoEnvelope, {}},
  };
  for (const auto &c : cases) {
    const auto outcome = run(keyring::conversation_keys(alice, 60, c.epoch));
    // The status is asserted first because error() is read below only for a failed outcome.
    ASSERT_EQ(outcome.status(), c.status) << c.what;
    EXPECT_EQ(outcome.has_value(), c.status == Status::Held) << c.what;
    if (c.status == Status::Failed) {
      EXPECT_EQ(outcome.error().kind, c.kind) << c.what;
    }
  }
  // These calls repeat lookups already made in the loop, so they also show that asking again gives
  // the same outcome.
  EXPECT_EQ(run(keyring::conversation_keys(alice, 60, 1))->message_key,
            dwen::core::message::derive_keys(key(1), 60, 1).message_key);
  EXPECT_EQ(run(keyring::conversation_keys(alice, 60, 2)).error().message, "unknown identity");
  EXPECT_EQ(run(keyring::conversation_keys(alice, 60, 3)).error().status, 503);
  EXPECT_EQ(run(keyring::conversation_keys(alice, 60, 4)).error().message, "bad signature");

  // A passing failure is not remembered: once carol's keys are reachable, the envelope opens.
  server.route("GET", carol_path, Scripted::json(200, carol_keys));
  const auto later = run(keyring::conversation_keys(alice, 60, 3));
  ASSERT_EQ(later.status(), Status::Held);
  EXPECT_EQ(later->message_key, dwen::core::message::derive_keys(key(3), 60, 3).message_key);
}

// The server does not ask for rotation and the envelope for epoch 4 is available, so a plain call
// would return 4. Rotation::Always overrides that and moves on to 5.
TEST_F(KeyringServerTest, RotationCanBeAskedForWhenTheHeldEpochWouldBeReused) {
  fake.add_conversation(61, {alice->user_id, bob.id}, 4);
  fake.put_envelope(61, 4, alice->user_id, json_of(from_bob(key(4), 61, 4)));
  auto epoch = run(keyring::prepare_epoch(alice, 61, keyring::Rotation::Always));
  ASSERT_TRUE(epoch) << epoch.error().message;
  EXPECT_EQ(*epoch, 5);
  ASSERT_EQ(fake.epoch_bodies().size(), 1U);
  EXPECT_EQ(fake.epoch_bodies()[0].at("epoch").as_int64(), 5);
  EXPECT_EQ(fake.current_epoch(61), 5);
  // The new epoch is held and sealable here, and the server's envelopes were still taken in.
  EXPECT_TRUE(keyring::can_reuse_epoch(*alice, 61, 5, false));
  EXPECT_TRUE(message_key(61, 5));
  EXPECT_EQ(message_key(61, 4), dwen::core::message::derive_keys(key(4), 61, 4).message_key);
  // Without the request the new current epoch is reused as before.
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 61)), 5);
  EXPECT_EQ(fake.epoch_bodies().size(), 1U);
}

TEST_F(KeyringServerTest, JobFailuresCarryTheirKind) {
  using Kind = keyring::ErrorKind;
  // The server's answers, by status.
  fake.add_conversation(62, {alice->user_id, bob.id}, 0, true);
  // The server's status decides the kind: a conflict (409) is a final answer, while 503 may pass.
  // Rotation is set on the conversation, so each round gets as far as the post.
  for (const auto &[status, kind] : {std::pair{409U, Kind::Refused}, {503U, Kind::Transient}}) {
    server.route("POST", "/api/v1/conversations/62/epochs", Scripted::json(status, "{}"));
    auto failed = run(keyring::prepare_epoch(alice, 62));
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().status, status);
    EXPECT_EQ(failed.error().kind, kind) << status;
  }
  // A key version the server does not list is a refusal of its own.
  EXPECT_EQ(run(keyring::identity_of(alice, bob.id, 9)).error().kind, Kind::Refused);
  // An epoch counter at its end cannot go on.
  server.route("GET", "/api/v1/conversations/63/keys",
               Scripted::json(200, R"({"current_epoch":9223372036854775807,
                                       "needs_rotation":true,"recipients":[],"keys":[]})"));
  EXPECT_EQ(run(keyring::prepare_epoch(alice, 63)).error().kind, Kind::Malformed);
  // A server that cannot be reached at all.
  auto gone = std::make_shared<keyring::KeyringState>(
      dwen::core::api::connect("http://127.0.0.1:1", "tok"), 1, 1, codec::generate_key(),
      codec::generate_key(), trust::TrustState{});
  auto unreachable = run(keyring::fetch_user_keys(gone, 2, true));
  ASSERT_FALSE(unreachable);
  // No answer came back, so there is no HTTP status to report. Callers have to go by the kind, not
  // by the status being set.
  EXPECT_FALSE(unreachable.error().status);
  EXPECT_EQ(unreachable.error().kind, Kind::Transient);
}

// Rows are numbered 1 to 5 and come two at a time, so the pages hold 1-2, 3-4 and 5. Each request
// continues after the largest id seen, which gives after=0, 2 and 4.
TEST_F(KeyringServerTest, SyncPagesThroughEveryEnvelope) {
  fake.add_conversation(60, {alice->user_id, bob.id});
  for (std::int64_t e = 1; e <= 5; ++e) {
    fake.put_envelope(60, e, alice->user_id,
                      json_of(from_bob(key(static_cast<std::uint8_t>(e)), 60, e)));
  }
  fake.put_envelope(60, 1, bob.id, json_of(from_bob(key(1), 60, 1)));  // not ours
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice)));
  EXPECT_EQ(targets("GET", "/api/v1/keys?"),
            (std::vector<std::string>{"/api/v1/keys?after=0", "/api/v1/keys?after=2",
                                      "/api/v1/keys?after=4"}));
  auto held = keyring::held_epochs(*alice);
  // Sorted so that the comparison does not depend on the order in which the keyring lists its
  // pairs.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<keyring::Pair>{{60, 1}, {60, 2}, {60, 3}, {60, 4}, {60, 5}}));
  EXPECT_EQ(message_key(60, 3), dwen::core::message::derive_keys(key(3), 60, 3).message_key);
}

// Sync::Since continues from the cursor stored by the last sync, while the default reads
// everything again. The cursor has to move after a successful run, or the next catch-up would
// fetch the same rows twice.
TEST_F(KeyringServerTest, CatchingUpAsksOnlyForWhatCameAfterTheLastSync) {
  fake.add_conversation(60, {alice->user_id, bob.id});
  for (std::int64_t e = 1; e <= 3; ++e) {
    fake.put_envelope(60, e, alice->user_id,
                      json_of(from_bob(key(static_cast<std::uint8_t>(e)), 60, e)));
  }
  // Before any sync there is nothing to continue from.
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice, keyring::Sync::Since)));
  EXPECT_EQ(targets("GET", "/api/v1/keys?").front(), "/api/v1/keys?after=0");
  const std::int64_t cursor = alice->envelope_cursor.load();
  EXPECT_GT(cursor, 0);

  server.clear_requests();
  fake.put_envelope(60, 4, alice->user_id, json_of(from_bob(key(4), 60, 4)));
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice, keyring::Sync::Since)));
  // One new row does not fill a page of two, so a single request starting at the saved cursor
  // completes the catch-up.
  EXPECT_EQ(targets("GET", "/api/v1/keys?"),
            (std::vector<std::string>{"/api/v1/keys?after=" + std::to_string(cursor)}));
  EXPECT_EQ(keyring::held_epochs(*alice).size(), 4U);
  EXPECT_GT(alice->envelope_cursor.load(), cursor);

  // Nothing new: one request, nothing more.
  server.clear_requests();
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice, keyring::Sync::Since)));
  EXPECT_EQ(targets("GET", "/api/v1/keys?").size(), 1U);
  // A whole sync still reads from the start.
  server.clear_requests();
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice)));
  EXPECT_EQ(targets("GET", "/api/v1/keys?").front(), "/api/v1/keys?after=0");
}

TEST_F(KeyringServerTest, SyncCursorIsThePagesLargestIdAndMustMove) {
  const std::string env = boost::json::serialize(json_of(from_bob(key(1), 70, 1)));
  // Each row carries the same envelope, made for epoch 1, under whatever epoch is given. That is
  // enough here because sync stores envelopes without requiring them to open.
  auto row = [&](int id, int epoch) {
    return R"({"id":)" + std::to_string(id) + R"(,"conversation_id":70,"epoch":)" +
           std::to_string(epoch) + R"(,"envelope":)" + env + "}";
  };
  // The ids come out of order, 7 and then 5. The next request must ask after 7; taking the last
  // row's id would ask after 5 and fetch row 7 again.
  server.route(
      "GET", "/api/v1/keys?after=0",
      Scripted::json(200, R"({"keys":[)" + row(7, 1) + "," + row(5, 2) + R"(],"more":true})"));
  // This answer has no "more" member, which counts as the end of the list.
  server.route("GET", "/api/v1/keys?after=7", Scripted::json(200, R"({"keys":[]})"));
  ASSERT_TRUE(run(keyring::fetch_envelopes(alice)));
  EXPECT_EQ(targets("GET", "/api/v1/keys?"),
            (std::vector<std::string>{"/api/v1/keys?after=0", "/api/v1/keys?after=7"}));
  EXPECT_EQ(keyring::held_epochs(*alice).size(), 2U);

  // A page that does not move the cursor ends the run instead of repeating it.
  server.clear_requests();
  // An empty page leaves the cursor at 0 while "more" promises further rows. Following that
  // promise would send the same request forever, so it ends in a decode error after one request.
  server.route("GET", "/api/v1/keys?after=0", Scripted::json(200, R"({"keys":[],"more":true})"));
  auto stuck = run(keyring::fetch_envelopes(alice));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), dwen::core::api::decode_error());
  EXPECT_EQ(targets("GET", "/api/v1/keys?").size(), 1U);

  // A failing page ends the run; the earlier page stays stored.
  server.route("GET", "/api/v1/keys?after=0",
               Scripted::json(200, R"({"keys":[)" + row(3, 9) + R"(],"more":true})"));
  server.route("GET", "/api/v1/keys?after=3", Scripted::json(500, R"({"error":"Down."})"));
  auto failed = run(keyring::fetch_envelopes(alice));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500);
  EXPECT_TRUE(keyring::can_reuse_epoch(*alice, 70, 9, false));
}

// Of 1203 requests, two are skipped and 1201 answered, which makes chunks of 500, 500 and 201. One
// request that cannot be answered must not hold up the others.
TEST_F(KeyringServerTest, AnswersKeyRequestsInChunksOf500) {
  const auto epoch_key = key(3);
  keyring::set_members(*alice, 80, "channel", std::vector{alice->user_id, bob.id, carol.id});
  keyring::add_envelope(*alice, 80, 2, from_bob(epoch_key, 80, 2));
  fake.add_request(alice->user_id, 81, 1, carol.id, 1);  // no envelope held: skipped
  for (int i = 0; i < 1201; ++i) {
    // Even positions ask for carol and odd ones for bob, so shares[0] is carol's and shares[1] is
    // bob's. The checks below rely on the answers keeping the order of the requests.
    fake.add_request(alice->user_id, 80, 2, i % 2 == 0 ? carol.id : bob.id, 1);
  }
  fake.add_request(alice->user_id, 80, 2, carol.id, 7);  // version not published: skipped
  ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
  EXPECT_EQ(fake.share_sizes(), (std::vector<std::size_t>{500, 500, 201}));
  const auto shares = fake.shares();
  ASSERT_EQ(shares.size(), 1201U);
  std::vector<std::string> keys;
  for (const auto &member : shares[0]) {
    keys.push_back(member.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"conversation_id", "epoch", "user_id", "envelope"}));
  EXPECT_EQ(shares[1].at("user_id").as_int64(), bob.id);
  auto envelope = keyring::read_envelope(boost::json::serialize(shares[0].at("envelope")));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->rv, 1);
  // The envelope alice holds came from bob, but the share is wrapped anew: it opens with carol's
  // private key and verifies against alice's signing key, and the epoch key inside is unchanged.
  EXPECT_EQ(keyring::unwrap_key(*envelope, 80, 2, carol.id, 1, carol.ecdh,
                                alice->sign.public_key().text())
                .value(),
            epoch_key);
}

// The second of three chunks fails, so two posts are sent and the third is not attempted. Only the
// 500 shares of the first chunk are recorded as accepted; a failure does not undo them.
TEST_F(KeyringServerTest, FailedShareChunkStopsTheRest) {
  keyring::set_members(*alice, 80, "channel", std::vector{alice->user_id, bob.id});
  keyring::add_envelope(*alice, 80, 2, from_bob(key(3), 80, 2));
  for (int i = 0; i < 1201; ++i) {
    fake.add_request(alice->user_id, 80, 2, bob.id, 1);
  }
  fake.fail_share_post(2);
  auto answered = run(keyring::answer_key_requests(alice));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().status, 500);
  EXPECT_EQ(targets("POST", "/api/v1/keys/share").size(), 2U);
  EXPECT_EQ(fake.share_sizes(), std::vector<std::size_t>{500});
}

TEST_F(KeyringServerTest, NothingToAnswerPostsNothing) {
  ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
  // Alice holds no envelope for this pair, so the request is skipped. A list left empty by
  // skipping must behave like having no requests: success, and no empty post.
  fake.add_request(alice->user_id, 90, 1, bob.id, 1);
  ASSERT_TRUE(run(keyring::answer_key_requests(alice)));
  EXPECT_TRUE(targets("POST", "/api/v1/keys/share").empty());
}

TEST_F(KeyringServerTest, UserKeysAreCachedAndFreshListsReachTheTrustState) {
  auto first = run(keyring::fetch_user_keys(alice, bob.id, false));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1U);
  EXPECT_TRUE(alice->trust.people.contains(bob.id));
  EXPECT_TRUE(run(keyring::fetch_user_keys(alice, bob.id, false)));
  // The second call asked for no fresh list and was served from the cache, so the count is still
  // one.
  EXPECT_EQ(targets("GET", "/api/v1/users/").size(), 1U);
  // Version 2 with new keys: a fresh fetch shows it to the trust state and replaces the cache.
  const Person renewed;
  fake.publish(bob.id, {2, renewed.ecdh.public_key().text(), renewed.sign.public_key().text()});
  EXPECT_EQ(run(keyring::fetch_user_keys(alice, bob.id, true))->size(), 2U);
  EXPECT_TRUE(trust::key_flags(*alice, bob.id).renewed);
  EXPECT_EQ(run(keyring::fetch_user_keys(alice, bob.id, false))->size(), 2U);
  keyring::forget_user_keys(*alice, bob.id);
  EXPECT_TRUE(run(keyring::fetch_user_keys(alice, bob.id, false)));
  // Three fetches in all: the first one, the forced one, and the one after the cache was
  // forgotten. The other calls were answered from the cache.
  EXPECT_EQ(targets("GET", "/api/v1/users/").size(), 3U);
  // A failed fresh fetch leaves the cached list.
  server.route("GET", "/api/v1/users/" + std::to_string(bob.id) + "/keys",
               Scripted::json(500, "{}"));
  EXPECT_FALSE(run(keyring::fetch_user_keys(alice, bob.id, true)));
  EXPECT_EQ(run(keyring::fetch_user_keys(alice, bob.id, false))->size(), 2U);
  // identity_of asks once more when the cached list lacks the version.
  EXPECT_EQ(run(keyring::identity_of(alice, carol.id, 1))->version, 1);
  // Carol's cached list has only version 1, so the lookup of version 3 must go back to the server
  // before it can succeed.
  fake.publish(carol.id, {3, "p", "s"});
  EXPECT_EQ(run(keyring::identity_of(alice, carol.id, 3))->public_key, "p");
  EXPECT_EQ(run(keyring::identity_of(alice, carol.id, 4)).error().message, "unknown identity");
  // A version listed twice counts by its last entry, the one the trust state watches: other
  // keys under a version already seen mark the person changed, and the keys seen first stay
  // the ones used.
  fake.publish(carol.id, {3, "p2", "s2"});
  ASSERT_TRUE(run(keyring::fetch_user_keys(alice, carol.id, true)));
  EXPECT_TRUE(trust::key_flags(*alice, carol.id).changed);
  // Keeping the first keys seen means a server cannot quietly swap the keys of a known version:
  // the swap sets the flag, but "p" and not "p2" is still used.
  EXPECT_EQ(run(keyring::identity_of(alice, carol.id, 3))->public_key, "p");
}

// Being verified is tied to the exact security code that was compared. The steps build on each
// other: verify once, then change bob's keys in several ways and check that the stored code is
// never replaced by one that alice did not confirm.
TEST_F(KeyringServerTest, MemberTrustAndMarkingVerified) {
  const std::string me = "me", them = "bob";
  auto shown = run(trust::member_trust(alice, me, them, bob.id));
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->code.size(), 12U);
  EXPECT_FALSE(shown->verified);
  auto verified =
      run(trust::verify_member(alice, shown->code, shown->key_version, me, them, bob.id));
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_TRUE(verified->verified);
  EXPECT_EQ(verified->code, shown->code);

  // New keys: no longer verified, and renewed.
  const Person renewed;
  // Versions may skip numbers: bob goes from 1 to 4, and the newest one listed determines the
  // code.
  fake.publish(bob.id, {4, renewed.ecdh.public_key().text(), renewed.sign.public_key().text()});
  auto later = run(trust::member_trust(alice, me, them, bob.id));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->verified);
  EXPECT_TRUE(later->renewed);
  EXPECT_NE(later->code, shown->code);
  trust::clear_renewed(*alice, bob.id);
  EXPECT_FALSE(trust::key_flags(*alice, bob.id).renewed);

  // The code changes between showing and verifying: the old code is not stored.
  const Person again;
  fake.publish(bob.id, {5, again.ecdh.public_key().text(), again.sign.public_key().text()});
  keyring::forget_user_keys(*alice, bob.id);  // as a live "user.updated" does
  auto refused =
      run(trust::verify_member(alice, later->code, later->key_version, me, them, bob.id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "The security code changed. Compare the new code before you mark them as verified.");
  {
    std::lock_guard lock(alice->trust_mutex);
    // What remains stored is the code from the first successful verification, even though bob no
    // longer counts as verified. A refused attempt neither overwrites nor clears it.
    EXPECT_EQ(alice->trust.verified.at(bob.id), trust::joined(shown->code));
  }

  // Keys swapped at the server after the code was shown, under the same version or a newer one:
  // the verify fetches them fresh and stores nothing.
  keyring::forget_user_keys(*alice, bob.id);
  auto current = run(trust::member_trust(alice, me, them, bob.id));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->key_version, 5);
  // Version 5 is the one just shown, now with other keys; version 6 is a newer one. The first is a
  // change under a known version and is what sets the changed flag checked after the loop.
  for (const std::int64_t version : {5, 6}) {
    const Person swapped;
    fake.publish(bob.id,
                 {version, swapped.ecdh.public_key().text(), swapped.sign.public_key().text()});
    auto swapped_refused =
        run(trust::verify_member(alice, current->code, current->key_version, me, them, bob.id));
    ASSERT_FALSE(swapped_refused);
    std::lock_guard lock(alice->trust_mutex);
    EXPECT_EQ(alice->trust.verified.at(bob.id), trust::joined(shown->code));
  }
  EXPECT_TRUE(trust::key_flags(*alice, bob.id).changed);

  const auto nobody = fake.add_person("nobody");
  auto none = run(trust::member_trust(alice, me, "n", nobody));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "They have no keys yet.");
  std::lock_guard lock(alice->trust_mutex);
  // A person with an empty key list still gets an entry in the trust state, although the call
  // itself fails for want of keys.
  EXPECT_TRUE(alice->trust.people.contains(nobody));
}

}  // namespace
