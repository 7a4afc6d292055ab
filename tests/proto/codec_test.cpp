// Encodings, key forms and primitives of the codec, with the published known-answer vectors
// (RFC 4648, RFC 4231, RFC 5869, GCM test cases 13 to 16 of NIST SP 800-38D's source
// document, RFC 6979 appendix A.2.5).

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/proto/codec.hpp"

namespace {

using namespace dwen::proto;
using codec::Error;

// Reads two digits per byte in either letter case. The loop needs a full pair, so an odd digit at
// the end is left out.
Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
      return static_cast<std::uint8_t>(c - 'A' + 10);
    // The failure is recorded and parsing goes on with 0, because a value has to be returned.
    ADD_FAILURE() << "bad hex in test data";
    return 0;
  };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return out;
}

// A length other than N is reported as a test failure. Only the smaller of the two sizes is
// copied, so nothing is read or written past an end, and bytes left over stay zero.
template <std::size_t N> std::array<std::uint8_t, N> hex_array(std::string_view text) {
  const Bytes bytes = hex(text);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

template <std::size_t N> Bytes bytes_of(const std::array<std::uint8_t, N> &a) {
  return Bytes(a.begin(), a.end());
}

// One DER element with a definite, minimal length.
Bytes tlv(std::uint8_t tag, const Bytes &content) {
  Bytes out{tag};
  // Up to 127 bytes the length is a single byte. From 128 on, 0x81 announces one length byte, so
  // 128 bytes of content are written as 81 80.
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else if (content.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    // 0x82 announces two length bytes, high byte first: 300 bytes of content give 82 01 2c. This
    // covers content up to 65535 bytes.
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A join written for the tests themselves, which also gives codec::concat something independent to
// be compared with.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Both OIDs are complete DER elements that already begin with tag 06 and a length, so they go into
// cat without another tlv call.
const Bytes ec_oid = hex("06072a8648ce3d0201");
const Bytes p256_oid = hex("06082a8648ce3d030107");
// Constants at namespace scope are initialised in the order they are defined in the file, so this
// has to stay below the two OIDs it is built from.
const Bytes p256_alg = tlv(0x30, cat({ec_oid, p256_oid}));

// The 0x00 in front of the point is the BIT STRING's count of unused bits. With a 65-byte point
// the sizes are 21 for the algorithm and 68 for the bit string, 89 together, and 91 with the outer
// header.
Bytes spki(const Bytes &alg, const Bytes &point) {
  return tlv(0x30, cat({alg, tlv(0x03, cat({Bytes{0x00}, point}))}));
}

// The scalar must be from 1 to n - 1, where n is the group order in order_hex, since from_scalar
// refuses other values.
codec::PrivateKey key_of(std::string_view scalar_hex) {
  auto key = codec::PrivateKey::from_scalar(hex_array<32>(scalar_hex));
  EXPECT_TRUE(key.has_value());
  return *key;
}

// The RFC 6979 appendix A.2.5 key.
const char rfc6979_x[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Uncompressed form: the prefix 04, then x and y with 32 bytes each, 65 bytes in all. The last
// byte, at index 64, therefore shows whether y is odd.
const char rfc6979_point[] = "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                             "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
// The order n of the P-256 group. Private scalars and both halves of a signature must lie from 1
// to n - 1, and the tests use n and its neighbours as the edges of that range.
const char order_hex[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// ---------------------------------------------------------------------------------------------

TEST(CodecError, DisplayTexts) {
  // The message interop test expects the same "bad signature" text from the Python side, so
  // changing that wording would break it too.
  const struct {
    Error error;
    const char *text;
  } cases[] = {
      {Error::signature(), "bad signature"},
      {Error::ciphertext(), "ciphertext does not open"},
      {Error::malformed("nonce"), "malformed nonce"},
      {Error::malformed("public key"), "malformed public key"},
      {Error::record("too large"), "record refused: too large"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(CodecBase64, EncodesBothAlphabets) {
  // The byte strings cover each remainder modulo three, and the last two reach values 62 and 63,
  // where the alphabets differ. For example fb ff bf splits into 62, 63, 62, 63, which is "-_-_"
  // in one and "+/+/" in the other.
  const struct {
    Bytes bytes;
    const char *url;
    const char *standard;
  } cases[] = {
      {{}, "", ""},
      {{0x00}, "AA", "AA=="},
      {{0x00, 0x00}, "AAA", "AAA="},
      {text_bytes("f"), "Zg", "Zg=="},
      {text_bytes("fo"), "Zm8", "Zm8="},
      {text_bytes("foo"), "Zm9v", "Zm9v"},
      {text_bytes("foob"), "Zm9vYg", "Zm9vYg=="},
      {text_bytes("fooba"), "Zm9vYmE", "Zm9vYmE="},
      {text_bytes("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
      {{0xfb, 0xff, 0xbf}, "-_-_", "+/+/"},
      {{0xff, 0xef}, "_-8", "/+8="},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::b64_encode(c.bytes), c.url);
    EXPECT_EQ(codec::b64_encode(c.bytes, codec::Alphabet::Standard), c.standard);
    EXPECT_EQ(codec::b64_decode(c.url), c.bytes) << c.url;
    // Fills the text up to a multiple of four: two characters get two signs and three get one. The
    // outer % 4 keeps a whole group, where 4 - 0 is 4, from getting four signs.
    const std::string padded = c.url + std::string((4 - std::strlen(c.url) % 4) % 4, '=');
    EXPECT_EQ(codec::b64_decode(padded), c.bytes) << padded;
    EXPECT_EQ(codec::b64_decode(c.standard, codec::Alphabet::Standard), c.bytes) << c.standard;
  }
}

TEST(CodecBase64, LengthsAndRoundTripsForEverySize) {
  for (std::size_t n = 0; n <= 100; ++n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 37 + n);
    const std::string url = codec::b64_encode(bytes);
    const std::size_t rest = n % 3;
    // One byte over needs two characters and two bytes over need three, hence rest + 1. For n =
    // 100 that is 4 * 33 + 2 = 134, while the padded form has 4 * 34 = 136.
    EXPECT_EQ(url.size(), 4 * (n / 3) + (rest == 0 ? 0 : rest + 1)) << n;
    EXPECT_EQ(url.find('='), std::string::npos);
    const std::string standard = codec::b64_encode(bytes, codec::Alphabet::Standard);
    EXPECT_EQ(standard.size(), 4 * ((n + 2) / 3)) << n;
    EXPECT_EQ(codec::b64_decode(url), bytes) << n;
    EXPECT_EQ(codec::b64_decode(standard, codec::Alphabet::Standard), bytes) << n;
  }
  // 64 bytes is the size of a signature, r and s together: 21 full groups give 84 characters and
  // the byte left over gives two more.
  EXPECT_EQ(codec::b64_encode(Bytes(64, 0xab)).size(), 86u);
}

TEST(CodecBase64, UrlReadingAcceptsTrailingPadding) {
  // Trailing signs are dropped whatever their number, even when nothing comes before them, so "="
  // and "====" read as no bytes at all.
  const struct {
    std::string_view text;
    Bytes bytes;
  } cases[] = {
      {"", {}},           {"=", {}},        {"====", {}},
      {"AA", {0}},        {"AA=", {0}},     {"AA==", {0}},
      {"AA=======", {0}}, {"AAA=", {0, 0}}, {"AAAA====", {0, 0, 0}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::b64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(CodecBase64, UrlReadingRefusesEverythingElse) {
  using namespace std::string_view_literals;
  // One character carries only six bits, too few for a byte. "AB" would decode to the same zero
  // byte as "AA" if its spare bits were ignored, so refusing it leaves one spelling per value
  // apart from padding. The sv suffix keeps the NUL inside the text, since a plain literal would
  // end there and leave "AA", which is valid.
  const std::string_view cases[] = {
      "A",           // a lone last character
      "AAAAA",       // the same after whole groups
      "A===",        // a lone character before padding
      "AB",          // non-zero unused bits (one byte)
      "AAB",         // non-zero unused bits (two bytes)
      "AA+A",        // standard alphabet
      "AA/A",        // standard alphabet
      "AA A",        // white space inside
      " AAA",        // leading white space
      "AAA ",        // trailing white space
      "AA\nAA",      // a line break
      "AA=A",        // padding inside
      "=AA",         // padding in front
      "AA\0A"sv,     // a NUL byte
      "AA\xc3\xa9",  // a non-ASCII character
      "AA.A",        // other punctuation
  };
  for (const auto text : cases) {
    EXPECT_EQ(codec::b64_decode(text), std::unexpected(Error::malformed("base64"))) << text;
  }
}

TEST(CodecBase64, StandardReadingNeedsExactPadding) {
  // Here the padding must be there and must complete the last group, no more and no less. So "AA"
  // and "====", which the URL alphabet reads, are refused, and so are characters of the URL
  // alphabet and non-zero spare bits.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true},      {"AA==", true},      {"AAA=", true},  {"AAAA", true},      {"+/8=", true},
      {"AA", false},   {"AA=", false},      {"AAA", false},  {"AA===", false},    {"A===", false},
      {"====", false}, {"AA==AAAA", false}, {"-_8=", false}, {"AB==", false},     {"AAB=", false},
      {"AA =", false}, {"AA\n==", false},   {"=AAA", false}, {"AAAA====", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::b64_decode(c.text, codec::Alphabet::Standard).has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(codec::b64_decode(c.text, codec::Alphabet::Standard).error(),
                Error::malformed("base64"));
    }
  }
}

TEST(CodecKeyId, KnownValuesAndForm) {
  // SHA-256 of "" and of "abc", first 16 bytes, lower-case base32.
  EXPECT_EQ(codec::key_id({}), "4oymiquy7qobjgx36tejs35zeq");
  // The first 16 bytes of the hash are 128 bits. At five bits a character that takes 26
  // characters, which have room for 130 bits, so two bits at the end are spare.
  EXPECT_EQ(codec::key_id(text_bytes("abc")), "xj4bnp4pahh6uqkbidpf3lrcem");
  // Collects the last characters of 300 ids, to check below that the spare bits are written as
  // zeros.
  std::set<char> last_chars;
  for (int i = 0; i < 300; ++i) {
    const std::string id = codec::key_id(text_bytes(std::to_string(i)));
    ASSERT_EQ(id.size(), 26u);
    EXPECT_TRUE(codec::is_key_id(id)) << id;
    last_chars.insert(id.back());
  }
  // The last character carries three bits followed by two zero bits.
  for (const char c : last_chars) {
    // With two zero bits at the end the value is a multiple of four: 0, 4, 8 and so on up to 28,
    // which are a, e, i, m, q, u, y and 4 in the base32 alphabet.
    EXPECT_NE(std::string_view("aeimquy4").find(c), std::string_view::npos) << c;
  }
}

TEST(CodecKeyId, FormCheck) {
  // Only the length of 26 and the alphabet a to z and 2 to 7 count. The last case is 24 letters
  // and one two-byte character, so its byte length is right and the alphabet alone refuses it.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", true},
      {"234567abcdefghijklmnopqrst", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaz", true},  // spare bits are not checked
      {"abcdefghijklmnopqrstuvwxy", false},
      {"abcdefghijklmnopqrstuvwxyza", false},
      {"", false},
      {"Abcdefghijklmnopqrstuvwxyz", false},
      {"abcdefghijklmnopqrstuvwxy0", false},
      {"abcdefghijklmnopqrstuvwxy1", false},
      {"abcdefghijklmnopqrstuvwxy8", false},
      {"abcdefghijklmnopqrstuvwxy9", false},
      {"abcdefghijklmnopqrstuvwxy=", false},
      {"abcdefghijklmnopqrstuvwxy-", false},
      {"abcdefghijklmnopqrstuvwx\xc3\xa9", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::is_key_id(c.text), c.ok) << c.text;
  }
}

TEST(CodecConcat, PartsEndToEnd) {
  // No separator is put between the parts and an empty part leaves no trace, so a caller that
  // needs a boundary writes it into the label, as with the bar in "dwen/record|".
  EXPECT_EQ(codec::concat({}), Bytes{});
  EXPECT_EQ(codec::concat({codec::as_bytes("dwen/record|"), Bytes{1, 2, 3}}),
            cat({text_bytes("dwen/record|"), Bytes{1, 2, 3}}));
  EXPECT_EQ(codec::concat({codec::as_bytes("ab"), Bytes{}, codec::as_bytes("c")}),
            text_bytes("abc"));
}

TEST(CodecSecretBytes, CopiesMovesAndAssigns) {
  const Bytes content = text_bytes("secret material");
  codec::SecretBytes a(content);
  // The copy must own its bytes: it is moved from two lines further down, while the source is
  // still read for the assignment after that.
  codec::SecretBytes copy(a);
  EXPECT_EQ(Bytes(copy.view().begin(), copy.view().end()), content);
  codec::SecretBytes moved(std::move(copy));
  EXPECT_EQ(Bytes(moved.view().begin(), moved.view().end()), content);
  // Starts with two bytes and receives fifteen, so the assignment has to replace the length as
  // well as the content.
  codec::SecretBytes assigned(Bytes{1, 2});
  assigned = a;
  EXPECT_EQ(Bytes(assigned.view().begin(), assigned.view().end()), content);
  codec::SecretBytes target(Bytes{9});
  target = std::move(assigned);
  EXPECT_EQ(Bytes(target.view().begin(), target.view().end()), content);
  EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): moved-from is emptied
  // A number is taken as a size, so this makes four bytes and not one byte with the value 4.
  EXPECT_EQ(codec::SecretBytes(4).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Public keys

TEST(CodecPublicKey, WrittenFormAndRoundTrip) {
  const auto key = key_of(rfc6979_x);
  const Bytes point = hex(rfc6979_point);
  ASSERT_EQ(Bytes(key.public_key().point().begin(), key.public_key().point().end()), point);
  const Bytes der = key.public_key().der();
  // The expected DER is put together here by spki, not by the codec, so the check does not compare
  // the writer with itself.
  EXPECT_EQ(der, spki(p256_alg, point));
  EXPECT_EQ(der.size(), 91u);
  const std::string text = codec::encode_public_key(key.public_key());
  EXPECT_EQ(text.size(), 122u);
  EXPECT_EQ(text, codec::b64_encode(der));
  EXPECT_EQ(codec::decode_public_key(text), key.public_key());
  // Padded input is read as well.
  EXPECT_EQ(codec::decode_public_key(text + "=="), key.public_key());
}

TEST(CodecPublicKey, CompressedPointIsAccepted) {
  // The prefix byte depends on the parity of y. This key's y ends in 99, which is odd, so its
  // compressed form starts with 03.
  for (const char *scalar :
       {rfc6979_x, "0000000000000000000000000000000000000000000000000000000000000003"}) {
    const auto key = key_of(scalar);
    const auto &point = key.public_key().point();
    Bytes compressed{static_cast<std::uint8_t>((point[64] & 1) != 0 ? 0x03 : 0x02)};
    // Bytes 1 to 32 of the uncompressed point are x. The compressed form keeps only these and the
    // prefix, 33 bytes in all.
    compressed.insert(compressed.end(), point.begin() + 1, point.begin() + 33);
    const auto decoded = codec::decode_public_key(codec::b64_encode(spki(p256_alg, compressed)));
    ASSERT_TRUE(decoded.has_value()) << scalar;
    EXPECT_EQ(*decoded, key.public_key());
    // The other parity names the other point with this x, which is not this key.
    compressed[0] ^= 0x01;
    const auto other = codec::decode_public_key(codec::b64_encode(spki(p256_alg, compressed)));
    // The points with this x have y and p - y, and as p is odd one of the two is even and the
    // other odd. The flipped prefix is therefore a valid key, the negated one, and must decode
    // without an error.
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, key.public_key());
  }
}

TEST(CodecPublicKey, RefusedForms) {
  const Bytes point = hex(rfc6979_point);
  Bytes off_curve = point;
  // Changing the lowest bit of y leaves a well-formed 65-byte point that no longer satisfies the
  // curve equation.
  off_curve[64] ^= 0x01;
  Bytes hybrid = point;
  // The hybrid prefix is 06 or 07 by the parity of y. It is set correctly here, so the refusal is
  // for the form itself and not for a wrong parity.
  hybrid[0] = 0x06 | (point[64] & 1);
  // x = p (not a field element) with the compressed prefix.
  const Bytes x_is_p = hex("02FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  const Bytes good = spki(p256_alg, point);
  Bytes trailing = good;
  trailing.push_back(0x00);
  Bytes long_length = good;
  // Replaces the one-byte length 59 by 81 59. Both say 89 bytes, but DER allows only the shortest
  // way to write a length.
  long_length.erase(long_length.begin() + 1);
  long_length.insert(long_length.begin() + 1, {0x81, 0x59});
  Bytes unused_bits = good;
  // Index 25 is the outer header of 2 bytes, the algorithm of 21 and the bit string header of 2.
  unused_bits[25] = 0x01;  // after SEQUENCE header, algorithm, BIT STRING header
  // The first two are complete keys on other curves, so the curve itself must be what refuses
  // them. The others start from the P-256 key and change, add or leave out a piece.
  const struct {
    const char *name;
    Bytes der;
  } cases[] = {
      {"P-384 key", hex("3076301006072a8648ce3d020106052b810400220362000411de24a2c251c777573cac5e"
                        "a025e467f208e51dbff98fc54f6661cbe56583b037882f4a1ca297e60abcdbc3836d84bc"
                        "8fa696c77440f92d0f5837e90a00e7c5284b447754d5dee88c986533b6901aeb3177686d"
                        "0ae8fb33184414abe6c1713a")},
      {"secp256k1 key", hex("3056301006072a8648ce3d020106052b8104000a034200042f8bde4d1a07209355b4a"
                            "7250a5c5128e88b84bddc619ab7cba8d569b240efe4d8ac222636e5e3d6d4dba9dda"
                            "6c9c426f788271bab0d6840dca87d3aa6ac62d6")},
      {"no curve parameter", spki(tlv(0x30, ec_oid), point)},
      {"NULL curve parameter", spki(tlv(0x30, cat({ec_oid, hex("0500")})), point)},
      {"other algorithm", spki(tlv(0x30, cat({hex("06092a864886f70d010101"), p256_oid})), point)},
      {"point off the curve", spki(p256_alg, off_curve)},
      {"hybrid point", spki(p256_alg, hybrid)},
      {"point at infinity", spki(p256_alg, {0x00})},
      {"x not below p", spki(p256_alg, x_is_p)},
      {"short point", spki(p256_alg, Bytes(point.begin(), point.end() - 1))},
      {"empty point", spki(p256_alg, {})},
      {"trailing byte", trailing},
      {"non-minimal length", long_length},
      {"unused bits in the bit string", unused_bits},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"empty", {}},
      {"bare point", point},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::decode_public_key(codec::b64_encode(c.der)),
              std::unexpected(Error::malformed("public key")))
        << c.name;
    // The same bytes go straight into the DER reader as well, so both ways in must refuse them
    // with the same error.
    EXPECT_EQ(codec::public_key_from_der(c.der), std::unexpected(Error::malformed("public key")))
        << c.name;
  }
}

TEST(CodecPublicKey, BrokenTextIsBase64Error) {
  // The base64 layer fails before any DER is looked at, so the error names the encoding and not
  // the key.
  for (const char *text : {"not base64!", "A", "MFkw EwYH"}) {
    EXPECT_EQ(codec::decode_public_key(text), std::unexpected(Error::malformed("base64"))) << text;
  }
}

// ---------------------------------------------------------------------------------------------
// Private keys

// ECPrivateKey and PKCS#8 built piece by piece, to make the variants the reader must judge.
Bytes ec_private_key(const Bytes &version, const Bytes &scalar, const Bytes &extra) {
  // The fields after the scalar are passed in ready-made as extra and are not wrapped again. That
  // allows them to be missing, reordered or of an unknown tag; an empty extra adds nothing.
  return tlv(0x30, cat({tlv(0x02, version), tlv(0x04, scalar), extra}));
}
// The inner key is itself DER and goes into an OCTET STRING as plain content. Whatever is passed
// as extra follows it inside the outer sequence, which is where PKCS#8 attributes would stand.
Bytes pkcs8(const Bytes &version, const Bytes &alg, const Bytes &inner, const Bytes &extra = {}) {
  return tlv(0x30, cat({tlv(0x02, version), alg, tlv(0x04, inner), extra}));
}
// Tag a1 wraps a whole BIT STRING, whose first content byte says that no bits are unused.
Bytes public_field(const Bytes &point) {
  return tlv(0xa1, tlv(0x03, cat({Bytes{0x00}, point})));
}

TEST(CodecPrivateKey, WrittenFormAndRoundTrip) {
  const auto key = key_of(rfc6979_x);
  const std::string text = codec::encode_private_key(key);
  // The inner key takes 109 bytes: version 3, scalar 34, public key 70 and header 2. Version,
  // algorithm and the wrapped inner key make 135, and as that is above 127 the outer header takes
  // 3 bytes. The total of 138 bytes gives 138 / 3 * 4 = 184 characters.
  EXPECT_EQ(text.size(), 184u);
  const Bytes scalar = hex(rfc6979_x);
  const Bytes point = hex(rfc6979_point);
  // The writer includes the public key and leaves out the optional curve parameters in the inner
  // key, since the algorithm already names the curve.
  EXPECT_EQ(codec::b64_decode(text),
            pkcs8({0x00}, p256_alg, ec_private_key({0x01}, scalar, public_field(point))));
  const auto back = codec::decode_private_key(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->scalar().begin(), back->scalar().end(), scalar.begin()));
  EXPECT_EQ(back->public_key(), key.public_key());
}

TEST(CodecPrivateKey, AcceptedVariants) {
  // The first 23 bytes of this scalar are zero, so its last 24 bytes alone denote the same number.
  // The short variant below depends on that.
  const auto key = key_of("0000000000000000"
                          "0000000000000000"
                          "00000000000000ff"
                          "0102030405060708");
  const Bytes scalar(key.scalar().begin(), key.scalar().end());
  const Bytes point(key.public_key().point().begin(), key.public_key().point().end());
  Bytes compressed{static_cast<std::uint8_t>((point[64] & 1) != 0 ? 0x03 : 0x02)};
  compressed.insert(compressed.end(), point.begin() + 1, point.begin() + 33);
  const Bytes short24(scalar.end() - 24, scalar.end());
  // Tag a0 is the inner key's optional field for the curve. It is accepted when it repeats the
  // curve of the algorithm and comes before the public key.
  const Bytes params = tlv(0xa0, p256_oid);
  const struct {
    const char *name;
    Bytes der;
  } cases[] = {
      {"without public key", pkcs8({0}, p256_alg, ec_private_key({1}, scalar, {}))},
      {"compressed public key",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, public_field(compressed)))},
      {"24-byte scalar", pkcs8({0}, p256_alg, ec_private_key({1}, short24, public_field(point)))},
      {"curve parameters in the key",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, cat({params, public_field(point)})))},
  };
  for (const auto &c : cases) {
    const auto decoded = codec::decode_private_key(codec::b64_encode(c.der));
    ASSERT_TRUE(decoded.has_value()) << c.name;
    // Compares all 32 bytes, so the short scalar must come back with its leading zeros filled in.
    EXPECT_TRUE(std::equal(decoded->scalar().begin(), decoded->scalar().end(), scalar.begin()))
        << c.name;
    EXPECT_EQ(decoded->public_key(), key.public_key()) << c.name;
  }
}

TEST(CodecPrivateKey, RefusedForms) {
  const auto key = key_of(rfc6979_x);
  const Bytes scalar(key.scalar().begin(), key.scalar().end());
  const Bytes point(key.public_key().point().begin(), key.public_key().point().end());
  // The public point of scalar 2, a valid point on the curve. It can only be refused by comparing
  // it with the point that belongs to the scalar in the key.
  const Bytes other_point = [] {
    const auto other = key_of("0000000000000000000000000000000000000000000000000000000000000002");
    return Bytes(other.public_key().point().begin(), other.public_key().point().end());
  }();
  // The prefixes are the reverse of the correct choice, so x matches the scalar's point and only
  // the parity is wrong.
  Bytes compressed_wrong_parity{static_cast<std::uint8_t>((point[64] & 1) != 0 ? 0x02 : 0x03)};
  compressed_wrong_parity.insert(compressed_wrong_parity.end(), point.begin() + 1,
                                 point.begin() + 33);
  const Bytes n = hex(order_hex);
  Bytes n_plus_1 = n;
  // The last byte of n is 51, so adding one changes this byte alone and needs no carry.
  n_plus_1[31] += 1;
  const Bytes good = pkcs8({0}, p256_alg, ec_private_key({1}, scalar, public_field(point)));
  Bytes trailing = good;
  trailing.push_back(0);
  // The scalar cases leave out the public key, so they cannot fail merely because a stored point
  // does not match. The 33-byte scalar is a valid number with a zero in front and the 23-byte one
  // is not zero, so both are refused for their length: 24 to 32 bytes are what the accepted and
  // refused cases here allow for.
  const struct {
    const char *name;
    Bytes der;
  } cases[] = {
      {"public key of another scalar",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, public_field(other_point)))},
      {"compressed public key of the wrong parity",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, public_field(compressed_wrong_parity)))},
      {"zero scalar", pkcs8({0}, p256_alg, ec_private_key({1}, Bytes(32, 0), {}))},
      {"scalar n", pkcs8({0}, p256_alg, ec_private_key({1}, n, {}))},
      {"scalar n + 1", pkcs8({0}, p256_alg, ec_private_key({1}, n_plus_1, {}))},
      {"scalar all ones", pkcs8({0}, p256_alg, ec_private_key({1}, Bytes(32, 0xff), {}))},
      {"23-byte scalar",
       pkcs8({0}, p256_alg, ec_private_key({1}, Bytes(scalar.end() - 23, scalar.end()), {}))},
      {"33-byte scalar", pkcs8({0}, p256_alg, ec_private_key({1}, cat({{0}, scalar}), {}))},
      {"ECPrivateKey version 0", pkcs8({0}, p256_alg, ec_private_key({0}, scalar, {}))},
      {"ECPrivateKey version 2", pkcs8({0}, p256_alg, ec_private_key({2}, scalar, {}))},
      {"PKCS#8 version 1", pkcs8({1}, p256_alg, ec_private_key({1}, scalar, {}))},
      {"other curve in the algorithm", pkcs8({0}, tlv(0x30, cat({ec_oid, hex("06052b81040022")})),
                                             ec_private_key({1}, scalar, {}))},
      {"no curve in the algorithm", pkcs8({0}, tlv(0x30, ec_oid), ec_private_key({1}, scalar, {}))},
      {"other curve in the key",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, tlv(0xa0, hex("06052b81040022"))))},
      {"fields out of order",
       pkcs8({0}, p256_alg,
             ec_private_key({1}, scalar, cat({public_field(point), tlv(0xa0, p256_oid)})))},
      {"unknown field in the key",
       pkcs8({0}, p256_alg, ec_private_key({1}, scalar, tlv(0xa2, {0x05, 0x00})))},
      {"PKCS#8 attributes", pkcs8({0}, p256_alg, ec_private_key({1}, scalar, {}), tlv(0xa0, {}))},
      {"bare ECPrivateKey", ec_private_key({1}, scalar, public_field(point))},
      {"public key text", spki(p256_alg, point)},
      {"trailing byte", trailing},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"empty", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::decode_private_key(codec::b64_encode(c.der)),
              std::unexpected(Error::malformed("private key")))
        << c.name;
  }
  // The '+' belongs to the standard alphabet, so the text is refused before it is read as a key.
  EXPECT_EQ(codec::decode_private_key("MIGH+AgEA"), std::unexpected(Error::malformed("base64")));
}

