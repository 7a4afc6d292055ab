/*
 * Builds signed server records by hand and checks what verify_record, sign_record,
 * deserialize_record and deserialize_access make of them. A Server holds a fresh key and yields a
 * valid body as Members; a test alters some members, turns them into raw JSON and passes the text
 * to sign_text, so that a bad body can still carry a good signature and reach the check under
 * test. verify_record then gets the record, what was last seen and a fixed time. The tables
 * compare exact errors, not just failure.
 */
#include "dwen/proto/record.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"

namespace codec = dwen::proto::codec;
namespace record = dwen::proto::record;
using codec::Error;
using dwen::i18n::Instant;
using record::Access;
using record::Body;
using record::LastSeen;
using record::Record;

namespace {

// A time that can't be read is reported as a failure and the default Instant is returned. EXPECT
// is used because ASSERT returns without a value and so can't stand in a function that gives one
// back.
Instant at(std::string_view text) {
  const auto instant = dwen::i18n::parse_rfc3339(text);
  EXPECT_TRUE(instant.has_value()) << text;
  return instant.value_or(Instant{});
}

// A record body written member by member as raw JSON, so tests can write what a Connect might
// send rather than only what our writer makes.
class Members {
 public:
  // Replaces the value where the member already stands and appends it otherwise. Keeping the place
  // matters for array(), where a value is known only by its position. The raw text goes into the
  // JSON as it is, so text values need their quotes from json_text first.
  Members &set(const std::string &key, std::string raw) {
    for (auto &[k, v] : items_) {
      if (k == key) {
        v = std::move(raw);
        return *this;
      }
    }
    items_.emplace_back(key, std::move(raw));
    return *this;
  }
  // Takes out every member of that name. The later ones move up, so in array form dropping
  // anything but the last shifts the values behind it.
  Members &drop(const std::string &key) {
    std::erase_if(items_, [&](const auto &item) { return item.first == key; });
    return *this;
  }
  // Skips the search that set() makes, which is how a test writes the same key twice.
  Members &add(const std::string &key, std::string raw) {  // even when already there
    items_.emplace_back(key, std::move(raw));
    return *this;
  }
  // Joins the members in stored order: a v of 1 and a seq of 7 give {"v":1,"seq":7}. Neither keys
  // nor values are escaped or checked, so a test can write values the reader must refuse.
  std::string object() const {
    std::string out = "{";
    for (const auto &[k, v] : items_) {
      // More than one byte means that a member already follows the opening brace, so a comma is
      // due.
      out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
    }
    return out + "}";
  }
  // The same values without their keys, so the two members above would give [1,7].
  std::string array() const {
    std::string out = "[";
    for (const auto &[k, v] : items_) {
      out += (out.size() > 1 ? "," : "") + v;
    }
    return out + "]";
  }

