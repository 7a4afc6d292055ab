/*
 * Checks password stretching, the secrets derived from it and the sealed backup of a person's two
 * private keys. The stretching tests compare results with published vectors, and compare the
 * stoppable form with the plain one. The backup tests build on that: a backup key derived from a
 * password seals the key pair for one user id, and opening must give back the same pair or a
 * precise error. Bytes are compared as lower-case hex, so that a mismatch prints readably.
 */
#include "dwen/core/keys/identity.hpp"

#include <atomic>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace {

namespace codec = dwen::proto::codec;
namespace identity = dwen::core::identity;
using dwen::proto::Bytes;

// Reads two digits at a time, so "55ac" gives the bytes 85 and 172. Empty text gives no bytes, a
// last unpaired digit is dropped, and std::stoi throws on a pair that does not start with a
// number.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes the high four bits first, so the byte 172 becomes "ac". The digits are lower-case because
// the expected strings are compared as text.
std::string to_hex(dwen::proto::ByteView bytes) {
  static constexpr const char *digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Copies by range rather than as a C string, so a zero byte inside a vector's password does not
// cut it short.
std::string text_of(const Bytes &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Pbkdf2, MatchesRfc7914Vectors) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations;
    // 64 hex digits, which is one 32-byte block of SHA-256 output.
    std::string first_block;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
  };
  for (const auto &c : cases) {
    const auto out = identity::pbkdf2_sha256(c.password, codec::as_bytes(c.salt), c.iterations);
    EXPECT_EQ(to_hex(out), c.first_block) << c.password;
  }
}

TEST(Pbkdf2, MatchesEveryWycheproofVector) {
  std::ifstream file(std::string(DWEN_VECTORS_DIR) + "/wycheproof/pbkdf2_hmacsha256_test.json");
  // Without the file there is nothing to check, so the test stops here instead of parsing empty
  // text.
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  const auto root = boost::json::parse(text.str());
  int checked = 0;
  for (const auto &group : root.at("testGroups").as_array()) {
    for (const auto &test : group.at("tests").as_array()) {
      const auto password = text_of(from_hex(test.at("password").as_string()));
      const auto salt = from_hex(test.at("salt").as_string());
      const auto iterations = static_cast<std::uint32_t>(test.at("iterationCount").as_int64());
      const auto dk = from_hex(test.at("dk").as_string());
      const auto out = identity::pbkdf2_sha256(password, salt, iterations);
      // One block is computed; a longer key's first 32 bytes are that block.
      const std::size_t n = std::min<std::size_t>(32, dk.size());
      // Only the common prefix is compared: a 20-byte dk is checked over 20 bytes, a 64-byte dk
      // over its first 32.
      EXPECT_EQ(to_hex(dwen::proto::ByteView(out).first(n)),
                to_hex(dwen::proto::ByteView(dk).first(n)))
          << "tcId " << test.at("tcId").as_int64();
      // The stoppable form, in runs of 7 rounds, gives the same block.
      const std::atomic<bool> go{false};
      // The flag stays false, so the call must run to the end. Seven does not divide most counts,
      // which leaves a shorter last run: 4096 rounds are 585 runs of 7 and one round more.
      const auto runs = identity::pbkdf2_sha256(password, salt, iterations, go, 7);
      ASSERT_TRUE(runs);
      EXPECT_EQ(to_hex(dwen::proto::ByteView(*runs).first(n)),
                to_hex(dwen::proto::ByteView(dk).first(n)))
          << "tcId " << test.at("tcId").as_int64() << " in runs";
      ++checked;
    }
  }
  // Guards the loops themselves: an empty or shortened vector file would otherwise pass without
  // checking much. The number must change together with the file.
  EXPECT_EQ(checked, 60);
}

TEST(Pbkdf2, ZeroIterationsAreOne) {
  const auto salt = codec::as_bytes("salt");
  EXPECT_EQ(to_hex(identity::pbkdf2_sha256("pw", salt, 0)),
            to_hex(identity::pbkdf2_sha256("pw", salt, 1)));
  // Shows that the count matters at all; a function that ignored it would pass the check above.
  EXPECT_NE(to_hex(identity::pbkdf2_sha256("pw", salt, 1)),
            to_hex(identity::pbkdf2_sha256("pw", salt, 2)));
}