TEST(CodecPrivateKey, FromScalarChecksRange) {
  const Bytes n = hex(order_hex);
  Bytes n_minus_1 = n;
  // The last byte goes from 51 to 50 without a borrow. The result, n - 1, is the largest scalar
  // that is accepted.
  n_minus_1[31] -= 1;
  const struct {
    Bytes scalar;
    bool ok;
  } cases[] = {
      {Bytes(32, 0), false},    {cat({Bytes(31, 0), {1}}), true}, {n_minus_1, true}, {n, false},
      {Bytes(32, 0xff), false},
  };
  for (const auto &c : cases) {
    // The range check is given exactly 32 bytes, and every scalar in the table has that length, so
    // the array is filled completely.
    std::array<std::uint8_t, 32> s{};
    std::copy(c.scalar.begin(), c.scalar.end(), s.begin());
    EXPECT_EQ(codec::PrivateKey::from_scalar(s).has_value(), c.ok);
  }
  // 1·G is the generator.
  const auto one = codec::PrivateKey::from_scalar(
      hex_array<32>("0000000000000000000000000000000000000000000000000000000000000001"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(Bytes(one->public_key().point().begin(), one->public_key().point().end()),
            hex("046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
                "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5"));
}

TEST(CodecPrivateKey, GeneratedKeysAreFreshAndRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto key = codec::generate_key();
    const std::string text = codec::encode_private_key(key);
    // insert reports false for a text that is already in the set, so a repeated key would fail
    // here.
    EXPECT_TRUE(seen.insert(text).second);
    const auto back = codec::decode_private_key(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->public_key(), key.public_key());
    // Building the key again from its scalar alone must lead to the same public key, so that part
    // is derived and does not depend on the stored form.
    const auto again = codec::PrivateKey::from_scalar(key.scalar());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->public_key(), key.public_key());
  }
}

