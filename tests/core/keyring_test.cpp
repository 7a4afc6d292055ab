/*
 * Checks how an epoch key travels to a recipient and what the keyring then keeps. The envelope
 * tests wrap a fixed key, change one part of the result or of the opener's claims, and expect the
 * exact error of the check that refuses it. The JSON tests pin which forms the readers take and
 * which they refuse. The state tests drive a fresh keyring through its free functions and then
 * read the results back, in part straight from its maps, and a last table sorts request errors by
 * HTTP status.
 */
#include "dwen/core/keys/keyring.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/vault.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace keyring = dwen::core::keyring;
using dwen::proto::Bytes;
using keyring::Envelope;

// Holds one sender and one recipient for the envelope tests. The numbers 12, 3, 20 and 2
// (conversation, epoch, recipient, recipient's key version) are the defaults of wrap and unwrap
// and are written out again in resign and craft. They must stay equal in all four, or envelopes
// made by one helper stop opening in another.
struct EnvelopeTest : ::testing::Test {
  codec::PrivateKey sender_sign = codec::generate_key();
  codec::PrivateKey recipient_ecdh = codec::generate_key();
  // The bytes count up from 0, so a key that comes back shifted, reversed or cut short compares
  // unequal, which a key of equal bytes might not show.
  codec::SymmetricKey epoch_key = [] {
    codec::SymmetricKey k;
    for (std::size_t i = 0; i < k.size(); ++i) {
      k[i] = static_cast<std::uint8_t>(i);
    }
    return k;
  }();

  // The wrapper is user 7 with key version 1 in every envelope made here; those two numbers end up
  // in by and kv, while version ends up in rv.
  Envelope wrap(std::int64_t c = 12, std::int64_t e = 3, std::int64_t user = 20,
                std::int64_t version = 2) const {
    return keyring::wrap_key(epoch_key, c, e,
                             keyring::Recipient{recipient_ecdh.public_key().text(), user, version},
                             keyring::Wrapper{sender_sign, 7, 1})
        .value();
  }

  // The opener states the conversation, epoch, user and version itself instead of taking them from
  // the envelope. Passing values that differ from those given to wrap is how a test plays an
  // envelope moved to another place.
  codec::Result<codec::SymmetricKey> unwrap(const Envelope &envelope, std::int64_t c = 12,
                                            std::int64_t e = 3, std::int64_t user = 20,
                                            std::int64_t version = 2) const {
    return keyring::unwrap_key(envelope, c, e, user, version, recipient_ecdh,
                               sender_sign.public_key().text());
  }

  // Signs an envelope again after its parts were changed, as its sender could.
  Envelope resign(Envelope envelope) const {
    // For by 7 and kv 1 the signed text starts "dwen/wrap|12|3|20|2|7|1", followed by the raw
    // ephemeral key, nonce and ciphertext. This order has to match what unwrap_key verifies. The
    // recipient's version is covered through the text, where it is the last number before the
    // sender's part.
    const auto text = keyring::wrap_text(12, 3, 20, 2);
    const std::string from = "|" + std::to_string(envelope.by) + "|" + std::to_string(envelope.kv);
    // The three decoded fields are dereferenced without a check, so an envelope passed here must
    // hold valid base64 in eph, iv and ct.
    const auto bytes = codec::concat(
        {codec::as_bytes(text), codec::as_bytes(from), *codec::b64_decode(envelope.eph),
         *codec::b64_decode(envelope.iv), *codec::b64_decode(envelope.ct)});
    envelope.sig = codec::ecdsa_sign(sender_sign, bytes);
    return envelope;
  }

  // A correctly made and signed envelope of any plaintext and nonce length.
  Envelope craft(const Bytes &plain, std::size_t nonce_size = 12) const {
    // Builds by hand what wrap_key builds: a shared secret from a one-time key, a wrapping key
    // derived from it with the context text, and a seal that also binds that text as associated
    // data. Doing it here allows plaintexts of a wrong length that wrap_key, which takes a whole
    // SymmetricKey, cannot produce.
    const auto ephemeral = codec::generate_key();
    const auto text = keyring::wrap_text(12, 3, 20, 2);
    const auto shared = codec::ecdh(ephemeral, recipient_ecdh.public_key());
    const auto wrapping = codec::hkdf_sha256(shared, text);
    const codec::Nonce nonce = dwen::core::identity::random_nonce();
    const auto sealed = codec::aead_seal(wrapping, nonce, plain, codec::as_bytes(text));
    Envelope out;
    out.eph = ephemeral.public_key().text();
    // The seal used the whole nonce; only the written copy is cut. nonce_size can therefore
    // shorten the nonce but must not exceed its length. Since resign runs afterwards, an 11-byte
    // nonce carries a good signature and is refused for its length alone.
    out.iv = codec::b64_encode(dwen::proto::ByteView(nonce).first(nonce_size));
    out.ct = codec::b64_encode(sealed);
    out.by = 7;
    out.kv = 1;
    out.rv = 2;
    return resign(out);
  }
};