 private:
  // A vector of pairs and not a map, as the order must be kept and a key may occur twice.
  std::vector<std::pair<std::string, std::string>> items_;
};

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or control
// character.
std::string json_text(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// One server's identity, with a new key for each object. Fields are initialised in the order they
// are declared, and the text and the id are both derived from the key, so the key must stay first.
struct Server {
  codec::PrivateKey key = codec::generate_key();
  std::string key_text = key.public_key().text();
  std::string id = codec::key_id(key.public_key().der());

  // A body that passes every check at `now` below.
  Members body() const {
    // The members go in by the order of Body's fields, which the array form depends on. The window
    // is twelve hours with now in its middle, clear of every time limit, so a test can change one
    // member and see that change alone.
    Members m;
    m.set("v", "1")
        .set("id", json_text(id))
        .set("key", json_text(key_text))
        .set("seq", "7")
        .set("issued_at", json_text("2026-03-01T00:00:00Z"))
        .set("expires_at", json_text("2026-03-01T12:00:00Z"))
        .set("name", json_text("fern"))
        .set("access", json_text("public"))
        .set("https", json_text("https://fern.example"))
        .set("connect", "[\"connect.example\"]");
    return m;
  }
};

// Fixed, so that no result depends on the clock.
const Instant now = at("2026-03-01T06:00:00Z");

// The record of body text, signed by key as a Connect would publish it.
Record sign_text(const codec::PrivateKey &key, std::string_view text) {
  const auto bytes = codec::as_bytes(text);
  // The signature covers the prefix and then the raw body bytes, not their base64 text. Nothing
  // here checks the body, so text that isn't even JSON gets a good signature.
  return Record{codec::b64_encode(bytes),
                codec::ecdsa_sign(key, codec::concat({codec::as_bytes("dwen/record|"), bytes}))};
}

using Expected = std::optional<Error>;  // nothing: the check passes

// The bodies are signed with the server's own key, so the failures here come from reading the
// body. What can't be read is malformed; a version that reads well but isn't 1 has an error of its
// own.
TEST(RecordVerify, ReadsTheBodyByTheRecordRules) {
  const Server server;
  struct Case {
    const char *label;
    // A function, because the body needs the id and key of the server made for this run.
    std::function<std::string(const Server &)> text;
    Expected expected;
  };
  const Error malformed = Error::malformed("record");
  // v is read as 32 bits and seq as 64, both without a sign. 4294967295 is the largest v that can
  // be read, so it gets as far as the unknown version error, while one more is malformed. A number
  // must be written as a plain integer: 1.0 and 1e0 are refused. https may be absent or null;
  // connect may be empty, but neither absent nor null.
  const Case cases[] = {
      {"valid", [](const Server &s) { return s.body().object(); }, {}},
      {"version 2", [](const Server &s) { return s.body().set("v", "2").object(); },
       Error::record("unknown version")},
      {"version as text", [](const Server &s) { return s.body().set("v", "\"1\"").object(); },
       malformed},
      {"version -1", [](const Server &s) { return s.body().set("v", "-1").object(); }, malformed},
      {"version 1.0", [](const Server &s) { return s.body().set("v", "1.0").object(); }, malformed},
      {"version 1e0", [](const Server &s) { return s.body().set("v", "1e0").object(); }, malformed},
      {"version 2^32", [](const Server &s) { return s.body().set("v", "4294967296").object(); },
       malformed},
      {"version 2^32 - 1", [](const Server &s) { return s.body().set("v", "4294967295").object(); },
       Error::record("unknown version")},
      {"seq 2^64 - 1",
       [](const Server &s) { return s.body().set("seq", "18446744073709551615").object(); },
       {}},
      {"seq 2^64",
       [](const Server &s) { return s.body().set("seq", "18446744073709551616").object(); },
       malformed},
      {"seq negative", [](const Server &s) { return s.body().set("seq", "-1").object(); },
       malformed},
      {"https absent", [](const Server &s) { return s.body().drop("https").object(); }, {}},
      {"https null", [](const Server &s) { return s.body().set("https", "null").object(); }, {}},
      {"https a number", [](const Server &s) { return s.body().set("https", "3").object(); },
       malformed},
      {"connect absent", [](const Server &s) { return s.body().drop("connect").object(); },
       malformed},
      {"connect null", [](const Server &s) { return s.body().set("connect", "null").object(); },
       malformed},
      {"connect empty", [](const Server &s) { return s.body().set("connect", "[]").object(); }, {}},
      {"name absent", [](const Server &s) { return s.body().drop("name").object(); }, malformed},
      {"unknown members of any value",
       [](const Server &s) {
         // Members the reader doesn't know are skipped whatever their value, while a second copy
         // of a known one is refused in the next case.
         return s.body()
             .add("extra", "{\"a\":[1,2,{}]}")
             .add("more", "[null]")
             .add("none", "null")
             .object();
       },
       {}},
      {"id twice", [](const Server &s) { return s.body().add("id", json_text(s.id)).object(); },
       malformed},
      {"access other text",
       [](const Server &s) { return s.body().set("access", json_text("private")).object(); },
       malformed},
      {"access upper case",
       [](const Server &s) { return s.body().set("access", json_text("PUBLIC")).object(); },
       malformed},
      {"access object form",
       [](const Server &s) { return s.body().set("access", "{\"invite\":null}").object(); },
       {}},
      {"access object with a value",
       [](const Server &s) { return s.body().set("access", "{\"invite\":1}").object(); },
       malformed},
      {"text after the body", [](const Server &s) { return s.body().object() + " x"; }, malformed},
      {"second value after the body", [](const Server &s) { return s.body().object() + "{}"; },
       malformed},
      {"white space around the body",
       [](const Server &s) { return " \t\r\n" + s.body().object() + "\n"; },
       {}},
      {"array form", [](const Server &s) { return s.body().array(); }, {}},
      {"array form with a value missing",
       [](const Server &s) { return s.body().drop("connect").array(); }, malformed},
      {"not JSON", [](const Server &) { return std::string("{\"v\":1,"); }, malformed},
      {"a JSON string", [](const Server &) { return std::string("\"body\""); }, malformed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = record::verify_record(sign_text(server.key, c.text(server)), {}, now);
    if (c.expected) {
      EXPECT_EQ(result, std::unexpected(*c.expected)) << c.expected->to_string();
    } else {
      // The text after << is evaluated only when the check has failed, so error() is called only
      // when there is an error.
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }
  }
}

TEST(RecordVerify, GivesTheBodyAsRead) {
  const Server server;
  // Leaves out https and gives access in its object form, to show that both end as plain values in
  // Body: no https, and Access::Public.
  const auto body = record::verify_record(
      sign_text(server.key,
                server.body().drop("https").set("access", "{\"public\":null}").object()),
      {}, now);
  // Must stop the test on failure, as the body is dereferenced below.
  ASSERT_TRUE(body.has_value()) << body.error().to_string();
  const Body expected{1,
                      server.id,
                      server.key_text,
                      7,
                      "2026-03-01T00:00:00Z",
                      "2026-03-01T12:00:00Z",
                      "fern",
                      Access::Public,
                      std::nullopt,
                      {"connect.example"}};
  EXPECT_EQ(*body, expected);

  // sign_record writes the same body, https as null, and it checks out unchanged.
  const Record made = record::sign_record(server.key, expected);
  EXPECT_EQ(record::verify_record(made, {}, now), expected);
  // The reader treats a null https and an absent one alike, so comparing bodies can't tell which
  // was written. The decoded text can.
  const auto text = codec::b64_decode(made.body);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(std::string(text->begin(), text->end()).find("\"https\":null"), std::string::npos);
}

TEST(RecordVerify, BodySizeIsLimitedBeforeReading) {
  const Server server;
  const std::string body = server.body().object();
  // Spaces are allowed after the body, so the padding changes its size and nothing else.
  const std::string exact = body + std::string(record::max_body_size - body.size(), ' ');
  // Holds the constant itself to 4096; the padding alone would follow any new value.
  ASSERT_EQ(exact.size(), 4096u);
  // The limit counts decoded bytes and includes 4096 itself, though the base64 text of that many
  // is 5462 characters. One more space makes 4097 bytes and is refused.
  EXPECT_TRUE(record::verify_record(sign_text(server.key, exact), {}, now).has_value());
  EXPECT_EQ(record::verify_record(sign_text(server.key, exact + " "), {}, now),
            std::unexpected(Error::record("too large")));
  // Too large is found before anything else, even the signature.
  Record unsigned_large = sign_text(server.key, exact + " ");
  // Looked at first, this signature would give a malformed base64 error instead.
  unsigned_large.sig = "not base64!";
  EXPECT_EQ(record::verify_record(unsigned_large, {}, now),
            std::unexpected(Error::record("too large")));
}

// Cases with two faults fix the order: a bad signature is reported before an expired window, and
// so is a seq below the last one seen. The body has to be read before the signature can be
// checked, as it carries the key.
TEST(RecordVerify, ChecksInOrderAndReportsTheFirstFailure) {
  const Server server;
  // A second identity: its key makes signatures that don't fit the first server's, and its id
  // stands for a different server.
  const Server other;
  const std::string good = server.body().object();
  // Another key's id written into a body signed by this key.
  const std::string wrong_id = server.body().set("id", json_text(other.id)).object();
  // The window is one hour and was issued in the past, so the other time rules are met and its end
  // is the one fault.
  const std::string expired = server.body()
                                  .set("issued_at", json_text("2026-02-01T00:00:00Z"))
                                  .set("expires_at", json_text("2026-02-01T01:00:00Z"))
                                  .object();
  // Works on its own copy of the record and leaves the body as it was signed.
  auto with_sig = [](Record r, std::string sig) {
    r.sig = std::move(sig);
    return r;
  };
  // Good base64, but one byte short of the 64 in a P-256 signature, so it fails as a signature and
  // not as base64.
  const std::string short_sig = codec::b64_encode(dwen::proto::Bytes(63, 1));

  struct Case {
    const char *label;
    Record record;
    // The id and seq known from an earlier record. Without an id, the record may be of any server.
    LastSeen last_seen;
    Expected expected;
  };
  // The body's seq of 7 passes against a last seen 7 and fails against 8: the same record may come
  // again, an older one may not. A record whose id doesn't belong to its key is refused even when
  // that id is the one last seen.
  const Case cases[] = {
      {"body not base64",
       Record{"***", sign_text(server.key, good).sig},
       {},
       Error::malformed("base64")},
      {"signed by another key", sign_text(other.key, good), {}, Error::signature()},
      {"signed by another key and expired", sign_text(other.key, expired), {}, Error::signature()},
      {"signature not base64",
       with_sig(sign_text(server.key, good), "%%"),
       {},
       Error::malformed("base64")},
      {"signature of 63 bytes",
       with_sig(sign_text(server.key, good), short_sig),
       {},
       Error::signature()},
      {"key not base64",
       sign_text(server.key, server.body().set("key", "\"@@\"").object()),
       {},
       Error::malformed("base64")},
      {"key not a P-256 key",
       sign_text(server.key, server.body().set("key", json_text("AAAA")).object()),
       {},
       Error::malformed("public key")},
      {"key of another id",
       sign_text(server.key, wrong_id),
       {},
       Error::record("key and id differ")},
      {"key of another id, last seen id matching",
       sign_text(server.key, wrong_id),
       {other.id, 0},
       Error::record("key and id differ")},
      {"last seen id matches", sign_text(server.key, good), {server.id, 0}, {}},
      {"another server's",
       sign_text(server.key, good),
       {other.id, 0},
       Error::record("another server's")},
      {"no last seen id", sign_text(server.key, good), {std::nullopt, 0}, {}},
      {"seq equal to last seen", sign_text(server.key, good), {std::nullopt, 7}, {}},
      {"seq below last seen",
       sign_text(server.key, good),
       {std::nullopt, 8},
       Error::record("older than one already seen")},
      {"seq below and expired",
       sign_text(server.key, expired),
       {std::nullopt, 8},
       Error::record("older than one already seen")},
      {"issued_at not a time",
       sign_text(server.key, server.body().set("issued_at", json_text("yesterday")).object()),
       {},
       Error::malformed("time")},
      {"expires_at not a time",
       sign_text(server.key,
                 server.body().set("expires_at", json_text("2026-03-01 12:00:00")).object()),
       {},
       Error::malformed("time")},
      {"expired", sign_text(server.key, expired), {}, Error::record("expired or out of date")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = record::verify_record(c.record, c.last_seen, now);
    if (c.expected) {
      // A result that passed has no error, and calling error() on it would be undefined, so the
      // message has to choose.
      EXPECT_EQ(result, std::unexpected(*c.expected))
          << (result ? "passed" : result.error().to_string());
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }
  }
}

// Three rules meet here: expires_at must be later than now, the window may be at most 24 hours
// long, and issued_at may be at most 600 s ahead of now. The cases stand at each limit and just
// past it.
TEST(RecordVerify, ValidityWindowIsExactToTheNanosecond) {
  const Server server;
  const Error out_of_date = Error::record("expired or out of date");
  struct Case {
    const char *label;
    const char *issued_at;
    const char *expires_at;
    // Each case brings its own time, used in place of the shared now.
    const char *now;
    Expected expected;
  };
  // Offsets are applied before comparing: 02:00+02:00 is 00:00Z, exactly a day before the next
  // midnight, while 01:59:59+02:00 is 23:59:59Z of the day before, a second too long. The length
  // has no lower limit: issued at 06:05 and expiring at 06:01 is minus four minutes and passes at
  // 06:00.
  const Case cases[] = {
      {"expires now", "2026-03-01T00:00:00Z", "2026-03-01T06:00:00Z", "2026-03-01T06:00:00Z",
       out_of_date},
      {"expires a nanosecond after now",
       "2026-03-01T00:00:00Z",
       "2026-03-01T06:00:00.000000001Z",
       "2026-03-01T06:00:00Z",
       {}},
      {"window of exactly a day",
       "2026-03-01T00:00:00Z",
       "2026-03-02T00:00:00Z",
       "2026-03-01T06:00:00Z",
       {}},
      {"window a nanosecond over a day", "2026-03-01T00:00:00Z", "2026-03-02T00:00:00.000000001Z",
       "2026-03-01T06:00:00Z", out_of_date},
      {"expires before it is issued",
       "2026-03-01T06:05:00Z",
       "2026-03-01T06:01:00Z",
       "2026-03-01T06:00:00Z",
       {}},
      {"issued exactly 600 s ahead",
       "2026-03-01T06:10:00Z",
       "2026-03-01T07:00:00Z",
       "2026-03-01T06:00:00Z",
       {}},
      {"issued 601 s ahead", "2026-03-01T06:10:01Z", "2026-03-01T07:00:00Z", "2026-03-01T06:00:00Z",
       out_of_date},
      {"issued a nanosecond past 600 s ahead", "2026-03-01T06:10:00.000000001Z",
       "2026-03-01T07:00:00Z", "2026-03-01T06:00:00Z", out_of_date},
      {"offsets: expires at 08:00+02:00 is 06:00Z", "2026-03-01T00:00:00Z",
       "2026-03-01T08:00:00+02:00", "2026-03-01T06:00:00Z", out_of_date},
      {"offsets: a day measured across zones",
       "2026-03-01T02:00:00+02:00",
       "2026-03-02T00:00:00Z",
       "2026-03-01T06:00:00Z",
       {}},
      {"offsets: a second over a day across zones", "2026-03-01T01:59:59+02:00",
       "2026-03-02T00:00:00Z", "2026-03-01T06:00:00Z", out_of_date},
      {"far ends of the time range", "1700-01-01T00:00:00Z", "2260-01-01T00:00:00Z",
       "2026-03-01T06:00:00Z", out_of_date},
      {"issued at the start of the range, expires before", "2260-01-01T00:00:00Z",
       "1700-01-01T00:00:00Z", "1690-01-01T00:00:00Z", out_of_date},
  };
  // From 1700 to 2260 is about 1.77e19 nanoseconds, more than a signed 64-bit count holds; a
  // difference that wrapped would come out negative and seem shorter than a day. In the last case
  // the expiry is still ahead of 1690 and the length is negative, so it is issued_at, 570 years
  // ahead, that gets the record refused.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // body() returns new Members each time, so no change carries over to the next case.
    const std::string text = server.body()
                                 .set("issued_at", json_text(c.issued_at))
                                 .set("expires_at", json_text(c.expires_at))
                                 .object();
    const auto result = record::verify_record(sign_text(server.key, text), {}, at(c.now));
    if (c.expected) {
      EXPECT_EQ(result, std::unexpected(*c.expected));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }
  }
}

// Reads the outer record and the access value alone, with no signature or time involved. The two
// strings must come back just as they stand in the JSON, not decoded.
TEST(RecordRead, RecordAndAccessFromJson) {
  const Record expected{"Ym9keQ", "c2ln"};
  struct Case {
    const char *label;
    const char *json;
    bool ok;
  };
  // The array form needs exactly two values, body and then sig. The object form takes them in
  // either order and skips unknown members, but refuses a repeated one even when both values are
  // equal.
  const Case records[] = {
      {"object", R"({"body":"Ym9keQ","sig":"c2ln"})", true},
      {"object in another order, unknown member", R"({"x":[1],"sig":"c2ln","body":"Ym9keQ"})",
       true},
      {"array", R"(["Ym9keQ","c2ln"])", true},
      {"array too long", R"(["Ym9keQ","c2ln","x"])", false},
      {"sig missing", R"({"body":"Ym9keQ"})", false},
      {"body twice", R"({"body":"Ym9keQ","body":"Ym9keQ","sig":"c2ln"})", false},
      {"sig not text", R"({"body":"Ym9keQ","sig":5})", false},
      {"trailing text", R"({"body":"Ym9keQ","sig":"c2ln"}])", false},
  };
  for (const Case &c : records) {
    SCOPED_TRACE(c.label);
    const auto result = record::deserialize_record(c.json);
    if (c.ok) {
      EXPECT_EQ(result, expected);
    } else {
      EXPECT_EQ(result, std::unexpected(Error::malformed("record")));
    }
  }

  struct AccessCase {
    const char *json;
    std::optional<Access> expected;
  };
  // Two forms are read: the bare lower-case word, or an object with that word as its one member
  // and null as the value. An object with both words is refused, as it names no single choice.
  const AccessCase accesses[] = {
      {R"("invite")", Access::Invite},
      {R"("public")", Access::Public},
      {R"({"public":null})", Access::Public},
      {R"({"invite":null})", Access::Invite},
      {R"("Public")", std::nullopt},
      {R"("open")", std::nullopt},
      {R"({"public":1})", std::nullopt},
      {R"({"public":null,"invite":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(1)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(["public"])", std::nullopt},
  };
  for (const AccessCase &c : accesses) {
    SCOPED_TRACE(c.json);
    const auto result = record::deserialize_access(c.json);
    if (c.expected) {
      EXPECT_EQ(result, *c.expected);
    } else {
      // Read alone, a bad value is reported as a malformed access; inside a body the same fault
      // makes the whole record malformed.
      EXPECT_EQ(result, std::unexpected(Error::malformed("access")));
    }
  }
}

}  // namespace
