/*
 * Drives registration, prelogin, sign-in and sign-out against a fake HTTP server, then compares
 * the returned record with what the server logged and what the fake key store holds. A sign-in
 * asks prelogin for a salt and a round count, stretches the password, sends one derived secret to
 * get a token, and opens the key backup with another secret from the same stretching. Tests seed
 * an account first, and clear the request log where earlier requests would spoil a count. Errors
 * the client decides on carry no status, while the server's refusals keep theirs, such as 401 or
 * 503.
 */
#include "dwen/core/session/session.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "dwen/testing/fake_keys.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/stretch_floor.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace identity = dwen::core::identity;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;
using dwen::testing::FakeKeys;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;

// Expected when the server's record holds some parts of an identity but not both the backup and
// its version. It must match the program's text exactly.
const char *const kPartial =
    "This account's keys at the server are incomplete, so they were not replaced. Ask the "
    "server's admin for help.";
// Doubles as a switch in FailedIdentityEndsTheIssuedToken: the case that expects this text gets
// its backup sealed under a different password.
const char *const kNoOpen = "Your keys could not be opened with that password.";

// Gives distinct, repeatable bytes, so a salt of an exact length can be made: size 3 gives 0x30,
// 0x31, 0x32. The cast wraps past 0xff, which the sizes used here (1 to 17) do not reach.
dwen::proto::Bytes proto_bytes(std::size_t size) {
  dwen::proto::Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(0x30 + i);
  }
  return out;
}

// The fake key store is built with its options first and attached to the server in SetUp, so a
// derived fixture can choose other options through the constructor and inherit the rest unchanged.
struct SessionServerTest : ::testing::Test {
  dwen::testing::Runner run;
  FakeServer server;
  FakeKeys fake;