// Wraps the same key twice for the same recipient. The one-time key and the nonce are new for each
// wrap, so the two envelopes differ, yet both open to the same epoch key.
TEST_F(EnvelopeTest, OpensForItsRecipientOnly) {
  const Envelope a = wrap();
  const Envelope b = wrap();
  EXPECT_NE(a.eph, b.eph);
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(a.sig, b.sig);
  EXPECT_EQ(a.by, 7);
  EXPECT_EQ(a.kv, 1);
  EXPECT_EQ(a.rv, 2);
  // 32 bytes of key plus the 16-byte authentication tag make 48.
  EXPECT_EQ(codec::b64_decode(a.ct)->size(), 48U);
  EXPECT_EQ(unwrap(a).value(), epoch_key);
  EXPECT_EQ(unwrap(b).value(), epoch_key);
  // Zero and negative numbers are written as plain decimals on both sides.
  EXPECT_EQ(keyring::wrap_text(-5, 0, -1, 0), "dwen/wrap|-5|0|-1|0");
  EXPECT_EQ(unwrap(wrap(-5, 0, -1, 0), -5, 0, -1, 0).value(), epoch_key);
}

// The expected errors show the order of the checks. Text that is not base64 is reported first,
// even when the envelope was not signed again. A wrong context, sender or ciphertext then fails
// the signature. An envelope signed again passes that point and shows the later refusals: bad
// public key, nonce length, ciphertext or secret length.
TEST_F(EnvelopeTest, TamperedEnvelopesDoNotOpen) {
  const Envelope good = wrap();
  // Edits a copy, so that good stays intact for the cases after it.
  auto changed = [&](auto edit) {
    Envelope e = good;
    edit(e);
    return e;
  };
  Bytes flipped = *codec::b64_decode(good.ct);
  // Flipping one bit keeps the length at 48 bytes, so no length check can catch it. Unsigned, the
  // change breaks the signature; signed again, it is left to the authenticated decryption to
  // refuse.
  flipped[5] ^= 0x80;
  // The four numbers are what the opener claims, not what the envelope was made for. The error is
  // compared exactly, so a case that fails for another reason than the intended one still fails
  // the test.
  struct Case {
    std::string name;
    Envelope envelope;
    std::int64_t conversation, epoch, user, version;
    codec::Error error;
  };
  const Case cases[] = {
      {"another conversation", good, 13, 3, 20, 2, codec::Error::signature()},
      {"another epoch", good, 12, 4, 20, 2, codec::Error::signature()},
      {"another opener", good, 12, 3, 21, 2, codec::Error::signature()},
      {"opener at keys version 3", good, 12, 3, 20, 3, codec::Error::signature()},
      {"sender changed", changed([](Envelope &e) { e.by = 8; }), 12, 3, 20, 2,
       codec::Error::signature()},
      {"sender kv changed", changed([](Envelope &e) { e.kv = 2; }), 12, 3, 20, 2,
       codec::Error::signature()},
      {"flipped byte, unsigned", changed([&](Envelope &e) { e.ct = codec::b64_encode(flipped); }),
       12, 3, 20, 2, codec::Error::signature()},
      {"flipped byte, re-signed",
       resign(changed([&](Envelope &e) { e.ct = codec::b64_encode(flipped); })), 12, 3, 20, 2,
       codec::Error::ciphertext()},
      {"nonce of 11 bytes", craft(Bytes(32, 1), 11), 12, 3, 20, 2,
       codec::Error::malformed("nonce")},
      {"31-byte secret", craft(Bytes(31, 1)), 12, 3, 20, 2, codec::Error::malformed("secret")},
      {"33-byte secret", craft(Bytes(33, 1)), 12, 3, 20, 2, codec::Error::malformed("secret")},
      {"iv not base64", changed([](Envelope &e) { e.iv = "%%"; }), 12, 3, 20, 2,
       codec::Error::malformed("base64")},
      {"eph not base64", changed([](Envelope &e) { e.eph = "a=b"; }), 12, 3, 20, 2,
       codec::Error::malformed("base64")},
      {"sig not base64", changed([](Envelope &e) { e.sig = "!"; }), 12, 3, 20, 2,
       codec::Error::malformed("base64")},
      {"sig of 63 bytes", changed([](Envelope &e) { e.sig = codec::b64_encode(Bytes(63, 1)); }), 12,
       3, 20, 2, codec::Error::signature()},
      {"eph not a key, re-signed",
       resign(changed([](Envelope &e) { e.eph = codec::b64_encode(Bytes(91, 4)); })), 12, 3, 20, 2,
       codec::Error::malformed("public key")},
  };
  // The ASSERT comes before error() is read because an opened envelope has no error to compare; it
  // ends the test at the first such case.
  for (const auto &c : cases) {
    auto opened = unwrap(c.envelope, c.conversation, c.epoch, c.user, c.version);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  // The sender's key text itself.
  EXPECT_EQ(keyring::unwrap_key(good, 12, 3, 20, 2, recipient_ecdh, "*").error(),
            codec::Error::malformed("base64"));
  // "AAAA" is valid base64 for three zero bytes, so it passes decoding and fails as a key, while
  // "*" above and "@" below already fail at decoding.
  EXPECT_EQ(keyring::unwrap_key(good, 12, 3, 20, 2, recipient_ecdh, "AAAA").error(),
            codec::Error::malformed("public key"));
  // A recipient key that is not one cannot be wrapped for.
  EXPECT_EQ(keyring::wrap_key(epoch_key, 1, 1, {"AAAA", 1, 1}, {sender_sign, 7, 1}).error(),
            codec::Error::malformed("public key"));
  EXPECT_EQ(keyring::wrap_key(epoch_key, 1, 1, {"@", 1, 1}, {sender_sign, 7, 1}).error(),
            codec::Error::malformed("base64"));
}

// Writing has one fixed key order, compared here as text. Reading takes the keys in any order.
TEST(EnvelopeJson, KeepsItsKeyOrderAndStrictReading) {
  const Envelope envelope{"E", "I", "C", 7, -1, 2, "S"};
  EXPECT_EQ(boost::json::serialize(keyring::envelope_value(envelope)),
            R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":-1,"rv":2,"sig":"S"})");
  struct Case {
    std::string text;
    bool valid;
  };
  // An unknown extra key and the positional array form are accepted. A missing rv, a number
  // written as 2.0 or as a string, and a repeated key are refused, and so is 9223372036854775808,
  // which is one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {R"({"sig":"S","rv":2,"kv":-1,"by":7,"ct":"C","iv":"I","eph":"E","x":[1]})", true},
      {R"(["E","I","C",7,-1,2,"S"])", true},
      {R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":-1,"sig":"S"})", false},
      {R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":2.0,"rv":2,"sig":"S"})", false},
      {R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":"2","rv":2,"sig":"S"})", false},
      {R"({"eph":"E","iv":"I","ct":"C","by":9223372036854775808,"kv":1,"rv":2,"sig":"S"})", false},
      {R"({"eph":"E","eph":"E","iv":"I","ct":"C","by":7,"kv":1,"rv":2,"sig":"S"})", false},
  };
  for (const auto &c : cases) {
    auto read = keyring::read_envelope(c.text);
    EXPECT_EQ(read.has_value(), c.valid) << c.text;
    // When an invalid text is read after all, the line above has already failed it, and comparing
    // its value would add nothing.
    if (read && c.valid) {
      EXPECT_EQ(*read, envelope) << c.text;
    }
  }
}

