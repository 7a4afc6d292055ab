// The codec against the Wycheproof vector files: every vector is run, valid and invalid, and must
// give the file's result. Where our rules are stricter than a vector's "acceptable" (or the
// vector uses a width our functions do not take), the test says which rule decides.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "dwen/proto/codec.hpp"

namespace {

using namespace dwen::proto;
namespace json = boost::json;
using codec::Error;

Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
      return static_cast<std::uint8_t>(c - 'A' + 10);
    ADD_FAILURE() << "bad hex in vector file";
    return 0;
  };
  if (text.size() % 2 != 0) {
    ADD_FAILURE() << "odd hex length in vector file";
  }
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return out;
}

Bytes hex_of(const json::value &v) {
  return hex(std::string_view(v.as_string()));
}

template <std::size_t N> Bytes bytes_of(const std::array<std::uint8_t, N> &a) {
  return Bytes(a.begin(), a.end());
}

json::object load(const char *name) {
  const std::string path = std::string(DWEN_VECTORS_DIR) + "/wycheproof/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str()).as_object();
}

struct Tally {
  int run = 0;
  int total = 0;
};

// Calls f(group, test) for every test of the file and checks the file's own count.
template <class F> Tally each_test(const json::object &file, F f) {
  Tally tally;
  for (const auto &group : file.at("testGroups").as_array()) {
    for (const auto &test : group.at("tests").as_array()) {
      ++tally.total;
      if (f(group.as_object(), test.as_object())) {
        ++tally.run;
      }
    }
  }
  EXPECT_EQ(tally.total, file.at("numberOfTests").as_int64());
  return tally;
}

std::string result_of(const json::object &test) {
  return std::string(test.at("result").as_string());
}

std::string label(const json::object &test) {
  return "tcId " + std::to_string(test.at("tcId").as_int64()) + " (" +
         std::string(test.at("comment").as_string()) + ")";
}

TEST(CodecWycheproof, AesGcm) {
  const auto file = load("aes_gcm_test.json");
  int not_our_width = 0;
  const Tally tally = each_test(file, [&](const json::object &group, const json::object &test) {
    // The sealing takes 32-byte keys and writes 16-byte tags, fixed in its types; vectors for
    // other key or tag widths cannot be expressed.
    if (group.at("keySize").as_int64() != 256 || group.at("tagSize").as_int64() != 128) {
      ++not_our_width;
      return false;
    }
    const Bytes key_bytes = hex_of(test.at("key"));
    codec::SymmetricKey key;
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    const Bytes iv = hex_of(test.at("iv"));
    const Bytes aad = hex_of(test.at("aad"));
    const Bytes msg = hex_of(test.at("msg"));
    Bytes sealed = hex_of(test.at("ct"));
    const Bytes tag = hex_of(test.at("tag"));
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    const auto opened = codec::aead_open(key, iv, sealed, aad);
    if (iv.size() != 12) {
      // Nonces are exactly 12 bytes here, so vectors with other IV lengths (valid in the
      // file) and the zero-length IV (invalid in the file) are all refused as a nonce.
      EXPECT_EQ(opened, std::unexpected(Error::malformed("nonce"))) << label(test);
      return true;
    }
    if (result_of(test) == "valid") {
      EXPECT_EQ(opened, msg) << label(test);
      codec::Nonce nonce;
      std::copy(iv.begin(), iv.end(), nonce.begin());
      EXPECT_EQ(codec::aead_seal(key, nonce, msg, aad), sealed) << label(test);
    } else {
      EXPECT_EQ(result_of(test), "invalid");
      EXPECT_EQ(opened, std::unexpected(Error::ciphertext())) << label(test);
    }
    return true;
  });
  EXPECT_EQ(tally.run + not_our_width, tally.total);
  EXPECT_GT(tally.run, 100);
}

