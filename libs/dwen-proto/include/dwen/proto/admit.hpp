#pragma once

// Admission to a server through a Connect: the request the client sends (naming the server, with a
// fresh ephemeral key, a nonce and, for an invite or device secret, an HMAC proof of it), the
// sealed answer that only the holder of the ephemeral key can open (under a key that also needs
// the server's private key), and the routes inside it.
//
// Pure and synchronous, safe on any thread; making a request draws random bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dwen/proto/codec.hpp"
#include "dwen/proto/error.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::proto::admit {

// How a request proves itself: "invite", "device" or "public".
enum class AdmitBy : std::uint8_t { Invite, Device, Public };

// What the caller proves.
namespace credential {
struct Invite {
  codec::SecretBytes secret;
};
struct Device {
  std::int64_t id = 0;
  codec::SecretBytes secret;
};
struct Public {};
}  // namespace credential

struct AdmitCredential : std::variant<credential::Invite, credential::Device, credential::Public> {
  using variant::variant;
  using Invite = credential::Invite;
  using Device = credential::Device;
  using Public = credential::Public;
};

// The admission request, members in this order on the wire.
struct Request {
  std::string id;     // the server id asked for
  std::string eph;    // the ephemeral public key's text form (base64url SubjectPublicKeyInfo)
  std::string nonce;  // base64url of 16 random bytes
  AdmitBy by = AdmitBy::Public;
  std::optional<std::int64_t> device;  // only with by == Device
  std::optional<std::string> proof;    // base64url HMAC-SHA-256; absent with by == Public

  friend bool operator==(const Request &, const Request &) = default;
};

// A request on its way, with the ephemeral private key that opens its answer. Serves one answer.
struct PendingAdmission {
  Request request;
  codec::PrivateKey key;
};

// A sealed value: base64url of the 12-byte AES-GCM nonce and of the ciphertext with its tag.
struct Sealed {
  std::string iv;
  std::string ct;

  friend bool operator==(const Sealed &, const Sealed &) = default;
};

// A way to reach the server, tagged by "kind".
namespace route {
struct Quic {
  std::string addr;  // host and port taking QUIC connections
  friend bool operator==(const Quic &, const Quic &) = default;
};
struct Punch {
  std::string via;  // the Connect host whose rendezvous punches the path
  friend bool operator==(const Punch &, const Punch &) = default;
};
struct Relay {
  std::string addr;  // a relay that carries the QUIC connection
  friend bool operator==(const Relay &, const Relay &) = default;
};
}  // namespace route

struct Route : std::variant<route::Quic, route::Punch, route::Relay> {
  using variant::variant;
  using Quic = route::Quic;
  using Punch = route::Punch;
  using Relay = route::Relay;
  friend bool operator==(const Route &, const Route &) = default;
};

// What the sealed answer holds.
struct Answer {
  std::vector<Route> routes;  // in the order they are tried; may be empty
  std::uint64_t invite_epoch = 0;
  std::optional<std::string> ticket;  // presented by a punch route

  friend bool operator==(const Answer &, const Answer &) = default;
};

// A new request for the server, with a fresh ephemeral key and nonce, proving the credential.
// Cannot fail.
PendingAdmission make_admit_request(std::string_view server_id, const AdmitCredential &credential);

// Opens the Connect's answer with the pending admission's key and the server's key (the text form
// from its verified record). Errors: those of codec::decode_public_key for the server key,
// Malformed "base64" for "iv" or "ct", Malformed "nonce" for an "iv" that is not 12 bytes,
// Ciphertext when the answer does not open, Malformed "admission answer" when what it holds is
// not an Answer.
codec::Result<Answer> open_admit_answer(const PendingAdmission &pending,
                                        std::string_view server_key, const Sealed &sealed);

// Readers by the record rules; their failures are Malformed "admission request", "admit by",
// "admission answer".
codec::Result<Request> deserialize_request(std::string_view json);
codec::Result<AdmitBy> deserialize_by(std::string_view json);
codec::Result<Answer> deserialize_answer(std::string_view json);

// The HMAC-SHA-256 proof over "dwen/admit|", the server id, the ephemeral key's DER and the raw
// nonce, keyed with the secret.
codec::Digest admit_proof(ByteView secret, std::string_view server_id, ByteView eph_der,
                          ByteView nonce);

}  // namespace dwen::proto::admit

namespace dwen::proto::codec {
// Reads a Sealed by the record rules; Malformed "sealed".
Result<admit::Sealed> deserialize_sealed(std::string_view json);
}  // namespace dwen::proto::codec

template <> struct dwen::proto::json::Enum<dwen::proto::admit::AdmitBy> {
  static constexpr std::array values = {
      std::pair{std::string_view("invite"), dwen::proto::admit::AdmitBy::Invite},
      std::pair{std::string_view("device"), dwen::proto::admit::AdmitBy::Device},
      std::pair{std::string_view("public"), dwen::proto::admit::AdmitBy::Public},
  };
  static constexpr bool object_form = true;
};

template <> struct dwen::proto::json::Record<dwen::proto::admit::Request> {
  using R = dwen::proto::admit::Request;
  static constexpr std::string_view what = "admission request";
  static constexpr auto fields = std::tuple{
      json::field("id", &R::id), json::field("eph", &R::eph),       json::field("nonce", &R::nonce),
      json::field("by", &R::by), json::field("device", &R::device), json::field("proof", &R::proof),
  };
};

template <> struct dwen::proto::json::Record<dwen::proto::admit::Sealed> {
  using S = dwen::proto::admit::Sealed;
  static constexpr std::string_view what = "sealed";
  static constexpr auto fields = std::tuple{json::field("iv", &S::iv), json::field("ct", &S::ct)};
};

template <> struct dwen::proto::json::Record<dwen::proto::admit::route::Quic> {
  static constexpr std::string_view what = "route";
  static constexpr auto fields =
      std::tuple{json::field("addr", &dwen::proto::admit::route::Quic::addr)};
};
template <> struct dwen::proto::json::Record<dwen::proto::admit::route::Punch> {
  static constexpr std::string_view what = "route";
  static constexpr auto fields =
      std::tuple{json::field("via", &dwen::proto::admit::route::Punch::via)};
};
template <> struct dwen::proto::json::Record<dwen::proto::admit::route::Relay> {
  static constexpr std::string_view what = "route";
  static constexpr auto fields =
      std::tuple{json::field("addr", &dwen::proto::admit::route::Relay::addr)};
};
template <> struct dwen::proto::json::Union<dwen::proto::admit::Route> {
  static constexpr std::string_view what = "route";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names{"quic", "punch", "relay"};
};

template <> struct dwen::proto::json::Record<dwen::proto::admit::Answer> {
  using A = dwen::proto::admit::Answer;
  static constexpr std::string_view what = "admission answer";
  static constexpr auto fields = std::tuple{
      json::field("routes", &A::routes),
      json::field("invite_epoch", &A::invite_epoch),
      json::field("ticket", &A::ticket),
  };
};
