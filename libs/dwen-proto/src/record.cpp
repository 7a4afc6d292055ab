/*
 * Signs server records and verifies them. sign_record writes a Body as JSON and signs those bytes
 * behind a fixed label; verify_record decodes the same bytes, checks the signature, and then tests
 * the content against what the caller last saw and the current time. Nothing is remembered between
 * calls: last_seen is read and not updated, so keeping it current is up to the caller.
 */
#include "dwen/proto/record.hpp"

#include <chrono>
#include <cstdint>

namespace dwen::proto::record {

namespace {

// Part of the signed bytes on both sides, so a signature made over differently labelled data does
// not pass as a record. Changing it invalidates existing signatures.
constexpr std::string_view record_label = "dwen/record|";
constexpr std::string_view out_of_date = "expired or out of date";

// Whether a - b is more than limit, without overflowing for instants at the ends of the range.
bool later_by_more_than(i18n::Instant a, i18n::Instant b, std::chrono::nanoseconds limit) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(),
                             &difference)) {
    return a > b;  // the true difference lies beyond the 64-bit range, on a's side
  }
  // The raw counts are compared, so Instant must tick in nanoseconds as limit does. A difference
  // equal to limit is not "more".
  return difference > limit.count();
}

}  // namespace

codec::Result<Body> verify_record(const Record &record, const LastSeen &last_seen,
                                  i18n::Instant now) {
  auto body_bytes = codec::b64_decode(record.body);
  if (!body_bytes) {
    return std::unexpected(body_bytes.error());
  }
  if (body_bytes->size() > max_body_size) {
    return std::unexpected(codec::Error::record("too large"));
  }
  const std::string_view body_text(reinterpret_cast<const char *>(body_bytes->data()),
                                   body_bytes->size());
  auto body = json::read<Body>(body_text);
  if (!body) {
    return std::unexpected(codec::Error::malformed("record"));
  }
  if (body->v != 1) {
    return std::unexpected(codec::Error::record("unknown version"));
  }
  // Uses the bytes as received, not the parsed body written out again, so the signer's spacing and
  // field order don't matter.
  const Bytes signed_bytes = codec::concat({codec::as_bytes(record_label), *body_bytes});
  if (auto verified = codec::ecdsa_verify(body->key, signed_bytes, record.sig); !verified) {
    return std::unexpected(verified.error());
  }
  const auto key_der = codec::b64_decode(body->key);
  if (!key_der) {
    return std::unexpected(key_der.error());
  }
  // The key comes from the record itself, so the signature alone shows just that its holder
  // signed. This ties the key to the claimed id, and the next check ties that id to the server
  // already known, if there is one.
  if (codec::key_id(*key_der) != body->id) {
    return std::unexpected(codec::Error::record("key and id differ"));
  }
  if (last_seen.id && *last_seen.id != body->id) {
    return std::unexpected(codec::Error::record("another server's"));
  }
  // An equal seq passes, so the same record can be verified again: after 7, 7 is accepted and 6 is
  // not.
  if (body->seq < last_seen.seq) {
    return std::unexpected(codec::Error::record("older than one already seen"));
  }
  const auto issued = i18n::parse_rfc3339(body->issued_at);
  if (!issued) {
    return std::unexpected(codec::Error::malformed("time"));
  }
  const auto expires = i18n::parse_rfc3339(body->expires_at);
  if (!expires) {
    return std::unexpected(codec::Error::malformed("time"));
  }
  using std::chrono::seconds;
  // A record is already expired at the instant expires_at. A lifetime of exactly 24 hours passes,
  // and issued_at may lie up to ten minutes ahead: at 12:00, 12:10 is accepted and 12:11 is not.
  if (now >= *expires || later_by_more_than(*expires, *issued, seconds(86400)) ||
      later_by_more_than(*issued, now, seconds(600))) {
    return std::unexpected(codec::Error::record(out_of_date));
  }
  return std::move(*body);
}

codec::Result<Record> deserialize_record(std::string_view text) {
  return json::read<Record>(text);
}

codec::Result<Access> deserialize_access(std::string_view text) {
  return json::read<Access>(text, json::Options{.what = "access"});
}

Record sign_record(const codec::PrivateKey &key, const Body &body) {
  const std::string text = json::write(body);
  // A view into text, which must outlive both uses below.
  const ByteView bytes = codec::as_bytes(text);
  return Record{
      .body = codec::b64_encode(bytes),
      .sig = codec::ecdsa_sign(key, codec::concat({codec::as_bytes(record_label), bytes})),
  };
}

}  // namespace dwen::proto::record
