// The home's server list without a server: its exact plain form, the strict reading of it, the
// list key, the binding of a sealed list to the account, and the passport records.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/serialize.hpp>

#include "dwen/core/home/home.hpp"
#include "dwen/proto/json.hpp"
#include "dwen/proto/record.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace home = dwen::core::home;
namespace records = dwen::core::records;
namespace record = dwen::proto::record;
using dwen::core::vault::Home;
using home::Listed;

// Fills the key with seed, seed + 3, seed + 6 and so on, cut to a byte. The same seed gives the
// same key, and different seeds differ from the first byte on, which lets tests speak of "key 1"
// and "key 2".
codec::SymmetricKey test_key(std::uint8_t seed) {
  codec::SymmetricKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(seed + i * 3);
  }
  return key;
}

// The server is fixed and listk_old stays unset, so two homes made here differ only in account and
// key unless a test changes them.
Home home_of(std::string account, const codec::SymmetricKey &key) {
  Home out;
  out.server = "https://home.test";
  out.account = std::move(account);
  out.listk = codec::b64_encode(key);
  return out;
}

std::string text_of(const dwen::proto::Bytes &bytes) {
  return {bytes.begin(), bytes.end()};
}

// The written text is compared byte for byte: id before address, no spaces, entries in the order
// given, and quotes escaped. Reading it back must give the same entries.
TEST(HomeListPlainForm, WritesCompactObjectsInOrder) {
  struct Case {
    std::vector<Listed> entries;
    std::string written;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{{"s1", "a1"}}, R"([{"id":"s1","address":"a1"}])"},
      {{{"s2", "https://b.example"}, {"s1", "a\"1"}},
       R"([{"id":"s2","address":"https://b.example"},{"id":"s1","address":"a\"1"}])"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(home::write_list(c.entries), c.written);
    EXPECT_EQ(home::read_list(c.written), c.entries) << c.written;
  }
  // The one-entry list is exactly these 28 bytes.
  EXPECT_EQ(home::write_list({{"s1", "a1"}}).size(), 28u);
}

