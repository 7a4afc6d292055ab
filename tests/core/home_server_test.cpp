// The home's sealed server list, passports and joining through the home, and moving to a new
// home, against fake homes and servers over real sockets.
#include "dwen/core/home/home.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "dwen/core/home/move.hpp"
#include "dwen/proto/record.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace bj = boost::json;
namespace codec = dwen::proto::codec;
namespace home = dwen::core::home;
namespace record = dwen::proto::record;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;
using dwen::testing::FakeHome;
using dwen::testing::FakeServer;
using dwen::testing::LoggedRequest;
using dwen::testing::Scripted;
using home::Listed;

// For a stored text that opens under the key but does not hold exactly one well-formed list. A
// text that does not open gives a codec message instead.
const char *const kUnreadable = "Your list of servers could not be read.";
// For a successful answer of the wrong shape, such as a number where the sealed list belongs or a
// challenge without its ticket.
const char *const kNonsense = "The server's answer did not make sense. Is this a Dwen server?";
// Stands for any description in these tests that does not show a home, whatever status it came
// with.
const char *const kNotAHome = "That address is not a home for accounts.";

// Takes the form of an id from codec::key_id instead of inventing one. That matters for joining,
// where an expected id of another form, such as srv-1, is refused even if the challenge names the
// same one.
std::string id_for(std::string_view name) {
  return codec::key_id(codec::as_bytes(name));
}

FakeHome::Options home_options(std::string domain) {
  FakeHome::Options out;
  out.info.name = domain;
  out.info.id = id_for(domain);
  // Moved last: the name and the id above still read domain, and a moved-from string has no
  // specified content.
  out.info.home_domain = std::move(domain);
  return out;
}

// Differs from home_options in leaving home_domain at its default, as these fakes play servers to
// join and not homes.
FakeHome::Options server_options(std::string name) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = id_for(name);
  return out;
}

// A fake and the server that serves it; the server (and its thread) goes first.
struct Peer {
  // Both members exist by the time the body runs, so the fake can be attached to the server here.
  // From then on requests over the socket are answered by the fake unless a test routes a path
  // itself.
  explicit Peer(FakeHome::Options options) : fake(std::move(options)) { fake.attach(server); }
  // Read from the fake's options, so it stays the true id even when a test scripts an answer that
  // names another.
  std::string id() const { return fake.options().info.id; }
  // Looks in the server's log, so it shows what arrived over the socket. Tests count the result to
  // prove that something was sent, or was not.
  std::vector<LoggedRequest> requests(std::string_view method, std::string_view path) const {
    return server.requests(method, path);
  }
  // Has to stay declared before server. Members are destroyed in reverse order, and this is what
  // ends the server while the fake it calls still exists.
  FakeHome fake;
  FakeServer server;
};

// Copies byte for byte without checking any encoding; no bytes give an empty string.
std::string text_of(const dwen::proto::Bytes &bytes) {
  return {bytes.begin(), bytes.end()};
}

// A home with the account of ann, signed in there.
struct HomeScene {
  dwen::testing::Runner run;
  Peer home{home_options("home.test")};
  vault::Home account;  // the home record of ann
  // The id the fake gave ann's account, which is also how the fake looks up her sealed list. It is
  // 0 until init has run.
  std::int64_t user = 0;

