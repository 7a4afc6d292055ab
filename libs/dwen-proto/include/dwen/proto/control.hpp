#pragma once

// The control channel of a Connect's rendezvous: every message is one frame, a four-byte
// big-endian length N followed by N bytes of JSON, and the JSON is a `Message`, an object tagged by
// "type". Readers take at most 65,536 bytes of JSON per frame; writers do not check it.
//
// Pure functions, safe on any thread. The stream operations are in wire.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dwen/proto/admit.hpp"
#include "dwen/proto/error.hpp"
#include "dwen/proto/json.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::proto::control {

// The longest JSON text a reader takes in one frame.
inline constexpr std::size_t max_frame_body = 65536;

namespace msg {
#define DWEN_CONTROL_EQ(T) friend bool operator==(const T &, const T &) = default
struct Hello {
  std::string id;
  std::string key;
  DWEN_CONTROL_EQ(Hello);
};
struct Challenge {
  std::string nonce;
  DWEN_CONTROL_EQ(Challenge);
};
struct Proof {
  std::string sig;
  DWEN_CONTROL_EQ(Proof);
};
struct Observed {
  std::string addr;
  DWEN_CONTROL_EQ(Observed);
};
struct Probe {
  std::string addr;
  DWEN_CONTROL_EQ(Probe);
};
struct ProbeResult {
  std::string addr;
  bool ok = false;
  DWEN_CONTROL_EQ(ProbeResult);
};
struct Record {
  record::Record record;
  DWEN_CONTROL_EQ(Record);
};
struct Admit {
  std::uint64_t ref = 0;
  admit::Request request;
  DWEN_CONTROL_EQ(Admit);
};
struct Admitted {
  std::uint64_t ref = 0;
  std::optional<admit::Sealed> answer;  // written as null when there is none
  DWEN_CONTROL_EQ(Admitted);
};
struct Punch {
  std::uint64_t ref = 0;
  std::string addr;
  std::string ticket;
  DWEN_CONTROL_EQ(Punch);
};
struct Punched {
  std::uint64_t ref = 0;
  bool ok = false;
  DWEN_CONTROL_EQ(Punched);
};
struct PunchAsk {
  std::string id;
  std::string ticket;
  DWEN_CONTROL_EQ(PunchAsk);
};
struct PunchGo {
  std::string addr;
  DWEN_CONTROL_EQ(PunchGo);
};
struct Claim {
  std::string name;
  std::string contact;
  DWEN_CONTROL_EQ(Claim);
};
struct Claimed {
  std::string name;
  bool ok = false;
  std::string error;
  DWEN_CONTROL_EQ(Claimed);
};
struct RelayHello {
  std::string key;
  DWEN_CONTROL_EQ(RelayHello);
};
struct RelayReady {
  std::string addr;
  std::uint64_t used = 0;
  std::uint64_t quota = 0;
  DWEN_CONTROL_EQ(RelayReady);
};
struct Error {
  std::string error;
  DWEN_CONTROL_EQ(Error);
};
#undef DWEN_CONTROL_EQ
}  // namespace msg

using MessageVariant =
    std::variant<msg::Hello, msg::Challenge, msg::Proof, msg::Observed, msg::Probe,
                 msg::ProbeResult, msg::Record, msg::Admit, msg::Admitted, msg::Punch, msg::Punched,
                 msg::PunchAsk, msg::PunchGo, msg::Claim, msg::Claimed, msg::RelayHello,
                 msg::RelayReady, msg::Error>;

// A control-channel message: `Message m = Message::PunchAsk{id, ticket};`.
struct Message : MessageVariant {
  using MessageVariant::MessageVariant;
  using Hello = msg::Hello;
  using Challenge = msg::Challenge;
  using Proof = msg::Proof;
  using Observed = msg::Observed;
  using Probe = msg::Probe;
  using ProbeResult = msg::ProbeResult;
  using Record = msg::Record;
  using Admit = msg::Admit;
  using Admitted = msg::Admitted;
  using Punch = msg::Punch;
  using Punched = msg::Punched;
  using PunchAsk = msg::PunchAsk;
  using PunchGo = msg::PunchGo;
  using Claim = msg::Claim;
  using Claimed = msg::Claimed;
  using RelayHello = msg::RelayHello;
  using RelayReady = msg::RelayReady;
  using Error = msg::Error;

