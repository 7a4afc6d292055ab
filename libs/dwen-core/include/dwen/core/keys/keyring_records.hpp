// The key records of the JSON API: people's published key versions, envelopes (an epoch key
// wrapped for one recipient) and the replies of the epoch, envelope-page and key-request calls.
// Declared once on the strict record reader.
#pragma once

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "dwen/proto/json.hpp"

namespace dwen::core::keyring {

// One published keys version of a person.
struct KeyVersion {
  std::int64_t version = 0;
  std::string public_key;   // key agreement, base64url SubjectPublicKeyInfo
  std::string signing_key;  // signatures, same form
  friend bool operator==(const KeyVersion &, const KeyVersion &) = default;
};

// The reply of "/api/v1/users/{}/keys".
struct Keys {
  std::vector<KeyVersion> keys;
};

// An epoch key wrapped for one recipient at one keys version. JSON order eph, iv, ct, by, kv,
// rv, sig.
struct Envelope {
  std::string eph;      // ephemeral public key, base64url SubjectPublicKeyInfo
  std::string iv;       // 12-byte nonce
  std::string ct;       // 48 bytes: sealed epoch key and tag
  std::int64_t by = 0;  // sender's user id
  std::int64_t kv = 0;  // sender's keys version
  std::int64_t rv = 0;  // recipient's keys version wrapped for
  std::string sig;      // sender's signature
  friend bool operator==(const Envelope &, const Envelope &) = default;
};

struct RecipientRow {
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
};

struct EpochKey {
  std::int64_t epoch = 0;
  Envelope envelope;
};

// The reply of "/api/v1/conversations/{}/keys".
struct SendInfo {
  std::int64_t current_epoch = 0;
  bool needs_rotation = false;
  std::vector<RecipientRow> recipients;
  std::vector<EpochKey> keys;
};

struct EnvelopeRow {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  std::int64_t epoch = 0;
  Envelope envelope;
};

// The reply of "/api/v1/keys?after={}".
struct EnvelopePage {
  std::vector<EnvelopeRow> keys;
  // Whether another page follows; absent and null both read as none, which means no.
  std::optional<bool> more;
};

struct ShareRequest {
  std::int64_t conversation_id = 0;
  std::int64_t epoch = 0;
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
  friend bool operator==(const ShareRequest &, const ShareRequest &) = default;
};

// The reply of "/api/v1/keys/requests".
struct Asked {
  std::vector<ShareRequest> requests;
};

// The members of a "keys.added" live event: an envelope the server holds for this account now.
struct AddedEnvelope {
  std::int64_t conversation_id = 0;
  std::int64_t epoch = 0;
  Envelope envelope;
  friend bool operator==(const AddedEnvelope &, const AddedEnvelope &) = default;
};

// The envelope's JSON object, keys in their fixed order.
boost::json::value envelope_value(const Envelope &envelope);
// One envelope from JSON text (Malformed "envelope").
proto::codec::Result<Envelope> read_envelope(std::string_view text);
// The lists inside the replies, from JSON text of the array alone.
proto::codec::Result<std::vector<KeyVersion>> read_key_version(std::string_view text);
proto::codec::Result<std::vector<EnvelopeRow>> read_envelope_row(std::string_view text);
proto::codec::Result<std::vector<ShareRequest>> read_share_request(std::string_view text);

}  // namespace dwen::core::keyring

namespace dwen::proto::json {

template <> struct Record<core::keyring::KeyVersion> {
  using T = core::keyring::KeyVersion;
  static constexpr std::string_view what = "key version";
  static constexpr auto fields = std::tuple{
      field("version", &T::version),
      field("public_key", &T::public_key),
      field("signing_key", &T::signing_key),
  };
};

template <> struct Record<core::keyring::Keys> {
  using T = core::keyring::Keys;
  static constexpr std::string_view what = "keys";
  static constexpr auto fields = std::tuple{field("keys", &T::keys)};
};

template <> struct Record<core::keyring::Envelope> {
  using T = core::keyring::Envelope;
  static constexpr std::string_view what = "envelope";
  static constexpr auto fields = std::tuple{
      field("eph", &T::eph), field("iv", &T::iv), field("ct", &T::ct),   field("by", &T::by),
      field("kv", &T::kv),   field("rv", &T::rv), field("sig", &T::sig),
  };
};

template <> struct Record<core::keyring::RecipientRow> {
  using T = core::keyring::RecipientRow;
  static constexpr std::string_view what = "recipient";
  static constexpr auto fields =
      std::tuple{field("user_id", &T::user_id), field("keys_version", &T::keys_version)};
};

template <> struct Record<core::keyring::EpochKey> {
  using T = core::keyring::EpochKey;
  static constexpr std::string_view what = "epoch key";
  static constexpr auto fields =
      std::tuple{field("epoch", &T::epoch), field("envelope", &T::envelope)};
};

template <> struct Record<core::keyring::SendInfo> {
  using T = core::keyring::SendInfo;
  static constexpr std::string_view what = "send info";
  static constexpr auto fields = std::tuple{
      field("current_epoch", &T::current_epoch),
      field("needs_rotation", &T::needs_rotation),
      field("recipients", &T::recipients),
      field("keys", &T::keys),
  };
};

template <> struct Record<core::keyring::EnvelopeRow> {
  using T = core::keyring::EnvelopeRow;
  static constexpr std::string_view what = "envelope row";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("conversation_id", &T::conversation_id),
      field("epoch", &T::epoch),
      field("envelope", &T::envelope),
  };
};

template <> struct Record<core::keyring::EnvelopePage> {
  using T = core::keyring::EnvelopePage;
  static constexpr std::string_view what = "envelope page";
  static constexpr bool short_array = true;
  static constexpr auto fields = std::tuple{field("keys", &T::keys), field("more", &T::more)};
};

template <> struct Record<core::keyring::ShareRequest> {
  using T = core::keyring::ShareRequest;
  static constexpr std::string_view what = "share request";
  static constexpr auto fields = std::tuple{
      field("conversation_id", &T::conversation_id),
      field("epoch", &T::epoch),
      field("user_id", &T::user_id),
      field("keys_version", &T::keys_version),
  };
};

template <> struct Record<core::keyring::Asked> {
  using T = core::keyring::Asked;
  static constexpr std::string_view what = "key requests";
  static constexpr auto fields = std::tuple{field("requests", &T::requests)};
};

template <> struct Record<core::keyring::AddedEnvelope> {
  using T = core::keyring::AddedEnvelope;
  static constexpr std::string_view what = "added envelope";
  static constexpr auto fields = std::tuple{
      field("conversation_id", &T::conversation_id),
      field("epoch", &T::epoch),
      field("envelope", &T::envelope),
  };
};

}  // namespace dwen::proto::json