  // Runs before init signs in. The argument is a typed empty optional and not the bare nullopt of
  // the destructor; keep the two spellings apart, since a parameter that is an optional of an
  // optional would take them as different values.
  HomeScene() { vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{}); }
  ~HomeScene() { vault::set_config_dir_for_tests(std::nullopt); }
  // A copy would run the destructor too, and so change the config directory setting while the
  // first scene is still in use.
  HomeScene(const HomeScene &) = delete;
  HomeScene &operator=(const HomeScene &) = delete;

  // Not part of the constructor because the fatal gtest assertions return from the function they
  // stand in, which a constructor does not allow. Signing in through the real client gives account
  // the same record a user would hold.
  void init() {
    user = home.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
    auto in = run(session::sign_in(home.server.url(), "ann@home.test", "correct horse", "laptop"));
    ASSERT_TRUE(in) << in.error().message;
    ASSERT_TRUE(in->home.has_value());
    account = *in->home;
    // Drops the requests of the sign-in from the log, so that tests can claim that nothing was
    // sent or count from zero.
    home.server.clear_requests();
  }

  // Reads through the decoded key without a check, so it may only be called while account holds a
  // good listk. Tests with a broken key change a copy of the record.
  codec::SymmetricKey list_key() const { return *home::decode_list_key(account.listk); }
  // Seals a plain text the way the test expects the client to, with the key and the account.
  std::string sealed(std::string_view plain) const {
    // The account id goes into the sealing as well as the key: a list sealed for acct-other does
    // not open for ann, as a row below shows.
    return record::seal_server_list(list_key(), account.account, codec::as_bytes(plain));
  }
  // Opens what the fake really stored, without the client's reading code. It returns a value, so
  // it can use only non-fatal checks: a missing list counts as a failure, and the empty string put
  // in its place keeps the next call valid.
  std::string opened_at_home() const {
    const auto stored = home.fake.sealed_list(user);
    EXPECT_TRUE(stored.has_value());
    const auto plain = record::open_server_list(list_key(), account.account, stored.value_or(""));
    EXPECT_TRUE(plain.has_value());
    return plain ? text_of(*plain) : std::string();
  }
};

// HomeScene stays free of gtest's fixture class so that a scene can also be built by hand, as the
// last group of move tests does for each row.
struct HomeServerTest : ::testing::Test, HomeScene {
  void SetUp() override { init(); }
};

// ---- The sealed list
// -----------------------------------------------------------------------------

TEST_F(HomeServerTest, ListReadsWhatTheHomeHolds) {
  struct Case {
    const char *what;
    std::optional<std::string> stored;
    std::string listk;  // empty: the account's own
    // Set when the read should succeed; none means that it must fail with message and no status.
    std::optional<std::vector<Listed>> entries;
    std::string message;
  };
  vault::Home other = account;
  other.account = "acct-other";
  // With nothing stored the answer is an empty list and the key is not looked at, so even ***
  // passes. An entry may be an object or a pair such as ["s2","b"]. Keys of 31 and 33 bytes decode
  // but have the wrong length, while *** already fails as base64, hence the two messages. Text
  // after the closing bracket makes the whole list unreadable.
  const Case cases[] = {
      {"nothing stored", std::nullopt, "", std::vector<Listed>{}, ""},
      {"nothing stored, broken key", std::nullopt, "***", std::vector<Listed>{}, ""},
      {"two entries", sealed(R"([{"id":"s1","address":"a1"},["s2","b"]])"), "",
       std::vector<Listed>{{"s1", "a1"}, {"s2", "b"}}, ""},
      {"an empty array", sealed("[]"), "", std::vector<Listed>{}, ""},
      {"sealed for another account",
       record::seal_server_list(list_key(), "acct-other", codec::as_bytes("[]")), "", std::nullopt,
       "ciphertext does not open"},
      {"a 31-byte key", sealed("[]"), codec::b64_encode(dwen::proto::Bytes(31, 2)), std::nullopt,
       "malformed key"},
      {"a 33-byte key", sealed("[]"), codec::b64_encode(dwen::proto::Bytes(33, 2)), std::nullopt,
       "malformed key"},
      {"a key that is not base64url", sealed("[]"), "***", std::nullopt, "malformed base64"},
      {"too short to hold a nonce", codec::b64_encode(dwen::proto::Bytes(11, 0)), "", std::nullopt,
       "malformed sealed list"},
      {"opens to a non-list", sealed(R"([{"id":"s1"}])"), "", std::nullopt, kUnreadable},
      {"opens to a list and more", sealed("[] []"), "", std::nullopt, kUnreadable},
  };
  for (const auto &c : cases) {
    // Set for each row, because all rows share one home and would otherwise see the list of the
    // row before.
    home.fake.set_sealed_list(user, c.stored);
    // A new copy for each row, so that a broken key does not reach the rows after it.
    vault::Home record = account;
    if (!c.listk.empty()) {
      record.listk = c.listk;
    }
    const auto out = run(home::list_home_servers(record));
    if (c.entries) {
      ASSERT_TRUE(out) << c.what << ": " << out.error().message;
      EXPECT_EQ(*out, *c.entries) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().message, c.message) << c.what;
      // The home did answer here; the failure arose in the client while opening the text, so there
      // is no status to report.
      EXPECT_EQ(out.error().status, std::nullopt) << c.what;
    }
  }
}

