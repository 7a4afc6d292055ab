// Hashes, AES-256-GCM, ECDH, HKDF and ECDSA on OpenSSL 3, and deterministic ECDSA signing
// (RFC 6979) through GnuTLS's reproducible-signature mode, which OpenSSL 3.0 does not offer.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "codec_internal.hpp"

namespace dwen::proto::codec {

namespace {

using detail::broken;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Algorithms fetched once: an implicit fetch on every call costs more than the work on small
// inputs. The fetched objects are immutable and shared by all threads.
const EVP_CIPHER *aes_256_gcm() {
  static EVP_CIPHER *const cipher = [] {
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (c == nullptr) {
      broken("AES-256-GCM is available");
    }
    return c;
  }();
  return cipher;
}

const EVP_MD *sha256_md() {
  static EVP_MD *const md = [] {
    EVP_MD *m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) {
      broken("SHA-256 is available");
    }
    return m;
  }();
  return md;
}

constexpr char group_name[] = "prime256v1";

// EVP's lengths are ints; longer inputs go through in pieces.
constexpr std::size_t piece = std::size_t{1} << 30;

template <class Step> bool in_pieces(ByteView data, Step step) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), piece);
    if (!step(data.data(), static_cast<int>(n))) {
      return false;
    }
    data = data.subspan(n);
  }
  return true;
}

// A P-256 public key with the generator as its point, built once. Making a key of a given point
// by duplicating it and setting the point is several times cheaper than building one from the
// group's name, which sets the whole curve up each time.
const EVP_PKEY *public_template() {
  static EVP_PKEY *const key = [] {
    static const std::uint8_t generator[] = {
        0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5,
        0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4,
        0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a,
        0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33,
        0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                            const_cast<char *>(group_name), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                             const_cast<std::uint8_t *>(generator),
                                                             sizeof generator),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY *k = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &k, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      broken("P-256 public keys load");
    }
    return k;
  }();
  return key;
}

// An EVP key of a SEC 1 point (uncompressed or compressed). OpenSSL checks that the coordinates
// are field elements and the point lies on the curve; a point that fails gives no key.
Pkey public_pkey(ByteView encoded) {
  Pkey key(EVP_PKEY_dup(const_cast<EVP_PKEY *>(public_template())));
  if (!key) {
    broken("P-256 public keys load");
  }
  if (EVP_PKEY_set1_encoded_public_key(key.get(), encoded.data(), encoded.size()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

// The verification keys of the last few distinct key texts this thread verified with. Pages of
// messages come from a handful of senders, and making an EVP key of a point (reading the text,
// checking the point, setting it up) costs a tenth of the verification itself. A text maps to one
// key for good, and a text that gives no key is never kept, so a hit answers exactly what
// parsing the text again would. Each thread keeps its own: nothing is shared or locked.
class VerifyKeys {
 public:
  const EVP_PKEY *find(std::string_view text) {
    for (auto &entry : entries_) {
      if (entry.key && entry.text == text) {
        return entry.key.get();
      }
    }
    return nullptr;
  }
  const EVP_PKEY *keep(std::string_view text, Pkey key) {
    Entry &entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.text.assign(text);
    entry.key = std::move(key);
    return entry.key.get();
  }

 private:
  struct Entry {
    std::string text;
    Pkey key;
  };
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

// An EVP key of a private scalar. The scalar is passed as a native-endian unsigned integer, as
// OSSL_PARAM wants it, from a buffer that is cleared afterwards.
Pkey private_pkey(const PrivateKey &own) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  SecretArray<32> native;
  const auto scalar = own.scalar();
  if constexpr (std::endian::native == std::endian::little) {
    std::reverse_copy(scalar.begin(), scalar.end(), native.begin());
  } else {
    std::copy(scalar.begin(), scalar.end(), native.begin());
  }
  const auto &point = own.public_key().point();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group_name),
                                       0),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t *>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY *key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1) {
    broken("P-256 private keys load");
  }
  return Pkey(key);
}

// DER INTEGER of a 32-byte big-endian unsigned value (non-zero), minimal.
std::size_t der_integer(const std::uint8_t *value, std::uint8_t *out) {
  std::size_t skip = 0;
  while (skip < 31 && value[skip] == 0) {
    ++skip;
  }
  const bool pad = (value[skip] & 0x80) != 0;
  const std::size_t length = 32 - skip + (pad ? 1 : 0);
  out[0] = 0x02;
  out[1] = static_cast<std::uint8_t>(length);
  std::size_t pos = 2;
  if (pad) {
    out[pos++] = 0x00;
  }
  std::memcpy(out + pos, value + skip, 32 - skip);
  return 2 + length;
}

}  // namespace

