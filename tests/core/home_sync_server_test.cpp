// The home sync jobs against fake homes and servers: putting a server into the home's list
// (alone and two at once), joining the listed servers not held yet, and renewing a passport
// session.
#include "dwen/core/home/sync.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "dwen/proto/record.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace home = dwen::core::home;
namespace session = dwen::core::session;
namespace vault = dwen::core::vault;
using dwen::testing::FakeHome;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using home::Held;
using home::Listed;

// The id depends on nothing but the name, so a test can work out the id of a server that was never
// started, as the join test does for "gone".
std::string id_for(std::string_view name) {
  return codec::key_id(codec::as_bytes(name));
}

// A home's name doubles as its home_domain, which is why sessions joined through this home later
// carry "home.test". Without is_home the domain keeps its default.
FakeHome::Options options_for(std::string name, bool is_home = false) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = id_for(name);
  if (is_home) {
    out.info.home_domain = name;
  }
  return out;
}

// A fake and the server that serves it; the server (and its thread) goes first.
struct Peer {
  // The body runs after both members are built, so attach gets a live server although server is
  // declared last.
  explicit Peer(FakeHome::Options options) : fake(std::move(options)) { fake.attach(server); }
  std::string id() const { return fake.options().info.id; }
  // Counts what the server received for this method and path, whatever it answered, so a refused
  // request counts as well.
  std::size_t count(std::string_view method, std::string_view path) const {
    return server.requests(method, path).size();
  }
  // Must stay declared before server: members are destroyed in reverse order, so swapping the two
  // would leave the server running over a destroyed fake.
  FakeHome fake;
  FakeServer server;
};

// Gives each test a running home, one user on it and a signed-in account. The account's list key
// and account text are what the home jobs need to open the stored list.
struct HomeSyncTest : ::testing::Test {
  dwen::testing::Runner run;
  Peer home{options_for("home.test", true)};
  vault::Home account;
  std::int64_t user = 0;

  // A fatal failure here makes gtest skip the test body, so tests may use account without checking
  // it. The config dir call comes before sign_in and has its counterpart in TearDown.
  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    user = home.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
    auto in = run(session::sign_in(home.server.url(), "ann@home.test", "correct horse", "laptop"));
    ASSERT_TRUE(in) << in.error().message;
    ASSERT_TRUE(in->home.has_value());
    account = *in->home;
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  // Seals the entries as the account would and puts them straight into the fake, with no request
  // sent, so the fake's list_writes and the PUT count stay at what the job under test did.
  void store(const std::vector<Listed> &entries) {
    home.fake.set_sealed_list(user, dwen::proto::record::seal_server_list(
                                        *home::decode_list_key(account.listk), account.account,
                                        codec::as_bytes(home::write_list(entries))));
  }
  // Reads back through the real job, so what was written must also open and parse. A failed read
  // is recorded and gives an empty list, which lets the caller's comparison still run and name its
  // case.
  std::vector<Listed> stored() {
    auto out = run(home::list_home_servers(account));
    EXPECT_TRUE(out) << out.error().message;
    return out.value_or(std::vector<Listed>{});
  }
};

// ---- Putting a server into the list
// --------------------------------------------------------------