// Unlike the failures while opening the list, an error answer of the home keeps both its text and
// its status.
TEST_F(HomeServerTest, ListFailuresOfTheHomeKeepTheirStatus) {
  home.server.route("GET", "/api/v1/me/servers", Scripted::json(500, R"({"error":"Down."})"));
  auto out = run(home::list_home_servers(account));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Down.");
  EXPECT_EQ(out.error().status, 500);

  // Valid JSON and a 200, but the sealed list has to be a string, so the 7 is turned away as
  // nonsense.
  home.server.route("GET", "/api/v1/me/servers", Scripted::json(200, R"({"servers":7})"));
  out = run(home::list_home_servers(account));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kNonsense);
}

TEST_F(HomeServerTest, SaveSealsTheExactPlainFormForTheAccount) {
  struct Case {
    std::vector<Listed> entries;
    std::string plain;
  };
  // The plain form is fixed to the byte: no spaces, id before address, entries in the order given
  // and not sorted. An empty list is still sealed and stored as [].
  const Case cases[] = {
      {{{"s1", "a1"}}, R"([{"id":"s1","address":"a1"}])"},
      {{}, "[]"},
      {{{"s2", "https://b.test"}, {"s1", "a1"}},
       R"([{"id":"s2","address":"https://b.test"},{"id":"s1","address":"a1"}])"},
  };
  for (const auto &c : cases) {
    const auto out = run(home::save_home_servers(account, c.entries));
    ASSERT_TRUE(out) << out.error().message;
    // Opened with the key and account of ann, so this fails if the client sealed with another key
    // or for another account.
    EXPECT_EQ(opened_at_home(), c.plain);
    // Read back through the client, in the same order.
    EXPECT_EQ(run(home::list_home_servers(account)).value_or(std::vector<Listed>{{"x", "x"}}),
              c.entries);
  }
  const auto puts = home.requests("PUT", "/api/v1/me/servers");
  // One for each row; the empty list is written like the others.
  ASSERT_EQ(puts.size(), 3u);
  const auto body = bj::parse(puts[0].body).as_object();
  // Servers is the only member and a string, so the home receives the sealed text and no entry in
  // the clear.
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(body.at("servers").is_string());
}

// The key has to decode before anything is sent. The three rows are a text that is not base64url,
// a key of 31 bytes and an empty text.
TEST_F(HomeServerTest, ABadListKeySendsNothing) {
  const std::string keys[] = {"***", codec::b64_encode(dwen::proto::Bytes(31, 1)), ""};
  for (const auto &listk : keys) {
    vault::Home broken = account;
    broken.listk = listk;
    const auto out = run(home::save_home_servers(broken, {{"s1", "a1"}}));
    ASSERT_FALSE(out) << listk;
    EXPECT_EQ(out.error().status, std::nullopt);
  }
  // Can ask for an empty log only because init cleared the requests of the sign-in.
  EXPECT_TRUE(home.server.requests().empty());
  EXPECT_EQ(home.fake.list_writes(), 0);
}

// ---- Passports and joining
// -----------------------------------------------------------------------

TEST_F(HomeServerTest, JoinSendsAProofTheServerChecks) {
  struct Case {
    std::optional<std::string> move;
    bool reply_keys_version;
  };
  // Signed in the test with ann's own key, for her account and the handle given as name and
  // domain, so that the server can check it against the passport.
  const std::string move_proof = record::sign_move(*codec::decode_private_key(account.sign),
                                                   account.account, {"ann", "home.test"});
  // Two rows cover both fields: the first sends no move and gets a keys version back, the second
  // does the reverse.
  const Case cases[] = {{std::nullopt, true}, {move_proof, false}};
  std::size_t n = 0;
  for (const auto &c : cases) {
    // The lambda is called on the spot because the options must be complete before Peer moves them
    // into its fake. The counter gives the servers the names fern-0 and fern-1, and with them
    // different ids.
    Peer joined([&] {
      auto options = server_options("fern-" + std::to_string(n));
      options.reply_keys_version = c.reply_keys_version;
      return options;
    }());
    // Without this the server would find that the passport does not hold, as with the stranger
    // further down.
    joined.fake.trust(home.fake);
    vault::Home record = account;
    // A marker that shows later whether the saved version came from the reply or was kept from
    // this record.
    record.keys_version = 41;
    auto out =
        run(home::present_passport(record, joined.server.url(), "laptop", c.move, joined.id()));
    ASSERT_TRUE(out) << out.error().message;
    const auto &[opened, saved] = *out;

    // The server checked the passport, the proof over its id and nonce, and the move proof.
    const auto joins = joined.fake.joins();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_TRUE(joins[0].passport_holds);
    EXPECT_TRUE(joins[0].proof_holds);
    EXPECT_TRUE(joins[0].accepted);
    // Without a move the result is none and not false: nothing was checked, so nothing failed.
    EXPECT_EQ(joins[0].move_holds, c.move ? std::optional(true) : std::nullopt);
    EXPECT_EQ(joins[0].account, account.account);

    // The answer: its keys in order, the passport nested, "move" always present.
    const auto posts = joined.requests("POST", "/api/v1/auth/passport");
    ASSERT_EQ(posts.size(), 1u);
    const auto body = bj::parse(posts[0].body).as_object();
    std::vector<std::string> keys;
    for (const auto &member : body) {
      keys.emplace_back(member.key());
    }
    // Compares the order as well as the names; a Boost.JSON object yields its members in the order
    // they were inserted.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"passport", "nonce", "ticket", "proof", "device", "move"}));
    EXPECT_TRUE(body.at("passport").is_object());
    EXPECT_TRUE(body.at("passport").at("body").is_string());
    EXPECT_EQ(body.at("device"), bj::value("laptop"));
    EXPECT_EQ(body.at("move"), c.move ? bj::value(*c.move) : bj::value(nullptr));
    // The home issues one passport for each join. The counter rises inside this check, so the
    // first row expects 1 and the second 2, and the next server name depends on it.
    EXPECT_EQ(home.fake.passports_issued(), static_cast<int>(++n));

    // The session: the server's token, its id from the challenge, the home's domain.
    EXPECT_EQ(saved.server, joined.server.url());
    EXPECT_EQ(saved.token, joined.fake.passport_tokens().at(0));
    EXPECT_EQ(saved.server_id, joined.id());
    EXPECT_EQ(opened.server_id, joined.id());
    EXPECT_EQ(saved.home, "home.test");
    EXPECT_EQ(saved.expires_at, "2030-01-01T00:00:00Z");
    // With a version in the reply that one is saved, equal to the account's. Without one the 41 of
    // the record stays.
    EXPECT_EQ(saved.keys_version, c.reply_keys_version ? account.keys_version : 41);
    EXPECT_EQ(saved.sign, account.sign);
    EXPECT_EQ(opened.api.token, saved.token);
  }
}

// No trust call is made here: the fake accepts passports it issued itself.
TEST_F(HomeServerTest, AHomeCanBeJoinedThroughItself) {
  // One fake plays the home and the joined server at once.
  auto out =
      run(home::present_passport(account, home.server.url(), "laptop", std::nullopt, home.id()));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->second.server_id, home.id());
  ASSERT_EQ(home.fake.joins().size(), 1u);
  EXPECT_TRUE(home.fake.joins()[0].proof_holds);
}