  explicit SessionServerTest(FakeKeys::Options options = {}) : fake(std::move(options)) {}
  void SetUp() override {
    // The typed empty optional here and the bare nullopt in TearDown are different argument types.
    // Keep both spellings unless the setter's parameter shows that they mean the same.
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    fake.attach(server);
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  // The device name is fixed because IntactBackupOpensWithTheAccountsOwnSaltAndCount looks for it
  // in the token request. No stop flag and no remembered stretching are passed; tests that need
  // them call session::sign_in directly.
  session::Result<session::SignedIn> sign_in(const std::string &email,
                                             const std::string &password) {
    return run(session::sign_in(server.url(), email, password, "Dwen desktop on test"));
  }
  // The name is padded with spaces on purpose: the registration test expects the request body to
  // hold "Ann".
  session::Result<session::SignedIn> register_account(const std::string &email,
                                                      const std::string &password) {
    return run(session::register_account(server.url(), " Ann ", email, password, "dev"));
  }
  std::vector<dwen::testing::LoggedRequest> requests(std::string_view method,
                                                     std::string_view path) const {
    return server.requests(method, path);
  }
  // Seeds an account whose identity record is a backup of fresh keys under `backup_password`.
  std::pair<std::int64_t, identity::IdentityKeys> seeded(const std::string &backup_password) {
    const std::string salt = codec::b64_encode(codec::as_bytes("per-account-salt"));
    // The account has to exist before the backup is made, because its id goes into the backup. The
    // login password is "right" whatever backup_password is, so the two can be made to differ.
    const std::int64_t id = fake.add_account("bo@x.example", "right", "bo", 3000, salt);
    identity::IdentityKeys keys{codec::generate_key(), codec::generate_key()};
    // Salt and rounds must equal those given to add_account, since the client derives its backup
    // key from what prelogin returns. With other values the backup would not open even under the
    // right password.
    const auto secrets = identity::derive_secrets(backup_password, *codec::b64_decode(salt), 3000);
    fake.set_identity(id, {identity::ecdh_public_key(keys), identity::signing_public_key(keys),
                           identity::make_key_backup(keys, secrets.backup_key, id), 6});
    return {id, std::move(keys)};
  }
};

TEST_F(SessionServerTest, NewAccountGetsNewKeysAndASession) {
  auto result = register_account(" ann+x@ex.example\xc2\xa0", "pässword");
  ASSERT_TRUE(result) << result.error().message;
  const auto &saved = result->saved;
  const auto account = fake.identity(saved.user_id);

  // The email is trimmed (a no-break space is white space) and percent-encoded.
  const auto prelogin = requests("GET", "/api/v1/auth/prelogin");
  ASSERT_EQ(prelogin.size(), 1U);
  // The plus sign has to become %2B, because a bare plus in a query is commonly read as a space
  // and would name another address.
  EXPECT_EQ(prelogin[0].target, "/api/v1/auth/prelogin?email=ann%2Bx%40ex.example");
  const auto reg = requests("POST", "/api/v1/auth/register");
  ASSERT_EQ(reg.size(), 1U);
  // Derives the secrets again on the test's side, from the salt the fake handed out and 1000
  // rounds. The upload check below reuses them to open the backup.
  const auto secrets = identity::derive_secrets(
      "pässword", *codec::b64_decode(fake.prelogin_salt("ann+x@ex.example")), 1000);
  // Compared as exact text, so the order of the JSON members counts as well as their values.
  EXPECT_EQ(reg[0].body, R"({"name":"Ann","email":"ann+x@ex.example","auth":")" + secrets.auth +
                             R"(","device":"dev"})");

  // The upload carries the new public keys and a backup sealed for this user id.
  ASSERT_EQ(fake.identity_uploads(), 1);
  auto opened = identity::open_key_backup(*account.key_backup, secrets.backup_key, saved.user_id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(identity::ecdh_public_key(*opened), *account.public_key);
  EXPECT_EQ(identity::signing_public_key(*opened), *account.signing_key);
  // The same backup key with a user id one higher must fail, which shows that the id is bound into
  // the backup and not merely stored beside it.
  EXPECT_FALSE(
      identity::open_key_backup(*account.key_backup, secrets.backup_key, saved.user_id + 1));
  EXPECT_EQ(codec::encode_private_key(opened->sign), saved.sign);

  EXPECT_EQ(saved.server, server.url());
  EXPECT_EQ(saved.keys_version, 1);
  EXPECT_EQ(saved.server_id, "srv-keys");
  EXPECT_FALSE(saved.via);  // reached at its own address, although the reply names a device
  EXPECT_FALSE(saved.home);
  EXPECT_EQ(saved.expires_at, "2030-01-01T00:00:00Z");
  EXPECT_FALSE(result->home);
  EXPECT_EQ(result->session.api.token, saved.token);
  EXPECT_EQ(result->session.keyring->keys_version, 1);
  // Exactly one live token, equal to the saved one: registering must not leave a second session
  // behind.
  EXPECT_EQ(fake.live_tokens(saved.user_id), std::vector<std::string>{saved.token});
}

TEST_F(SessionServerTest, IntactBackupOpensWithTheAccountsOwnSaltAndCount) {
  auto [id, keys] = seeded("right");
  auto result = sign_in("bo@x.example", "right");
  ASSERT_TRUE(result) << result.error().message;
  // No upload means the existing keys were opened rather than replaced. The version 6 checked next
  // is the seeded one, where a new account starts at 1.
  EXPECT_EQ(fake.identity_uploads(), 0);
  EXPECT_EQ(result->saved.keys_version, 6);
  EXPECT_EQ(result->saved.ecdh, codec::encode_private_key(keys.ecdh));
  EXPECT_EQ(result->saved.user_id, id);
  const auto token = requests("POST", "/api/v1/auth/token");
  ASSERT_EQ(token.size(), 1U);
  // Just the tail is compared, since the derived secret stands before it.
  EXPECT_TRUE(token[0].body.ends_with(R"(","device":"Dwen desktop on test"})")) << token[0].body;
}

TEST_F(SessionServerTest, WrongPasswordIsTheServersRefusal) {
  seeded("right");
  auto result = sign_in("bo@x.example", "wrong");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Wrong email or password.");
  // The status travels with the message here because the server made the decision. Failures found
  // on the client after the token was issued have none.
  EXPECT_EQ(result.error().status, 401);
}

