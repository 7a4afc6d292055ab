#pragma once

// Encodings, P-256 keys and the cryptographic primitives every protected format of Dwen rests on.
// Every function here is pure: no state, no locks, no I/O (key generation and nothing else reads
// the system random source), and safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "dwen/proto/error.hpp"

namespace dwen::proto::codec {

// ---------------------------------------------------------------------------------------------
// Secret buffers

// Overwrites memory with zeros in a way the optimiser cannot drop.
void secure_clear(void *data, std::size_t size) noexcept;

// A fixed-size byte array that is cleared when it goes away. It converts to the plain array and
// to fixed-size spans, so it can be passed wherever a key of that width is taken.
template <std::size_t N> struct SecretArray : std::array<std::uint8_t, N> {
  ~SecretArray() { secure_clear(this->data(), N); }
};

// A byte string that is cleared when it goes away (and before its storage is given back).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes &) = default;
  SecretBytes(SecretBytes &&other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes &operator=(const SecretBytes &other);
  SecretBytes &operator=(SecretBytes &&other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t *data() { return bytes_.data(); }
  const std::uint8_t *data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  ByteView view() const { return bytes_; }
  operator ByteView() const { return bytes_; }

 private:
  void wipe() noexcept { secure_clear(bytes_.data(), bytes_.size()); }
  Bytes bytes_;
};

// The bytes of a text, for labels and other texts that enter signed or derived inputs.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------------------------
// Base64 and key identifiers

enum class Alphabet : std::uint8_t {
  // RFC 4648 section 5, written without padding; trailing "=" is ignored when read.
  Url,
  // RFC 4648 section 4 with exact padding, both ways (data URLs).
  Standard,
};

// Never fails. Url: n bytes give 4*floor(n/3) characters plus 2 or 3 for a remainder.
std::string b64_encode(ByteView bytes, Alphabet alphabet = Alphabet::Url);
// Strict: only the alphabet, no white space, no lone last character, unused low bits zero.
// Url strips any number of trailing "="; Standard needs exactly the padding to a multiple of 4.
// Failure: Malformed "base64".
Result<Bytes> b64_decode(std::string_view text, Alphabet alphabet = Alphabet::Url);

// The first 16 bytes of SHA-256 of the bytes, in lower-case base32 without padding:
// 26 characters of "abcdefghijklmnopqrstuvwxyz234567".
std::string key_id(ByteView bytes);
// Whether the text is 26 characters of that alphabet (the two spare bits are not checked).
bool is_key_id(std::string_view text);

// ---------------------------------------------------------------------------------------------
// P-256 keys

// A P-256 point other than infinity, held in uncompressed SEC 1 form.
class PublicKey {
 public:
  static constexpr std::size_t point_size = 65;
  static constexpr std::size_t der_size = 91;

  // The point as 0x04 ‖ X ‖ Y.
  const std::array<std::uint8_t, point_size> &point() const { return point_; }
  // SubjectPublicKeyInfo DER (91 bytes) with the uncompressed point.
  Bytes der() const;
  // base64url of der(): the key's text form (122 characters).
  std::string text() const;

  friend bool operator==(const PublicKey &, const PublicKey &) = default;

 private:
  friend class PrivateKey;
  friend Result<PublicKey> decode_public_key(std::string_view text);
  friend Result<PublicKey> public_key_from_der(ByteView der);
  explicit PublicKey(const std::array<std::uint8_t, point_size> &point) : point_(point) {}
  std::array<std::uint8_t, point_size> point_{};
};

// A P-256 scalar d with 1 <= d < n, together with its public key d·G. The scalar is cleared
// when the key goes away.
class PrivateKey {
 public:
  static constexpr std::size_t scalar_size = 32;
  static constexpr std::size_t der_size = 138;

  // The scalar, 32 bytes big-endian.
  std::span<const std::uint8_t, scalar_size> scalar() const { return scalar_; }
  const PublicKey &public_key() const { return public_; }

  // From a 32-byte big-endian scalar; Malformed "private key" unless 1 <= d < n.
  static Result<PrivateKey> from_scalar(std::span<const std::uint8_t, scalar_size> scalar);

 private:
  PrivateKey(const SecretArray<scalar_size> &scalar, const PublicKey &pub)
      : scalar_(scalar), public_(pub) {}
  SecretArray<scalar_size> scalar_;
  PublicKey public_;
};

// base64url SubjectPublicKeyInfo text to key. Malformed "base64" (passed on from b64_decode) or
// Malformed "public key". Uncompressed and compressed points are accepted.
Result<PublicKey> decode_public_key(std::string_view text);
// The same check on DER bytes already decoded: Malformed "public key".
Result<PublicKey> public_key_from_der(ByteView der);
// The key's text form; the same as key.text().
std::string encode_public_key(const PublicKey &key);

// base64url PKCS#8 (RFC 5915 ECPrivateKey inside) to key. Malformed "base64" or
// Malformed "private key".
Result<PrivateKey> decode_private_key(std::string_view text);
// The 138-byte PKCS#8 form as base64url (184 characters). Never fails.
std::string encode_private_key(const PrivateKey &key);
// A new key drawn from the operating system's random source.
PrivateKey generate_key();

// The parts end to end, in order, with no separator or length prefix.
Bytes concat(std::initializer_list<ByteView> parts);

// ---------------------------------------------------------------------------------------------
// Hashes, sealing, key agreement, derivation and signatures

using Digest = std::array<std::uint8_t, 32>;
using SymmetricKey = SecretArray<32>;
using SymmetricKeyView = std::span<const std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::size_t tag_size = 16;
// Longest plaintext and associated data the sealing takes (2^36 bytes).
inline constexpr std::uint64_t max_sealed_input = std::uint64_t{1} << 36;

Digest sha256(ByteView data);
Digest hmac_sha256(ByteView key, ByteView data);

// AES-256-GCM: ciphertext (as long as the plaintext) followed by the 16-byte tag. A plaintext or
// associated data beyond 2^36 bytes is a broken invariant and ends the program.
Bytes aead_seal(SymmetricKeyView key, const Nonce &nonce, ByteView plaintext,
                ByteView associated_data);
// Checked in this order: a nonce that is not 12 bytes gives Malformed "nonce"; a sealed input
// shorter than the tag (or empty, or over 2^36 + 32 bytes), associated data over 2^36 bytes, or a
// tag that does not verify gives Ciphertext. No plaintext is given out unless the tag verifies.
Result<Bytes> aead_open(SymmetricKeyView key, ByteView nonce, ByteView sealed,
                        ByteView associated_data);

// P-256 ECDH: the big-endian x-coordinate of the shared point, no hashing applied.
SymmetricKey ecdh(const PrivateKey &own, const PublicKey &peer);

// HKDF-SHA-256 (RFC 5869) with no salt (32 zero bytes), 32 bytes of output.
SymmetricKey hkdf_sha256(ByteView input_key_material, ByteView info);
inline SymmetricKey hkdf_sha256(ByteView input_key_material, std::string_view info) {
  return hkdf_sha256(input_key_material, as_bytes(info));
}

// Deterministic ECDSA P-256 with SHA-256 (RFC 6979): base64url of r ‖ s, 86 characters. The
// same key and message always give the same text; s is not normalised.
std::string ecdsa_sign(const PrivateKey &key, ByteView message);
// Checked in this order: the signature text is decoded (Malformed "base64"); a signature that is
// not 64 bytes, or whose r or s is 0 or not below n, gives Signature; the key text is decoded as
// by decode_public_key (its errors); a signature that does not hold gives Signature.
// Both the low and the high s are accepted.
Result<void> ecdsa_verify(std::string_view public_key_text, ByteView message,
                          std::string_view signature_text);

}  // namespace dwen::proto::codec
