/*
 * Checks the joining side of an admission: make_admit_request builds a request together with the
 * pending key, and open_admit_answer later uses that key to open the sealed reply. The server's
 * part is played by seal_answer, which derives the same key from its own private key and the
 * request's public half, id and nonce. A request therefore has to exist before an answer can be
 * sealed for it. The request tests look at the JSON shape, the proof, freshness and the reading
 * rules. The answer tests share a fixture that holds one server key and one pending admission, and
 * they vary either the plaintext or one input of the key derivation.
 */
#include "dwen/proto/admit.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

namespace admit = dwen::proto::admit;
namespace codec = dwen::proto::codec;
namespace json = dwen::proto::json;
using admit::AdmitBy;
using admit::AdmitCredential;
using admit::Answer;
using admit::Route;
using codec::Error;
using dwen::proto::Bytes;

// Twenty-six lower-case letters, a text that codec::is_key_id accepts. ProofCoversIdKeyAndNonce
// relies on the last one, at index 25, being something other than 'a'.
const std::string server_id = "abcdefghijklmnopqrstuvwxyz";

codec::SecretBytes secret_of(std::string_view text) {
  return codec::SecretBytes(codec::as_bytes(text));
}

// boost::json objects iterate in the order the members were read, so comparing this list checks
// the written order as well as the names.
std::vector<std::string> keys_of(const std::string &json_text) {
  std::vector<std::string> out;
  const boost::json::value doc = boost::json::parse(json_text);
  for (const auto &m : doc.as_object())
    out.emplace_back(m.key().data(), m.key().size());
  return out;
}

// What the server does: seal the answer under the key both ends derive.
admit::Sealed seal_answer(const codec::PrivateKey &server, const admit::Request &request,
                          std::string_view plaintext, std::string_view info_id = {},
                          std::string_view info_nonce = {}) {
  // ECDH of the server's private key with the request's public key gives the secret that the
  // pending private key and the server's public key give on the other side.
  auto eph = codec::decode_public_key(request.eph);
  EXPECT_TRUE(eph.has_value());
  const codec::SymmetricKey shared = codec::ecdh(server, *eph);
  // The info string is "dwen/admit|", the id, "|" and the nonce, with the nonce as the base64 text
  // from the request and not its 16 raw bytes. A non-empty info_id or info_nonce replaces the
  // request's own value, which lets a test derive a key that the opener will not reach.
  const std::string info = "dwen/admit|" + std::string(info_id.empty() ? request.id : info_id) +
                           "|" + std::string(info_nonce.empty() ? request.nonce : info_nonce);
  const codec::SymmetricKey key = codec::hkdf_sha256(shared, info);
  // The opener takes the nonce from the answer's iv, so a fixed value of the required 12 bytes
  // does here.
  const codec::Nonce iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The associated data is the bare label, without the bar that follows it in the info string and
  // in the proof.
  const Bytes ct =
      codec::aead_seal(key, iv, codec::as_bytes(plaintext), codec::as_bytes("dwen/admit"));
  return {codec::b64_encode(iv), codec::b64_encode(ct)};
}

