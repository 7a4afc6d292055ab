// The public and private key readers on any input, both as DER (wrapped in base64url, as key
// texts arrive) and as raw text: nothing crashes, every refusal is the documented error, and
// every accepted key writes back to a text that reads as the same key.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dwen/proto/codec.hpp"

namespace codec = dwen::proto::codec;

namespace {

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

void public_text(std::string_view text) {
  const auto key = codec::decode_public_key(text);
  if (!key) {
    check(key.error() == codec::Error::malformed("base64") ||
          key.error() == codec::Error::malformed("public key"));
    return;
  }
  const auto again = codec::decode_public_key(key->text());
  check(again.has_value() && *again == *key);
  check(key->text().size() == 122);
}

// The verifier reads key texts on its own path; it must accept and refuse exactly the texts the
// key reader does. The signature is in range but signs nothing, so an accepted key gives
// Signature.
void verifier_agrees(std::string_view text) {
  static const std::string signature = [] {
    std::array<std::uint8_t, 64> rs{};
    rs[31] = 1;  // r = 1
    rs[63] = 1;  // s = 1
    return codec::b64_encode(rs);
  }();
  const auto key = codec::decode_public_key(text);
  const auto verified = codec::ecdsa_verify(text, {}, signature);
  check(!verified.has_value());
  if (key) {
    check(verified.error() == codec::Error::signature());
  } else {
    check(verified.error() == key.error());
  }
}

void private_text(std::string_view text) {
  const auto key = codec::decode_private_key(text);
  if (!key) {
    check(key.error() == codec::Error::malformed("base64") ||
          key.error() == codec::Error::malformed("private key"));
    return;
  }
  const std::string written = codec::encode_private_key(*key);
  check(written.size() == 184);
  const auto again = codec::decode_private_key(written);
  check(again.has_value() && again->public_key() == key->public_key() &&
        std::equal(again->scalar().begin(), again->scalar().end(), key->scalar().begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const dwen::proto::ByteView bytes(data, size);
  const std::string der_text = codec::b64_encode(bytes);
  public_text(der_text);
  verifier_agrees(der_text);
  private_text(der_text);
  const auto from_der = codec::public_key_from_der(bytes);
  check(from_der.has_value() == codec::decode_public_key(der_text).has_value());

  const std::string_view raw(reinterpret_cast<const char *>(data), size);
  public_text(raw);
  private_text(raw);
  return 0;
}