Bytes tlv(std::uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  if (content.size() >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The SubjectPublicKeyInfo our key reader takes, around a SEC 1 point of the file.
Bytes spki_of(const Bytes &point) {
  Bytes bits{0x00};
  bits.insert(bits.end(), point.begin(), point.end());
  Bytes inner = hex("301306072a8648ce3d020106082a8648ce3d030107");
  const Bytes bit_string = tlv(0x03, bits);
  inner.insert(inner.end(), bit_string.begin(), bit_string.end());
  return tlv(0x30, inner);
}

TEST(CodecWycheproof, EcdhPoints) {
  const auto file = load("ecdh_secp256r1_ecpoint_test.json");
  const Tally tally = each_test(file, [&](const json::object &, const json::object &test) {
    const Bytes point = hex_of(test.at("public"));
    Bytes scalar = hex_of(test.at("private"));
    // The file writes the scalar as a signed integer, with a leading zero byte when needed.
    while (scalar.size() > 32 && scalar.front() == 0) {
      scalar.erase(scalar.begin());
    }
    EXPECT_LE(scalar.size(), 32u) << label(test);
    std::array<std::uint8_t, 32> s{};
    std::copy(scalar.begin(), scalar.end(), s.end() - static_cast<std::ptrdiff_t>(scalar.size()));
    const auto own = codec::PrivateKey::from_scalar(s);
    EXPECT_TRUE(own.has_value()) << label(test);
    EXPECT_LT(point.size(), 0xf0u) << label(test);
    const auto peer = codec::public_key_from_der(spki_of(point));
    const std::string result = result_of(test);
    // The one "acceptable" vector is a compressed point, which our key reader accepts.
    if (result == "valid" || result == "acceptable") {
      EXPECT_TRUE(peer.has_value()) << label(test);
      if (peer && own) {
        EXPECT_EQ(bytes_of(codec::ecdh(*own, *peer)), hex_of(test.at("shared"))) << label(test);
      }
    } else {
      EXPECT_EQ(peer, std::unexpected(Error::malformed("public key"))) << label(test);
    }
    return true;
  });
  EXPECT_EQ(tally.run, tally.total);
}

TEST(CodecWycheproof, EcdsaP1363) {
  const auto file = load("ecdsa_secp256r1_sha256_p1363_test.json");
  const Tally tally = each_test(file, [&](const json::object &group, const json::object &test) {
    const std::string key_text = codec::b64_encode(hex_of(group.at("publicKeyDer")));
    const Bytes msg = hex_of(test.at("msg"));
    const std::string sig = codec::b64_encode(hex_of(test.at("sig")));
    const auto verified = codec::ecdsa_verify(key_text, msg, sig);
    if (result_of(test) == "valid") {
      EXPECT_TRUE(verified.has_value()) << label(test);
    } else {
      EXPECT_EQ(result_of(test), "invalid");
      EXPECT_EQ(verified, std::unexpected(Error::signature())) << label(test);
    }
    return true;
  });
  EXPECT_EQ(tally.run, tally.total);
}

TEST(CodecWycheproof, Hkdf) {
  const auto file = load("hkdf_sha256_test.json");
  int salted = 0;
  const Tally tally = each_test(file, [&](const json::object &, const json::object &test) {
    const Bytes ikm = hex_of(test.at("ikm"));
    const Bytes salt = hex_of(test.at("salt"));
    const Bytes info = hex_of(test.at("info"));
    const Bytes okm = hex_of(test.at("okm"));
    const auto size = test.at("size").as_int64();
    if (result_of(test) == "invalid") {
      // Only output sizes beyond 255 blocks are invalid; ours is always one block.
      EXPECT_GT(size, 255 * 32) << label(test);
      return true;
    }
    // The derivation gives the first 32-byte block, with no salt.
    if (size < 32) {
      const auto derived = codec::hkdf_sha256(ikm, info);
      if (salt.empty()) {
        EXPECT_EQ(Bytes(derived.begin(), derived.begin() + size), okm) << label(test);
      }
      return salt.empty();
    }
    const Bytes first(okm.begin(), okm.begin() + 32);
    if (salt.empty()) {
      EXPECT_EQ(bytes_of(codec::hkdf_sha256(ikm, info)), first) << label(test);
      return true;
    }
    // A salted vector cannot be passed to the derivation; its extract and expand steps are
    // checked through the same HMAC instead.
    ++salted;
    const auto prk = codec::hmac_sha256(salt, ikm);
    Bytes block = info;
    block.push_back(0x01);
    EXPECT_EQ(bytes_of(codec::hmac_sha256(prk, block)), first) << label(test);
    return false;
  });
  EXPECT_GT(tally.run, 20);
  EXPECT_GT(salted, 0);
}

TEST(CodecWycheproof, Hmac) {
  const auto file = load("hmac_sha256_test.json");
  const Tally tally = each_test(file, [&](const json::object &group, const json::object &test) {
    const auto tag_bytes = static_cast<std::size_t>(group.at("tagSize").as_int64() / 8);
    const auto mac = codec::hmac_sha256(hex_of(test.at("key")), hex_of(test.at("msg")));
    const Bytes truncated(mac.begin(), mac.begin() + static_cast<std::ptrdiff_t>(tag_bytes));
    if (result_of(test) == "valid") {
      EXPECT_EQ(truncated, hex_of(test.at("tag"))) << label(test);
    } else {
      EXPECT_NE(truncated, hex_of(test.at("tag"))) << label(test);
    }
    return true;
  });
  EXPECT_EQ(tally.run, tally.total);
}

}  // namespace