// Separates differences in form that other writers may produce from lists that cannot be relied
// on. One bad entry makes the whole list unreadable; it is not dropped while the others are kept.
TEST(HomeListPlainForm, ReadsLenientShapesAndRefusesBrokenOnes) {
  struct Case {
    const char *text;
    std::optional<std::vector<Listed>> entries;  // none: unreadable
  };
  // Accepted are outer whitespace, fields in another order, unknown fields, and entries as arrays
  // read by position, id first. Refused are missing, repeated, null or wrongly typed fields, text
  // after the list, and a top level that is not an array. Empty text is unreadable, which is not
  // the same as the empty list "[]".
  const Case cases[] = {
      {" [ ] \n", std::vector<Listed>{}},
      {R"([ {"address":"a1", "id":"s1"} ])", std::vector<Listed>{{"s1", "a1"}}},
      {R"([{"id":"s1","address":"a1","name":{"x":[1]}}])", std::vector<Listed>{{"s1", "a1"}}},
      {R"([["s1","a1"],{"id":"s2","address":"b"}])",
       std::vector<Listed>{{"s1", "a1"}, {"s2", "b"}}},
      {R"([{"id":"s1"}])", std::nullopt},
      {R"([{"id":"s1","id":"s1","address":"a1"}])", std::nullopt},
      {R"([{"id":"s1","address":7}])", std::nullopt},
      {R"([{"id":null,"address":"a1"}])", std::nullopt},
      {R"([["s1"]])", std::nullopt},
      {R"([{"id":"s1","address":"a1"}] x)", std::nullopt},
      {R"([{"id":"s1","address":"a1"}],)", std::nullopt},
      {R"({"id":"s1","address":"a1"})", std::nullopt},
      {R"([null])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto read = home::read_list(c.text);
    if (c.entries) {
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(read.has_value()) << c.text;
      EXPECT_EQ(*read, *c.entries) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

// The length is checked after the base64 is decoded, so the key must come to 32 bytes, not merely
// decode.
TEST(HomeListKey, DecodesExactly32Bytes) {
  const auto key = test_key(5);
  const auto decoded = home::decode_list_key(codec::b64_encode(key));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::equal(key.begin(), key.end(), decoded->begin()));

  struct Case {
    std::string text;
    std::string message;
  };
  // 31 and 33 bytes sit on either side of the right length. The empty text decodes to no bytes at
  // all and so fails as a key, while the asterisk already fails as base64.
  const Case refused[] = {
      {codec::b64_encode(dwen::proto::Bytes(31, 1)), "malformed key"},
      {codec::b64_encode(dwen::proto::Bytes(33, 1)), "malformed key"},
      {"", "malformed key"},
      {"not*base64", "malformed base64"},
  };
  for (const auto &c : refused) {
    const auto out = home::decode_list_key(c.text);
    ASSERT_FALSE(out.has_value()) << c.text;
    EXPECT_EQ(out.error().message, c.message);
    // No server was asked, so the error carries no HTTP status. Callers can tell it from a failed
    // request that way.
    EXPECT_EQ(out.error().status, std::nullopt);
  }
}

// The account text takes part in the sealing, so the right key alone does not open a list that
// belongs to another account.
TEST(HomeListSealing, IsBoundToTheHomeAccount) {
  const auto key = test_key(9);
  const Home home = home_of("acct-1", key);
  const std::string plain = home::write_list({{"s1", "a1"}});
  // Sealed once and then opened in several ways, so each check below differs from the good case in
  // a single input.
  const std::string sealed = home::seal_list_text(key, home, codec::as_bytes(plain));

  // The owner is the account: the protocol library opens it with exactly that text.
  EXPECT_EQ(home::list_owner(home), "acct-1");
  const auto direct = record::open_server_list(key, "acct-1", sealed);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(text_of(*direct), plain);
  // The home's address is not accepted as the owner, although it too belongs to the same home
  // record.
  EXPECT_FALSE(record::open_server_list(key, "https://home.test", sealed).has_value());

  // Through the home's own opener: right account opens, another account or key does not.
  const auto opened = home::open_list_text(key, home, sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text_of(*opened), plain);
  // Same key and same sealed text with another account: the refusal can come only from the owner.
  const auto other_owner = home::open_list_text(key, home_of("acct-2", key), sealed);
  ASSERT_FALSE(other_owner.has_value());
  EXPECT_EQ(other_owner.error().message, "ciphertext does not open");
  // The reverse case, with the right account and another key.
  EXPECT_FALSE(home::open_list_text(test_key(10), home, sealed).has_value());

  // Texts that do not decode or are too short to hold a nonce.
  EXPECT_EQ(home::open_list_text(key, home, "***").error().message, "malformed base64");
  EXPECT_EQ(
      home::open_list_text(key, home, codec::b64_encode(dwen::proto::Bytes(11, 0))).error().message,
      "malformed sealed list");
}

// A list left under the key from before a password change opens with the kept old key; the
// failure shown otherwise is the current key's.
TEST(HomeListSealing, OpensUnderTheKeptOldKeyWhenTheCurrentOneFails) {
  // Both homes have the same account, so the keys are all that decides which list opens.
  const Home old_home = home_of("acct", test_key(1));
  Home pending = home_of("acct", test_key(2));
  // Puts the record in the state after a password change: key 2 is current and key 1 is kept
  // beside it.
  pending.listk_old = old_home.listk;
  // The two plain texts differ, so the results show which sealed list was opened. "[1]" is good
  // enough here because open_home_list returns the bytes without reading them as entries.
  const std::string under_old = home::seal_list_text(test_key(1), old_home, codec::as_bytes("[]"));
  const std::string under_new = home::seal_list_text(test_key(2), pending, codec::as_bytes("[1]"));
  // Key 2 is tried and fails, then the kept key 1 opens the text. On the next line key 2 opens it
  // directly.
  EXPECT_EQ(text_of(*home::open_home_list(pending, under_old)), "[]");
  EXPECT_EQ(text_of(*home::open_home_list(pending, under_new)), "[1]");
  // With no old key kept there is no second try, and the same text stays closed.
  const Home plain = home_of("acct", test_key(2));
  auto refused = home::open_home_list(plain, under_old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "ciphertext does not open");
  // An old key that does not decode must not hide the first failure: the message is still the one
  // from the current key.
  pending.listk_old = "not a key";
  EXPECT_EQ(home::open_home_list(pending, under_old).error().message, "ciphertext does not open");
}

// A fresh home record keeps the stored record's old key only when it is the same home, and only
// while it knows none itself.
TEST(HomeListSealing, AFreshRecordOfTheSameHomeKeepsThePendingKey) {
  // The stored record has key 2 as current and key 1 as kept, and the fresh one below starts with
  // the same account, server and key 2. Each case changes one of these facts.
  Home stored = home_of("acct", test_key(2));
  stored.listk_old = codec::b64_encode(test_key(1));
  struct Case {
    const char *name;
    std::function<void(std::optional<Home> &, Home &)> arrange;
    bool kept;
  };
  // In the last case the fresh record's own key is the old one, so keeping it as a second key
  // would add nothing.
  const std::vector<Case> cases = {
      {"same home", [](std::optional<Home> &, Home &) {}, true},
      {"no stored record", [](std::optional<Home> &s, Home &) { s.reset(); }, false},
      {"nothing pending", [](std::optional<Home> &s, Home &) { s->listk_old.reset(); }, false},
      {"another account", [](std::optional<Home> &, Home &f) { f.account = "other"; }, false},
      {"another server", [](std::optional<Home> &, Home &f) { f.server = "https://b.test"; },
       false},
      {"signed in with the old key",
       [](std::optional<Home> &s, Home &f) { f.listk = *s->listk_old; }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both records are made again for each case because arrange and keep_pending_list_key change
    // them.
    std::optional<Home> from = stored;
    Home fresh = home_of("acct", test_key(2));
    c.arrange(from, fresh);
    home::keep_pending_list_key(from, fresh);
    EXPECT_EQ(fresh.listk_old.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(fresh.listk_old, stored.listk_old);
    }
  }
  // One the fresh record knows already stays its own.
  Home fresh = home_of("acct", test_key(2));
  // Key 3 in the fresh record against key 1 in the stored one: the fresh record's own must not be
  // overwritten.
  fresh.listk_old = codec::b64_encode(test_key(3));
  home::keep_pending_list_key(stored, fresh);
  EXPECT_EQ(fresh.listk_old, codec::b64_encode(test_key(3)));
}

// The id a join's proof names: a server reached through a Connect is the one its pinned link
// leads to, whatever its description says; any other server is what it says it is.
TEST(JoinServerId, APinnedLinkOutweighsTheServersDescription) {
  // Two valid key ids that differ, so the result shows whether the link or the description was
  // used.
  const std::string pinned = codec::key_id(codec::as_bytes("pinned"));
  const std::string claimed = codec::key_id(codec::as_bytes("claimed"));
  // The columns are the address, the id the server describes and the id expected. A port, a
  // trailing slash or spaces around the link do not matter. The link counts only when its path is
  // /s/ followed by a valid key id; with /x/ or a text that is no key id, the described id is
  // used.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://connect.example/s/" + pinned, claimed, pinned},
      {"https://connect.example:8443/s/" + pinned + "/", claimed, pinned},
      {" https://connect.example/s/" + pinned + " ", "", pinned},
      {"https://chat.example", claimed, claimed},
      {"http://127.0.0.1:4000", claimed, claimed},
      {"https://connect.example/s/not-a-key-id", claimed, claimed},
      {"https://connect.example/x/" + pinned, claimed, claimed},
  };
  for (const auto &[address, described, expected] : cases) {
    EXPECT_EQ(home::join_server_id(address, described), expected) << address;
  }
}

// One server id at two addresses: the second is not the server it claims to be.
TEST(JoinServerId, AnIdHeldAtAnotherAddressIsClaimedElsewhere) {
  // The entries as they are already known, each id at one address. The function looks for the
  // given id here and compares the addresses.
  const std::vector<Listed> known = {
      {"id-home", "https://home.example"},
      {"id-y", "https://y.example"},
      {"id-c", "https://connect.example/s/abc"},
  };
  struct Case {
    const char *what;
    std::string id;
    std::string address;
    std::optional<std::string> elsewhere;  // the address of the entry that holds the id
  };
  const Case cases[] = {
      {"another server claims y's id", "id-y", "https://x.example", "https://y.example"},
      {"y itself, signed in again", "id-y", "https://y.example", std::nullopt},
      {"y itself, typed differently", "id-y", " https://y.example/ ", std::nullopt},
      {"y itself, without a scheme", "id-y", "y.example", std::nullopt},
      {"y over plain http is another address", "id-y", "http://y.example", "https://y.example"},
      {"an id nobody holds", "id-new", "https://x.example", std::nullopt},
      {"a server with no id", "", "https://x.example", std::nullopt},
      {"the home's id", "id-home", "https://x.example", "https://home.example"},
  };
  for (const auto &c : cases) {
    const auto other = home::claimed_elsewhere(c.id, c.address, known);
    // Compares the address of the entry found, so a case fails both when a conflict is missed and
    // when the wrong entry is returned.
    EXPECT_EQ(other ? std::optional<std::string>(other->address) : std::nullopt, c.elsewhere)
        << c.what;
  }
  // Name and address go into the sentence as given; no scheme is added to the address.
  EXPECT_EQ(home::text_claimed_elsewhere("Fern", "y.example"),
            "This server says it is Fern, which you already use at y.example.");
}

// The body is text that happens to hold JSON. It is kept as that text and not parsed, since
// writing it out again could change its bytes.
TEST(PassportRecord, KeepsBothTextsAsReceived) {
  struct Case {
    const char *text;
    std::optional<home::Passport> passport;
  };
  // The object form takes fields in any order and ignores unknown ones; the array form goes by
  // position, body then sig. A body given as a nested object is refused, as are a missing, null or
  // repeated sig.
  const Case cases[] = {
      {R"({"sig":"S","body":"{\"account\":\"a1\"}","extra":[1]})",
       home::Passport{R"({"account":"a1"})", "S"}},
      {R"(["B","S"])", home::Passport{"B", "S"}},
      {R"({"body":"B"})", std::nullopt},
      {R"({"body":{"account":"a1"},"sig":"S"})", std::nullopt},
      {R"({"body":"B","sig":"S","sig":"S"})", std::nullopt},
      {R"({"body":"B","sig":null})", std::nullopt},
  };
  for (const auto &c : cases) {
    const auto read = home::read_passport(c.text);
    EXPECT_EQ(read.has_value() ? std::optional(*read) : std::nullopt, c.passport) << c.text;
  }
  // Written back with the body still a JSON string, not a nested object.
  EXPECT_EQ(boost::json::serialize(home::passport_value({R"({"account":"a1"})", "S"})),
            R"({"body":"{\"account\":\"a1\"}","sig":"S"})");
}

TEST(PassportRecord, IssuedAndChallengeReplies) {
  namespace json = dwen::proto::json;
  // Both levels may take their own form: the outer array is the reply with passport as its first
  // field, and the passport inside it is an object.
  const auto issued = json::read<home::Issued>(R"([{"body":"B","sig":"S"}])");
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->passport, (home::Passport{"B", "S"}));
  // The first passport is good, but the repeated field refuses the whole reply; neither the first
  // nor the last one wins.
  EXPECT_FALSE(
      json::read<home::Issued>(R"({"passport":{"body":"B","sig":"S"},"passport":1})").has_value());

  // Fixes the order for the array form: nonce, ticket, server_id. Reordering these fields would
  // make such replies read into the wrong places.
  const auto challenge = json::read<home::Challenge>(R"(["n","t","id"])");
  ASSERT_TRUE(challenge.has_value());
  EXPECT_EQ(challenge->nonce, "n");
  EXPECT_EQ(challenge->ticket, "t");
  EXPECT_EQ(challenge->server_id, "id");
  // The ticket is missing, and a challenge without it is refused instead of being read with an
  // empty one.
  EXPECT_FALSE(json::read<home::Challenge>(R"({"nonce":"n","server_id":"id"})").has_value());
}

}  // namespace