// Stretching that can be stopped: the same block whatever the length of its runs (one round, a
// run that ends on the count, one past it), and none once the flag is set.
TEST(Pbkdf2, RunsOfRoundsGiveTheSameBlockAndAStopGivesNone) {
  const auto salt = codec::as_bytes("salt");
  const std::atomic<bool> go{false};
  // The counts lie around a run length of 64: 63 stays inside one run, 64 fills it, 65 spills one
  // round into a second, and 20000 leaves a rest of 32 after 312 runs.
  for (const std::uint32_t iterations : {1U, 2U, 63U, 64U, 65U, 20000U}) {
    const std::string expected = to_hex(identity::pbkdf2_sha256("pw", salt, iterations));
    for (const std::uint32_t every : {1U, 64U, identity::stretch_check_every}) {
      const auto out = identity::pbkdf2_sha256("pw", salt, iterations, go, every);
      ASSERT_TRUE(out) << iterations << " in runs of " << every;
      EXPECT_EQ(to_hex(*out), expected) << iterations << " in runs of " << every;
    }
  }
  const std::string long_password(100, 'p');  // longer than a block: hashed first
  EXPECT_EQ(to_hex(*identity::pbkdf2_sha256(long_password, salt, 300, go, 64)),
            to_hex(identity::pbkdf2_sha256(long_password, salt, 300)));

  const std::atomic<bool> stop{true};
  // The flag is set before the call, so the outcome needs no second thread and no timing. The
  // empty result also has to pass through derive_secrets, which the next line checks.
  EXPECT_FALSE(identity::pbkdf2_sha256("pw", salt, 100000, stop));
  EXPECT_FALSE(identity::derive_secrets("pw", salt, 100000, stop));
  const auto secrets = identity::derive_secrets("pw", salt, 1000, go);
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->auth, identity::derive_secrets("pw", salt, 1000).auth);
}

// The expected values come from an independent implementation (python3-cryptography).
TEST(Secrets, DeriveAuthBackupAndListKeys) {
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::string auth, backup, list;
  };
  // The first password is "pässword" in UTF-8, written as escapes so that its bytes do not depend
  // on the encoding of the source.
  const Case cases[] = {
      {"p\xc3\xa4ssword", "NaCl-salt", 1000, "HtlDhcLPgOoPioDIPM1jBsGikZc9_uuihEO_0HnV7Uc",
       "c969584668a12f9d723ab7861b81bcc700cc359a7b349db00bec1813aedaacf9",
       "413ae47bfe8a340ed3833cb3e0c991ce67e82bec2da4e59feabff9cdd42311d5"},
      // A 70-byte password is hashed first, as HMAC does; an empty salt is zero bytes.
      {std::string(70, 'x'), "", 2, "2IHRHvinFkEqyB56WqHGkEMyEZ3bf1eDjNLybz2xrZk",
       "9754bf4e38a20cc17413ffa819dd3e66ede5070bb29b8158dd8a79fbde1186d5",
       "c64b2a759d69057eef92810d28c8bb59d7791d7c67e3b72528d5e6be9690c1e5"},
  };
  for (const auto &c : cases) {
    const auto secrets =
        identity::derive_secrets(c.password, codec::as_bytes(c.salt), c.iterations);
    EXPECT_EQ(secrets.auth, c.auth);
    // 32 bytes are 256 bits, which take 43 base64 characters at 6 bits each when no padding is
    // added.
    EXPECT_EQ(secrets.auth.size(), 43U);
    EXPECT_EQ(to_hex(secrets.backup_key), c.backup);
    EXPECT_EQ(to_hex(secrets.list_key), c.list);
  }
}

// The test framework builds a new fixture for each test, so each one gets its own random key pair,
// while the backup key is the same every time.
struct BackupTest : ::testing::Test {
  identity::IdentityKeys keys{codec::generate_key(), codec::generate_key()};
  codec::SymmetricKey key = identity::derive_secrets("pw", codec::as_bytes("s"), 1).backup_key;

  // A backup of arbitrary content, sealed the way the client seals one.
  std::string seal(std::string_view plain, std::int64_t user) const {
    const codec::Nonce nonce = identity::random_nonce();
    // The user id enters the seal only through this label, as associated data. It is not stored in
    // the text, so whoever opens the backup must supply the same id.
    const auto label = identity::backup_label(user);
    const auto sealed =
        codec::aead_seal(key, nonce, codec::as_bytes(plain), codec::as_bytes(label));
    // The nonce goes in front of the sealed bytes, because opening needs it before anything can be
    // decrypted.
    return codec::b64_encode(codec::concat({nonce, sealed}));
  }
};