  const MessageVariant &variant() const { return *this; }
  friend bool operator==(const Message &, const Message &) = default;
};

// The "type" names, one per variant in declaration order.
inline constexpr std::array<std::string_view, 18> message_names = {
    "hello",    "challenge", "proof",    "observed",    "probe",       "probe_result",
    "record",   "admit",     "admitted", "punch",       "punched",     "punch_ask",
    "punch_go", "claim",     "claimed",  "relay_hello", "relay_ready", "error",
};

// The variant index of a "type" text (exact, case-sensitive), or nothing.
std::optional<std::size_t> message_type(std::string_view type);

// Appends the compact JSON of the message: "type" first, then the fields in order.
void serialize_message(std::string &out, const Message &message);

// Reads a message from JSON text (object or array form, by the record rules, nesting at most
// 127 levels); Malformed "control message".
codec::Result<Message> deserialize_message(std::string_view json);

// One frame: four bytes of big-endian length, then the JSON. Never fails; the length is not
// checked against max_frame_body.
Bytes encode_control(const Message &message);

// The N bytes of a frame body to a message; Malformed "control message".
codec::Result<Message> decode_control(ByteView body);

// The text reported when the answer to a PunchAsk is neither PunchGo nor Error.
std::string out_of_turn_text();

// Readers of a route and of a route's "kind" (used for the answer of an admission).
codec::Result<admit::Route> deserialize_route(std::string_view json);
std::optional<std::size_t> route_kind(std::string_view kind);

}  // namespace dwen::proto::control

#define DWEN_CONTROL_RECORD(T, ...)                                                                \
  template <> struct dwen::proto::json::Record<dwen::proto::control::msg::T> {                     \
    using M = dwen::proto::control::msg::T;                                                        \
    static constexpr std::string_view what = "control message";                                    \
    static constexpr auto fields = std::tuple{__VA_ARGS__};                                        \
  }
DWEN_CONTROL_RECORD(Hello, json::field("id", &M::id), json::field("key", &M::key));
DWEN_CONTROL_RECORD(Challenge, json::field("nonce", &M::nonce));
DWEN_CONTROL_RECORD(Proof, json::field("sig", &M::sig));
DWEN_CONTROL_RECORD(Observed, json::field("addr", &M::addr));
DWEN_CONTROL_RECORD(Probe, json::field("addr", &M::addr));
DWEN_CONTROL_RECORD(ProbeResult, json::field("addr", &M::addr), json::field("ok", &M::ok));
DWEN_CONTROL_RECORD(Record, json::field("record", &M::record));
DWEN_CONTROL_RECORD(Admit, json::field("ref", &M::ref), json::field("request", &M::request));
DWEN_CONTROL_RECORD(Admitted, json::field("ref", &M::ref),
                    json::field("answer", &M::answer, json::write_null));
DWEN_CONTROL_RECORD(Punch, json::field("ref", &M::ref), json::field("addr", &M::addr),
                    json::field("ticket", &M::ticket));
DWEN_CONTROL_RECORD(Punched, json::field("ref", &M::ref), json::field("ok", &M::ok));
DWEN_CONTROL_RECORD(PunchAsk, json::field("id", &M::id), json::field("ticket", &M::ticket));
DWEN_CONTROL_RECORD(PunchGo, json::field("addr", &M::addr));
DWEN_CONTROL_RECORD(Claim, json::field("name", &M::name), json::field("contact", &M::contact));
DWEN_CONTROL_RECORD(Claimed, json::field("name", &M::name), json::field("ok", &M::ok),
                    json::field("error", &M::error));
DWEN_CONTROL_RECORD(RelayHello, json::field("key", &M::key));
DWEN_CONTROL_RECORD(RelayReady, json::field("addr", &M::addr), json::field("used", &M::used),
                    json::field("quota", &M::quota));
DWEN_CONTROL_RECORD(Error, json::field("error", &M::error));
#undef DWEN_CONTROL_RECORD

template <> struct dwen::proto::json::Union<dwen::proto::control::Message> {
  static constexpr std::string_view what = "control message";
  static constexpr std::string_view tag = "type";
  static constexpr const std::array<std::string_view, 18> &names =
      dwen::proto::control::message_names;
};
