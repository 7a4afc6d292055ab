// The message layer of the end-to-end encryption: a payload sealed under an epoch's message key
// and signed by its writer, the two keys of an epoch, and codec failures as user-facing errors.
// All pure; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::message {

// The sealed body of a message. JSON order v, epoch, kv, iv, ct, sig; all six required.
struct Cipher {
  std::int64_t v = 1;      // format version; not examined when opening
  std::int64_t epoch = 0;  // the epoch sealed under
  std::int64_t kv = 0;     // the writer's keys version
  std::string iv;          // base64url of the 12-byte nonce
  std::string ct;          // base64url of the ciphertext and its 16-byte tag
  std::string sig;         // base64url of the 64-byte ECDSA r ‖ s over text ‖ nonce ‖ ct
  friend bool operator==(const Cipher &, const Cipher &) = default;
};

// The message key and the search key of one (conversation, epoch).
struct ConversationKeys {
  proto::codec::SymmetricKey message_key;
  proto::codec::SymmetricKey search_key;
};

// Who seals: the account's user id, keys version and signing key.
struct Sender {
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
  const proto::codec::PrivateKey &sign;
};

// "dwen/msg|{conversation}|{epoch}|{user}|{kv}".
std::string sealed_text(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                        std::int64_t keys_version);

// Seals the payload's compact JSON (insertion order kept) under the message key with a fresh
// nonce, and signs text ‖ nonce ‖ ciphertext deterministically. Never fails.
Cipher seal(const boost::json::value &payload, proto::codec::SymmetricKeyView message_key,
            std::int64_t conversation, std::int64_t epoch, const Sender &sender);

// Whether the sender's key signed the cipher for this conversation: iv and ct are base64url
// (Malformed "base64"), and the signature holds (Signature, or the verifier's Malformed). Nothing
// is decrypted.
proto::codec::Result<void> verify(const Cipher &cipher, std::int64_t conversation,
                                  std::int64_t sender_user, std::string_view sender_signing_key);

// Checks in this order and gives the first failure: iv and ct are base64url (Malformed
// "base64"), the signature holds for the sender's key (Signature, or the verifier's Malformed),
// the ciphertext opens (Malformed "nonce" for a nonce not 12 bytes, Ciphertext), the plaintext is
// exactly one JSON value (Malformed "payload"). Nothing is decrypted before the signature holds.
proto::codec::Result<boost::json::value> open(const Cipher &cipher,
                                              proto::codec::SymmetricKeyView message_key,
                                              std::int64_t conversation, std::int64_t sender_user,
                                              std::string_view sender_signing_key);

// HKDF-SHA-256 of the epoch key with "dwen/msg|{c}|{e}" and "dwen/search|{c}|{e}".
ConversationKeys derive_keys(proto::codec::SymmetricKeyView epoch_key, std::int64_t conversation,
                             std::int64_t epoch);

}  // namespace dwen::core::message

template <> struct dwen::proto::json::Record<dwen::core::message::Cipher> {
  using T = dwen::core::message::Cipher;
  static constexpr std::string_view what = "cipher";
  static constexpr auto fields = std::tuple{
      field("v", &T::v),   field("epoch", &T::epoch), field("kv", &T::kv),
      field("iv", &T::iv), field("ct", &T::ct),       field("sig", &T::sig),
  };
};