TEST_F(HomeSyncTest, AddReplacesTheSameIdAndAppends) {
  // The expected lists are compared in order, so a case checks where the entry lands as well as
  // whether it is there.
  struct Case {
    const char *what;
    std::optional<std::vector<Listed>> before;  // none: nothing stored yet
    Listed entry;
    std::vector<Listed> after;
  };
  // Matching goes by id alone. In the case with copies, s1 at "a" and s1 at "c" both go, s2 stays,
  // and the new s1 at "d" is appended, giving s2, s1. In the address case s5 shares "b" with s2
  // and both remain.
  const Case cases[] = {
      {"the same id moves to the end with its new address",
       std::vector<Listed>{{"s1", "a1"}, {"s2", "b"}},
       {"s1", "a2"},
       {{"s2", "b"}, {"s1", "a2"}}},
      {"other ids only",
       std::vector<Listed>{{"s2", "b"}, {"s3", "c"}},
       {"s4", "d"},
       {{"s2", "b"}, {"s3", "c"}, {"s4", "d"}}},
      {"the address alone does not match",
       std::vector<Listed>{{"s2", "b"}},
       {"s5", "b"},
       {{"s2", "b"}, {"s5", "b"}}},
      {"every copy of the id goes",
       std::vector<Listed>{{"s1", "a"}, {"s2", "b"}, {"s1", "c"}},
       {"s1", "d"},
       {{"s2", "b"}, {"s1", "d"}}},
      {"nothing stored yet", std::nullopt, {"s1", "a1"}, {{"s1", "a1"}}},
  };
  // All cases share one home, so each must set the stored list first or it would start from the
  // result of the case before.
  for (const auto &c : cases) {
    if (c.before) {
      store(*c.before);
    } else {
      // Removes the list left by the previous case; an empty sealed list would be a different
      // starting point from none at all.
      home.fake.set_sealed_list(user, std::nullopt);
    }
    const auto out = run(home::add_to_list_task(account, c.entry));
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    EXPECT_EQ(stored(), c.after) << c.what;
  }
}

// An unreadable list must stop the job before it writes: putting a new one-entry list in its place
// would lose the servers already stored.
TEST_F(HomeSyncTest, AddWritesNothingWhenTheListDoesNotRead) {
  // Five bytes are valid base64 but too short for a sealed list, so the failure comes from the
  // sealed form and not from the decoding or the key.
  home.fake.set_sealed_list(user, codec::b64_encode(dwen::proto::Bytes(5, 1)));
  const auto out = run(home::add_to_list_task(account, {"s1", "a1"}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "malformed sealed list");
  // The two counts differ in what they prove: the fake stored no list, and no PUT reached the
  // server, not even one that was turned down.
  EXPECT_EQ(home.fake.list_writes(), 0);
  EXPECT_EQ(home.count("PUT", "/api/v1/me/servers"), 0u);
}

// Stands outside the fixture because the list delay has to be in the options before the Peer is
// built, so the sign-in is repeated here.
TEST(HomeSyncConcurrency, TwoAdditionsAtOnceAreBothKept) {
  vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
  dwen::testing::Runner run;
  // Slow list reads, so that both rounds would read the same list if they were not serialised.
  auto options = options_for("home.test", true);
  options.list_delay = std::chrono::milliseconds(150);
  Peer home(options);
  home.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
  auto in = run(session::sign_in(home.server.url(), "ann@home.test", "correct horse", "laptop"));
  ASSERT_TRUE(in && in->home) << (in ? "no home" : in.error().message);
  const vault::Home account = *in->home;

  using namespace boost::asio::experimental::awaitable_operators;
  // The coroutine uses the lambda's captures by reference, so both the lambda and account must
  // outlive it. They do, as run drives it to its end within this scope.
  auto both = [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
    // Each job is made in a statement of its own: g++ 12 mishandles temporaries inside co_await.
    auto one = home::add_to_list_task(account, {"s1", "a1"});
    auto two = home::add_to_list_task(account, {"s2", "b"});
    // Waits for both jobs. An error returned as a value does not cancel the other job, as an
    // exception would, so each outcome can be checked on its own.
    auto [first, second] = co_await (std::move(one) && std::move(two));
    co_return std::pair{first.has_value(), second.has_value()};
  };
  EXPECT_EQ(run(both()), (std::pair{true, true}));
  const auto listed = run(home::list_home_servers(account));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  // Either job may get its turn first, so membership is checked and not order.
  EXPECT_TRUE(std::ranges::find(*listed, Listed{"s1", "a1"}) != listed->end());
  EXPECT_TRUE(std::ranges::find(*listed, Listed{"s2", "b"}) != listed->end());
  // One write per addition: the second is made over a list that already holds the first entry.
  EXPECT_EQ(home.fake.list_writes(), 2);
  // There is no TearDown outside the fixture, so the setting is put back by hand.
  vault::set_config_dir_for_tests(std::nullopt);
}

// ---- Joining the listed servers
// ------------------------------------------------------------------

TEST_F(HomeSyncTest, JoinSkipsHeldServersAndGoesOnPastFailures) {
  // The six listed entries cover the outcomes of a join: held by id, held by address, refused,
  // unreachable, and two that succeed.
  Peer by_id(options_for("held by id"));
  Peer by_address(options_for("held by address"));
  Peer refusing(options_for("refusing"));  // takes no passports of this home
  Peer fern(options_for("fern"));
  Peer sorrel(options_for("sorrel"));
  // The held servers trust the home too, so their request counts of zero can come only from being
  // skipped. The refusing peer is left out on purpose.
  for (Peer *peer : {&by_id, &by_address, &fern, &sorrel}) {
    peer->fake.trust(home.fake);
  }
  // The second entry has an id that is not the fake's own, so the address alone can match it.
  // Sorrel stands last, after the refusal and the dead address, to show that the loop goes on past
  // both.
  store({{by_id.id(), by_id.server.url()},
         {"unknownunknownunknownunkno", by_address.server.url()},
         {refusing.id(), refusing.server.url()},
         {fern.id(), fern.server.url()},
         {id_for("gone"), "http://127.0.0.1:1"},
         {sorrel.id(), sorrel.server.url()}});
  // The first entry matches by id although its address differs, the second has no id and matches
  // by address, and the third matches nothing.
  const std::vector<Held> held = {
      {by_id.id(), "https://moved.example"},  // the same server, stored under another address
      {std::nullopt, by_address.server.url()},
      {id_for("something else"), "https://else.example"},
  };
  const auto out = run(home::join_listed_task(account, held, "laptop"));
  ASSERT_TRUE(out) << out.error().message;
  // Six listed, less two held, one refused and one unreachable, leaves two. Failed joins are
  // dropped from the result without making it an error, and the rest keep the list's order.
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].second.server_id, fern.id());
  EXPECT_EQ((*out)[0].second.server, fern.server.url());
  EXPECT_EQ((*out)[1].second.server_id, sorrel.id());
  EXPECT_EQ((*out)[0].second.home, "home.test");

  // Held servers were not contacted; the refusing one was tried and the rest still joined.
  EXPECT_EQ(by_id.server.requests().size(), 0u);
  EXPECT_EQ(by_address.server.requests().size(), 0u);
  EXPECT_EQ(refusing.count("POST", "/api/v1/auth/passport"), 1u);
  ASSERT_EQ(fern.fake.joins().size(), 1u);
  // The device name reaches the server unchanged. The "move" field has to be present and null,
  // since at() would throw on a missing key.
  EXPECT_EQ(fern.fake.joins()[0].body.at("device"), boost::json::value("laptop"));
  EXPECT_TRUE(fern.fake.joins()[0].body.at("move").is_null());
}

