// P-256 key forms: SubjectPublicKeyInfo and PKCS#8, written from fixed DER templates and read by
// a strict DER reader of our own. OpenSSL's decoders accept forms we refuse (other curves given by
// explicit parameters, BER lengths, trailing bytes, PKCS#8 attributes), and a key text must have
// exactly the shape our writers and peers produce.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "codec_internal.hpp"

namespace dwen::proto::codec {

namespace detail {

const EC_GROUP *p256() {
  static const EC_GROUP *const group = [] {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (g == nullptr) {
      broken("the P-256 group is available");
    }
    return g;
  }();
  return group;
}

bool in_scalar_range(const std::uint8_t *v) {
  // Subtract n from v byte by byte; a final borrow means v < n. Any non-zero byte means v != 0.
  unsigned borrow = 0;
  unsigned any = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned diff = unsigned{v[i]} - order[static_cast<std::size_t>(i)] - borrow;
    borrow = (diff >> 8) & 1;
    any |= v[i];
  }
  return (borrow & static_cast<unsigned>(any != 0)) != 0;
}

}  // namespace detail

namespace {

using detail::broken;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
};
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

// SEQUENCE { id-ecPublicKey, prime256v1 }
constexpr std::uint8_t algorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                      0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
                                      0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// OBJECT IDENTIFIER prime256v1, as it appears inside [0] of an ECPrivateKey.
constexpr std::uint8_t curve_oid[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// The fixed head of the uncompressed SubjectPublicKeyInfo, up to the point.
constexpr std::uint8_t spki_head[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                      0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                      0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
static_assert(sizeof spki_head + PublicKey::point_size == PublicKey::der_size);

// The PKCS#8 writer's template: the scalar goes after pkcs8_head, the point after pkcs8_middle.
constexpr std::uint8_t pkcs8_head[] = {0x30, 0x81, 0x87,  // PrivateKeyInfo
                                       0x02, 0x01, 0x00,  // version 0
                                       0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                       0x02, 0x01, 0x06,  // algorithm
                                       0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,  //
                                       0x04, 0x6d,                       // privateKey
                                       0x30, 0x6b,                       // ECPrivateKey
                                       0x02, 0x01, 0x01,                 // version 1
                                       0x04, 0x20};                      // the scalar
constexpr std::uint8_t pkcs8_middle[] = {0xa1, 0x44, 0x03, 0x42, 0x00};  // [1] publicKey
static_assert(sizeof pkcs8_head + 32 + sizeof pkcs8_middle + PublicKey::point_size ==
              PrivateKey::der_size);

// A strict DER reader over a byte string: definite, minimal lengths only, and every element read
// in full.
class Der {
 public:
  explicit Der(ByteView in) : in_(in) {}

  // Reads one element with the given tag and gives its contents.
  bool read(std::uint8_t tag, ByteView &content) {
    if (pos_ + 2 > in_.size() || in_[pos_] != tag) {
      return false;
    }
    std::size_t length = in_[pos_ + 1];
    std::size_t header = 2;
    if (length == 0x81) {
      if (pos_ + 3 > in_.size() || in_[pos_ + 2] < 0x80) {
        return false;
      }
      length = in_[pos_ + 2];
      header = 3;
    } else if (length > 0x80) {
      // Our keys never need more than one length byte.
      return false;
    } else if (length == 0x80) {
      return false;  // indefinite length is BER, not DER
    }
    if (in_.size() - pos_ - header < length) {
      return false;
    }
    content = in_.subspan(pos_ + header, length);
    pos_ += header + length;
    return true;
  }

  bool peek(std::uint8_t tag) const { return pos_ < in_.size() && in_[pos_] == tag; }
  bool done() const { return pos_ == in_.size(); }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

bool equal(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::optional<ByteView> detail::spki_point(ByteView der) {
  Der outer(der);
  ByteView spki;
  if (!outer.read(0x30, spki) || !outer.done()) {
    return std::nullopt;
  }
  Der fields(spki);
  ByteView alg;
  ByteView bits;
  if (!fields.read(0x30, alg) || !fields.read(0x03, bits) || !fields.done()) {
    return std::nullopt;
  }
  // The algorithm identifier has exactly one DER form for id-ecPublicKey on prime256v1.
  if (!equal(alg, ByteView(algorithm).subspan(2))) {
    return std::nullopt;
  }
  // A BIT STRING with no unused bits, holding an uncompressed or compressed point (never the
  // single byte of infinity, nor the hybrid form).
  if (bits.empty() || bits[0] != 0x00) {
    return std::nullopt;
  }
  const ByteView point = bits.subspan(1);
  const bool uncompressed = point.size() == 65 && point[0] == 0x04;
  const bool compressed = point.size() == 33 && (point[0] == 0x02 || point[0] == 0x03);
  if (!uncompressed && !compressed) {
    return std::nullopt;
  }
  return point;
}

namespace {

// Reads a SEC 1 point (uncompressed or compressed; not infinity, not the hybrid form) and gives
// it uncompressed. OpenSSL checks that the coordinates are below p and the point is on the curve.
bool read_point(ByteView encoded, std::array<std::uint8_t, PublicKey::point_size> &out) {
  const bool uncompressed = encoded.size() == 65 && encoded[0] == 0x04;
  const bool compressed = encoded.size() == 33 && (encoded[0] == 0x02 || encoded[0] == 0x03);
  if (!uncompressed && !compressed) {
    return false;
  }
  const EC_GROUP *group = detail::p256();
  Point point(EC_POINT_new(group));
  BnCtx ctx(BN_CTX_new());
  if (!point || !ctx) {
    broken("P-256 points can be allocated");
  }
  if (EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group, point.get()) == 1) {
    ERR_clear_error();  // the refusal is ours to report, not OpenSSL's queue
    return false;
  }
  if (uncompressed) {
    std::memcpy(out.data(), encoded.data(), out.size());
    return true;
  }
  return EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                            out.size(), ctx.get()) == out.size();
}

// d·G, uncompressed, for a scalar already known to be in range.
void multiply_base(const std::uint8_t *scalar,
                   std::array<std::uint8_t, PublicKey::point_size> &out) {
  const EC_GROUP *group = detail::p256();
  Bn d(BN_secure_new());
  Point point(EC_POINT_new(group));
  BnCtx ctx(BN_CTX_secure_new());
  if (!d || !point || !ctx || BN_bin2bn(scalar, 32, d.get()) == nullptr) {
    broken("P-256 keys compute their public key");
  }
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         ctx.get()) != out.size()) {
    broken("P-256 keys compute their public key");
  }
}

}  // namespace