TEST_F(HomeServerTest, JoinFailuresSendNoAnswer) {
  Peer joined(server_options("fern"));
  joined.fake.trust(home.fake);
  Peer relay(server_options("bracken"));
  relay.fake.trust(home.fake);

  // A fresh challenge of `joined`, as a server in the middle would pass it on.
  const auto challenge_of = [](Peer &peer) {
    // Asks the fake directly instead of over its socket. The text is a real challenge with the id
    // of joined inside, which is what the client has to notice.
    LoggedRequest get;
    get.method = "GET";
    get.target = "/api/v1/auth/passport";
    return peer.fake.handle(get)->body;
  };
  struct Case {
    const char *what;
    // Breaks one thing before the join, either in the caller's record or in what the target
    // answers. An empty function leaves both as they are.
    std::function<void(vault::Home &, Peer &)> arrange;
    std::string expected_id;  // empty: the target's own
    std::string message;
    std::optional<std::uint16_t> status;
    // False only for the row that fails at the home, which shows that the passport is fetched
    // before the challenge.
    bool challenge_fetched;
  };
  const std::string other_server = home::text_other_servers_challenge();
  // The id is checked twice over: the challenge must name the expected id, and that id must be a
  // key id. In the row with srv-1 both sides agree and the join is still refused. Where the caller
  // expects another id the challenge itself is genuine, so the expectation alone stops it. Apart
  // from the 401 of the home, no row has a status, as the failure arises in the client.
  const Case cases[] = {
      {"the home refuses the token", [](vault::Home &record, Peer &) { record.token = "stale"; },
       "", "Not signed in.", 401, false},
      {"a challenge without a ticket",
       [](vault::Home &, Peer &target) {
         target.server.route("GET", "/api/v1/auth/passport",
                             Scripted::json(200, R"({"nonce":"AA","server_id":"x"})"));
       },
       "", kNonsense, std::nullopt, true},
      {"a nonce that is not base64url",
       [](vault::Home &, Peer &target) {
         target.server.route(
             "GET", "/api/v1/auth/passport",
             Scripted::json(200,
                            bj::serialize(bj::object{
                                {"nonce", "*"}, {"ticket", "t"}, {"server_id", target.id()}})));
       },
       "", "malformed base64", std::nullopt, true},
      {"a damaged signing key",
       [](vault::Home &record, Peer &) { record.sign = codec::b64_encode(codec::as_bytes("x")); },
       "", "malformed private key", std::nullopt, true},
      {"a signing key that is not base64url",
       [](vault::Home &record, Peer &) { record.sign = "*"; }, "", "malformed base64", std::nullopt,
       true},
      {"another server's challenge passed on",
       [&](vault::Home &, Peer &target) {
         target.server.route("GET", "/api/v1/auth/passport",
                             Scripted::json(200, challenge_of(joined)));
       },
       "", other_server, std::nullopt, true},
      {"a challenge for an id other than the one expected", [](vault::Home &, Peer &) {},
       id_for("somewhere else"), other_server, std::nullopt, true},
      {"an expected id that is not a key id",
       [](vault::Home &, Peer &target) {
         target.server.route(
             "GET", "/api/v1/auth/passport",
             Scripted::json(200, bj::serialize(bj::object{
                                     {"nonce", "AA"}, {"ticket", "t"}, {"server_id", "srv-1"}})));
       },
       "srv-1", other_server, std::nullopt, true},
  };
  for (const auto &c : cases) {
    // A new target for each row, since a scripted challenge would otherwise stay in place for the
    // rows after it.
    Peer target(server_options(std::string("target ") + c.what));
    target.fake.trust(home.fake);
    vault::Home record = account;
    c.arrange(record, target);
    // Unless the row names an id, the true one is expected, even where the target now answers with
    // another server's challenge.
    const std::string expected = c.expected_id.empty() ? target.id() : c.expected_id;
    const auto out =
        run(home::present_passport(record, target.server.url(), "laptop", std::nullopt, expected));
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().message, c.message) << c.what;
    EXPECT_EQ(out.error().status, c.status) << c.what;
    EXPECT_EQ(target.requests("GET", "/api/v1/auth/passport").size(), c.challenge_fetched ? 1u : 0u)
        << c.what;
    // The rule behind all rows: after a failure nothing signed reaches the target.
    EXPECT_TRUE(target.requests("POST", "/api/v1/auth/passport").empty()) << c.what;
  }
  // The server whose challenge was passed on never received an answer either.
  EXPECT_TRUE(joined.fake.joins().empty());
}

