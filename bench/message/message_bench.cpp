// Opening a sealed message (signature check, decryption and payload read, from the texts a
// message carries) against the bare OpenSSL floor of one ECDSA P-256 verification and one
// AES-256-GCM open of the same bytes; and the password secrets against a bare PBKDF2 of the same
// iteration count.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/message.hpp"
#include "ratio.hpp"
#include "signatures.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace message = dwen::core::message;
using dwen::proto::Bytes;

using dwen::bench::der_signature;
using dwen::bench::require;

// Inputs for both the open benchmark and its floor, prepared once so that sealing, signing and key
// generation stay out of the timed loops. The numbers 12, 3, 7 and 2 given to seal must be the
// ones given to sealed_text: the floor verifies and decrypts with that text, so a change to one
// call alone makes it fail.
struct Sealed {
  Sealed() {
    epoch_key.fill(9);
    keys = message::derive_keys(epoch_key, 12, 3);
    const auto payload = boost::json::parse(
        R"({"text":"Lunch at noon? The usual place, I will book a table for four.","kind":"text","files":[]})");
    cipher = message::seal(payload, keys.message_key, 12, 3, {7, 2, signer});
    signing_text = signer.public_key().text();
    text = message::sealed_text(12, 3, 7, 2);
    // The cipher holds its parts as base64 texts. The floor gets them already decoded, so the cost
    // of decoding falls on message::open alone.
    nonce = *codec::b64_decode(cipher.iv);
    ct = *codec::b64_decode(cipher.ct);
    // The signature covers the text, then the nonce, then the ciphertext with its tag, joined in
    // this order. Verifying any other order would fail in the floor.
    signed_bytes = codec::concat({codec::as_bytes(text), nonce, ct});
    // EVP_DigestVerify takes an ECDSA signature in DER form, so the conversion is done here,
    // outside the floor's loop.
    der = der_signature(*codec::b64_decode(cipher.sig));
    const Bytes spki = signer.public_key().der();
    // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a copy, and spki
    // stays a named local to keep those bytes alive during the call.
    const std::uint8_t *p = spki.data();
    pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    require(pkey != nullptr, "public key loads");
  }
  // Initialised before the constructor body runs, which signs with it and exports its public key.
  codec::PrivateKey signer = codec::generate_key();
  codec::SymmetricKey epoch_key;
  message::ConversationKeys keys;
  message::Cipher cipher;
  std::string signing_text;
  std::string text;
  Bytes nonce, ct, signed_bytes, der;
  EVP_PKEY *pkey = nullptr;
};

// Built on the first call, which each caller makes before its loop. Both benchmarks then work on
// the same bytes within a run, whichever of them is run first.
const Sealed &sealed() {
  static const Sealed s;
  return s;
}

void BM_OpenMessage(benchmark::State &state) {
  const Sealed &s = sealed();
  for (auto _ : state) {
    auto opened = message::open(s.cipher, s.keys.message_key, 12, 7, s.signing_text);
    // Checked in every iteration: an open that fails could return early and pass for a fast one.
    require(opened.has_value(), "message opens");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenMessage);

// The floor: one EVP digest-verify with a key already loaded, then the EVP GCM decrypt.
void BM_OpenMessageFloor(benchmark::State &state) {
  const Sealed &s = sealed();
  std::vector<std::uint8_t> out(s.ct.size());
  // The tag is the tail of ct, so the bytes to decrypt end tag_size before its end. The
  // subtraction is unsigned and relies on ct being at least as long as the tag.
  const std::size_t body = s.ct.size() - codec::tag_size;
  for (auto _ : state) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    // EVP_DigestVerify can return 0 for a wrong signature and a negative value for other errors,
    // so only a comparison with 1 counts as success.
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, s.pkey) == 1 &&
              EVP_DigestVerify(md, s.der.data(), s.der.size(), s.signed_bytes.data(),
                               s.signed_bytes.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // Starting from ok skips the decryption when the signature failed. GCM needs this order: key
    // and nonce, then the associated text (null output), then the ciphertext, then the expected
    // tag, and last the final call, which compares the tags. No nonce length is set, so the nonce
    // must have GCM's default 12 bytes.
    ok = ok &&
         EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, s.keys.message_key.data(),
                            s.nonce.data()) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &len,
                           reinterpret_cast<const unsigned char *>(s.text.data()),
                           static_cast<int>(s.text.size())) == 1 &&
         EVP_DecryptUpdate(ctx, out.data(), &len, s.ct.data(), static_cast<int>(body)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(codec::tag_size),
                             const_cast<std::uint8_t *>(s.ct.data() + body)) == 1 &&
         EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    require(ok, "floor opens");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OpenMessageFloor);

// Shared by the two derivations and their floor. PBKDF2's time grows in proportion to it, so the
// ratios mean something only while all three use the same count.
constexpr std::uint32_t iterations = 20000;

void BM_DeriveSecrets(benchmark::State &state) {
  const auto salt = codec::as_bytes("a salt of sixteen");
  for (auto _ : state) {
    auto secrets = dwen::core::identity::derive_secrets("correct horse battery", salt, iterations);
    benchmark::DoNotOptimize(secrets.auth.data());
  }
}
BENCHMARK(BM_DeriveSecrets)->Unit(benchmark::kMillisecond);

// The same with the flag that lets a person stop it, as a sign-in runs it.
void BM_DeriveSecretsStoppable(benchmark::State &state) {
  const auto salt = codec::as_bytes("a salt of sixteen");
  // Stays false for the whole run, so this measures the cost of having the flag, and a result
  // without a value can only be a failure.
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    auto secrets =
        dwen::core::identity::derive_secrets("correct horse battery", salt, iterations, stop);
    require(secrets.has_value(), "the derivation runs to its end");
    benchmark::DoNotOptimize(secrets->auth.data());
  }
}
BENCHMARK(BM_DeriveSecretsStoppable)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2Floor(benchmark::State &state) {
  const std::string password = "correct horse battery";
  const std::string salt = "a salt of sixteen";
  // 32 bytes is exactly one SHA-256 output, so PBKDF2 runs its 20000 rounds once. Asking for 33
  // bytes would need a second block and double the floor's time.
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    const bool ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                      reinterpret_cast<const unsigned char *>(salt.data()),
                                      static_cast<int>(salt.size()), static_cast<int>(iterations),
                                      EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1;
    require(ok, "PBKDF2 runs");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Pbkdf2Floor)->Unit(benchmark::kMillisecond);

}  // namespace

// The last number is the least allowed value of floor time over measured time: 0.8 lets an open
// take up to 1 / 0.8 = 1.25 times its floor. The names must match the benchmark functions.
DWEN_RATIO("message open vs verify+decrypt floor", "BM_OpenMessage", "BM_OpenMessageFloor", 0.8);
// Tighter than the message ratio, as the rounds dominate: with a floor of 19 ms, 0.95 allows 20
// ms.
DWEN_RATIO("derive_secrets vs bare PBKDF2", "BM_DeriveSecrets", "BM_Pbkdf2Floor", 0.95);
DWEN_RATIO("derive_secrets with its stop flag vs bare PBKDF2", "BM_DeriveSecretsStoppable",
           "BM_Pbkdf2Floor", 0.95);
