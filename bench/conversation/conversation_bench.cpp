// Opening a page of 50 sealed messages against the bare cost underneath it (50 ECDSA P-256
// verifications and 50 AES-256-GCM opens of the same bytes with OpenSSL's EVP calls, keys parsed
// beforehand), and reading a 50-message page reply against Boost.JSON's DOM parse of the bytes.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "dwen/core/conversation/conversation.hpp"
#include "ratio.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace keyring = dwen::core::keyring;
namespace message = dwen::core::message;
namespace codec = dwen::proto::codec;
using dwen::proto::Bytes;

// Builds one page of sealed messages once and times four ways of working on it: opening it through
// the client, doing the same cryptography with bare OpenSSL, reading its JSON reply into messages,
// and parsing that reply into a DOM. All four take their input from the Page behind page(), and
// Floor converts the messages of that same Page to binary, so both sides of a ratio work on the
// same data. A failed check ends the process, inside the timed loops too, so no figure comes from
// work that went wrong.
void require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

// These two numbers go into the key derivation, the sealing and the signed text; a message opens
// only where all of them agree.
constexpr std::int64_t conversation = 5;
constexpr std::int64_t epoch = 2;
constexpr int page_size = 50;

// Holds the same 50 messages twice, as objects for opening and as JSON text for reading, with the
// keys that open them.
struct Page {
  keyring::Shared k;
  std::vector<conv::ChatMessage> messages;
  std::string reply;  // the page as the server sends it
  codec::SymmetricKey message_key;

  Page() {
    dwen::core::api::ApiCtx ctx("http://127.0.0.1:1", "http://127.0.0.1:1", "t", nullptr);
    k = std::make_shared<keyring::KeyringState>(
        ctx, 1, 1, codec::generate_key(), codec::generate_key(), dwen::core::trust::TrustState{});
    codec::SymmetricKey epoch_key;
    epoch_key.fill(7);
    auto keys = message::derive_keys(epoch_key, conversation, epoch);
    // Copied out before `keys` is moved into the keyring on the next line; sealing below and the
    // OpenSSL floor both need it.
    message_key = keys.message_key;
    k->keys.insert_or_assign(keyring::Pair{conversation, epoch}, std::move(keys));
    k->envelopes[{conversation, epoch}] = keyring::EnvelopeSlot{};
    // User 1 with key version 1, the identity the messages below are signed under. Another number
    // here would leave their signatures without a matching public key.
    k->user_keys[1] = {keyring::KeyVersion{1, codec::encode_public_key(k->ecdh.public_key()),
                                           codec::encode_public_key(k->sign.public_key())}};
    reply = R"({"messages":[)";
    for (int i = 0; i < page_size; ++i) {
      conv::ChatMessage m;
      m.id = 100 + i;
      m.conversation_id = conversation;
      m.user_id = 1;
      m.created_at = "2026-01-05T10:00:00Z";
      m.reactions = {conv::Reaction{"+1", 2, {1, 2}}};
      m.cipher = message::seal(
          boost::json::parse(R"({"text":"Shall we meet at ten tomorrow to go through the plan?",)"
                             R"("kind":"text","files":[]})"),
          message_key, conversation, epoch, message::Sender{1, 1, k->sign});
      // The message is written out before it is moved into the list. A comma goes before each one
      // but the first, which keeps the array valid JSON.
      reply += (i ? "," : "") + dwen::proto::json::write(m);
      messages.push_back(std::move(m));
    }
    reply += R"(],"more_before":true,"more_after":false})";
  }
};

// Built at the first call. The benchmarks call it before their loops, so the sealing is not timed.
Page &page() {
  static Page p;
  return p;
}

void BM_OpenPage(benchmark::State &state) {
  auto &p = page();
  for (auto _ : state) {
    // A fresh context each time, since one whose run() has returned for lack of work would need a
    // restart. run() ends after the coroutine has, so its references to `bodies` and `p` hold.
    boost::asio::io_context io;
    std::vector<conv::MessageBody> bodies;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          bodies = co_await conv::open_messages(p.k, p.messages);
        },
        boost::asio::detached);
    io.run();
    // `detached` drops an exception from the coroutine; `bodies` would then be empty and the count
    // fails here.
    require(bodies.size() == page_size &&
                std::holds_alternative<conv::MessageBody::Rich>(bodies.back().value),
            "every message opens");
    benchmark::DoNotOptimize(bodies);
  }
}

// The same verifications and decryptions with the keys, signatures and nonces already in binary.
struct Floor {
  EVP_PKEY *key = nullptr;
  struct One {
    Bytes signed_bytes;
    Bytes der_signature;
    Bytes nonce;
    Bytes sealed;
    Bytes associated;
  };
  std::vector<One> items;