Digest sha256(ByteView data) {
  Digest out{};
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1 ||
      !in_pieces(data,
                 [&](const std::uint8_t *p, int n) {
                   return EVP_DigestUpdate(ctx.get(), p, static_cast<std::size_t>(n)) == 1;
                 }) ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    broken("SHA-256 works");
  }
  return out;
}

Digest hmac_sha256(ByteView key, ByteView data) {
  Digest out{};
  std::size_t size = 0;
  // EVP_Q_mac keeps the key schedule inside a context that it frees (and clears) itself.
  static const std::uint8_t empty = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &empty : key.data(),
                key.size(), data.empty() ? &empty : data.data(), data.size(), out.data(),
                out.size(), &size) == nullptr ||
      size != out.size()) {
    broken("HMAC-SHA-256 works");
  }
  return out;
}

Bytes aead_seal(SymmetricKeyView key, const Nonce &nonce, ByteView plaintext,
                ByteView associated_data) {
  if (plaintext.size() > max_sealed_input || associated_data.size() > max_sealed_input) {
    broken("AES-GCM seals any length the formats use");
  }
  Bytes out(plaintext.size() + tag_size);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    broken("AES-GCM seals any length the formats use");
  }
  int n = 0;
  std::uint8_t *o = out.data();
  const bool ok = in_pieces(associated_data,
                            [&](const std::uint8_t *p, int size) {
                              return EVP_EncryptUpdate(ctx.get(), nullptr, &n, p, size) == 1;
                            }) &&
                  in_pieces(plaintext,
                            [&](const std::uint8_t *p, int size) {
                              if (EVP_EncryptUpdate(ctx.get(), o, &n, p, size) != 1) {
                                return false;
                              }
                              o += n;
                              return true;
                            }) &&
                  EVP_EncryptFinal_ex(ctx.get(), o, &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                                      out.data() + plaintext.size()) == 1;
  if (!ok) {
    broken("AES-GCM seals any length the formats use");
  }
  // Freeing the context clears the expanded key.
  return out;
}

Result<Bytes> aead_open(SymmetricKeyView key, ByteView nonce, ByteView sealed,
                        ByteView associated_data) {
  if (nonce.size() != 12) {
    return std::unexpected(Error::malformed("nonce"));
  }
  if (sealed.size() < tag_size || sealed.size() > max_sealed_input + 32 ||
      associated_data.size() > max_sealed_input) {
    return std::unexpected(Error::ciphertext());
  }
  const ByteView body = sealed.first(sealed.size() - tag_size);
  std::array<std::uint8_t, tag_size> tag{};
  std::memcpy(tag.data(), sealed.data() + body.size(), tag_size);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    broken("AES-GCM opens");
  }
  Bytes out(body.size());
  int n = 0;
  std::uint8_t *o = out.data();
  bool ok = in_pieces(associated_data,
                      [&](const std::uint8_t *p, int size) {
                        return EVP_DecryptUpdate(ctx.get(), nullptr, &n, p, size) == 1;
                      }) &&
            in_pieces(body,
                      [&](const std::uint8_t *p, int size) {
                        if (EVP_DecryptUpdate(ctx.get(), o, &n, p, size) != 1) {
                          return false;
                        }
                        o += n;
                        return true;
                      }) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                                tag.data()) == 1;
  // The final step compares the tags in constant time.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), o, &n) == 1;
  if (!ok) {
    // Nothing of an unauthenticated plaintext leaves this function.
    secure_clear(out.data(), out.size());
    ERR_clear_error();
    return std::unexpected(Error::ciphertext());
  }
  return out;
}

SymmetricKey ecdh(const PrivateKey &own, const PublicKey &peer) {
  const Pkey mine = private_pkey(own);
  const Pkey theirs = public_pkey(peer.point());
  if (!theirs) {
    broken("checked P-256 public keys load");
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  SymmetricKey out;
  std::size_t size = out.size();
  // The peer key was checked when it was decoded; the derive step's own check is redundant.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), theirs.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
    broken("P-256 key agreement works");
  }
  return out;
}

SymmetricKey hkdf_sha256(ByteView input_key_material, ByteView info) {
  // Extract with the all-zero salt, then one block of expansion: T(1) = HMAC(PRK, info ‖ 01).
  static const std::uint8_t zero_salt[32] = {};
  SymmetricKey prk;
  SymmetricKey out;
  std::size_t size = 0;
  static const std::uint8_t empty = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, zero_salt, sizeof zero_salt,
                input_key_material.empty() ? &empty : input_key_material.data(),
                input_key_material.size(), prk.data(), prk.size(), &size) == nullptr ||
      size != prk.size()) {
    broken("HKDF-SHA-256 works");
  }
  SecretBytes block(info.size() + 1);
  std::copy(info.begin(), info.end(), block.data());
  block.data()[info.size()] = 0x01;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, prk.data(), prk.size(), block.data(),
                block.size(), out.data(), out.size(), &size) == nullptr ||
      size != out.size()) {
    broken("HKDF-SHA-256 works");
  }
  return out;
}

