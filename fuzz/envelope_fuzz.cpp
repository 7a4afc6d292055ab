// Envelopes and the key replies that carry them, as a server sends them, and opening them.
//
// The input is tried three ways:
// - as JSON text for every key reply reader: what reads must write and read back the same;
// - as a live event for `added_envelope`: what it takes must be exactly the event's members;
// - as edits to one member of an envelope wrapped here, once per process, for a fixed recipient.
// Every envelope met on the way is opened as that recipient. Only the harness holds the sender's
// signing key, so an envelope that opens must carry the wrapped envelope's bytes and pair and
// give its epoch key; an edit that changes the bytes of a signed member must not open, and one
// that changes none of them (or only "rv", which the recipient's own version stands for) must.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/keys/keyring.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace json = dwen::proto::json;
namespace keyring = dwen::core::keyring;
using keyring::Envelope;

constexpr std::int64_t conversation = 7;
constexpr std::int64_t epoch = 3;
constexpr std::int64_t recipient_user = 5;
constexpr std::int64_t recipient_version = 2;
constexpr std::int64_t sender_user = 9;
constexpr std::int64_t sender_version = 4;

codec::PrivateKey fixed_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> scalar{};
  scalar.fill(fill);
  auto made = codec::PrivateKey::from_scalar(scalar);
  if (!made) {
    std::abort();
  }
  return *made;
}

struct Fixture {
  codec::PrivateKey recipient = fixed_key(0x11);
  codec::PrivateKey sender = fixed_key(0x22);
  std::string sender_signing = sender.public_key().text();
  codec::SymmetricKey epoch_key = [] {
    codec::SymmetricKey key;
    key.fill(0x5a);
    return key;
  }();
  Envelope wrapped = [this] {
    auto made = keyring::wrap_key(
        epoch_key, conversation, epoch,
        keyring::Recipient{recipient.public_key().text(), recipient_user, recipient_version},
        keyring::Wrapper{sender, sender_user, sender_version});
    if (!made) {
      std::abort();
    }
    return *made;
  }();
};

const Fixture &fixture() {
  static const Fixture made;
  return made;
}

std::optional<dwen::proto::Bytes> decoded(std::string_view text) {
  auto bytes = codec::b64_decode(text);
  if (!bytes) {
    return std::nullopt;
  }
  return *bytes;
}

// Whether the signed members carry the same bytes as the wrapped envelope (base64url text may
// differ by trailing "=", which decodes the same).
bool same_signed_members(const Envelope &envelope) {
  const Envelope &wrapped = fixture().wrapped;
  return envelope.by == wrapped.by && envelope.kv == wrapped.kv &&
         decoded(envelope.eph) == decoded(wrapped.eph) &&
         decoded(envelope.iv) == decoded(wrapped.iv) && decoded(envelope.ct) == decoded(wrapped.ct);
}

// Opens as the fixed recipient; gives whether it opened.
bool open_checked(const Envelope &envelope, std::int64_t c, std::int64_t e) {
  const Fixture &f = fixture();
  auto key = keyring::unwrap_key(envelope, c, e, recipient_user, recipient_version, f.recipient,
                                 f.sender_signing);
  if (!key) {
    (void)key.error().to_string();
    return false;
  }
  if (!(*key == f.epoch_key) || c != conversation || e != epoch || !same_signed_members(envelope)) {
    std::abort();
  }
  return true;
}

template <class T> void round_trip(std::string_view text, const json::Options &options = {}) {
  auto read = json::read<T>(text, options);
  if (!read) {
    return;
  }
  const std::string written = json::write(*read);
  auto again = json::read<T>(written, options);
  if (!again || json::write(*again) != written) {
    std::abort();
  }
}

