/*
 * Checks control messages in both directions against literal JSON. Messages are written and
 * compared with exact compact text, put into a frame behind a four-byte length, and read back from
 * the bytes after that length. Tables of texts then fix which spellings the reader takes and which
 * it refuses. One shared list with samples of every variant feeds both the round trip and the
 * check that type names agree with variant indexes. Route texts are read on their own and have a
 * separate error.
 */
#include "dwen/proto/control.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using dwen::proto::Bytes;
using dwen::proto::ByteView;
using dwen::proto::codec::Error;
using dwen::proto::control::Message;
namespace control = dwen::proto::control;

// The view borrows the text's storage, so the string has to outlive it. A temporary works within
// one full expression, as in the nesting test.
ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

std::string json_of(const Message &m) {
  std::string out;
  control::serialize_message(out, m);
  return out;
}

// One message of every variant, with texts that need escaping and numbers at their ends.
std::vector<Message> catalogue() {
  dwen::proto::admit::Request request{"abcdefghijklmnopqrstuvwxyz",        "eph", "nonce",
                                      dwen::proto::admit::AdmitBy::Device, -17,   "proof"};
  // Admitted appears twice, with and without an answer, so 19 entries cover 18 variants and a
  // position in this list is not a variant index: Error stands at position 18 but has index 17.
  return {
      Message::Hello{"id", "key"},
      Message::Challenge{"n\"once"},
      Message::Proof{"sig\\"},
      Message::Observed{"1.2.3.4:5"},
      Message::Probe{"[::1]:443"},
      Message::ProbeResult{"a", true},
      Message::Record{{"Ym9keQ", "c2ln"}},
      Message::Admit{std::numeric_limits<std::uint64_t>::max(), request},
      Message::Admitted{0, std::nullopt},
      Message::Admitted{3, dwen::proto::admit::Sealed{"iv", "ct"}},
      Message::Punch{1, "addr", "ticket"},
      Message::Punched{2, false},
      Message::PunchAsk{"id", "t\n"},
      Message::PunchGo{"a"},
      Message::Claim{"name", "contact\x01"},
      Message::Claimed{"name", true, ""},
      Message::RelayHello{"key"},
      Message::RelayReady{"addr", 0, std::numeric_limits<std::uint64_t>::max()},
      Message::Error{"no"},
  };
}

TEST(ControlWrite, ExactCompactJson) {
  struct Case {
    Message message;
    std::string json;
  };
  // An absent optional is written in two ways: Admitted keeps "answer":null, while the request
  // inside Admit leaves out device and proof. The largest ref, 2^64 - 1, must come out digit for
  // digit, which a detour through double would spoil.
  const Case cases[] = {
      {Message::Error{"no"}, R"({"type":"error","error":"no"})"},
      {Message::PunchGo{"a"}, R"({"type":"punch_go","addr":"a"})"},
      {Message::PunchAsk{"i", "t"}, R"({"type":"punch_ask","id":"i","ticket":"t"})"},
      {Message::Admitted{1, std::nullopt}, R"({"type":"admitted","ref":1,"answer":null})"},
      {Message::Admitted{1, dwen::proto::admit::Sealed{"a", "b"}},
       R"({"type":"admitted","ref":1,"answer":{"iv":"a","ct":"b"}})"},
      {Message::Punched{18446744073709551615u, true},
       R"({"type":"punched","ref":18446744073709551615,"ok":true})"},
      {Message::RelayReady{"r", 1, 2}, R"({"type":"relay_ready","addr":"r","used":1,"quota":2})"},
      {Message::Claimed{"n", false, "e"},
       R"({"type":"claimed","name":"n","ok":false,"error":"e"})"},
      {Message::ProbeResult{"x", false}, R"({"type":"probe_result","addr":"x","ok":false})"},
      {Message::Record{{"b", "s"}}, R"({"type":"record","record":{"body":"b","sig":"s"}})"},
      {Message::Admit{
           9, {"id", "e", "n", dwen::proto::admit::AdmitBy::Public, std::nullopt, std::nullopt}},
       R"({"type":"admit","ref":9,"request":{"id":"id","eph":"e","nonce":"n","by":"public"}})"},
      {Message::Error{"q\"\\\n"}, R"({"type":"error","error":"q\"\\\n"})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(json_of(c.message), c.json);
  // This 29 is the 0x1d that the frame test below expects in the last length byte.
  EXPECT_EQ(json_of(Message::Error{"no"}).size(), 29u);
  EXPECT_EQ(json_of(Message::PunchGo{"a"}).size(), 30u);
}