// A server reached through a Connect is joined only as the server of its pinned link: a caller
// told another id (by the server's own description, say) gets nothing signed and nothing asked.
TEST_F(HomeServerTest, AServerOfAConnectIsJoinedOnlyAsItsPinnedLink) {
  const std::string pinned = id_for("pinned");
  // The path carries the pinned id while the last argument names another. No fake stands at this
  // address, so the refusal has to come from comparing the two.
  const auto out =
      run(home::present_passport(account, "https://connect.example/s/" + pinned, "laptop",
                                 std::nullopt, id_for("what it says it is")));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            (dwen::core::api::ApiError{home::text_other_servers_challenge(), std::nullopt}));
  // The home is not even asked for a passport, so this check comes earlier than the one on a
  // challenge, which needs the server's answer first.
  EXPECT_TRUE(home.requests("POST", "/api/v1/me/passport").empty());
}

TEST_F(HomeServerTest, ARefusedAnswerGivesTheServersText) {
  Peer stranger(server_options("stranger"));  // takes no passports of this home
  const auto out = run(home::present_passport(account, stranger.server.url(), "laptop",
                                              std::nullopt, stranger.id()));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "The passport or its proof does not hold.");
  EXPECT_EQ(out.error().status, 401);
  // Here the answer did go out and the refusal is the server's. Passport and proof are judged
  // apart: the proof over the challenge holds, but the home behind the passport is not trusted.
  ASSERT_EQ(stranger.fake.joins().size(), 1u);
  EXPECT_FALSE(stranger.fake.joins()[0].passport_holds);
  EXPECT_TRUE(stranger.fake.joins()[0].proof_holds);
}

