/*
 * Seals a JSON payload into a cipher, then opens it intact, altered or under the wrong identity.
 * Keys are derived from an epoch key, a conversation and an epoch. Sealing encrypts under the
 * message key, bound to a text naming conversation, epoch, user and key version, and signs that
 * text with the nonce and ciphertext. Opening rebuilds the text, so a mismatch in any of those
 * numbers fails the signature. The fixture holds one signer and one key set, and its helpers build
 * ciphers that pass the early checks and fail a later one.
 */
#include "dwen/core/keys/message.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "dwen/core/keys/identity.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace message = dwen::core::message;
using dwen::proto::Bytes;
using message::Cipher;

// Members are initialised in the order declared, so signer must stay above signer_key and
// epoch_key above keys. GoogleTest builds a new fixture for each test, which means a new signing
// key each time.
struct MessageTest : ::testing::Test {
  codec::PrivateKey signer = codec::generate_key();
  std::string signer_key = signer.public_key().text();
  codec::SymmetricKey epoch_key{};
  message::ConversationKeys keys = message::derive_keys(epoch_key, 12, 3);
  boost::json::value payload = boost::json::parse(R"({"text":"hi","kind":"text","files":[]})");

  // The defaults 12 and 3 match the numbers the keys were derived from, and the sender is user 7
  // with key version 2. The other helpers repeat these values, so they must change together.
  Cipher seal(std::int64_t conversation = 12, std::int64_t epoch = 3) const {
    return message::seal(payload, keys.message_key, conversation, epoch,
                         message::Sender{7, 2, signer});
  }

  // Re-signs a cipher whose bytes were changed, as a writer holding the key could.
  Cipher resign(Cipher cipher, std::int64_t conversation, std::int64_t user) const {
    // Epoch and key version are taken from the cipher, so edits to them must come before this
    // call. The nonce and ciphertext must be valid base64, because the signature covers their
    // decoded bytes.
    const auto text = message::sealed_text(conversation, cipher.epoch, user, cipher.kv);
    const auto iv = codec::b64_decode(cipher.iv).value();
    const auto ct = codec::b64_decode(cipher.ct).value();
    cipher.sig = codec::ecdsa_sign(signer, codec::concat({codec::as_bytes(text), iv, ct}));
    return cipher;
  }

  // A cipher of arbitrary plaintext bytes, correctly sealed and signed.
  Cipher seal_bytes(std::string_view plain, std::size_t nonce_size = 12) const {
    // Encryption uses the whole nonce and only the stored copy is shortened to nonce_size. With 11
    // the signature still matches the short nonce, which leaves its length as the reason for
    // refusal.
    const codec::Nonce nonce = dwen::core::identity::random_nonce();
    const auto text = message::sealed_text(12, 3, 7, 2);
    const auto sealed =
        codec::aead_seal(keys.message_key, nonce, codec::as_bytes(plain), codec::as_bytes(text));
    Cipher out;
    out.epoch = 3;
    out.kv = 2;
    out.iv = codec::b64_encode(dwen::proto::ByteView(nonce).first(nonce_size));
    out.ct = codec::b64_encode(sealed);
    return resign(out, 12, 7);
  }

  // A cipher carries neither conversation nor user, so the caller supplies both. Epoch and key
  // version come from the cipher itself.
  codec::Result<boost::json::value> open(const Cipher &cipher, std::int64_t conversation = 12,
                                         std::int64_t user = 7) const {
    return message::open(cipher, keys.message_key, conversation, user, signer_key);
  }
};

TEST_F(MessageTest, SealedMessageOpensToItsPayload) {
  const Cipher cipher = seal();
  EXPECT_EQ(cipher.v, 1);
  EXPECT_EQ(cipher.epoch, 3);
  EXPECT_EQ(cipher.kv, 2);
  EXPECT_EQ(codec::b64_decode(cipher.iv)->size(), 12U);
  auto opened = open(cipher);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, payload);
  // The plaintext is the compact JSON with the payload's own key order.
  const auto text = message::sealed_text(12, 3, 7, 2);
  EXPECT_EQ(text, "dwen/msg|12|3|7|2");
  // Decrypts without message::open to compare the exact bytes, because equality of JSON objects
  // ignores key order.
  const auto plain = codec::aead_open(keys.message_key, *codec::b64_decode(cipher.iv),
                                      *codec::b64_decode(cipher.ct), codec::as_bytes(text));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), R"({"text":"hi","kind":"text","files":[]})");

  // The version is not part of the signed text, so changing it leaves the signature valid and the
  // message still opens.
  Cipher v2 = cipher;
  v2.v = 2;
  EXPECT_TRUE(open(v2));
  // Each sealing draws a new nonce, and since the signature covers it, the same payload gives a
  // different signature too.
  const Cipher again = seal();
  EXPECT_NE(again.iv, cipher.iv);
  EXPECT_NE(again.sig, cipher.sig);
}

TEST_F(MessageTest, NegativeNumbersEnterTheTextAsWritten) {
  EXPECT_EQ(message::sealed_text(-12, -3, 7, -1), "dwen/msg|-12|-3|7|-1");
  const auto negative_keys = message::derive_keys(epoch_key, -12, -3);
  const Cipher cipher =
      message::seal(payload, negative_keys.message_key, -12, -3, message::Sender{7, 2, signer});
  EXPECT_TRUE(message::open(cipher, negative_keys.message_key, -12, 7, signer_key));
}