  Floor() {
    auto &p = page();
    const Bytes spki = p.k->sign.public_key().der();
    const unsigned char *in = spki.data();
    // d2i_PUBKEY moves the pointer it is given past what it read, so it gets `in` and not the
    // buffer's own pointer.
    key = d2i_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
    require(key != nullptr, "public key");
    for (const auto &m : p.messages) {
      const auto &c = *m.cipher;
      One one;
      one.nonce = codec::b64_decode(c.iv).value();
      one.sealed = codec::b64_decode(c.ct).value();
      // The text serves twice: alone as the associated data of the decryption, and followed by
      // nonce and ciphertext as the signed bytes.
      const std::string text = message::sealed_text(conversation, c.epoch, 1, c.kv);
      one.associated.assign(text.begin(), text.end());
      one.signed_bytes = codec::concat({codec::as_bytes(text), one.nonce, one.sealed});
      // The signature is stored as two 32-byte numbers, r then s, while EVP_DigestVerify expects
      // DER, so it is converted here, outside the timing.
      const Bytes rs = codec::b64_decode(c.sig).value();
      ECDSA_SIG *sig = ECDSA_SIG_new();
      // ECDSA_SIG_set0 takes ownership of both numbers, so freeing `sig` frees them too.
      ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr),
                     BN_bin2bn(rs.data() + 32, 32, nullptr));
      unsigned char *der = nullptr;
      // With a null `der`, OpenSSL allocates the buffer itself, and OPENSSL_free has to release
      // it.
      const int n = i2d_ECDSA_SIG(sig, &der);
      one.der_signature.assign(der, der + n);
      OPENSSL_free(der);
      ECDSA_SIG_free(sig);
      items.push_back(std::move(one));
    }
  }
};

void BM_OpenFloor(benchmark::State &state) {
  static Floor floor;
  auto &p = page();
  std::vector<unsigned char> plain(4096);
  for (auto _ : state) {
    for (const auto &one : floor.items) {
      EVP_MD_CTX *md = EVP_MD_CTX_new();
      EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, floor.key);
      // 1 means the signature holds, 0 that it does not, and a negative value an error, hence the
      // test for exactly 1.
      const int ok = EVP_DigestVerify(md, one.der_signature.data(), one.der_signature.size(),
                                      one.signed_bytes.data(), one.signed_bytes.size());
      EVP_MD_CTX_free(md);
      require(ok == 1, "the signature holds");

      EVP_CIPHER_CTX *aes = EVP_CIPHER_CTX_new();
      int len = 0;
      // The last 16 bytes are the GCM tag; what comes before them is the ciphertext.
      const std::size_t body = one.sealed.size() - 16;
      EVP_DecryptInit_ex(aes, EVP_aes_256_gcm(), nullptr, p.message_key.data(), one.nonce.data());
      // A null output marks these bytes as associated data, which must go in before any
      // ciphertext.
      EVP_DecryptUpdate(aes, nullptr, &len, one.associated.data(),
                        static_cast<int>(one.associated.size()));
      EVP_DecryptUpdate(aes, plain.data(), &len, one.sealed.data(), static_cast<int>(body));
      // The tag has to be set before EVP_DecryptFinal_ex, which returns 1 only if it matches.
      EVP_CIPHER_CTX_ctrl(aes, EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<unsigned char *>(one.sealed.data() + body));
      const int opened = EVP_DecryptFinal_ex(aes, plain.data() + len, &len);
      EVP_CIPHER_CTX_free(aes);
      require(opened == 1, "the ciphertext opens");
    }
    benchmark::DoNotOptimize(plain.data());
  }
}

void BM_ReadPage(benchmark::State &state) {
  const auto &reply = page().reply;
  for (auto _ : state) {
    auto read = conv::read_message_page(reply);
    require(read.has_value() && read->messages.size() == page_size, "the page reads");
    benchmark::DoNotOptimize(read);
  }
}

void BM_PageDom(benchmark::State &state) {
  const auto &reply = page().reply;
  for (auto _ : state) {
    auto value = boost::json::parse(reply);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK(BM_OpenPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageDom)->Unit(benchmark::kMicrosecond);

// 0.7 lets opening take about 1 / 0.7 = 1.43 times the bare cost.
DWEN_RATIO("open a page of 50 vs bare verify and decrypt", "BM_OpenPage", "BM_OpenFloor", 0.7);
// Read in one pass from the text, the page should cost no more than building the DOM alone.
DWEN_RATIO("read a 50-message page vs DOM parse", "BM_ReadPage", "BM_PageDom", 1.0);

}  // namespace