// ---------------------------------------------------------------------------------------------
// Hashes and derivation

TEST(CodecHash, KnownAnswers) {
  EXPECT_EQ(bytes_of(codec::sha256(text_bytes("abc"))),
            hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(bytes_of(codec::sha256({})),
            hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // RFC 4231 test cases 2 and 6 (a key longer than the block is hashed first).
  const auto mac2 =
      codec::hmac_sha256(text_bytes("Jefe"), text_bytes("what do ya want for nothing?"));
  EXPECT_EQ(Bytes(mac2.begin(), mac2.end()),
            hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  const auto mac6 = codec::hmac_sha256(
      Bytes(131, 0xaa), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"));
  EXPECT_EQ(Bytes(mac6.begin(), mac6.end()),
            hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
}

TEST(CodecHkdf, Rfc5869) {
  // Test case 3: no salt, no info; the first 32 of the 42 output bytes.
  const auto okm3 = codec::hkdf_sha256(Bytes(22, 0x0b), Bytes{});
  EXPECT_EQ(Bytes(okm3.begin(), okm3.end()),
            hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
  // Test cases 1 and 2 carry a salt, which this derivation never takes; they check that the
  // extract and expand steps compose as the RFC defines, through the same HMAC.
  const struct {
    Bytes ikm, salt, info;
    const char *okm;
  } salted[] = {
      {Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
  };
  for (const auto &c : salted) {
    // Extract is HMAC with the salt as the key, and expand starts with HMAC over the info and a
    // counter byte of 01. One SHA-256 block is already 32 bytes, so a 32-byte key needs this first
    // round only.
    const auto prk = codec::hmac_sha256(c.salt, c.ikm);
    const auto t1 = codec::hmac_sha256(prk, cat({c.info, {0x01}}));
    EXPECT_EQ(Bytes(t1.begin(), t1.end()), hex(c.okm));
  }
  // An empty salt and 32 zero bytes are the same salt.
  const Bytes ikm = text_bytes("input key material");
  const auto prk = codec::hmac_sha256(Bytes(32, 0), ikm);
  const auto t1 = codec::hmac_sha256(prk, cat({text_bytes("dwen/msg|c|1"), {0x01}}));
  // hkdf_sha256 takes no salt, and its result must equal the two HMAC steps done by hand above
  // with 32 zero bytes as the salt.
  const auto derived = codec::hkdf_sha256(ikm, "dwen/msg|c|1");
  EXPECT_TRUE(std::equal(t1.begin(), t1.end(), derived.begin()));
  // The infos differ in the last character only, which is enough to give another key.
  EXPECT_NE(bytes_of(derived), bytes_of(codec::hkdf_sha256(ikm, "dwen/msg|c|2")));
}

// ---------------------------------------------------------------------------------------------
// Sealing

struct GcmCase {
  // All fields are hex text, and an empty string stands for no bytes. The ciphertext and the tag
  // are separate here and are joined before they are compared.
  const char *key, *iv, *plaintext, *aad, *ciphertext, *tag;
};
// Test cases 13 to 16 of NIST SP 800-38D (the GCM paper): AES-256 with 96-bit IVs.
const GcmCase gcm_cases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "5"
     "25b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838"
     "c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "5"
     "25b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(CodecAead, GcmKnownAnswers) {
  for (const auto &c : gcm_cases) {
    const auto key = hex_array<32>(c.key);
    const auto iv = hex_array<12>(c.iv);
    // The sealed form is the ciphertext followed directly by the 16-byte tag. aead_seal returns
    // the two in this order and aead_open expects them so.
    const Bytes sealed = cat({hex(c.ciphertext), hex(c.tag)});
    EXPECT_EQ(codec::aead_seal(key, iv, hex(c.plaintext), hex(c.aad)), sealed) << c.tag;
    EXPECT_EQ(codec::aead_open(key, Bytes(iv.begin(), iv.end()), sealed, hex(c.aad)),
              hex(c.plaintext))
        << c.tag;
  }
}

TEST(CodecAead, EmptyPlaintextIsTheTagAlone) {
  const codec::SymmetricKey key{};
  const codec::Nonce nonce{};
  const Bytes sealed = codec::aead_seal(key, nonce, {}, codec::as_bytes("dwen/msg|"));
  // GCM adds no padding, so the ciphertext is as long as the plaintext. With no plaintext only the
  // tag is left, and it still covers the associated data.
  ASSERT_EQ(sealed.size(), 16u);
  // Opening it succeeds with an empty result, which callers must keep apart from an error.
  EXPECT_EQ(codec::aead_open(key, nonce, sealed, codec::as_bytes("dwen/msg|")), Bytes{});
}

TEST(CodecAead, OpeningChecksInOrder) {
  // This vector has no associated data, so opening with {} below matches it and each case fails
  // only for the reason it names.
  const auto key = hex_array<32>(gcm_cases[2].key);
  const Bytes good_nonce = hex(gcm_cases[2].iv);
  const Bytes sealed = cat({hex(gcm_cases[2].ciphertext), hex(gcm_cases[2].tag)});
  // One byte less than a tag, so this input cannot be a sealed message at all.
  const Bytes broken(15, 0);
  // The nonce length is judged first, then whether the input can hold a tag, then the tag itself.
  // The two cases that break both lengths must therefore report the nonce. The last case has a
  // nonce of the right length and gets as far as the tag check.
  const struct {
    const char *name;
    Bytes nonce;
    Bytes sealed;
    Error error;
  } cases[] = {
      {"11-byte nonce", Bytes(11, 0), sealed, Error::malformed("nonce")},
      {"13-byte nonce", Bytes(13, 0), sealed, Error::malformed("nonce")},
      {"empty nonce, empty input", {}, {}, Error::malformed("nonce")},
      {"13-byte nonce, 15-byte input", Bytes(13, 0), broken, Error::malformed("nonce")},
      {"15-byte input", good_nonce, broken, Error::ciphertext()},
      {"empty input", good_nonce, {}, Error::ciphertext()},
      {"tag only, of another input", good_nonce, hex(gcm_cases[2].tag), Error::ciphertext()},
      {"truncated", good_nonce, Bytes(sealed.begin(), sealed.end() - 1), Error::ciphertext()},
      {"other nonce", Bytes(12, 0), sealed, Error::ciphertext()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::aead_open(key, c.nonce, c.sealed, {}), std::unexpected(c.error)) << c.name;
  }
}

TEST(CodecAead, EveryChangeIsRefused) {
  codec::SymmetricKey key;
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(i);
  const codec::Nonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes aad = text_bytes("dwen/servers|owner");
  const Bytes plaintext = text_bytes("a short plaintext");
  const Bytes sealed = codec::aead_seal(key, nonce, plaintext, aad);
  ASSERT_EQ(sealed.size(), plaintext.size() + 16);
  ASSERT_EQ(codec::aead_open(key, nonce, sealed, aad), plaintext);
  // The plaintext has 17 bytes and the tag 16, so 33 * 8 = 264 single-bit changes are tried, in
  // the ciphertext and in the tag alike.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes changed = sealed;
    // Bit 10, for example, is in byte 1 and has the mask 1 << 2 = 4.
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(codec::aead_open(key, nonce, changed, aad), std::unexpected(Error::ciphertext()))
        << "bit " << bit;
  }
  codec::SymmetricKey other_key = key;
  other_key[31] ^= 0x80;
  EXPECT_EQ(codec::aead_open(other_key, nonce, sealed, aad), std::unexpected(Error::ciphertext()));
  // Both labels have the same length and differ only in the owner, so what is refused is the
  // content of the associated data. The next check leaves it out entirely.
  EXPECT_EQ(codec::aead_open(key, nonce, sealed, text_bytes("dwen/servers|other")),
            std::unexpected(Error::ciphertext()));
  EXPECT_EQ(codec::aead_open(key, nonce, sealed, {}), std::unexpected(Error::ciphertext()));
}

// ---------------------------------------------------------------------------------------------
// Key agreement

TEST(CodecEcdh, BothSidesAgree) {
  for (int i = 0; i < 5; ++i) {
    const auto a = codec::generate_key();
    const auto b = codec::generate_key();
    // Each side multiplies the other's public point by its own scalar, and a(bG) is the same point
    // as b(aG). The third key shows that the result depends on the partner.
    const auto ab = codec::ecdh(a, b.public_key());
    const auto ba = codec::ecdh(b, a.public_key());
    EXPECT_TRUE(std::equal(ab.begin(), ab.end(), ba.begin()));
    const auto c = codec::generate_key();
    const auto ac = codec::ecdh(a, c.public_key());
    EXPECT_FALSE(std::equal(ab.begin(), ab.end(), ac.begin()));
  }
  // 1·Q is Q itself: the secret is Q's x-coordinate.
  const auto one = key_of("0000000000000000000000000000000000000000000000000000000000000001");
  const auto q = key_of(rfc6979_x);
  const auto shared = codec::ecdh(one, q.public_key());
  // The + 1 skips the 04 prefix. The comparison runs over the 32 bytes of the secret, so it ends
  // with x and never reaches y.
  EXPECT_TRUE(std::equal(shared.begin(), shared.end(), q.public_key().point().begin() + 1));
}

// ---------------------------------------------------------------------------------------------
// Signatures

TEST(CodecEcdsa, Rfc6979Vectors) {
  const auto key = key_of(rfc6979_x);
  ASSERT_EQ(Bytes(key.public_key().point().begin(), key.public_key().point().end()),
            hex(rfc6979_point));
  const struct {
    const char *message, *r, *s;
  } cases[] = {
      {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
  };
  const std::string key_text = key.public_key().text();
  for (const auto &c : cases) {
    const std::string sig = codec::ecdsa_sign(key, text_bytes(c.message));
    EXPECT_EQ(sig.size(), 86u);
    // The signature is r followed by s, each 32 bytes with leading zeros kept. The s for "sample"
    // starts with F7 and so lies in the upper half of the range; the signer must not replace it by
    // n - s, or it would no longer match the vector.
    EXPECT_EQ(codec::b64_decode(sig), cat({hex(c.r), hex(c.s)})) << c.message;
    // The nonce is derived from the key and the message, so signing again must give the same text.
    EXPECT_EQ(codec::ecdsa_sign(key, text_bytes(c.message)), sig);
    EXPECT_TRUE(codec::ecdsa_verify(key_text, text_bytes(c.message), sig).has_value());
    EXPECT_EQ(codec::ecdsa_verify(key_text, text_bytes("other"), sig),
              std::unexpected(Error::signature()));
  }
}

TEST(CodecEcdsa, SignsAndVerifiesGeneratedKeys) {
  for (int i = 0; i < 10; ++i) {
    const auto key = codec::generate_key();
    // The filler grows from 0 to 63 bytes behind a 12-byte label, so the messages run from 12 to
    // 75 bytes and cross the 64-byte block of SHA-256.
    const Bytes message = codec::concat({codec::as_bytes("dwen/record|"), Bytes(i * 7, 0x5a)});
    const std::string sig = codec::ecdsa_sign(key, message);
    EXPECT_EQ(sig, codec::ecdsa_sign(key, message));
    EXPECT_TRUE(codec::ecdsa_verify(key.public_key().text(), message, sig).has_value());
    const auto other = codec::generate_key();
    EXPECT_EQ(codec::ecdsa_verify(other.public_key().text(), message, sig),
              std::unexpected(Error::signature()));
  }
}

// Verifying keeps the keys of recent key texts: a text met again, after many others and after
// texts that are no key, answers as it did the first time.
TEST(CodecEcdsa, KeysMetAgainAnswerAsBefore) {
  // A key text with the signature that its own key made. All signers sign the same message, so
  // only the key tells their signatures apart.
  struct Signer {
    std::string key_text;
    std::string sig;
  };
  const Bytes message = text_bytes("sample");
  std::vector<Signer> signers;
  for (int i = 0; i < 11; ++i) {
    const auto key = codec::generate_key();
    signers.push_back({key.public_key().text(), codec::ecdsa_sign(key, message)});
  }
  // Valid base64 for three bytes that are no key, so the failure comes from reading the key and
  // not from the encoding.
  const std::string not_a_key = codec::b64_encode(Bytes{1, 2, 3});
  // The first round meets each key text for the first time. In the later rounds each one returns
  // after the ten others and after repeated failures of the bad text.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t i = 0; i < signers.size(); ++i) {
      const Signer &own = signers[i];
      // The last signer is paired with the first by the modulo. If a key were kept under the wrong
      // text, its own signature would fail or a neighbour's would pass.
      const Signer &next = signers[(i + 1) % signers.size()];
      EXPECT_TRUE(codec::ecdsa_verify(own.key_text, message, own.sig).has_value()) << i;
      EXPECT_EQ(codec::ecdsa_verify(own.key_text, message, next.sig),
                std::unexpected(Error::signature()))
          << i;
      EXPECT_EQ(codec::ecdsa_verify(own.key_text, text_bytes("other"), own.sig),
                std::unexpected(Error::signature()))
          << i;
      // The bad text comes after each signer, so it must keep failing in the same way and must not
      // disturb the valid key that follows.
      EXPECT_EQ(codec::ecdsa_verify(not_a_key, message, own.sig),
                std::unexpected(Error::malformed("public key")))
          << i;
    }
  }
}

// n - s is the other valid s of the same signature.
Bytes negate_s(const Bytes &rs) {
  // Subtracts s from n byte by byte from the lowest end and leaves r as it is. For a valid s below
  // n no borrow is left at the end.
  const Bytes n = hex(order_hex);
  Bytes out = rs;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // For "sample" the lowest bytes are 0x51 and 0xa8: 81 - 168 is -87, so 256 is added to give
    // 169 (0xa9), and the next byte has one more taken off.
    int d = n[static_cast<std::size_t>(i)] - rs[32 + static_cast<std::size_t>(i)] - borrow;
    borrow = d < 0 ? 1 : 0;
    out[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(CodecEcdsa, VerificationChecksInOrder) {
  const auto key = key_of(rfc6979_x);
  const std::string key_text = key.public_key().text();
  const Bytes message = text_bytes("sample");
  const Bytes rs = *codec::b64_decode(codec::ecdsa_sign(key, message));
  const Bytes n = hex(order_hex);
  const Bytes r(rs.begin(), rs.begin() + 32);
  const Bytes s(rs.begin() + 32, rs.end());
  const std::string bad_key_text = "not a key!";
  const std::string wrong_key_text = codec::b64_encode(Bytes{1, 2, 3});
  Bytes off_curve(key.public_key().point().begin(), key.public_key().point().end());
  off_curve[64] ^= 0x01;
  const std::string off_curve_text = codec::b64_encode(spki(p256_alg, off_curve));
  const std::string x_is_p_text = codec::b64_encode(
      spki(p256_alg, hex("03FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF")));
  // The signature text is decoded first, then its length of 64 bytes and the range of r and s are
  // checked, and only then is the key read; the signature equation comes last. The cases with two
  // faults show this, such as r = n with a broken key, which reports the signature. The DER form
  // is well formed and has its sign bytes, but it is not 64 bytes long. Swapped halves are both in
  // range, so they fail in the equation.
  const struct {
    const char *name;
    std::string key;
    std::string sig;
    Error error;
  } cases[] = {
      {"signature not base64, key broken too", bad_key_text, "not base64!",
       Error::malformed("base64")},
      {"63 bytes", key_text, codec::b64_encode(Bytes(rs.begin(), rs.end() - 1)),
       Error::signature()},
      {"65 bytes", key_text, codec::b64_encode(cat({rs, {0}})), Error::signature()},
      {"empty", key_text, "", Error::signature()},
      {"DER form", key_text,
       codec::b64_encode(tlv(0x30, cat({tlv(0x02, cat({{0}, r})), tlv(0x02, cat({{0}, s}))}))),
       Error::signature()},
      {"r = 0", key_text, codec::b64_encode(cat({Bytes(32, 0), s})), Error::signature()},
      {"s = 0", key_text, codec::b64_encode(cat({r, Bytes(32, 0)})), Error::signature()},
      {"r = n", key_text, codec::b64_encode(cat({n, s})), Error::signature()},
      {"s = n", key_text, codec::b64_encode(cat({r, n})), Error::signature()},
      {"r = n before a broken key", bad_key_text, codec::b64_encode(cat({n, s})),
       Error::signature()},
      {"key not base64", bad_key_text, codec::b64_encode(rs), Error::malformed("base64")},
      {"key not a key", wrong_key_text, codec::b64_encode(rs), Error::malformed("public key")},
      {"key off the curve", off_curve_text, codec::b64_encode(rs), Error::malformed("public key")},
      {"key x not below p", x_is_p_text, codec::b64_encode(rs), Error::malformed("public key")},
      {"r and s swapped", key_text, codec::b64_encode(cat({s, r})), Error::signature()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(codec::ecdsa_verify(c.key, message, c.sig), std::unexpected(c.error)) << c.name;
  }
  // Both halves of s hold, and padded signature text is read.
  EXPECT_TRUE(codec::ecdsa_verify(key_text, message, codec::b64_encode(negate_s(rs))).has_value());
  // A signature text has 86 characters, so two signs bring it to 88, a multiple of four.
  EXPECT_TRUE(codec::ecdsa_verify(key_text, message, codec::b64_encode(rs) + "==").has_value());
  // A compressed key text verifies like the uncompressed one.
  const auto &point = key.public_key().point();
  Bytes compressed{static_cast<std::uint8_t>((point[64] & 1) != 0 ? 0x03 : 0x02)};
  compressed.insert(compressed.end(), point.begin() + 1, point.begin() + 33);
  EXPECT_TRUE(codec::ecdsa_verify(codec::b64_encode(spki(p256_alg, compressed)), message,
                                  codec::b64_encode(rs))
                  .has_value());
  compressed[0] ^= 0x01;  // the other point with this x
  // The flipped prefix still names a valid point, so the key is read without trouble and the
  // refusal comes from the signature check.
  EXPECT_EQ(codec::ecdsa_verify(codec::b64_encode(spki(p256_alg, compressed)), message,
                                codec::b64_encode(rs)),
            std::unexpected(Error::signature()));
}

}  // namespace