// ---- Moving to a new home
// ------------------------------------------------------------------------

// Ann's home lists three servers; a new home and the servers that take its passports.
struct MoveScene : HomeScene {
  Peer fresh{home_options("new.test")};
  Peer fern{server_options("fern")};
  Peer bracken{server_options("bracken")};  // does not take the new home's passports
  Peer sorrel{server_options("sorrel")};

  // Hides the init of HomeScene, which is not virtual, and so has to call it first: sealing the
  // list needs the account and user that it sets.
  void init() {
    HomeScene::init();
    // Bracken is left out on purpose, which makes it the one entry that refuses the join.
    for (Peer *peer : {&fern, &sorrel}) {
      peer->fake.trust(fresh.fake);
    }
    // Placed in the fake directly, so no write by the client appears in the log of the home.
    home.fake.set_sealed_list(user, sealed(home::write_list(listed())));
  }
  // The order matters: sessions are expected in list order, and the refused entry is found again
  // as listed()[1].
  std::vector<Listed> listed() const {
    return {{fern.id(), fern.server.url()},
            {bracken.id(), bracken.server.url()},
            {sorrel.id(), sorrel.server.url()}};
  }
  session::Result<home::Moved> move() {
    // The spaces around the name and the email are deliberate; the registration must arrive
    // without them.
    return run(home::register_at_home(account, fresh.server.url(), "  Ann Lee ", " ann@new.test ",
                                      "battery staple", "laptop"));
  }
};

struct MoveTest : ::testing::Test, MoveScene {
  // The name lookup finds the init of MoveScene before that of its base, so the list and the trust
  // are in place too.
  void SetUp() override { init(); }
};