TEST(AdmitRequest, MembersFollowTheCredential) {
  struct Case {
    AdmitCredential credential;
    AdmitBy by;
    std::vector<std::string> keys;
  };
  // Members that a credential has no use for must be missing altogether, not written as null: a
  // public request has neither "device" nor "proof", and an invite has no "device".
  const std::vector<Case> cases = {
      {AdmitCredential::Public{}, AdmitBy::Public, {"id", "eph", "nonce", "by"}},
      {AdmitCredential::Invite{secret_of("invite")},
       AdmitBy::Invite,
       {"id", "eph", "nonce", "by", "proof"}},
      {AdmitCredential::Device{17, secret_of("route")},
       AdmitBy::Device,
       {"id", "eph", "nonce", "by", "device", "proof"}},
  };
  for (const auto &c : cases) {
    const admit::PendingAdmission pending = admit::make_admit_request(server_id, c.credential);
    const std::string text = json::write(pending.request);
    EXPECT_EQ(keys_of(text), c.keys) << text;
    EXPECT_EQ(pending.request.by, c.by);
    EXPECT_EQ(pending.request.id, server_id);
    // A P-256 public key takes 91 bytes of DER. That is 30 groups of three and one byte over, so
    // the unpadded base64 has 30 * 4 + 2 = 122 characters.
    EXPECT_EQ(pending.request.eph.size(), 122u);

    // "nonce" is 16 bytes; "eph" is the DER of the pending key's public half.
    EXPECT_EQ(codec::b64_decode(pending.request.nonce).value().size(), 16u);
    auto eph = codec::decode_public_key(pending.request.eph);
    ASSERT_TRUE(eph.has_value());
    EXPECT_EQ(*eph, pending.key.public_key());

    // It reads back as it was written.
    EXPECT_EQ(admit::deserialize_request(text).value(), pending.request);
  }
  const auto device =
      admit::make_admit_request(server_id, AdmitCredential::Device{17, secret_of("s")});
  const std::string text = json::write(device.request);
  // Searching the raw text shows that the device id is a bare number, not a string, and stands
  // directly between "by" and "proof".
  EXPECT_NE(text.find(R"("by":"device","device":17,"proof":")"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 7), R"({"id":")");
}

// A writer that passed ids through a double would turn 9223372036854775807 into
// 9223372036854775808. The comma in the searched text marks the end of the digits, and 0 must be
// written like any other id, not dropped as if it were absent.
TEST(AdmitRequest, DeviceIdsWrittenInFull) {
  for (std::int64_t id : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::max(),
                          std::numeric_limits<std::int64_t>::min(), std::int64_t{0}}) {
    const auto pending =
        admit::make_admit_request(server_id, AdmitCredential::Device{id, secret_of("s")});
    const std::string text = json::write(pending.request);
    EXPECT_NE(text.find("\"device\":" + std::to_string(id) + ","), std::string::npos) << text;
  }
}

TEST(AdmitRequest, ProofCoversIdKeyAndNonce) {
  const auto pending =
      admit::make_admit_request(server_id, AdmitCredential::Invite{secret_of("invite secret")});
  // The proof is computed over raw bytes, while the request carries the key and the nonce as
  // base64, so both are decoded first.
  const Bytes der = codec::b64_decode(pending.request.eph).value();
  const Bytes nonce = codec::b64_decode(pending.request.nonce).value();
  const codec::SecretBytes secret = secret_of("invite secret");

  // The proof is the HMAC over the label, the id, the key's DER and the raw nonce.
  const Bytes covered =
      codec::concat({codec::as_bytes("dwen/admit|"), codec::as_bytes(server_id), der, nonce});
  EXPECT_EQ(pending.request.proof, codec::b64_encode(codec::hmac_sha256(secret, covered)));
  const codec::Digest proof = admit::admit_proof(secret, server_id, der, nonce);
  EXPECT_EQ(pending.request.proof, codec::b64_encode(proof));

  // Any changed byte of what it covers, or another secret, changes it.
  std::string other_id = server_id;
  // The last character goes from 'z' to 'a', so the id keeps its length and alphabet and only its
  // value differs.
  other_id[25] = 'a';
  EXPECT_NE(admit::admit_proof(secret, other_id, der, nonce), proof);
  // One bit is flipped in the first, middle and last byte of the DER (0, 45 and 90 of 91), so a
  // proof that skipped either end would be noticed.
  for (std::size_t at : {std::size_t{0}, der.size() / 2, der.size() - 1}) {
    Bytes d = der;
    d[at] ^= 1;
    EXPECT_NE(admit::admit_proof(secret, server_id, d, nonce), proof);
  }
  // Bytes 0 and 15 are the two ends of the 16-byte nonce.
  for (std::size_t at : {std::size_t{0}, std::size_t{15}}) {
    Bytes n = nonce;
    n[at] ^= 0x80;
    EXPECT_NE(admit::admit_proof(secret, server_id, der, n), proof);
  }
  EXPECT_NE(admit::admit_proof(secret_of("invite secreT"), server_id, der, nonce), proof);
  // Keys longer than one HMAC block work too.
  const std::string long_secret(100, 'k');
  // The secret is 100 bytes and the SHA-256 block is 64, so HMAC hashes the secret before using it
  // as the key.
  const auto long_pending =
      admit::make_admit_request(server_id, AdmitCredential::Invite{secret_of(long_secret)});
  const Bytes long_der = codec::b64_decode(long_pending.request.eph).value();
  const Bytes long_nonce = codec::b64_decode(long_pending.request.nonce).value();
  EXPECT_EQ(long_pending.request.proof,
            codec::b64_encode(
                admit::admit_proof(secret_of(long_secret), server_id, long_der, long_nonce)));
}

// Both requests have the same id, device and secret. Only the new key pair and nonce differ, and
// the proof changes with them because it covers both.
TEST(AdmitRequest, EveryRequestIsFresh) {
  const auto a = admit::make_admit_request(server_id, AdmitCredential::Device{5, secret_of("s")});
  const auto b = admit::make_admit_request(server_id, AdmitCredential::Device{5, secret_of("s")});
  EXPECT_NE(a.request.eph, b.request.eph);
  EXPECT_NE(a.request.nonce, b.request.nonce);
  EXPECT_NE(a.request.proof, b.request.proof);
}

TEST(AdmitRequest, Reading) {
  struct Case {
    std::string json;
    bool ok;
  };
  // Object members may come in any order, and "device" and "proof" may be missing or null. The
  // array form is positional and needs all six places, so four elements are refused. A device id
  // of 9223372036854775808 is one above the int64 range, 1.0 is refused although it is whole, and
  // a repeated member is refused too. Values such as "i" and "e" pass because reading does not
  // check the form of the id, key or nonce.
  const Case cases[] = {
      {R"({"id":"i","eph":"e","nonce":"n","by":"public"})", true},
      {R"({"by":"device","proof":"p","device":-9223372036854775808,"nonce":"n","eph":"e","id":"i"})",
       true},
      {R"({"id":"i","eph":"e","nonce":"n","by":{"device":null},"device":null,"proof":null})", true},
      {R"(["i","e","n","invite",null,"p"])", true},
      {R"(["i","e","n","invite"])", false},
      {R"({"id":"i","eph":"e","nonce":"n"})", false},
      {R"({"id":"i","eph":"e","nonce":"n","by":"Public"})", false},
      {R"({"id":"i","eph":"e","nonce":"n","by":"public","device":9223372036854775808})", false},
      {R"({"id":"i","eph":"e","nonce":"n","by":"public","device":1.0})", false},
      {R"({"id":"i","eph":"e","nonce":"n","by":"public","id":"i"})", false},
  };
  for (const auto &c : cases) {
    auto r = admit::deserialize_request(c.json);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (!r) {
      // Every refused text gives this one error, whatever the cause.
      EXPECT_EQ(r.error(), Error::malformed("admission request"));
    }
  }

  struct ByCase {
    std::string json;
    std::optional<AdmitBy> want;
  };
  // A value is either its lower-case name or an object with that name as its single member and
  // null as the content. Other content, a second member or other letter case is refused.
  const ByCase by_cases[] = {
      {R"("invite")", AdmitBy::Invite},
      {R"("device")", AdmitBy::Device},
      {R"("public")", AdmitBy::Public},
      {R"({"device":null})", AdmitBy::Device},
      {R"({"device":0})", std::nullopt},
      {R"("DEVICE")", std::nullopt},
      {R"(1)", std::nullopt},
      {R"({"device":null,"public":null})", std::nullopt},
  };
  for (const auto &c : by_cases) {
    auto r = admit::deserialize_by(c.json);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.json;
    if (r) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_EQ(r.error(), Error::malformed("admit by"));
    }
  }
  // The members of the object form may be swapped, but the array form is always iv first and ct
  // second.
  EXPECT_EQ(codec::deserialize_sealed(R"({"ct":"c","iv":"i"})").value(), (admit::Sealed{"i", "c"}));
  EXPECT_EQ(codec::deserialize_sealed(R"(["i","c"])").value(), (admit::Sealed{"i", "c"}));
  EXPECT_EQ(codec::deserialize_sealed(R"({"iv":"i"})").error(), Error::malformed("sealed"));
}