TEST_F(MessageTest, TamperedCiphersDoNotOpen) {
  const Cipher good = seal();
  auto changed = [&](auto edit) {
    Cipher c = good;
    edit(c);
    return c;
  };
  // Flipping one bit after decoding keeps the base64 well formed, so the damage gets past decoding
  // to the signature or the decryption.
  Bytes flipped = *codec::b64_decode(good.ct);
  flipped[0] ^= 1;
  struct Case {
    std::string name;
    Cipher cipher;
    std::int64_t conversation;
    std::int64_t user;
    codec::Error error;
  };
  // The expected error shows which check stops each cipher. A flipped byte fails the signature
  // first; once it is signed again, only the decryption notices.
  const Case cases[] = {
      {"another conversation", good, 13, 7, codec::Error::signature()},
      {"another sender", good, 12, 8, codec::Error::signature()},
      {"another epoch", changed([](Cipher &c) { c.epoch = 4; }), 12, 7, codec::Error::signature()},
      {"another kv", changed([](Cipher &c) { c.kv = 3; }), 12, 7, codec::Error::signature()},
      {"flipped byte, unsigned", changed([&](Cipher &c) { c.ct = codec::b64_encode(flipped); }), 12,
       7, codec::Error::signature()},
      {"flipped byte, re-signed",
       resign(changed([&](Cipher &c) { c.ct = codec::b64_encode(flipped); }), 12, 7), 12, 7,
       codec::Error::ciphertext()},
      {"iv of 11 bytes, signed", seal_bytes("{}", 11), 12, 7, codec::Error::malformed("nonce")},
      {"iv not base64 and a bad signature", changed([](Cipher &c) {
         // Both fields are wrong, but "AAAA" does decode, so the base64 error shows that decoding
         // comes before the signature check.
         c.iv = "!!";
         c.sig = "AAAA";
       }),
       12, 7, codec::Error::malformed("base64")},
      {"ct not base64", changed([](Cipher &c) { c.ct = "a b"; }), 12, 7,
       codec::Error::malformed("base64")},
      {"sig not base64", changed([](Cipher &c) { c.sig = "*"; }), 12, 7,
       codec::Error::malformed("base64")},
      {"trailing garbage", seal_bytes("{} x"), 12, 7, codec::Error::malformed("payload")},
      {"not JSON", seal_bytes("hello"), 12, 7, codec::Error::malformed("payload")},
  };
  for (const auto &c : cases) {
    auto opened = open(c.cipher, c.conversation, c.user);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  // A key given twice keeps the text and drops only the attachments, wherever the twice-given
  // key is; a text that does not parse at all still fails.
  const std::pair<const char *, const char *> doubled[] = {
      {R"({"text":"hi","files":[{"id":1,"id":2,"key":"k","name":"n","mime":"m","size":1}]})",
       R"({"text":"hi"})"},
      {R"({"text":"one","text":"two","kind":"me","files":[]})", R"({"text":"two","kind":"me"})"},
  };
  // A repeated key keeps its last value, so "one" then "two" reads as "two". The files go even
  // when their list is empty or the repeat lies elsewhere.
  for (const auto &[plain, shown] : doubled) {
    auto opened = open(seal_bytes(plain));
    ASSERT_TRUE(opened) << plain;
    EXPECT_EQ(*opened, boost::json::parse(shown)) << plain;
  }
  EXPECT_FALSE(open(seal_bytes(R"({"text":"a","text":"b"} x)")));

  // A bare number is a JSON value like any other.
  auto number = open(seal_bytes(" 42 "));
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, boost::json::value(42));
}

TEST_F(MessageTest, DerivedKeysDependOnTheEpochAndTheirRole) {
  const auto three = message::derive_keys(epoch_key, 12, 3);
  const auto four = message::derive_keys(epoch_key, 12, 4);
  EXPECT_NE(three.message_key, four.message_key);
  EXPECT_NE(three.search_key, four.search_key);
  EXPECT_NE(three.message_key, three.search_key);
  // Pins the exact derivation labels. A changed label gives different keys, and messages sealed
  // under the old ones would no longer open.
  EXPECT_EQ(three.message_key, codec::hkdf_sha256(epoch_key, "dwen/msg|12|3"));
  EXPECT_EQ(three.search_key, codec::hkdf_sha256(epoch_key, "dwen/search|12|3"));
}

TEST(ErrorToString, GivesTheCodecTextWithoutStatus) {
  const std::pair<codec::Error, std::string> cases[] = {
      {codec::Error::signature(), "bad signature"},
      {codec::Error::ciphertext(), "ciphertext does not open"},
      {codec::Error::malformed("nonce"), "malformed nonce"},
      {codec::Error::record("expired"), "record refused: expired"},
  };
  // The word given to malformed or record becomes part of the message: "nonce" yields "malformed
  // nonce".
  for (const auto &[error, text] : cases) {
    const auto api = dwen::core::api::codec_error(error);
    EXPECT_EQ(api.message, text);
    EXPECT_FALSE(api.status);
  }
}

TEST(CipherRecord, ReadsAllSixMembers) {
  // Members may arrive in any order and unknown ones are dropped; writing puts the six back in a
  // fixed order.
  auto cipher = dwen::proto::json::read<Cipher>(
      R"({"sig":"s","ct":"c","iv":"i","kv":2,"epoch":3,"v":1,"extra":true})");
  ASSERT_TRUE(cipher);
  EXPECT_EQ(dwen::proto::json::write(*cipher),
            R"({"v":1,"epoch":3,"kv":2,"iv":"i","ct":"c","sig":"s"})");
  // Without the signature the record is refused rather than read with an empty one.
  EXPECT_FALSE(dwen::proto::json::read<Cipher>(R"({"v":1,"epoch":3,"kv":2,"iv":"i","ct":"c"})"));
}

}  // namespace