// Tells a list that could not be fetched from one that does not exist: the first is passed on as
// an error with its status, the second is a success with nothing to join.
TEST_F(HomeSyncTest, JoinFailsOnlyWhenTheListDoesNotRead) {
  home.server.route("GET", "/api/v1/me/servers", Scripted::json(500, R"({"error":"Down."})"));
  const auto out = run(home::join_listed_task(account, {}, "laptop"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().status, 500);

  // A null list is the reply for an account with nothing stored, so no server is tried.
  home.server.route("GET", "/api/v1/me/servers", Scripted::json(200, R"({"servers":null})"));
  const auto none = run(home::join_listed_task(account, {}, "laptop"));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

// ---- Renewal
// -------------------------------------------------------------------------------------

TEST_F(HomeSyncTest, RenewalBy200And401And500) {
  // One table for the three answers to a renewal. The fields error_status and new_token tell apart
  // a failure, a kept session and a fresh join.
  struct Case {
    const char *what;
    // Runs after the first join and before the renewal, so it can upset the renewal without
    // touching the setup.
    std::function<void(Peer &)> arrange;
    std::optional<std::uint16_t> error_status;  // none: renewed
    bool new_token;
    std::string expires_at;
  };
  // The two success paths give different ends, June for a renewed session and January for a fresh
  // join, so expires_at also shows which path was taken.
  const Case cases[] = {
      {"200 keeps the token and takes the new end", [](Peer &) {}, std::nullopt, false,
       "2030-06-01T00:00:00Z"},
      {"401 joins afresh", [](Peer &fern) { fern.fake.forget_passport_sessions(); }, std::nullopt,
       true, "2030-01-01T00:00:00Z"},
      {"500 is the error",
       [](Peer &fern) {
         fern.server.route("POST", "/api/v1/auth/renew",
                           Scripted::json(500, R"({"error":"Broken."})"));
       },
       500, false, ""},
  };
  for (const auto &c : cases) {
    // A new peer per case keeps forgotten sessions, replaced routes and request counts from
    // leaking into the next one.
    Peer fern(options_for(std::string("fern, ") + c.what));
    fern.fake.trust(home.fake);
    auto joined =
        run(home::present_passport(account, fern.server.url(), "laptop", std::nullopt, fern.id()));
    ASSERT_TRUE(joined) << joined.error().message;
    vault::Saved saved = joined->second;
    // Set to a date that neither reply gives, so an end left unchanged cannot pass for a renewed
    // one.
    saved.expires_at = "2026-01-01T00:00:00Z";
    c.arrange(fern);

    const auto out = run(home::renew_task(account, saved, "laptop"));
    // One renewal request in each case: after a 401 the job joins instead of asking again.
    EXPECT_EQ(fern.count("POST", "/api/v1/auth/renew"), 1u) << c.what;
    const auto renewals = fern.server.requests();
    if (c.error_status) {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().status, c.error_status) << c.what;
      EXPECT_EQ(out.error().message, "Broken.") << c.what;
      // The one join is the setup's. A 500 must not lead to a fresh join as a 401 does.
      EXPECT_EQ(fern.fake.joins().size(), 1u) << c.what;
      continue;
    }
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    const auto &[opened, renewed] = *out;
    EXPECT_EQ(renewed.expires_at, c.expires_at) << c.what;
    EXPECT_EQ(renewed.token != saved.token, c.new_token) << c.what;
    // The opened connection and the record to be saved have to carry the same token, or the
    // running session and the stored one would part ways.
    EXPECT_EQ(opened.api.token, renewed.token) << c.what;
    EXPECT_EQ(renewed.server_id, fern.id()) << c.what;
    EXPECT_EQ(renewed.home, "home.test") << c.what;
    if (c.new_token) {
      // The setup's join plus the one made after the 401.
      EXPECT_EQ(fern.fake.joins().size(), 2u) << c.what;
      EXPECT_EQ(renewed.token, fern.fake.passport_tokens().back()) << c.what;
    } else {
      // Only the end changed.
      vault::Saved expected = saved;
      // Comparing the whole record catches a change to any other field, not just to the token.
      expected.expires_at = c.expires_at;
      EXPECT_EQ(renewed, expected) << c.what;
      EXPECT_EQ(fern.fake.renewed_tokens(), (std::vector<std::string>{saved.token})) << c.what;
    }
  }
}

// The home is asked for a passport before the server is contacted, so a home that cannot issue one
// ends the job with the home's own status.
TEST_F(HomeSyncTest, RenewalWithoutAPassportSendsNothingToTheServer) {
  Peer fern(options_for("fern"));
  fern.fake.trust(home.fake);
  auto joined =
      run(home::present_passport(account, fern.server.url(), "laptop", std::nullopt, fern.id()));
  ASSERT_TRUE(joined) << joined.error().message;
  // Replaced only after the first join, which needed a working passport from the same route.
  home.server.route("POST", "/api/v1/me/passport", Scripted::json(503, R"({"error":"Later."})"));
  const auto out = run(home::renew_task(account, joined->second, "laptop"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().status, 503);
  EXPECT_EQ(fern.count("POST", "/api/v1/auth/renew"), 0u);
}

// Checks both ends: one DELETE was sent, and the home no longer holds a token for the user.
TEST_F(HomeSyncTest, SignOutEndsTheHomeToken) {
  const auto out =
      run(home::sign_out_home_task(dwen::core::api::connect(account.server, account.token)));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(home.fake.dwen().tokens_of(user).empty());
  EXPECT_EQ(home.count("DELETE", "/api/v1/auth/token"), 1u);
}

}  // namespace
