/*
 * Checks how a server list is sealed under a symmetric key and an owner, and which exact bytes are
 * signed for a join and for a move. Sealing takes a new nonce each time, so its tests open the
 * text again or alter it. Signing is deterministic, so its tests rebuild the input by hand and
 * compare signatures directly.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"

namespace codec = dwen::proto::codec;
namespace record = dwen::proto::record;
using codec::Error;
using dwen::proto::Bytes;

namespace {

// One byte fills the whole key, so equal numbers give equal keys, and 7 and 8 give different ones.
codec::SymmetricKey key_of(std::uint8_t fill) {
  codec::SymmetricKey key;
  key.fill(fill);
  return key;
}

Bytes bytes_of(std::string_view text) {
  const auto view = codec::as_bytes(text);
  return Bytes(view.begin(), view.end());
}

TEST(SealedList, SealsAndOpensUnderTheSameKeyAndOwner) {
  const auto key = key_of(7);
  const Bytes list = bytes_of(R"([{"url":"https://fern.example"}])");
  // The owner may be empty or hold bytes outside ASCII, as long as the same one is given when
  // opening.
  for (const std::string owner : {"acct-1", "", "ünïcode owner"}) {
    SCOPED_TRACE(owner);
    const std::string first = record::seal_server_list(key, owner, list);
    const std::string second = record::seal_server_list(key, owner, list);
    EXPECT_NE(first, second);  // a fresh nonce each time
    EXPECT_EQ(record::open_server_list(key, owner, first), list);
    EXPECT_EQ(record::open_server_list(key, owner, second), list);
    // 12 nonce bytes, the ciphertext, 16 tag bytes.
    EXPECT_EQ(codec::b64_decode(first)->size(), 12 + list.size() + 16);
  }

  // An empty list still has its nonce and tag. Those 28 bytes are nine groups of three and one
  // byte over, so 36 + 2 characters without padding.
  const std::string empty = record::seal_server_list(key, "acct-1", {});
  EXPECT_EQ(empty.size(), 38u);
  EXPECT_EQ(codec::b64_decode(empty)->size(), 28u);
  EXPECT_EQ(record::open_server_list(key, "acct-1", empty), Bytes{});

  // Nonces do not repeat over many sealings.
  std::set<std::string> nonces;
  for (int i = 0; i < 200; ++i) {
    // Sixteen base64 characters hold exactly 12 bytes, so the cut text is the nonce and nothing
    // after it.
    nonces.insert(record::seal_server_list(key, "acct-1", {}).substr(0, 16));
  }
  EXPECT_EQ(nonces.size(), 200u);
}

// Text that isn't base64, or is shorter than a nonce, is malformed. The rest give one ciphertext
// error, so a caller can't tell a wrong key from a wrong owner or altered text.
TEST(SealedList, OpeningRefusesWhatWasNotSealedForThisKeyAndOwner) {
  const auto key = key_of(7);
  const std::string sealed = record::seal_server_list(key, "acct-1", bytes_of("[1,2,3]"));
  const std::string for_empty_owner = record::seal_server_list(key, "", bytes_of("[]"));
  std::string altered = sealed;
  // The nonce takes characters 0 to 15, so this one lies in the ciphertext. Choosing between A and
  // B makes sure that it changes.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  std::string altered_nonce = sealed;
  altered_nonce[0] = altered_nonce[0] == 'A' ? 'B' : 'A';

  struct Case {
    const char *label;
    std::uint8_t key;
    std::string owner;
    std::string text;
    Error expected;
  };
  // Fifteen characters decode to 11 bytes, one less than a nonce; sixteen give 12, a whole nonce
  // but no tag. Cutting at 40 leaves 30 of the 35 bytes, so the last 16 are no longer the tag.
  const Case cases[] = {
      {"another owner", 7, "acct-2", sealed, Error::ciphertext()},
      {"owner with a trailing space", 7, "acct-1 ", sealed, Error::ciphertext()},
      {"empty owner for a named list", 7, "", sealed, Error::ciphertext()},
      {"named owner for an empty-owner list", 7, "acct-1", for_empty_owner, Error::ciphertext()},
      {"another key", 8, "acct-1", sealed, Error::ciphertext()},
      {"a ciphertext character changed", 7, "acct-1", altered, Error::ciphertext()},
      {"a nonce character changed", 7, "acct-1", altered_nonce, Error::ciphertext()},
      {"cut short", 7, "acct-1", sealed.substr(0, 40), Error::ciphertext()},
      {"11 bytes", 7, "acct-1", std::string(15, 'A'), Error::malformed("sealed list")},
      {"12 bytes, nothing after the nonce", 7, "acct-1", std::string(16, 'A'), Error::ciphertext()},
      {"empty text", 7, "acct-1", "", Error::malformed("sealed list")},
      {"outside the alphabet", 7, "acct-1", sealed.substr(0, 10) + "+" + sealed.substr(11),
       Error::malformed("base64")},
      {"white space", 7, "acct-1", " " + sealed, Error::malformed("base64")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(record::open_server_list(key_of(c.key), c.owner, c.text),
              std::unexpected(c.expected));
  }
  // Trailing "=" is read like the unpadded text.
  EXPECT_EQ(record::open_server_list(key, "acct-1", sealed + "=="), bytes_of("[1,2,3]"));
}

TEST(JoinAndMove, SignExactlyTheDocumentedBytes) {
  const codec::PrivateKey key = codec::generate_key();
  const std::string pub = key.public_key().text();

  struct JoinCase {
    const char *server_id;
    const char *nonce;
    Bytes nonce_bytes;
  };
  // The nonce is passed as base64 and signed as the bytes it decodes to, so padding makes no
  // difference. The characters of "_-8" are 63, 62 and 60, which give 0xff, 0xef and two spare
  // zero bits.
  const JoinCase joins[] = {
      {"abcdefghijklmnopqrstuvwxyz", "AAECAw", {0, 1, 2, 3}},
      {"abcdefghijklmnopqrstuvwxyz", "AAECAw==", {0, 1, 2, 3}},
      {"s", "", {}},
      {"", "_-8", {0xff, 0xef}},
  };
  for (const JoinCase &c : joins) {
    SCOPED_TRACE(c.nonce);
    const auto signature = record::sign_join(key, c.server_id, c.nonce);
    ASSERT_TRUE(signature.has_value());
    // The 64 signature bytes are 21 groups of three and one byte over: 84 + 2 characters.
    EXPECT_EQ(signature->size(), 86u);
    EXPECT_EQ(record::sign_join(key, c.server_id, c.nonce), signature);  // deterministic
    const Bytes input =
        codec::concat({codec::as_bytes("dwen/join|"), codec::as_bytes(c.server_id), c.nonce_bytes});
    EXPECT_TRUE(codec::ecdsa_verify(pub, input, *signature).has_value());
    EXPECT_EQ(*signature, codec::ecdsa_sign(key, input));
  }
  // A nonce that can't be decoded gives an error and no signature.
  EXPECT_EQ(record::sign_join(key, "s", "not base64!"),
            std::unexpected(Error::malformed("base64")));

  const record::Handle handle{"ana", "home.example:8443"};
  const Bytes statement = record::move_statement("acct-1", handle);
  EXPECT_EQ(statement, bytes_of("dwen/move|acct-1@ana@home.example:8443"));
  EXPECT_EQ(record::move_statement("", {"a", "b"}), bytes_of("dwen/move|@a@b"));
  // Taken exactly as passed: nothing trimmed or folded.
  EXPECT_EQ(record::move_statement(" Acct ", {"A", "B"}), bytes_of("dwen/move| Acct @A@B"));

  const std::string move = record::sign_move(key, "acct-1", handle);
  EXPECT_EQ(move, record::sign_move(key, "acct-1", handle));
  EXPECT_EQ(move, codec::ecdsa_sign(key, statement));
  EXPECT_TRUE(codec::ecdsa_verify(pub, statement, move).has_value());
  // The account is part of what is signed, so a signature for one doesn't fit another.
  EXPECT_FALSE(codec::ecdsa_verify(pub, record::move_statement("acct-2", handle), move));
}

}  // namespace
