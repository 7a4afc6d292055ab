// Reading and checking a signed server record, as it arrives from a Connect.
//
// The input is tried three ways: as the record's JSON text; as the decoded body of a record with
// a fixed signature (the body reader and the version check run before the signature); and as a
// body signed here with a fixed key, so the key, id, sequence and time checks are reached too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"

namespace {

using namespace dwen::proto;

const codec::PrivateKey &fixed_key() {
  static const codec::PrivateKey key = [] {
    std::array<std::uint8_t, 32> scalar{};
    scalar.fill(0x42);
    auto made = codec::PrivateKey::from_scalar(scalar);
    if (!made) {
      std::abort();
    }
    return *made;
  }();
  return key;
}

const dwen::i18n::Instant now = [] {
  auto instant = dwen::i18n::parse_rfc3339("2026-03-01T06:00:00Z");
  if (!instant) {
    std::abort();
  }
  return *instant;
}();

void check(const record::Record &record, const record::LastSeen &last_seen) {
  const auto body = record::verify_record(record, last_seen, now);
  if (body) {
    // A body that passed must be one the checks can stand behind.
    if (body->v != 1 || body->seq < last_seen.seq ||
        codec::key_id(*codec::b64_decode(body->key)) != body->id) {
      std::abort();
    }
  } else {
    (void)body.error().to_string();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const ByteView bytes(data, size);

  if (auto record = record::deserialize_record(text)) {
    check(*record, {});
  }

  const std::string body = codec::b64_encode(bytes);
  check(record::Record{body, std::string(86, 'A')}, {});

  if (size <= record::max_body_size) {
    const std::string sig =
        codec::ecdsa_sign(fixed_key(), codec::concat({codec::as_bytes("dwen/record|"), bytes}));
    check(record::Record{body, sig}, {std::nullopt, 5});
  }
  return 0;
}