TEST(AddedEnvelope, TakesOnlyWellFormedEvents) {
  const std::string envelope = R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":1,"rv":2,"sig":"S"})";
  // rest is pasted after the envelope and has to begin with a comma. An empty env stands for the
  // well-formed envelope.
  auto event = [&](std::string rest, std::string env = "") {
    return boost::json::parse(R"({"type":"keys.added","envelope":)" +
                              (env.empty() ? envelope : env) + rest + "}");
  };
  // The tuple holds the conversation, the epoch and the envelope in that order. A negative
  // conversation id is accepted.
  const auto good = keyring::added_envelope(event(R"(,"conversation_id":-4,"epoch":3)"));
  ASSERT_TRUE(good);
  EXPECT_EQ(std::get<0>(*good), -4);
  EXPECT_EQ(std::get<1>(*good), 3);
  EXPECT_EQ(std::get<2>(*good).by, 7);
  // The parser itself accepts these texts, so each refusal comes from added_envelope: the epoch
  // must be an integer that fits 64 signed bits, the envelope must be complete, and the event must
  // be an object.
  const boost::json::value refused[] = {
      event(R"(,"conversation_id":4,"epoch":3.0)"),
      event(R"(,"conversation_id":4,"epoch":"3")"),
      event(R"(,"conversation_id":4,"epoch":true)"),
      event(R"(,"conversation_id":4,"epoch":9223372036854775808)"),
      event(R"(,"conversation_id":4)"),
      event(R"(,"conversation_id":4,"epoch":3)",
            R"({"eph":"E","iv":"I","ct":"C","by":7,"kv":1,"rv":2})"),
      boost::json::parse(R"({"conversation_id":4,"epoch":3})"),
      boost::json::parse("[1,2]"),
  };
  for (const auto &one : refused) {
    EXPECT_FALSE(keyring::added_envelope(one)) << boost::json::serialize(one);
  }
}