// Failures after the server issued a token: nothing is uploaded and the token is ended.
TEST_F(SessionServerTest, FailedIdentityEndsTheIssuedToken) {
  struct Case {
    std::string name;
    // Runs after a complete record has been stored: it reads the record, spoils one aspect and
    // stores it again, so the rest of the record stays valid.
    std::function<void(FakeKeys &, std::int64_t)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"backup under another password", [](FakeKeys &, std::int64_t) {}, kNoOpen},
      {"backup without version",
       [](FakeKeys &f, std::int64_t id) {
         auto record = f.identity(id);
         record.keys_version.reset();
         f.set_identity(id, record);
       },
       kPartial},
      {"version without backup",
       [](FakeKeys &f, std::int64_t id) {
         auto record = f.identity(id);
         record.key_backup.reset();
         f.set_identity(id, record);
       },
       kPartial},
      {"public keys only",
       [](FakeKeys &f, std::int64_t id) {
         auto record = f.identity(id);
         record.key_backup.reset();
         record.keys_version.reset();
         f.set_identity(id, record);
       },
       kPartial},
      {"published keys differ from the backup",
       [](FakeKeys &f, std::int64_t id) {
         auto record = f.identity(id);
         // Replacing one of the two public keys is enough. The ECDH key still matches the backup,
         // so this shows that the signing key is compared too.
         record.signing_key = codec::generate_key().public_key().text();
         f.set_identity(id, record);
       },
       "The keys in your backup do not match the keys this server publishes for you."},
  };
  for (const auto &c : cases) {
    // A new server and key store for each case keep the upload count, the live tokens and the
    // request log from carrying over.
    FakeServer one;
    FakeKeys keys_fake;
    keys_fake.attach(one);
    const std::string salt = codec::b64_encode(codec::as_bytes("a salt of sixteen"));
    const std::uint32_t rounds = dwen::testing::fake_iterations;
    const std::int64_t id = keys_fake.add_account("bo@x.example", "right", "bo", rounds, salt);
    identity::IdentityKeys keys{codec::generate_key(), codec::generate_key()};
    // The std::string comparison is by content, not by pointer. For the first case the backup is
    // sealed under "earlier" while the login still uses "right", so the server issues a token and
    // the failure comes later, when the backup is opened.
    const auto password = c.message == kNoOpen ? "earlier" : "right";
    const auto secrets = identity::derive_secrets(password, *codec::b64_decode(salt), rounds);
    keys_fake.set_identity(id, {identity::ecdh_public_key(keys), identity::signing_public_key(keys),
                                identity::make_key_backup(keys, secrets.backup_key, id), 2});
    c.damage(keys_fake, id);
    auto result = run(session::sign_in(one.url(), "bo@x.example", "right", "dev"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    EXPECT_FALSE(result.error().status) << c.name;
    EXPECT_EQ(keys_fake.identity_uploads(), 0) << c.name;
    EXPECT_TRUE(keys_fake.live_tokens(id).empty()) << c.name;
    // An empty token list alone would also fit a sign-in that never got a token. Finding the
    // DELETE request as well shows that the client asked for the token to be ended.
    bool ended = false;
    for (const auto &request : one.requests()) {
      ended = ended || (request.method == "DELETE" && request.path() == "/api/v1/auth/token");
    }
    EXPECT_TRUE(ended) << c.name;
  }
}

TEST_F(SessionServerTest, FailingDescriptionLeavesNoServerIdAndNoHome) {
  seeded("right");
  fake.fail_server_info(true);
  auto result = sign_in("bo@x.example", "right");
  ASSERT_TRUE(result) << result.error().message;
  // The server's description is optional to signing in: when it cannot be fetched the sign-in
  // succeeds, and the id is left unset rather than empty in both the saved record and the open
  // session.
  EXPECT_FALSE(result->saved.server_id);
  EXPECT_FALSE(result->session.server_id);
  EXPECT_FALSE(result->home);
}

// Differs from the base fixture in its home domain alone, which is what makes a sign-in return a
// home record.
struct HomeServerTest : SessionServerTest {
  HomeServerTest() : SessionServerTest(FakeKeys::Options{.home_domain = "home.example"}) {}
};

TEST_F(HomeServerTest, HomeRecordCarriesTheAccountAndTheListKey) {
  auto [id, keys] = seeded("right");
  auto result = sign_in("bo@x.example", "right");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(result->home);
  const auto &home = *result->home;
  EXPECT_EQ(home.server, server.url());
  EXPECT_EQ(home.token, result->saved.token);
  EXPECT_EQ(home.handle, "@bo@home.example");
  EXPECT_EQ(home.domain, "home.example");
  // No "account" in the user record: the signing key's id.
  EXPECT_EQ(home.account, session::signing_key_id(keys));
  EXPECT_EQ(home.account.size(), 26U);
  // The list key comes from the same password, salt and rounds as the login secret, so it can be
  // derived again here. Encoding and decoding the salt gives back the same bytes that seeded()
  // used.
  const auto secrets = identity::derive_secrets(
      "right", *codec::b64_decode(codec::b64_encode(codec::as_bytes("per-account-salt"))), 3000);
  EXPECT_EQ(home.listk, codec::b64_encode(secrets.list_key));
  EXPECT_EQ(home.ecdh, result->saved.ecdh);
  EXPECT_EQ(home.sign, result->saved.sign);
  EXPECT_EQ(home.keys_version, 6);
  // The home record is returned beside the saved session, not inside it.
  EXPECT_FALSE(result->saved.home);

  // An empty "account" stays empty.
  fake.set_account_member(id, "");
  auto again = sign_in("bo@x.example", "right");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->home->account, "");
}