// Members are initialised in the order they are declared, so server has to stay above server_key,
// which reads it. GoogleTest builds a new fixture for each test, so no key or request is carried
// over.
struct Exchange : ::testing::Test {
  codec::PrivateKey server = codec::generate_key();
  admit::PendingAdmission pending = admit::make_admit_request(server_id, AdmitCredential::Public{});
  std::string server_key = server.public_key().text();

  // The answer is sealed under the matching key, so an error returned here comes from reading the
  // plaintext and not from decryption.
  codec::Result<Answer> open(std::string_view plaintext) {
    return admit::open_admit_answer(pending, server_key,
                                    seal_answer(server, pending.request, plaintext));
  }
};

TEST_F(Exchange, OpensTheAnswer) {
  auto answer = open(R"({"routes":[{"kind":"quic","addr":"1.2.3.4:443"},["relay","r:1"],
                                     {"via":"c.example","kind":"punch"}],"invite_epoch":18446744073709551615,
                         "ticket":"t"})");
  ASSERT_TRUE(answer.has_value());
  // The answer above writes its three routes in three ways: "kind" first, as a positional array,
  // and "kind" last. All of them must read as the same typed values.
  const std::vector<Route> want = {Route::Quic{"1.2.3.4:443"}, Route::Relay{"r:1"},
                                   Route::Punch{"c.example"}};
  EXPECT_EQ(answer->routes, want);
  // 18446744073709551615 is 2^64 - 1, which fits neither a signed 64-bit integer nor a double
  // exactly.
  EXPECT_EQ(answer->invite_epoch, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(answer->ticket, "t");
}

