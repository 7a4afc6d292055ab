// Opening a message body as it arrives: the sealed record read from JSON, then opened under a
// fixed message key and the fixed sender's signing key.
//
// The first input byte picks what the rest is:
// - 0: the sealed record's JSON text, read as it comes;
// - 1: a payload, sealed and signed here so that opening gets past the signature and the tag to
//      the payload's own reading;
// - 2: a nonce (its length from the first byte) and ciphertext bytes signed here, so that
//      opening gets past the signature to the nonce and tag checks.
// The record is written and read back as a server would pass it on. Opening is then held to its
// checks in their order, worked out again from the codec primitives: the same value or the same
// first failure. A body that opens must not open for another conversation or another sender.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "dwen/core/keys/message.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace json = dwen::proto::json;
namespace message = dwen::core::message;
using message::Cipher;

constexpr std::int64_t conversation = 12;
constexpr std::int64_t sender_user = 34;

struct Fixture {
  codec::PrivateKey sign = [] {
    std::array<std::uint8_t, 32> scalar{};
    scalar.fill(0x33);
    auto made = codec::PrivateKey::from_scalar(scalar);
    if (!made) {
      std::abort();
    }
    return *made;
  }();
  std::string signing_key = sign.public_key().text();
  codec::SymmetricKey message_key = [] {
    codec::SymmetricKey key;
    key.fill(0x6b);
    return key;
  }();
};

const Fixture &fixture() {
  static const Fixture made;
  return made;
}

// The checks of opening, in their order, made again from the primitives.
codec::Result<boost::json::value> expected_open(const Cipher &cipher, std::int64_t c,
                                                std::int64_t user) {
  const Fixture &f = fixture();
  const std::string text = message::sealed_text(c, cipher.epoch, user, cipher.kv);
  auto nonce = codec::b64_decode(cipher.iv);
  if (!nonce) {
    return std::unexpected(nonce.error());
  }
  auto sealed = codec::b64_decode(cipher.ct);
  if (!sealed) {
    return std::unexpected(sealed.error());
  }
  const auto signed_bytes = codec::concat({codec::as_bytes(text), *nonce, *sealed});
  if (auto ok = codec::ecdsa_verify(f.signing_key, signed_bytes, cipher.sig); !ok) {
    return std::unexpected(ok.error());
  }
  auto plain = codec::aead_open(f.message_key, *nonce, *sealed, codec::as_bytes(text));
  if (!plain) {
    return std::unexpected(plain.error());
  }
  auto value =
      json::parse(std::string_view(reinterpret_cast<const char *>(plain->data()), plain->size()));
  if (!value) {
    return std::unexpected(codec::Error::malformed("payload"));
  }
  return *value;
}

void check_open(const Cipher &cipher) {
  const Fixture &f = fixture();
  const auto opened =
      message::open(cipher, f.message_key, conversation, sender_user, f.signing_key);
  const auto expected = expected_open(cipher, conversation, sender_user);
  if (opened.has_value() != expected.has_value()) {
    std::abort();
  }
  if (!opened) {
    if (!(opened.error() == expected.error())) {
      std::abort();
    }
    (void)opened.error().to_string();
    return;
  }
  if (*opened != *expected) {
    std::abort();
  }
  // The signature binds the conversation and the writer.
  for (const auto &[c, user] :
       {std::pair{conversation + 1, sender_user}, std::pair{conversation, sender_user + 1}}) {
    const auto moved = message::open(cipher, f.message_key, c, user, f.signing_key);
    if (moved || !(moved.error() == codec::Error::signature())) {
      std::abort();
    }
  }
}

// Signs a nonce and ciphertext as the fixed sender would.
Cipher signed_cipher(const dwen::proto::Bytes &nonce, const dwen::proto::Bytes &sealed) {
  Cipher out;
  out.epoch = 2;
  out.kv = 1;
  const std::string text = message::sealed_text(conversation, out.epoch, sender_user, out.kv);
  out.iv = codec::b64_encode(nonce);
  out.ct = codec::b64_encode(sealed);
  out.sig =
      codec::ecdsa_sign(fixture().sign, codec::concat({codec::as_bytes(text), nonce, sealed}));
  return out;
}

Cipher sealed_payload(dwen::proto::ByteView payload) {
  const codec::Nonce nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string text = message::sealed_text(conversation, 2, sender_user, 1);
  const auto sealed =
      codec::aead_seal(fixture().message_key, nonce, payload, codec::as_bytes(text));
  return signed_cipher(dwen::proto::Bytes(nonce.begin(), nonce.end()), sealed);
}

Cipher signed_bytes(dwen::proto::ByteView rest) {
  const std::size_t nonce_size =
      rest.empty() ? 0 : std::min<std::size_t>(rest[0] % 24, rest.size() - 1);
  const auto body = rest.empty() ? rest : rest.subspan(1);
  return signed_cipher(dwen::proto::Bytes(body.begin(), body.begin() + nonce_size),
                       dwen::proto::Bytes(body.begin() + nonce_size, body.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const dwen::proto::ByteView rest(data + 1, size - 1);
  Cipher cipher;
  switch (data[0] % 3) {
  case 0: {
    auto read = json::read<Cipher>(
        std::string_view(reinterpret_cast<const char *>(rest.data()), rest.size()));
    if (!read) {
      (void)read.error().to_string();
      return 0;
    }
    cipher = *read;
    break;
  }
  case 1:
    cipher = sealed_payload(rest);
    break;
  default:
    cipher = signed_bytes(rest);
    break;
  }
  auto passed_on = json::read<Cipher>(json::write(cipher));
  if (!passed_on || !(*passed_on == cipher)) {
    std::abort();
  }
  check_open(*passed_on);
  return 0;
}
