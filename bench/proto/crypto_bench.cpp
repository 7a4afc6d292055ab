// The codec's hot paths against the bare OpenSSL EVP calls they wrap, measured in the same run:
// ECDSA verification of a signed 1 KiB message (from the key and signature texts, as callers
// hold them) and AES-256-GCM opening of 1 KiB.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "dwen/proto/codec.hpp"
#include "ratio.hpp"
#include "signatures.hpp"

namespace {

using namespace dwen::proto;

using dwen::bench::der_signature;
using dwen::bench::require;

// A fixed pattern, the same in every run: 7, 38, 69 and so on. The cast keeps the low 8 bits, so
// index 9 gives 286 - 256 = 30.
Bytes kib_message() {
  Bytes m(1024);
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return m;
}

// A message signed once with a fresh key. The private key ends with the constructor; what stays is
// the public key and the signature, each as text for the codec and in OpenSSL's form for the
// floor.
struct Signed {
  Signed() {
    const auto key = codec::generate_key();
    message = kib_message();
    key_text = key.public_key().text();
    signature_text = codec::ecdsa_sign(key, message);
    der = der_signature(*codec::b64_decode(signature_text));
    const Bytes spki = key.public_key().der();
    // A separate pointer, because d2i_PUBKEY advances it past the parsed key.
    const std::uint8_t *p = spki.data();
    pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    require(pkey != nullptr, "public key loads");
  }
  Bytes message;
  std::string key_text;
  std::string signature_text;
  Bytes der;
  EVP_PKEY *pkey = nullptr;
};

const Signed &signed_message() {
  static const Signed s;
  return s;
}

void BM_EcdsaVerify(benchmark::State &state) {
  const Signed &s = signed_message();
  for (auto _ : state) {
    // Takes both texts anew each time, so reading the key and the signature is part of the
    // measured time, unlike in the floor.
    auto ok = codec::ecdsa_verify(s.key_text, s.message, s.signature_text);
    require(ok.has_value(), "signature verifies");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EcdsaVerify);

// The floor: one EVP digest-verify of the DER signature with a key already loaded.
void BM_EcdsaVerifyFloor(benchmark::State &state) {
  const Signed &s = signed_message();
  for (auto _ : state) {
    // A new context for each verification, so its allocation and release count towards the floor.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, s.pkey) == 1 &&
        EVP_DigestVerify(ctx, s.der.data(), s.der.size(), s.message.data(), s.message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    require(ok, "signature verifies");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EcdsaVerifyFloor);

// One value sealed under a fixed key (bytes 1, 2, 3 and on) and a fixed nonce (0, 3, 6 and on).
// The loops only open it; nothing else is sealed under this pair.
struct Sealed {
  Sealed() {
    for (std::size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < nonce.size(); ++i)
      nonce[i] = static_cast<std::uint8_t>(i * 3);
    plaintext = kib_message();
    // The result is the ciphertext followed by its tag: 1024 + 16 = 1040 bytes. The floor depends
    // on this layout to find the tag.
    sealed = codec::aead_seal(key, nonce, plaintext, aad);
  }
  codec::SymmetricKey key;
  codec::Nonce nonce;
  Bytes plaintext;
  // Set by its initialiser before the constructor body seals with it. Opening must pass the same
  // bytes, or the tag does not match.
  Bytes aad = Bytes{'d', 'w', 'e', 'n', '/', 'm', 's', 'g', '|', '1'};
  Bytes sealed;
};

const Sealed &sealed_value() {
  static const Sealed s;
  return s;
}

void BM_AeadOpen(benchmark::State &state) {
  const Sealed &s = sealed_value();
  for (auto _ : state) {
    auto opened = codec::aead_open(s.key, s.nonce, s.sealed, s.aad);
    require(opened.has_value(), "sealed value opens");
    benchmark::DoNotOptimize(opened);
  }
  // Counts the 1024 plaintext bytes, not the 1040 sealed ones. The floor counts the same way, so
  // the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_AeadOpen);

// The floor: the EVP decrypt sequence with the tag, into a buffer allocated once.
void BM_AeadOpenFloor(benchmark::State &state) {
  const Sealed &s = sealed_value();
  std::vector<std::uint8_t> out(s.plaintext.size());
  const std::size_t body = s.sealed.size() - codec::tag_size;
  for (auto _ : state) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // Each update overwrites n. After the body it is 1024, so the final call gets the end of the
    // buffer, where GCM writes nothing: it only checks the tag. The const_cast is there because
    // the ctrl call takes a non-const pointer, though setting a tag only reads it.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, s.key.data(), s.nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &n, s.aad.data(), static_cast<int>(s.aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, out.data(), &n, s.sealed.data(), static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                            const_cast<std::uint8_t *>(s.sealed.data() + body)) == 1 &&
        EVP_DecryptFinal_ex(ctx, out.data() + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    require(ok, "sealed value opens");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_AeadOpenFloor);

}  // namespace

// At least 0.9 of the floor's speed: for a floor of 90 µs, the codec may take 100 µs.
DWEN_RATIO("ECDSA verify vs EVP", "BM_EcdsaVerify", "BM_EcdsaVerifyFloor", 0.9);
DWEN_RATIO("AES-256-GCM open 1 KiB vs EVP", "BM_AeadOpen", "BM_AeadOpenFloor", 0.9);