TEST_F(Exchange, AnswerReadingRules) {
  struct Case {
    std::string json;
    bool ok;
  };
  // White space around the document and unknown members, in the answer or in a route, are ignored.
  // A null ticket counts as a missing one, but the array form still needs its third place, so
  // [[],0] is refused. The epoch must be an unsigned integer, which rules out -1 and 1.0, and a
  // route needs the member that belongs to its kind: "addr" does not stand in for "via".
  const Case cases[] = {
      {R"({"routes":[],"invite_epoch":0})", true},
      {" \n{\"routes\":[],\"invite_epoch\":0}\t ", true},
      {R"({"routes":[],"invite_epoch":0,"ticket":null})", true},
      {R"({"routes":[],"invite_epoch":0,"other":{"a":[1]}})", true},
      {R"({"routes":[{"kind":"quic","addr":"a","port":5}],"invite_epoch":0})", true},
      {R"({"routes":[{"addr":"a","kind":"quic"}],"invite_epoch":0})", true},
      {R"([[],0,null])", true},
      {R"({"routes":[]})", false},
      {R"({"routes":[],"invite_epoch":-1})", false},
      {R"({"routes":[],"invite_epoch":1.0})", false},
      {R"({"invite_epoch":0})", false},
      {R"({"routes":null,"invite_epoch":0})", false},
      {R"({"routes":[{"kind":"tcp","addr":"a"}],"invite_epoch":0})", false},
      {R"({"routes":[{"kind":"punch"}],"invite_epoch":0})", false},
      {R"({"routes":[{"kind":"punch","addr":"a"}],"invite_epoch":0})", false},
      {R"({"routes":[],"invite_epoch":0}x)", false},
      {R"({"routes":[],"invite_epoch":0,"invite_epoch":0})", false},
      {R"([[],0])", false},
      {"", false},
  };
  for (const auto &c : cases) {
    auto answer = open(c.json);
    EXPECT_EQ(answer.has_value(), c.ok) << c.json;
    if (!answer) {
      EXPECT_EQ(answer.error(), Error::malformed("admission answer")) << c.json;
    } else {
      // None of the accepted cases carries a ticket text, so the field must be empty in each of
      // them.
      EXPECT_FALSE(answer->ticket.has_value());
    }
  }
}

TEST_F(Exchange, FailuresOfOpening) {
  const std::string plain = R"({"routes":[],"invite_epoch":0})";
  const admit::Sealed good = seal_answer(server, pending.request, plain);
  // The unchanged answer has to open first, otherwise the failures below would prove nothing about
  // the one thing each of them changes.
  ASSERT_TRUE(admit::open_admit_answer(pending, server_key, good).has_value());

  // Sealed for another nonce or another server id: the key differs.
  const auto other_nonce =
      admit::make_admit_request(server_id, AdmitCredential::Public{}).request.nonce;
  EXPECT_EQ(admit::open_admit_answer(pending, server_key,
                                     seal_answer(server, pending.request, plain, {}, other_nonce))
                .error(),
            Error::ciphertext());
  EXPECT_EQ(admit::open_admit_answer(
                pending, server_key,
                seal_answer(server, pending.request, plain, "bbbbbbbbbbbbbbbbbbbbbbbbbb"))
                .error(),
            Error::ciphertext());
  // Another server's key.
  const auto stranger = codec::generate_key();
  // The request and the answer are unchanged, but ECDH with the stranger's public key gives
  // another shared secret, so the tag does not match.
  EXPECT_EQ(admit::open_admit_answer(pending, stranger.public_key().text(), good).error(),
            Error::ciphertext());
  // Another pending admission's key.
  const auto other = admit::make_admit_request(server_id, AdmitCredential::Public{});
  // Here both the pending private key and the nonce differ from those the answer was sealed for.
  EXPECT_EQ(admit::open_admit_answer(other, server_key, good).error(), Error::ciphertext());

  struct Case {
    std::string key;
    admit::Sealed sealed;
    Error error;
  };
  Bytes flipped = codec::b64_decode(good.ct).value();
  flipped[0] ^= 1;
  // Text that is not base64 is reported as such, and decoded bytes of the wrong form are named by
  // what they should have been: 16 bytes are no nonce, since 12 are needed. An empty ct is valid
  // base64 for zero bytes, so it is refused as a ciphertext and not as malformed text.
  const Case cases[] = {
      {"not base64!", good, Error::malformed("base64")},
      {codec::b64_encode(codec::as_bytes("not a key")), good, Error::malformed("public key")},
      {server_key, {"*", good.ct}, Error::malformed("base64")},
      {server_key, {good.iv, "*"}, Error::malformed("base64")},
      {server_key, {codec::b64_encode(Bytes(16, 1)), good.ct}, Error::malformed("nonce")},
      {server_key, {good.iv, codec::b64_encode(flipped)}, Error::ciphertext()},
      {server_key, {good.iv, ""}, Error::ciphertext()},
  };
  for (const auto &c : cases) {
    auto r = admit::open_admit_answer(pending, c.key, c.sealed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << c.error.to_string();
  }
}

}  // namespace