TEST_F(MoveTest, CarriesIdentityListAndServers) {
  const auto out = move();
  ASSERT_TRUE(out) << out.error().message;
  const auto &moved = *out;
  // A server that refuses the join is no failure of the move; it is listed under refused instead.
  EXPECT_EQ(moved.failure, std::nullopt);
  EXPECT_TRUE(moved.list_copied);

  // The new home record: new token, handle and list key; the same identity and account.
  const auto fresh_user = fresh.fake.dwen().account("ann@new.test");
  ASSERT_TRUE(fresh_user.has_value());
  EXPECT_EQ(moved.home.server, fresh.server.url());
  // Exactly one token exists, so the move signs in once and its record holds the token that
  // registering gave.
  EXPECT_EQ(fresh.fake.dwen().tokens_of(fresh_user->id),
            (std::vector<std::string>{moved.home.token}));
  EXPECT_EQ(moved.home.handle, "@ann@new.test");
  EXPECT_EQ(moved.home.domain, "new.test");
  EXPECT_EQ(moved.home.account, account.account);
  EXPECT_EQ(moved.home.ecdh, account.ecdh);
  EXPECT_EQ(moved.home.sign, account.sign);
  EXPECT_EQ(moved.home.keys_version, account.keys_version);
  // The list key alone belongs to one home. The identity keys and the account id above are carried
  // over unchanged.
  EXPECT_NE(moved.home.listk, account.listk);

  // Registered with the trimmed texts; the identity upload carried a move the home checked.
  const auto reg = fresh.requests("POST", "/api/v1/auth/register");
  ASSERT_EQ(reg.size(), 1u);
  const auto body = bj::parse(reg[0].body).as_object();
  EXPECT_EQ(body.at("name"), bj::value("Ann Lee"));
  EXPECT_EQ(body.at("email"), bj::value("ann@new.test"));
  EXPECT_EQ(body.at("device"), bj::value("laptop"));
  const auto moves = fresh.fake.moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(moves[0].proof_holds);
  EXPECT_EQ(moves[0].statement_handle, "@ann@new.test");
  const auto &moving = moves[0].body.at("moving");
  EXPECT_TRUE(moving.is_object());
  EXPECT_EQ(moving.at("account"), bj::value(account.account));
  // Checked before the next line because as_int64 throws on any other kind of value.
  EXPECT_TRUE(moving.at("keys_version").is_int64());
  EXPECT_EQ(moving.at("keys_version").as_int64(), account.keys_version);
  // What is uploaded is the public half of the signing key carried over, so the proof can be
  // checked against the same identity.
  EXPECT_EQ(moves[0].body.at("signing_key"),
            bj::value(codec::decode_private_key(account.sign)->public_key().text()));

  // The list now sits at the new home under the new key, for the same account.
  const auto copied = run(home::list_home_servers(moved.home));
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, listed());
  // The list is copied and not moved: the old home still holds it under the old key.
  EXPECT_EQ(run(home::list_home_servers(account)).value_or(std::vector<Listed>{}), listed());

  // The new home's own session, then the servers that took the move, in list order.
  ASSERT_EQ(moved.sessions.size(), 3u);
  EXPECT_EQ(moved.sessions[0].second.server, fresh.server.url());
  EXPECT_EQ(moved.sessions[0].second.server_id, fresh.id());
  // None, because the session at the new home comes from registering there and not from a
  // passport.
  EXPECT_EQ(moved.sessions[0].second.home, std::nullopt);
  EXPECT_EQ(moved.sessions[1].second.server_id, fern.id());
  EXPECT_EQ(moved.sessions[2].second.server_id, sorrel.id());
  EXPECT_EQ(moved.sessions[1].second.home, "new.test");
  ASSERT_EQ(moved.refused.size(), 1u);
  EXPECT_EQ(moved.refused[0].entry, listed()[1]);
  // The same 401 the stranger gave above, for the same reason: bracken does not trust the new
  // home.
  EXPECT_EQ(moved.refused[0].error.status, 401);

  // Each joined server saw the same move proof, and it holds for the new handle.
  const auto fern_join = fern.fake.joins().at(0);
  const auto sorrel_join = sorrel.fake.joins().at(0);
  EXPECT_EQ(fern_join.move_holds, true);
  EXPECT_EQ(fern_join.handle, "@ann@new.test");
  EXPECT_EQ(fern_join.account, account.account);
  // The proof is signed once and used again: both servers got the same text, and it is the one
  // from the identity upload.
  EXPECT_EQ(fern_join.body.at("move"), sorrel_join.body.at("move"));
  EXPECT_EQ(fern_join.body.at("move"), moving.at("proof"));
}

// The scripted description has a home part, so it passes as a home, but its kind is connect. The
// session that otherwise comes first is then left out, and the list starts with fern.
TEST_F(MoveTest, ANewHomeThatIsAConnectOpensNoSessionForItself) {
  fresh.server.route(
      "GET", "/api/v1/server",
      Scripted::json(200,
                     bj::serialize(bj::object{
                         {"server", bj::object{{"kind", "connect"},
                                               {"id", fresh.id()},
                                               {"home", bj::object{{"domain", "new.test"}}}}}})));
  const auto out = move();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->failure, std::nullopt);
  ASSERT_EQ(out->sessions.size(), 2u);
  EXPECT_EQ(out->sessions[0].second.server_id, fern.id());
  EXPECT_EQ(out->sessions[1].second.server_id, sorrel.id());
}