// Versions 3, 1, 2, 2 come back in just that order: the reader neither sorts the list nor drops
// the repeated version.
TEST(KeyRecords, ReadInTheServersOrder) {
  auto keys = dwen::proto::json::read<keyring::Keys>(
      R"({"keys":[{"version":3,"public_key":"a","signing_key":"b"},[1,"c","d"],)"
      R"({"version":2,"public_key":"e","signing_key":"f"},{"version":2,"public_key":"g","signing_key":"h"}]})");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->keys.size(), 4U);
  EXPECT_EQ(keys->keys[0].version, 3);
  EXPECT_EQ(keys->keys[1], (keyring::KeyVersion{1, "c", "d"}));
  EXPECT_EQ(keys->keys[3].public_key, "g");
  EXPECT_TRUE(dwen::proto::json::read<keyring::Keys>(R"({"keys":[]})"));
  for (const char *bad : {"{}", R"({"keys":[{"version":1,"public_key":"a"}]})",
                          R"({"keys":[{"version":"1","public_key":"a","signing_key":"b"}]})",
                          R"({"keys":[{"version":2.0,"public_key":"a","signing_key":"b"}]})"}) {
    EXPECT_FALSE(dwen::proto::json::read<keyring::Keys>(bad)) << bad;
  }
  // "more" absent or null ends the run; only true asks for another page.
  const std::pair<const char *, bool> pages[] = {{R"({"keys":[]})", false},
                                                 {R"({"keys":[],"more":null})", false},
                                                 {R"({"keys":[],"more":false})", false},
                                                 {R"({"keys":[],"more":true})", true},
                                                 {R"([[],null])", false},
                                                 {R"([[]])", false}};
  // value_or(false) makes an absent and a null "more" equal. The positional form may leave the
  // last element out, so [[]] reads like [[],null].
  for (const auto &[text, more] : pages) {
    auto page = dwen::proto::json::read<keyring::EnvelopePage>(text);
    ASSERT_TRUE(page) << text;
    EXPECT_EQ(page->more.value_or(false), more) << text;
  }
  EXPECT_FALSE(dwen::proto::json::read<keyring::EnvelopePage>(R"({"keys":[],"more":"yes"})"));
  EXPECT_FALSE(dwen::proto::json::read<keyring::SendInfo>(
      R"({"current_epoch":1,"needs_rotation":false,"recipients":[]})"));
}

// Each test gets its own keyring on a default ApiCtx. The keyring is a member and so is built
// before SetUp sets the config directory; the setting covers the calls made in the test body.
struct StateTest : ::testing::Test {
  void SetUp() override {
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  }
  void TearDown() override { dwen::core::vault::set_config_dir_for_tests(std::nullopt); }
  keyring::Shared k = keyring::new_keyring_state(dwen::core::api::ApiCtx{}, 1, 1,
                                                 codec::generate_key(), codec::generate_key());
  // The envelopes differ in sig alone, so sig is what tells a repeated envelope from a new one.
  Envelope envelope(std::string sig) const {
    return Envelope{"e", "i", "c", 1, 1, 1, std::move(sig)};
  }
};

