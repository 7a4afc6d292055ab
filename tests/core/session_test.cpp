/*
 * Checks the parts of the session code that need no server: percent-encoding, the comparison of
 * server ids, the filter for console addresses, the signing key's id, and opening a stored
 * session. Most tests run a table of inputs through one function. The stored-session tests build a
 * valid record, then either open it twice or spoil one key at a time.
 */
#include "dwen/core/session/session.hpp"
#include "dwen/core/session/admin.hpp"

#include <gtest/gtest.h>

namespace {

namespace codec = dwen::proto::codec;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;

// Works on bytes, not characters: é is two bytes in UTF-8 and gives two escapes. A space becomes
// %20 and not a plus sign, and the percent sign is escaped itself, so encoded text cannot be
// confused with its input.
TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"ann+x@ex.example", "ann%2Bx%40ex.example"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
      {"a b/?&=%", "a%20b%2F%3F%26%3D%25"},
  };
  for (const auto &[in, out] : cases) {
    EXPECT_EQ(session::percent_encode(in), out) << in;
  }
}

TEST(IdentityChanged, OnlyAStoredIdIsCompared) {
  // Shared by the rows; the id is the one member set, and each pass overwrites it.
  dwen::core::records::ServerInfo info;
  struct Case {
    std::optional<std::string> stored;
    std::string reported;
    bool changed;
  };
  const Case cases[] = {
      {std::nullopt, "a", false},
      {std::nullopt, "", false},
      {"a", "a", false},
      {"a", "b", true},
      // Once an id is stored, a server that no longer names one is not taken on trust.
      {"a", "", true},
  };
  for (const auto &c : cases) {
    info.id = c.reported;
    const auto text = session::identity_changed_text(c.stored, info);
    EXPECT_EQ(text.has_value(), c.changed) << c.stored.value_or("-") << " " << c.reported;
    if (text) {
      EXPECT_TRUE(text->message.starts_with("This server's identity changed since you added it"));
      // The client found the change by itself, so there is no HTTP status to report.
      EXPECT_FALSE(text->status);
    }
  }
}

TEST(ConsoleAddress, OnlyTheServersOwnOrigin) {
  struct Case {
    const char *server;
    const char *url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://chat.example", "https://chat.example/admin?t=1", true},
      {"https://chat.example", "https://CHAT.example:443/admin", true},
      {"https://chat.example:8443", "https://chat.example:8443/admin", true},
      {"https://chat.example:8443", "https://chat.example/admin", false},
      {"https://chat.example", "http://chat.example/admin", false},
      {"https://chat.example", "https://evil.example/admin", false},
      {"https://chat.example", "https://chat.example.evil.example/admin", false},
      {"https://chat.example", "https://user@chat.example/admin", false},
      {"https://chat.example", "javascript:alert(1)", false},
      {"https://chat.example", "file:///etc/passwd", false},
      {"https://chat.example", "/admin", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/admin", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:9090/admin", false},
      {"http://chat.example", "http://chat.example/admin", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(session::console_address(c.server, c.url).has_value(), c.allowed)
        << c.server << " " << c.url;
  }
}

TEST(SigningKeyId, IsTheKeyIdOfTheSigningKeysDer) {
  const dwen::core::identity::IdentityKeys keys{codec::generate_key(), codec::generate_key()};
  const auto id = session::signing_key_id(keys);
  EXPECT_EQ(id.size(), 26U);
  // The public key travels as base64, so it is decoded first: the id is taken over the DER bytes,
  // not over their text.
  EXPECT_EQ(id, codec::key_id(*codec::b64_decode(dwen::core::identity::signing_public_key(keys))));
}

struct OpenSavedTest : ::testing::Test {
  void SetUp() override { vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{}); }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }
  // Makes new keys on every call, so two calls give different records. A test that compares keys
  // has to keep one record, as the next one does.
  vault::Saved saved() const {
    vault::Saved out;
    out.server = "https://chat.example";
    out.token = "tok";
    out.user_id = 9;
    out.keys_version = 3;
    out.ecdh = codec::encode_private_key(codec::generate_key());
    out.sign = codec::encode_private_key(codec::generate_key());
    out.server_id = "srv";
    return out;
  }
};

TEST_F(OpenSavedTest, OpensTheSameRecordTwiceIntoSeparateKeyrings) {
  const auto record = saved();
  auto a = session::open_saved(record);
  auto b = session::open_saved(record);
  ASSERT_TRUE(a && b);
  // Compares the pointers: opening one record twice must not share a keyring, though the contents
  // are the same.
  EXPECT_NE(a->keyring, b->keyring);
  EXPECT_EQ(a->api.server, "https://chat.example");
  EXPECT_EQ(a->api.token, "tok");
  EXPECT_EQ(a->server_id, "srv");
  EXPECT_EQ(a->user_id, 9);
  EXPECT_EQ(a->keyring->user_id, 9);
  EXPECT_EQ(a->keyring->keys_version, 3);
  EXPECT_EQ(codec::encode_private_key(a->keyring->sign), record.sign);
  EXPECT_EQ(a->keyring->api.token, "tok");
}

TEST_F(OpenSavedTest, RefusesStoredKeysThatDoNotDecode) {
  // The two texts fail at different stages. "!!" is not base64 at all, while "AAAA" decodes to
  // three zero bytes, which are no private key.
  const std::pair<std::string, std::string> cases[] = {
      {"!!", "malformed base64"},
      {"AAAA", "malformed private key"},
  };
  for (const auto &[text, message] : cases) {
    auto record = saved();
    record.ecdh = text;
    auto opened = session::open_saved(record);
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error().message, message);
    EXPECT_FALSE(opened.error().status);
    // Starts again from a valid record, so that the error can come from the signing key alone and
    // not from the ECDH key spoiled above.
    record = saved();
    record.sign = text;
    EXPECT_EQ(session::open_saved(record).error().message, message);
  }
}

}  // namespace