Bytes PublicKey::der() const {
  Bytes out(der_size);
  std::memcpy(out.data(), spki_head, sizeof spki_head);
  std::memcpy(out.data() + sizeof spki_head, point_.data(), point_.size());
  return out;
}

std::string PublicKey::text() const {
  std::array<std::uint8_t, der_size> der{};
  std::memcpy(der.data(), spki_head, sizeof spki_head);
  std::memcpy(der.data() + sizeof spki_head, point_.data(), point_.size());
  return b64_encode(der);
}

std::string encode_public_key(const PublicKey &key) {
  return key.text();
}

Result<PublicKey> public_key_from_der(ByteView der) {
  const auto encoded = detail::spki_point(der);
  std::array<std::uint8_t, PublicKey::point_size> point{};
  if (!encoded || !read_point(*encoded, point)) {
    return std::unexpected(Error::malformed("public key"));
  }
  return PublicKey(point);
}

Result<PublicKey> decode_public_key(std::string_view text) {
  auto der = b64_decode(text);
  if (!der) {
    return std::unexpected(der.error());
  }
  return public_key_from_der(*der);
}

Result<PrivateKey> PrivateKey::from_scalar(std::span<const std::uint8_t, scalar_size> scalar) {
  if (!detail::in_scalar_range(scalar.data())) {
    return std::unexpected(Error::malformed("private key"));
  }
  SecretArray<scalar_size> d;
  std::memcpy(d.data(), scalar.data(), scalar_size);
  std::array<std::uint8_t, PublicKey::point_size> point{};
  multiply_base(d.data(), point);
  return PrivateKey(d, PublicKey(point));
}