TEST_F(SessionServerTest, PreloginTakesTheServersCountAndChecksItsReply) {
  // The reader and the ceiling, under a floor low enough to show them.
  const dwen::testing::StretchFloor floor({.min_iterations = 2, .min_salt = 4});
  const std::string target = "/api/v1/auth/prelogin?email=a%40b";
  const std::string good_salt = codec::b64_encode(codec::as_bytes("salt"));
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: gives secrets
  };
  const std::string nonsense = dwen::core::api::text_answer_nonsense();
  // The rows also fix the order of the checks. A salt of "a+b" with 1 round reports the base64
  // error although 1 is under the floor, so decoding comes before the round check. 4294967295 fits
  // 32 unsigned bits and is refused by the ceiling, while 4294967296 and -1 do not fit and make
  // the whole reply nonsense. The reply may also be an array of salt and count.
  const Case cases[] = {
      {R"({"salt":")" + good_salt + R"(","iterations":2,"version":2})", std::nullopt},
      {R"({"salt":")" + good_salt + R"(","iterations":0})",
       "The server asks for 0 rounds of password stretching. This app takes from 2 to 10,000,000."},
      {R"({"salt":")" + good_salt + R"(","iterations":4294967295})",
       "The server asks for 4,294,967,295 rounds of password stretching. This app takes from 2 to "
       "10,000,000."},
      {R"({"salt":")" + good_salt + R"(","iterations":10000001})",
       "The server asks for 10,000,001 rounds of password stretching. This app takes from 2 to "
       "10,000,000."},
      {R"({"salt":"","iterations":3})",
       "The server gives your password a salt of 0 bytes. This app takes at least 4, so your "
       "password was not used."},
      {R"([")" + good_salt + R"(",2])", std::nullopt},
      {R"({"salt":"a","iterations":-1})", nonsense},
      {R"({"salt":"a","iterations":4294967296})", nonsense},
      {R"({"salt":"a"})", nonsense},
      {R"({"salt":"a+b","iterations":1})", "malformed base64"},
  };
  for (const auto &c : cases) {
    server.route("GET", target, Scripted::json(200, c.body));
    // The spaces around the address must be trimmed for the request to reach the routed target,
    // which ends in a%40b.
    auto secrets =
        run(session::prelogin(dwen::core::api::connect(server.url(), std::nullopt), " a@b ", "pw"));
    if (c.error) {
      ASSERT_FALSE(secrets) << c.body;
      EXPECT_EQ(secrets.error().message, *c.error) << c.body;
      EXPECT_FALSE(secrets.error().status);
    } else {
      ASSERT_TRUE(secrets) << c.body << ": " << secrets.error().message;
      // 43 characters is the length of 32 bytes in base64 without padding: 256 bits at 6 per
      // character, rounded up.
      EXPECT_EQ(secrets->auth.size(), 43U);
    }
  }
  // The ceiling itself is a count a person can wait for.
  EXPECT_FALSE(session::refused_iterations(2));
  EXPECT_TRUE(session::refused_iterations(1));
  EXPECT_FALSE(session::refused_iterations(session::max_iterations));
  EXPECT_TRUE(session::refused_iterations(session::max_iterations + 1));
  EXPECT_TRUE(session::refused_iterations(0));
  // Replaces the route used in the loop, to show that a failed prelogin passes on the server's own
  // message and status.
  server.route("GET", target, Scripted::json(503, R"({"error":"Busy."})"));
  auto refused =
      run(session::prelogin(dwen::core::api::connect(server.url(), std::nullopt), "a@b", "pw"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Busy.");
  EXPECT_EQ(refused.error().status, 503);
}

// A hostile server's prelogin asks for a cost that a guessing loop beats in seconds: the answer
// is refused before the password is stretched, and no login secret leaves the computer.
TEST_F(SessionServerTest, ACheapStretchingIsRefusedBeforeTheLoginSecretIsSent) {
  const dwen::testing::StretchFloor floor;  // the program's own: 100,000 rounds, 16 bytes
  const auto salt_of = [](std::size_t bytes) { return codec::b64_encode(proto_bytes(bytes)); };
  struct Case {
    const char *what;
    std::string salt;
    std::uint32_t iterations;
    std::optional<std::string> refusal;  // none: the stretching runs and the secret is sent
  };
  // The first row breaks both limits and expects the text about rounds, so the count is checked
  // before the salt's length. The rows with 100,000 rounds or more isolate the salt check. The
  // texts also cover the singular forms, "1 round" and "1 byte".
  const Case cases[] = {
      {"no salt and one round", "", 1,
       "The server asks for 1 round of password stretching. This app takes from 100,000 to "
       "10,000,000."},
      {"a round short of the floor", salt_of(16), 99'999,
       "The server asks for 99,999 rounds of password stretching. This app takes from 100,000 to "
       "10,000,000."},
      {"a salt a byte short", salt_of(15), 100'000,
       "The server gives your password a salt of 15 bytes. This app takes at least 16, so your "
       "password was not used."},
      {"a one-byte salt", salt_of(1), 100'000,
       "The server gives your password a salt of 1 byte. This app takes at least 16, so your "
       "password was not used."},
      {"no salt at all", "", 200'000,
       "The server gives your password a salt of 0 bytes. This app takes at least 16, so your "
       "password was not used."},
      {"at the floor", salt_of(16), 100'000, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a token request from an earlier pass would be counted in this one.
    server.clear_requests();
    // Routed by path without a query, so it answers whichever email is asked about.
    server.route("GET", "/api/v1/auth/prelogin",
                 Scripted::json(200, R"({"salt":")" + c.salt + R"(","iterations":)" +
                                         std::to_string(c.iterations) + "}"));
    auto result = sign_in("bo@x.example", "right");
    const auto sent = requests("POST", "/api/v1/auth/token");
    if (c.refusal) {
      ASSERT_FALSE(result);
      // Compares the whole error, so a status added to a local refusal would fail here too.
      EXPECT_EQ(result.error(), (dwen::core::api::ApiError{*c.refusal, std::nullopt}));
      EXPECT_TRUE(sent.empty());
    } else {
      // The fake knows no such account: what matters is that the secret was made and sent.
      ASSERT_EQ(sent.size(), 1U);
      const auto body = boost::json::parse(sent[0].body).as_object();
      const auto secrets =
          identity::derive_secrets("right", *codec::b64_decode(c.salt), c.iterations);
      EXPECT_EQ(body.at("auth").as_string(), secrets.auth);
    }
  }
}

// The stored session remembers the stretching of its last sign-in; a server that answers the same
// account with less later is refused, however much it still asks for.
TEST_F(SessionServerTest, ALaterDropInStretchingIsRefusedAtSignIn) {
  seeded("right");  // 3000 rounds and a salt of 16 bytes
  const std::string salt = codec::b64_encode(codec::as_bytes("per-account-salt"));
  struct Case {
    const char *what;
    std::optional<vault::Stretch> before;
    bool refused;
  };
  const Case cases[] = {
      {"nothing remembered", std::nullopt, false},
      {"the same answer as before", vault::Stretch{"bo@x.example", 3000, salt}, false},
      {"fewer rounds than before", vault::Stretch{"bo@x.example", 3001, salt}, true},
      {"a shorter salt than before",
       vault::Stretch{"bo@x.example", 3000, codec::b64_encode(proto_bytes(17))}, true},
      {"the same account in capitals", vault::Stretch{"BO@X.example", 6000, salt}, true},
      {"another account of the server", vault::Stretch{"al@x.example", 6000, salt}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    server.clear_requests();
    // The nullptr is the stop flag, unused here. The address is padded with spaces, and the
    // remembered stretching is expected to hold it trimmed.
    auto result =
        run(session::sign_in(server.url(), " bo@x.example ", "right", "dev", nullptr, c.before));
    if (c.refused) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(),
                (dwen::core::api::ApiError{session::text_weaker_stretching(), std::nullopt}));
      EXPECT_TRUE(requests("POST", "/api/v1/auth/token").empty());
    } else {
      ASSERT_TRUE(result) << result.error().message;
      // What this sign-in was answered is what the stored session remembers now.
      EXPECT_EQ(result->saved.stretch, (vault::Stretch{"bo@x.example", 3000, salt}));
    }
  }
}

// A person who stops a sign-in while its password is stretched: the stretching ends between
// runs of rounds, and nothing is sent with a secret that was never finished.
TEST_F(SessionServerTest, AStoppedStretchingEndsTheSignInBeforeAnythingIsSent) {
  // Taken from the error code at run time, because the text of a system error differs between
  // platforms.
  const std::string stopped =
      boost::system::error_code(boost::asio::error::operation_aborted).message();
  seeded("right");
  const std::string salt = codec::b64_encode(codec::as_bytes("a salt of sixteen"));
  // The most rounds a server may ask for: seconds of work the person need not wait for.
  server.route("GET", "/api/v1/auth/prelogin",
               Scripted::json(200, R"({"salt":")" + salt + R"(","iterations":)" +
                                       std::to_string(session::max_iterations) + "}"));

  // Stopped before the answer came.
  auto early = std::make_shared<std::atomic<bool>>(true);
  auto first = run(session::sign_in(server.url(), "bo@x.example", "right", "dev", early));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (dwen::core::api::ApiError{stopped, std::nullopt}));

  // Stopped from another thread as the answer comes.
  auto late = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([&] {
    // The first sign-in logged one prelogin request, so the second is the one from the call below.
    // Clearing the log in between would leave this loop spinning and the join waiting for good.
    while (requests("GET", "/api/v1/auth/prelogin").size() < 2) {
      std::this_thread::yield();
    }
    late->store(true);
  });
  // Registration this time, which shows that it obeys the same flag as signing in.
  auto second =
      run(session::register_account(server.url(), "Bo", "bo@x.example", "right", "dev", late));
  // Has to come before the ASSERT lines: they return on failure, and destroying a thread that is
  // still joinable ends the whole test program.
  stopper.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (dwen::core::api::ApiError{stopped, std::nullopt}));
  EXPECT_TRUE(requests("POST", "/api/v1/auth/token").empty());
  EXPECT_TRUE(requests("POST", "/api/v1/auth/register").empty());
}

TEST_F(SessionServerTest, EmptyEmailLeavesTheQueryValueEmpty) {
  (void)run(session::prelogin(dwen::core::api::connect(server.url(), std::nullopt), " ", "pw"));
  const auto prelogin = requests("GET", "/api/v1/auth/prelogin");
  ASSERT_EQ(prelogin.size(), 1U);
  EXPECT_EQ(prelogin[0].target, "/api/v1/auth/prelogin?email=");
}

TEST_F(SessionServerTest, SignOutEndsTheSessionsOwnToken) {
  seeded("right");
  auto result = sign_in("bo@x.example", "right");
  ASSERT_TRUE(result);
  // Drops the sign-in's requests, so that the single DELETE counted below belongs to sign_out.
  server.clear_requests();
  ASSERT_TRUE(run(session::sign_out(result->session.api)));
  const auto deletes = requests("DELETE", "/api/v1/auth/token");
  ASSERT_EQ(deletes.size(), 1U);
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer " + result->saved.token);
  EXPECT_EQ(deletes[0].body, "");
  EXPECT_TRUE(fake.live_tokens(result->saved.user_id).empty());
  // A second sign-out with the ended token is the server's refusal.
  auto again = run(session::sign_out(result->session.api));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 401);
}

}  // namespace