TEST_F(BackupTest, OpensWithTheSameKeyAndUserOnly) {
  const auto backup = identity::make_key_backup(keys, key, 42);
  const auto again = identity::make_key_backup(keys, key, 42);
  EXPECT_NE(backup, again);  // fresh nonce each time
  for (const auto &text : {backup, again}) {
    auto opened = identity::open_key_backup(text, key, 42);
    ASSERT_TRUE(opened);
    // Private keys are compared through their public halves, which follow from them, so equal
    // public keys mean the pair came back intact.
    EXPECT_EQ(identity::ecdh_public_key(*opened), identity::ecdh_public_key(keys));
    EXPECT_EQ(identity::signing_public_key(*opened), identity::signing_public_key(keys));
  }
  EXPECT_EQ(identity::ecdh_public_key(keys).size(), 122U);
  // A wrong user id and a wrong key give the same error, since both simply fail authentication.
  EXPECT_EQ(identity::open_key_backup(backup, key, 43).error(), codec::Error::ciphertext());
  const auto other = identity::derive_secrets("other", codec::as_bytes("s"), 1).backup_key;
  EXPECT_EQ(identity::open_key_backup(backup, other, 42).error(), codec::Error::ciphertext());
  // A negative id is part of the label as written.
  const auto negative = identity::make_key_backup(keys, key, -5);
  EXPECT_TRUE(identity::open_key_backup(negative, key, -5));
  EXPECT_EQ(identity::backup_label(-5), "dwen/backup|-5");
}

// The expected error tells how far opening got: base64, length, decryption, the JSON record, then
// each key. Eleven bytes are too short to be a backup, while twelve pass the length check and fail
// to decrypt. "AAAA" is valid base64 for three zero bytes and so fails only as a private key. A
// changed order of keys and an unknown extra one are accepted, but a repeated key is not.
TEST_F(BackupTest, RefusesDamagedBackups) {
  // The encoded keys are base64 text, so they can be pasted between JSON quotes without escaping.
  const std::string ecdh = codec::encode_private_key(keys.ecdh);
  const std::string sign = codec::encode_private_key(keys.sign);
  struct Case {
    std::string name;
    std::string text;
    std::optional<codec::Error> error;  // none: opens
  };
  const Case cases[] = {
      {"not base64", "@@@", codec::Error::malformed("base64")},
      {"11 bytes", codec::b64_encode(Bytes(11, 1)), codec::Error::malformed("backup")},
      {"12 bytes", codec::b64_encode(Bytes(12, 1)), codec::Error::ciphertext()},
      {"keys in the other order with an extra key",
       seal(R"({"sign":")" + sign + R"(","v":2,"ecdh":")" + ecdh + R"("})", 7), std::nullopt},
      {"no sign", seal(R"({"ecdh":")" + ecdh + R"("})", 7), codec::Error::malformed("backup")},
      {"key given twice",
       seal(R"({"ecdh":")" + ecdh + R"(","ecdh":")" + ecdh + R"(","sign":")" + sign + R"("})", 7),
       codec::Error::malformed("backup")},
      {"trailing text", seal(R"({"ecdh":")" + ecdh + R"(","sign":")" + sign + R"("} x)", 7),
       codec::Error::malformed("backup")},
      {"not JSON", seal("ecdh", 7), codec::Error::malformed("backup")},
      // The backup is an object; the array form of its record is not a backup.
      {"array of the two keys", seal(R"([")" + ecdh + R"(",")" + sign + R"("])", 7),
       codec::Error::malformed("backup")},
      {"number for a key", seal(R"({"ecdh":1,"sign":")" + sign + R"("})", 7),
       codec::Error::malformed("backup")},
      {"key not base64", seal(R"({"ecdh":"*","sign":")" + sign + R"("})", 7),
       codec::Error::malformed("base64")},
      {"key not a private key", seal(R"({"ecdh":"AAAA","sign":")" + sign + R"("})", 7),
       codec::Error::malformed("private key")},
  };
  for (const auto &c : cases) {
    // Opened for user 7, the id the sealed cases were made for, so those get past decryption and
    // fail on their content alone.
    auto opened = identity::open_key_backup(c.text, key, 7);
    if (c.error) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(opened) << c.name;
      EXPECT_EQ(identity::signing_public_key(*opened), identity::signing_public_key(keys));
    }
  }
}

}  // namespace