void check_readers(std::string_view text) {
  if (auto envelope = keyring::read_envelope(text)) {
    auto from_value = json::read<Envelope>(keyring::envelope_value(*envelope));
    auto from_text = keyring::read_envelope(json::write(*envelope));
    if (!from_value || !(*from_value == *envelope) || !from_text || !(*from_text == *envelope)) {
      std::abort();
    }
    (void)open_checked(*envelope, conversation, epoch);
  }
  if (auto versions = keyring::read_key_version(text)) {
    auto again = keyring::read_key_version(json::write(*versions));
    if (!again || *again != *versions) {
      std::abort();
    }
  }
  if (auto requests = keyring::read_share_request(text)) {
    auto again = keyring::read_share_request(json::write(*requests));
    if (!again || *again != *requests) {
      std::abort();
    }
  }
  round_trip<std::vector<keyring::EnvelopeRow>>(text, {.what = "envelope rows"});
  round_trip<keyring::Keys>(text);
  round_trip<keyring::SendInfo>(text);
  round_trip<keyring::EnvelopePage>(text);
  round_trip<keyring::Asked>(text);
}

std::optional<std::int64_t> as_int64(const boost::json::value *v) {
  if (v == nullptr) {
    return std::nullopt;
  }
  if (v->is_int64()) {
    return v->as_int64();
  }
  if (v->is_uint64() && v->as_uint64() <= std::uint64_t(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint64());
  }
  return std::nullopt;
}

void check_event(std::string_view text) {
  auto event = json::parse(text);
  if (!event) {
    return;
  }
  const auto added = keyring::added_envelope(*event);
  const auto *object = event->if_object();
  std::optional<Envelope> member;
  std::optional<std::int64_t> c;
  std::optional<std::int64_t> e;
  if (object != nullptr) {
    if (const auto *value = object->if_contains("envelope")) {
      if (auto read = json::read<Envelope>(*value)) {
        member = *read;
      }
    }
    c = as_int64(object->if_contains("conversation_id"));
    e = as_int64(object->if_contains("epoch"));
  }
  const bool expected = member && c && e;
  if (added.has_value() != expected) {
    std::abort();
  }
  if (!added) {
    return;
  }
  const auto &[added_c, added_e, envelope] = *added;
  if (added_c != *c || added_e != *e || !(envelope == *member)) {
    std::abort();
  }
  (void)open_checked(envelope, added_c, added_e);
}

void edit_text(std::string &text, const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return;
  }
  const std::uint8_t op = data[0] % 4;
  ++data;
  --size;
  switch (op) {
  case 0:  // byte edits at positions
    for (std::size_t i = 0; i + 1 < size && !text.empty(); i += 2) {
      text[data[i] % text.size()] = static_cast<char>(data[i + 1]);
    }
    break;
  case 1:
    text.assign(reinterpret_cast<const char *>(data), size);
    break;
  case 2:
    text.resize(std::min<std::size_t>(text.size(), size > 0 ? data[0] : 0));
    break;
  default:
    text.append(reinterpret_cast<const char *>(data), size);
    break;
  }
}

void edit_number(std::int64_t &number, const std::uint8_t *data, std::size_t size) {
  std::uint64_t mask = 0;
  std::memcpy(&mask, data, std::min(size, sizeof mask));
  number = static_cast<std::int64_t>(static_cast<std::uint64_t>(number) ^ mask);
}

void check_edits(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return;
  }
  Envelope envelope = fixture().wrapped;
  const std::uint8_t member = data[0] % 7;
  switch (member) {
  case 0:
    edit_text(envelope.eph, data + 1, size - 1);
    break;
  case 1:
    edit_text(envelope.iv, data + 1, size - 1);
    break;
  case 2:
    edit_text(envelope.ct, data + 1, size - 1);
    break;
  case 3:
    edit_text(envelope.sig, data + 1, size - 1);
    break;
  case 4:
    edit_number(envelope.by, data + 1, size - 1);
    break;
  case 5:
    edit_number(envelope.kv, data + 1, size - 1);
    break;
  default:
    edit_number(envelope.rv, data + 1, size - 1);
    break;
  }
  const bool opened = open_checked(envelope, conversation, epoch);
  // The signature member is left out: ECDSA's other s opens too, and is checked above.
  if (member != 3 && opened != same_signed_members(envelope)) {
    std::abort();
  }
  if (envelope == fixture().wrapped && !opened) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  check_readers(text);
  check_event(text);
  check_edits(data, size);
  return 0;
}