Result<PrivateKey> decode_private_key(std::string_view text) {
  auto decoded = b64_decode(text);
  if (!decoded) {
    return std::unexpected(decoded.error());
  }
  // The DER holds the scalar; it is cleared however this function ends.
  const SecretBytes der(*decoded);
  secure_clear(decoded->data(), decoded->size());

  const auto bad = [] { return std::unexpected(Error::malformed("private key")); };
  constexpr std::uint8_t version0[] = {0x00};
  constexpr std::uint8_t version1[] = {0x01};

  Der outer(der.view());
  ByteView info;
  if (!outer.read(0x30, info) || !outer.done()) {
    return bad();
  }
  // PrivateKeyInfo { version 0, algorithm, privateKey }; attributes are not part of our form.
  Der pki(info);
  ByteView version;
  ByteView alg;
  ByteView wrapped;
  if (!pki.read(0x02, version) || !equal(version, version0) || !pki.read(0x30, alg) ||
      !equal(alg, ByteView(algorithm).subspan(2)) || !pki.read(0x04, wrapped) || !pki.done()) {
    return bad();
  }
  // ECPrivateKey { version 1, privateKey, [0] parameters OPTIONAL, [1] publicKey OPTIONAL }
  Der wrapped_reader(wrapped);
  ByteView ec;
  if (!wrapped_reader.read(0x30, ec) || !wrapped_reader.done()) {
    return bad();
  }
  Der ecpk(ec);
  ByteView scalar;
  if (!ecpk.read(0x02, version) || !equal(version, version1) || !ecpk.read(0x04, scalar) ||
      scalar.size() < 24 || scalar.size() > 32) {
    return bad();
  }
  if (ecpk.peek(0xa0)) {
    ByteView params;
    if (!ecpk.read(0xa0, params) || !equal(params, curve_oid)) {
      return bad();
    }
  }
  ByteView embedded;
  bool has_public = false;
  if (ecpk.peek(0xa1)) {
    ByteView explicit_field;
    if (!ecpk.read(0xa1, explicit_field)) {
      return bad();
    }
    Der bits_reader(explicit_field);
    ByteView bits;
    if (!bits_reader.read(0x03, bits) || !bits_reader.done() || bits.empty() || bits[0] != 0x00) {
      return bad();
    }
    embedded = bits.subspan(1);
    has_public = true;
  }
  if (!ecpk.done()) {
    return bad();
  }

  SecretArray<32> d{};
  std::memcpy(d.data() + (32 - scalar.size()), scalar.data(), scalar.size());
  auto key = PrivateKey::from_scalar(d);
  if (!key) {
    return bad();
  }
  if (has_public) {
    // The embedded public key must be d·G, in whichever SEC 1 form it was written.
    const auto &point = key->public_key().point();
    if (embedded.size() == 65 && embedded[0] == 0x04) {
      if (!equal(embedded, point)) {
        return bad();
      }
    } else if (embedded.size() == 33 && (embedded[0] == 0x02 || embedded[0] == 0x03)) {
      const std::uint8_t prefix = (point[64] & 1) != 0 ? 0x03 : 0x02;
      if (embedded[0] != prefix || !equal(embedded.subspan(1), ByteView(point).subspan(1, 32))) {
        return bad();
      }
    } else {
      return bad();
    }
  }
  return key;
}

std::string encode_private_key(const PrivateKey &key) {
  SecretArray<PrivateKey::der_size> der;
  std::uint8_t *o = der.data();
  std::memcpy(o, pkcs8_head, sizeof pkcs8_head);
  o += sizeof pkcs8_head;
  std::memcpy(o, key.scalar().data(), 32);
  o += 32;
  std::memcpy(o, pkcs8_middle, sizeof pkcs8_middle);
  o += sizeof pkcs8_middle;
  std::memcpy(o, key.public_key().point().data(), PublicKey::point_size);
  return b64_encode(der);
}

PrivateKey generate_key() {
  SecretArray<32> k;
  for (;;) {
    if (RAND_priv_bytes(k.data(), static_cast<int>(k.size())) != 1) {
      broken("the system random source works");
    }
    if (detail::in_scalar_range(k.data())) {
      auto key = PrivateKey::from_scalar(k);
      if (key) {
        return *std::move(key);
      }
    }
  }
}

}  // namespace dwen::proto::codec