// The description is read first and must show a home part. Were the account made earlier, a wrong
// address would leave one behind that the user cannot move to.
TEST_F(MoveTest, ANewHomeIsCheckedBeforeAnAccountIsMade) {
  struct Case {
    const char *what;
    Scripted description;
  };
  const Case cases[] = {
      {"no home part", Scripted::json(200, R"({"server":{"id":"x","name":"plain"}})")},
      {"a server error", Scripted::json(500, R"({"error":"Down."})")},
      {"nonsense", Scripted::json(200, "[1,2")},
  };
  for (const auto &c : cases) {
    // All rows share one new home, so its log is emptied before each attempt.
    fresh.server.clear_requests();
    fresh.server.route("GET", "/api/v1/server", c.description);
    const auto out = move();
    ASSERT_FALSE(out) << c.what;
    // The 500 loses its own text and status here; the three rows all end in the same message.
    EXPECT_EQ(out.error().message, kNotAHome) << c.what;
    EXPECT_EQ(out.error().status, std::nullopt) << c.what;
    EXPECT_TRUE(fresh.requests("POST", "/api/v1/auth/register").empty()) << c.what;
    EXPECT_TRUE(fresh.requests("GET", "/api/v1/auth/prelogin").empty()) << c.what;
  }
  EXPECT_FALSE(fresh.fake.dwen().account("ann@new.test").has_value());
}

TEST(MoveFailures, LaterStepsKeepTheNewAccount) {
  struct Case {
    const char *what;
    std::function<void(MoveScene &)> arrange;
    std::uint16_t status;
    bool list_copied;
    std::vector<std::string> joined;  // server ids of the sessions, the new home's first
    std::size_t refused;
  };
  // How much follows depends on the step that fails. Without the identity there is no session at
  // all. Without the old list the session at the new home remains, but there are no entries to
  // join. If only storing the list fails, the joins go on: fern and sorrel accept and bracken is
  // the one refused.
  const Case cases[] = {
      {"the identity upload fails",
       [](MoveScene &t) {
         t.fresh.server.route("PUT", "/api/v1/keys/identity",
                              Scripted::json(500, R"({"error":"No keys today."})"));
       },
       500,
       false,
       {},
       0},
      {"the current home's list cannot be read",
       [](MoveScene &t) {
         t.home.server.route("GET", "/api/v1/me/servers",
                             Scripted::json(503, R"({"error":"Busy."})"));
       },
       503,
       false,
       {"self"},
       0},
      {"the new home does not store the list",
       [](MoveScene &t) {
         t.fresh.server.route("PUT", "/api/v1/me/servers",
                              Scripted::json(507, R"({"error":"Full."})"));
       },
       507,
       false,
       {"self", "fern", "sorrel"},
       1},
  };
  for (const auto &c : cases) {
    MoveScene t;
    t.init();
    c.arrange(t);
    const auto out = t.move();
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    ASSERT_TRUE(out->failure.has_value()) << c.what;
    EXPECT_EQ(out->failure->status, c.status) << c.what;
    EXPECT_EQ(out->list_copied, c.list_copied) << c.what;
    // The account made at the new home comes back with a token that works there.
    const auto made = t.fresh.fake.dwen().account("ann@new.test");
    ASSERT_TRUE(made.has_value()) << c.what;
    // Ties the returned record to the account the fake really holds; a lost token would leave the
    // user unable to use it.
    EXPECT_EQ(t.fresh.fake.dwen().tokens_of(made->id), (std::vector<std::string>{out->home.token}))
        << c.what;
    EXPECT_EQ(out->home.account, t.account.account) << c.what;
    std::vector<std::string> joined;
    for (const auto &[opened, saved] : out->sessions) {
      const auto &id = saved.server_id.value_or("");
      // Turns ids into the short names of the table. An id that matches none of the three is kept
      // as it is, so a failure shows it.
      joined.push_back(id == t.fresh.id()    ? "self"
                       : id == t.fern.id()   ? "fern"
                       : id == t.sorrel.id() ? "sorrel"
                                             : id);
    }
    EXPECT_EQ(joined, c.joined) << c.what;
    EXPECT_EQ(out->refused.size(), c.refused) << c.what;
  }
}

// The carried keys are decoded before the new home is contacted. The log stays empty, without even
// the request for the description, so a damaged record cannot leave a half-made account behind.
TEST_F(MoveTest, ABrokenCarriedKeySendsNothing) {
  vault::Home broken = account;
  broken.ecdh = "*";
  const auto out = run(home::register_at_home(broken, fresh.server.url(), "Ann", "ann@new.test",
                                              "battery staple", "laptop"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "malformed base64");
  EXPECT_TRUE(fresh.server.requests().empty());
}

}  // namespace