// Marking a rotation creates a state with epoch 0 if there was none and otherwise keeps the epoch,
// as 5 here. Looking up a conversation without a state gives nothing. Forgetting does not remove
// the entry: it leaves {0, false}, even for conversation 3, which had no state before.
TEST_F(StateTest, SendStatesFollowTheirTransitions) {
  keyring::mark_rotation(*k, 1);
  EXPECT_EQ(keyring::send_state(*k, 1), (keyring::SendState{0, true}));
  EXPECT_FALSE(keyring::send_state(*k, 2));
  keyring::set_send_state(*k, 2, 5, false);
  keyring::mark_rotation(*k, 2);
  EXPECT_EQ(keyring::send_state(*k, 2), (keyring::SendState{5, true}));
  keyring::forget_send_state(*k, 2);
  EXPECT_EQ(keyring::send_state(*k, 2), (keyring::SendState{0, false}));
  keyring::forget_send_state(*k, 3);
  EXPECT_EQ(keyring::send_state(*k, 3), (keyring::SendState{0, false}));
}

// Envelopes are added for epochs 0 and -1 as well, so their refusal shows the rule on positive
// epochs and not merely a missing envelope.
TEST_F(StateTest, ReuseNeedsAPositiveEpochNoRotationAndAHeldEnvelope) {
  keyring::add_envelope(*k, 1, 4, envelope("a"));
  keyring::add_envelope(*k, 1, 0, envelope("a"));
  keyring::add_envelope(*k, 1, -1, envelope("a"));
  EXPECT_TRUE(keyring::can_reuse_epoch(*k, 1, 4, false));
  EXPECT_FALSE(keyring::can_reuse_epoch(*k, 1, 4, true));
  EXPECT_FALSE(keyring::can_reuse_epoch(*k, 1, 5, false));
  EXPECT_FALSE(keyring::can_reuse_epoch(*k, 1, 0, false));
  EXPECT_FALSE(keyring::can_reuse_epoch(*k, 1, -1, false));
  EXPECT_FALSE(keyring::can_reuse_epoch(*k, 2, 4, false));
}

TEST_F(StateTest, ANewEnvelopeWaitsBesideTheHeldOneAndDropsDerivedKeys) {
  EXPECT_TRUE(keyring::held_epochs(*k).empty());
  keyring::add_envelope(*k, 1, 1, envelope("a"));
  keyring::add_envelope(*k, 1, 2, envelope("a"));
  keyring::add_envelope(*k, 2, 1, envelope("a"));
  auto held = keyring::held_epochs(*k);
  // Sorted first, so the test does not depend on the order in which held_epochs lists the pairs.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<keyring::Pair>{{1, 1}, {1, 2}, {2, 1}}));

  // Puts derived keys in the cache by hand to see when they go. No lock is taken because the test
  // has a single thread.
  k->keys[{1, 1}] = dwen::core::message::ConversationKeys{};
  keyring::add_envelope(*k, 1, 1, envelope("a"));  // the same one again changes nothing
  EXPECT_TRUE(k->keys.contains({1, 1}));
  // A different envelope for a held pair becomes the candidate and leaves the held one in place.
  // The cached keys are dropped, so the next use has to derive them again with both envelopes at
  // hand.
  keyring::add_envelope(*k, 1, 1, envelope("b"));
  EXPECT_FALSE(k->keys.contains({1, 1}));
  EXPECT_EQ(k->envelopes.at({1, 1}).held.sig, "a");
  EXPECT_EQ(k->envelopes.at({1, 1}).candidate->sig, "b");
}

TEST_F(StateTest, ForgettingUserKeysOnlyTouchesThatUser) {
  k->user_keys[3] = {{1, "a", "b"}};
  keyring::forget_user_keys(*k, 4);
  EXPECT_TRUE(k->user_keys.contains(3));
  keyring::forget_user_keys(*k, 3);
  EXPECT_FALSE(k->user_keys.contains(3));
}

TEST(RequestError, SortsByStatus) {
  using Kind = keyring::ErrorKind;
  // No status, 408, 429 and the 5xx codes count as transient; the other 4xx codes are refusals.
  // 499 and 500 pin the border between the two.
  const std::pair<std::optional<std::uint16_t>, Kind> cases[] = {
      {std::nullopt, Kind::Transient},
      {408, Kind::Transient},
      {429, Kind::Transient},
      {500, Kind::Transient},
      {503, Kind::Transient},
      {400, Kind::Refused},
      {403, Kind::Refused},
      {404, Kind::Refused},
      {409, Kind::Refused},
      {499, Kind::Refused},
  };
  for (const auto &[status, kind] : cases) {
    const auto error = keyring::request_error({"text", status});
    EXPECT_EQ(error.kind, kind) << status.value_or(0);
    EXPECT_EQ(error.message, "text");  // the text and status shown stay as they were
    EXPECT_EQ(error.status, status);
  }
}

}  // namespace