std::string ecdsa_sign(const PrivateKey &key, ByteView message) {
  gnutls_privkey_t pk = nullptr;
  if (gnutls_privkey_init(&pk) != 0) {
    broken("signature operation failed");
  }
  const auto scalar = key.scalar();
  const auto &point = key.public_key().point();
  const gnutls_datum_t x{const_cast<unsigned char *>(point.data() + 1), 32};
  const gnutls_datum_t y{const_cast<unsigned char *>(point.data() + 33), 32};
  const gnutls_datum_t k{const_cast<unsigned char *>(scalar.data()), 32};
  const gnutls_datum_t data{const_cast<unsigned char *>(message.data()),
                            static_cast<unsigned int>(message.size())};
  if (message.size() > UINT_MAX) {
    broken("signature operation failed");
  }
  gnutls_datum_t der{nullptr, 0};
  gnutls_datum_t r{nullptr, 0};
  gnutls_datum_t s{nullptr, 0};
  const bool ok = gnutls_privkey_import_ecc_raw(pk, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k) == 0 &&
                  gnutls_privkey_sign_data2(pk, GNUTLS_SIGN_ECDSA_SHA256,
                                            GNUTLS_PRIVKEY_FLAG_REPRODUCIBLE, &data, &der) == 0 &&
                  gnutls_decode_rs_value(&der, &r, &s) == 0 && r.size <= 33 && s.size <= 33;
  // Freeing the key clears the scalar GnuTLS copied.
  gnutls_privkey_deinit(pk);
  std::array<std::uint8_t, 64> rs{};
  if (ok) {
    // The decoded integers may carry a leading zero byte; both are below n.
    const auto place = [&](const gnutls_datum_t &v, std::uint8_t *dst) {
      std::size_t size = v.size;
      const unsigned char *src = v.data;
      while (size > 32 && *src == 0) {
        ++src;
        --size;
      }
      if (size > 32) {
        return false;
      }
      std::memcpy(dst + (32 - size), src, size);
      return true;
    };
    if (!place(r, rs.data()) || !place(s, rs.data() + 32)) {
      broken("signature operation failed");
    }
  }
  gnutls_free(der.data);
  gnutls_free(r.data);
  gnutls_free(s.data);
  if (!ok) {
    broken("signature operation failed");
  }
  return b64_encode(rs);
}

Result<void> ecdsa_verify(std::string_view public_key_text, ByteView message,
                          std::string_view signature_text) {
  auto rs = b64_decode(signature_text);
  if (!rs) {
    return std::unexpected(rs.error());
  }
  if (rs->size() != 64 || !detail::in_scalar_range(rs->data()) ||
      !detail::in_scalar_range(rs->data() + 32)) {
    return std::unexpected(Error::signature());
  }
  thread_local VerifyKeys recent;
  const EVP_PKEY *pkey = recent.find(public_key_text);
  if (pkey == nullptr) {
    // The key text is read as decode_public_key reads it, except that the point is handed to
    // OpenSSL once, which checks it while making the key.
    auto spki = b64_decode(public_key_text);
    if (!spki) {
      return std::unexpected(spki.error());
    }
    const auto point = detail::spki_point(*spki);
    Pkey made = point ? public_pkey(*point) : nullptr;
    if (!made) {
      return std::unexpected(Error::malformed("public key"));
    }
    pkey = recent.keep(public_key_text, std::move(made));
  }
  // SEQUENCE { INTEGER r, INTEGER s }: at most 2 + 2 * 35 bytes.
  std::array<std::uint8_t, 72> der{};
  std::size_t length = der_integer(rs->data(), der.data() + 2);
  length += der_integer(rs->data() + 32, der.data() + 2 + length);
  der[0] = 0x30;
  der[1] = static_cast<std::uint8_t>(length);

  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, sha256_md(), nullptr,
                                   const_cast<EVP_PKEY *>(pkey)) != 1) {
    broken("ECDSA verification works");
  }
  static const std::uint8_t empty = 0;
  if (EVP_DigestVerify(ctx.get(), der.data(), length + 2, message.empty() ? &empty : message.data(),
                       message.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(Error::signature());
  }
  return {};
}

}  // namespace dwen::proto::codec