TEST(ControlWrite, FrameIsBigEndianLengthThenJson) {
  const Bytes frame = control::encode_control(Message::Error{"no"});
  const std::string json = R"({"type":"error","error":"no"})";
  // A fatal check, since the slices below step four bytes into the frame and would run past the
  // end of a shorter one.
  ASSERT_EQ(frame.size(), 4 + json.size());
  // The length counts the JSON alone: 29 bytes give 00 00 00 1d, not 33 for the whole frame.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x00, 0x00, 0x1d}));
  EXPECT_EQ(std::string(frame.begin() + 4, frame.end()), json);

  // A long message: every byte of the length counts.
  const Bytes big = control::encode_control(Message::Error{std::string(70000, 'x')});
  // 70027 is 0x1118b, so the four bytes should be 00 01 11 8b. The short frame has zeros in the
  // upper three and could not show a mix-up among them.
  const std::size_t n = big.size() - 4;
  EXPECT_EQ(n, 70000u + 27u);  // {"type":"error","error":""} is 27 bytes
  EXPECT_EQ(big[0], (n >> 24) & 0xff);
  EXPECT_EQ(big[1], (n >> 16) & 0xff);
  EXPECT_EQ(big[2], (n >> 8) & 0xff);
  EXPECT_EQ(big[3], n & 0xff);
}

TEST(ControlRead, EveryVariantRoundTrips) {
  for (const Message &m : catalogue()) {
    const Bytes frame = control::encode_control(m);
    // decode_control takes the JSON without its length, so the four prefix bytes are dropped
    // first.
    auto back = control::decode_control(ByteView(frame).subspan(4));
    ASSERT_TRUE(back.has_value()) << json_of(m);
    EXPECT_EQ(*back, m) << json_of(m);
    EXPECT_EQ(back->index(), m.index());
  }
}

TEST(ControlRead, AcceptedForms) {
  struct Case {
    std::string json;
    Message want;
  };
  // Besides objects with members in any order, the reader takes an array with the type name first
  // and the members after it, and the same goes for a nested record such as ["b","s"]. In the
  // object form a missing answer and a null one read alike.
  const Case cases[] = {
      {R"({"type":"error","error":"no"})", Message::Error{"no"}},
      {R"({"error":"no","type":"error"})", Message::Error{"no"}},
      {R"({"type":"error","error":"no","x":[1,2]})", Message::Error{"no"}},
      {"{\"type\":\"error\",\"error\":\"no\"} \r\n\t", Message::Error{"no"}},
      {" \n{\"type\":\"error\",\"error\":\"no\"}", Message::Error{"no"}},
      {R"({"type":"punched","ref":18446744073709551615,"ok":true})",
       Message::Punched{18446744073709551615u, true}},
      {R"({"type":"admitted","ref":1})", Message::Admitted{1, std::nullopt}},
      {R"({"type":"admitted","ref":1,"answer":null})", Message::Admitted{1, std::nullopt}},
      {R"({"type":"admitted","ref":1,"answer":{"ct":"b","iv":"a"}})",
       Message::Admitted{1, dwen::proto::admit::Sealed{"a", "b"}}},
      {R"(["punch_go","a"])", Message::PunchGo{"a"}},
      {R"(["admitted",1,null])", Message::Admitted{1, std::nullopt}},
      {R"(["record",["b","s"]])", Message::Record{{"b", "s"}}},
      {R"({"type":"admit","ref":2,"request":{"by":{"invite":null},"nonce":"n","eph":"e","id":"i","proof":"p","device":null}})",
       Message::Admit{2, {"i", "e", "n", dwen::proto::admit::AdmitBy::Invite, std::nullopt, "p"}}},
  };
  for (const auto &c : cases) {
    auto m = control::decode_control(bytes_of(c.json));
    ASSERT_TRUE(m.has_value()) << c.json;
    EXPECT_EQ(*m, c.want) << c.json;
  }
}

