/*
 * Seals JSON payloads into signed ciphers, opens them again, and derives the keys for one
 * conversation epoch. Sealing encrypts first and then signs the context text, nonce and ciphertext
 * together; opening goes the other way, so the signature is checked before anything is decrypted.
 * The context text is rebuilt on each side from the conversation, epoch, sender and key version,
 * which ties a cipher to all four. Checking alone stops after the signature and needs no message
 * key.
 */
#include "dwen/core/keys/message.hpp"

#include <charconv>

#include <boost/json/parse.hpp>

#include "dwen/core/keys/identity.hpp"

namespace dwen::core::message {

namespace codec = proto::codec;

namespace {

// A signed 64-bit value takes at most 20 characters with its sign, so 24 always fit and the error
// code of to_chars can be ignored. to_chars writes no terminator, hence the append by range.
void append_number(std::string &out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string two_number_label(std::string_view prefix, std::int64_t a, std::int64_t b) {
  std::string out(prefix);
  append_number(out, a);
  out.push_back('|');
  append_number(out, b);
  return out;
}

}  // namespace

// For conversation 7, epoch 3, user 42 and key version 2 this gives "dwen/msg|7|3|42|2". The text
// is both signed and bound to the encryption, so a change to its order or separators makes
// existing messages fail to open.
std::string sealed_text(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                        std::int64_t keys_version) {
  std::string out = "dwen/msg|";
  for (const std::int64_t part : {conversation, epoch, user}) {
    append_number(out, part);
    out.push_back('|');
  }
  append_number(out, keys_version);
  return out;
}

Cipher seal(const boost::json::value &payload, codec::SymmetricKeyView message_key,
            std::int64_t conversation, std::int64_t epoch, const Sender &sender) {
  const std::string text = sealed_text(conversation, epoch, sender.user_id, sender.keys_version);
  std::string plain;
  plain.reserve(128);
  proto::json::write_to(plain, payload);
  const codec::Nonce nonce = identity::random_nonce();
  const proto::Bytes sealed =
      codec::aead_seal(message_key, nonce, codec::as_bytes(plain), codec::as_bytes(text));
  // The JSON is wiped as soon as it is encrypted, because freeing a string does not erase its
  // memory.
  codec::secure_clear(plain.data(), plain.size());
  // The signature covers the raw nonce and ciphertext, before base64. check_signature must join
  // the same three parts in the same order.
  const proto::Bytes signed_bytes = codec::concat({codec::as_bytes(text), nonce, sealed});
  Cipher out;
  out.v = 1;
  out.epoch = epoch;
  out.kv = sender.keys_version;
  out.iv = codec::b64_encode(nonce);
  out.ct = codec::b64_encode(sealed);
  out.sig = codec::ecdsa_sign(sender.sign, signed_bytes);
  return out;
}

namespace {

struct Checked {
  std::string text;
  proto::Bytes nonce;
  proto::Bytes sealed;
};

// The epoch and key version come from the cipher, the conversation and sender from the caller. A
// cipher moved to another conversation or credited to another user therefore yields a different
// text and fails the signature check.
codec::Result<Checked> check_signature(const Cipher &cipher, std::int64_t conversation,
                                       std::int64_t sender_user,
                                       std::string_view sender_signing_key) {
  Checked out;
  out.text = sealed_text(conversation, cipher.epoch, sender_user, cipher.kv);
  auto nonce = codec::b64_decode(cipher.iv);
  if (!nonce) {
    return std::unexpected(nonce.error());
  }
  auto sealed = codec::b64_decode(cipher.ct);
  if (!sealed) {
    return std::unexpected(sealed.error());
  }
  const proto::Bytes signed_bytes = codec::concat({codec::as_bytes(out.text), *nonce, *sealed});
  if (auto ok = codec::ecdsa_verify(sender_signing_key, signed_bytes, cipher.sig); !ok) {
    return std::unexpected(ok.error());
  }
  // The decoded parts are handed on only once the signature holds, so open need not decode them
  // again.
  out.nonce = std::move(*nonce);
  out.sealed = std::move(*sealed);
  return out;
}

}  // namespace

codec::Result<void> verify(const Cipher &cipher, std::int64_t conversation,
                           std::int64_t sender_user, std::string_view sender_signing_key) {
  auto checked = check_signature(cipher, conversation, sender_user, sender_signing_key);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  return {};
}

codec::Result<boost::json::value> open(const Cipher &cipher, codec::SymmetricKeyView message_key,
                                       std::int64_t conversation, std::int64_t sender_user,
                                       std::string_view sender_signing_key) {
  auto checked = check_signature(cipher, conversation, sender_user, sender_signing_key);
  if (!checked) {
    return std::unexpected(checked.error());
  }
  const std::string &text = checked->text;
  const proto::Bytes &nonce = checked->nonce;
  const proto::Bytes &sealed = checked->sealed;
  auto plain = codec::aead_open(message_key, nonce, sealed, codec::as_bytes(text));
  if (!plain) {
    return std::unexpected(plain.error());
  }
  // This view points into the decrypted buffer, so all parsing has to finish before that buffer is
  // wiped below.
  const std::string_view json_text(reinterpret_cast<const char *>(plain->data()), plain->size());
  auto value = proto::json::parse(json_text, {.what = "payload"});
  if (!value) {
    // The strict reader refuses a key given twice anywhere. Such a payload still shows its text
    // (the last of the values, as JSON parsers keep it); its attachments, whose entries must be
    // exact, are dropped whole.
    boost::system::error_code error;
    boost::json::value loose = boost::json::parse(json_text, error);
    // The second parse counts only for an object: {"text":"a","text":"b"} opens with "b", while
    // broken JSON or a bare array leaves the strict error in place.
    if (!error && loose.is_object()) {
      loose.as_object().erase("files");
      value = std::move(loose);
    }
  }
  // Wiped ahead of the check below, so the failing return leaves no decrypted text in this buffer
  // either.
  codec::secure_clear(plain->data(), plain->size());
  if (!value) {
    return std::unexpected(codec::Error::malformed("payload"));
  }
  return std::move(*value);
}

// The label makes the two keys independent although they share one epoch key: conversation 7 and
// epoch 3 use "dwen/msg|7|3" and "dwen/search|7|3".
ConversationKeys derive_keys(codec::SymmetricKeyView epoch_key, std::int64_t conversation,
                             std::int64_t epoch) {
  ConversationKeys out;
  out.message_key =
      codec::hkdf_sha256(epoch_key, two_number_label("dwen/msg|", conversation, epoch));
  out.search_key =
      codec::hkdf_sha256(epoch_key, two_number_label("dwen/search|", conversation, epoch));
  return out;
}

}  // namespace dwen::core::message