TEST(ControlRead, RefusedForms) {
  // Near misses of the accepted forms. A ref must be written as a plain integer in range, so 1.0
  // and 1e3 are out, as is 18446744073709551616, one above the maximum. The array form needs all
  // its values: ["admitted",1] fails although the object form may leave the answer out.
  const std::string cases[] = {
      "",
      " ",
      R"({"type":"Error","error":"no"})",
      R"({"type":"error"})",
      R"({"type":"error","error":"a","error":"b"})",
      R"({"type":"error","type":"error","error":"a"})",
      R"({"type":"error","error":5})",
      R"({"type":"error","error":null})",
      R"({"type":"bye"})",
      R"({"error":"no"})",
      R"({"type":7,"error":"no"})",
      "{\"type\":\"error\",\"error\":\"no\"}x",
      R"({"type":"error","error":"no"}{"type":"error","error":"no"})",
      R"({"type":"punched","ref":-1,"ok":true})",
      R"({"type":"punched","ref":1.0,"ok":true})",
      R"({"type":"punched","ref":1e3,"ok":true})",
      R"({"type":"punched","ref":18446744073709551616,"ok":true})",
      R"({"type":"punched","ref":1,"ok":"true"})",
      R"({"type":"punched","ref":"1","ok":true})",
      R"(["punch_go"])",
      R"(["punch_go","a","b"])",
      R"(["admitted",1])",
      R"([])",
      R"("error")",
      R"(null)",
      R"({"type":"record","record":{"body":"b"}})",
      R"({"type":"admit","ref":1,"request":{"id":"i","eph":"e","nonce":"n","by":"other"}})",
      R"({"type":"admit","ref":1,"request":{"id":"i","eph":"e","nonce":"n","by":"device","device":1.5}})",
      R"({"type":"admitted","ref":1,"answer":{"iv":"a"}})",
      "{\"type\":\"error\",\"error\":\"\xff\"}",
  };
  for (const auto &text : cases) {
    auto m = control::decode_control(bytes_of(text));
    ASSERT_FALSE(m.has_value()) << text;
    // Whatever the cause, the caller gets one fixed error that does not tell which member or
    // position was at fault.
    EXPECT_EQ(m.error(), Error::malformed("control message")) << text;
    EXPECT_EQ(m.error().to_string(), "malformed control message");
  }
}

TEST(ControlRead, NestingUpTo127Levels) {
  // 127 levels are the object plus 126 arrays. The argument must be at least 1, because levels - 1
  // is unsigned and would wrap at 0.
  auto with_levels = [](std::size_t levels) {
    // The message object is the first level; the extra member brings the rest.
    return R"({"type":"error","error":"no","x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(control::decode_control(bytes_of(with_levels(127))).has_value());
  EXPECT_EQ(control::decode_control(bytes_of(with_levels(128))).error(),
            Error::malformed("control message"));
}

TEST(ControlNames, TypesAndRouteKinds) {
  // These numbers are variant indexes, as the loop below confirms for every entry, so a new
  // alternative placed before punch_ask would shift both 11 and 17.
  EXPECT_EQ(control::message_type("hello"), 0u);
  EXPECT_EQ(control::message_type("punch_ask"), 11u);
  EXPECT_EQ(control::message_type("error"), 17u);
  EXPECT_EQ(control::message_type("Error"), std::nullopt);
  EXPECT_EQ(control::message_type("punchask"), std::nullopt);
  // Every name maps to the variant that writes it.
  for (const Message &m : catalogue()) {
    const std::string json = json_of(m);
    // The text opens with {"type":" at offsets 0 to 8, so the name starts at 9 and ends before the
    // next quote. This relies on the writer putting type first and adding no spaces.
    const auto at = json.find('"', 9);
    EXPECT_EQ(control::message_type(json.substr(9, at - 9)), m.index()) << json;
  }
  EXPECT_EQ(control::route_kind("quic"), 0u);
  EXPECT_EQ(control::route_kind("punch"), 1u);
  EXPECT_EQ(control::route_kind("relay"), 2u);
  EXPECT_EQ(control::route_kind("QUIC"), std::nullopt);
  EXPECT_EQ(control::out_of_turn_text(), "an answer out of turn");
}

TEST(ControlRead, Routes) {
  using dwen::proto::admit::Route;
  struct Case {
    std::string json;
    std::optional<Route> want;
  };
  // An empty want marks a text that must be refused. The kind decides which member is required:
  // punch needs via where quic and relay need addr, so a punch with only addr fails.
  const std::vector<Case> cases = {
      {R"({"kind":"quic","addr":"1.2.3.4:5"})", Route::Quic{"1.2.3.4:5"}},
      {R"({"addr":"r:1","kind":"relay"})", Route::Relay{"r:1"}},
      {R"({"kind":"punch","via":"c.example","x":{}})", Route::Punch{"c.example"}},
      {R"(["punch","c"])", Route::Punch{"c"}},
      {R"({"kind":"punch"})", std::nullopt},
      {R"({"kind":"punch","addr":"a"})", std::nullopt},
      {R"({"kind":"tcp","addr":"a"})", std::nullopt},
      {R"({"addr":"a"})", std::nullopt},
      {R"(["quic"])", std::nullopt},
  };
  for (const auto &c : cases) {
    auto r = control::deserialize_route(c.json);
    // Has to stop on a mismatch: with a route read and none wanted, *c.want below would access an
    // empty optional.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.json;
    if (r) {
      EXPECT_EQ(*r, *c.want) << c.json;
    } else {
      EXPECT_EQ(r.error(), Error::malformed("route"));
    }
  }
}

}  // namespace
