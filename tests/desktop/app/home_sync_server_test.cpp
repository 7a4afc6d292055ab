// The app side of the home account against fake homes and servers, with the core's own jobs: a
// sign-in at the home joins the listed servers not yet stored, the hourly pass renews a due
// session, and signing out at the home ends the home's token there.
#include "app/home_sync.hpp"

#include "home_sync_support.hpp"

#include "dwen/core/session/session.hpp"
#include "dwen/proto/record.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_home_demo.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace dwen::app::home_sync {
namespace {

namespace codec = proto::codec;
namespace home = core::home;
namespace session = core::session;
namespace vault = core::vault;
using dwen::testing::FakeHome;
using dwen::testing::FakeServer;
using testing::wait_until;
using testing_support::AppScript;

// The id is the key id of the name's bytes, so the same name gives the same id and a test can work
// out an id without asking the fake. Only a home gets a home_domain, equal to its name.
FakeHome::Options options_for(std::string name, bool is_home = false) {
  FakeHome::Options out;
  out.info.name = name;
  out.info.id = codec::key_id(codec::as_bytes(name));
  if (is_home) {
    out.info.home_domain = name;
  }
  return out;
}

// A fake and the server that serves it; the server (and its thread) goes first.
struct Peer {
  // Attaching happens in the body, once both members are built, because the fake needs the
  // finished server.
  explicit Peer(FakeHome::Options options) : fake(std::move(options)) { fake.attach(server); }
  std::string id() const { return fake.options().info.id; }
  std::string url() const { return server.url(); }
  std::size_t count(std::string_view method, std::string_view path) const {
    return server.requests(method, path).size();
  }
  FakeHome fake;
  FakeServer server;
};

// Members are destroyed in reverse order, so the app goes before the script that supplies its
// services and before home_peer, which its jobs call.
struct HomeSyncServer : ::testing::Test {
  dwen::testing::Runner run;
  Peer home_peer{options_for("home.test", true)};
  std::optional<session::SignedIn> signed_in;
  std::int64_t user = 0;
  AppScript script;
  std::unique_ptr<DwenApp> app;
  // Nanoseconds since the epoch. Atomic so that a test can move the time while the clock is being
  // read on another thread.
  std::atomic<std::int64_t> now_ns{0};
  std::optional<i18n::ScopedClock> clock;

  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    user = home_peer.fake.dwen().add_user("ann@home.test", "correct horse", "Ann");
    auto in = run(session::sign_in(home_peer.url(), "ann@home.test", "correct horse", "laptop"));
    ASSERT_TRUE(in) << in.error().message;
    ASSERT_TRUE(in->home.has_value());
    signed_in = std::move(*in);
    // The time is set before the clock goes in, so the clock can't return the initial zero. The
    // sign-in above still runs without it.
    set_now("2029-12-31T00:00:00Z");
    clock.emplace([this] { return i18n::Instant(std::chrono::nanoseconds(now_ns.load())); });
  }
  // Jobs and saves must drain while the home and the script still exist, and the app goes before
  // the clock it reads. A test that has already reset the app skips the wait.
  void TearDown() override {
    if (app) {
      ASSERT_TRUE(
          wait_until([&] { return app->home_sync().running() == 0 && app->pending_saves() == 0; }));
    }
    app.reset();
    clock.reset();
    vault::set_config_dir_for_tests(std::nullopt);
  }
  void set_now(std::string_view text) {
    // The text must be valid RFC 3339, since the parse result is dereferenced unchecked. The raw
    // count is read back as nanoseconds by the clock set in SetUp.
    now_ns = i18n::parse_rfc3339(text)->time_since_epoch().count();
  }
  const vault::Home &account() const { return *signed_in->home; }
  // Seals the entries under the list key of the signed-in account and its account id, then leaves
  // the result at the fake home for that user. Call it before the app signs in, or the join may
  // read an older list.
  void store_list(const std::vector<home::Listed> &entries) {
    home_peer.fake.set_sealed_list(
        user,
        proto::record::seal_server_list(*home::decode_list_key(account().listk), account().account,
                                        codec::as_bytes(home::write_list(entries))));
  }
  // Fill script.stored first: the app takes its accounts from the script's services.
  void start() {
    app = std::make_unique<DwenApp>(script.services(), nullptr);
    app->start();
  }
};

TEST_F(HomeSyncServer, ASignInAtTheHomeJoinsTheListedServersNotYetStored) {
  Peer fern(options_for("fern"));
  Peer sorrel(options_for("sorrel"));
  Peer held(options_for("held"));
  for (Peer *peer : {&fern, &sorrel, &held}) {
    peer->fake.trust(home_peer.fake);
  }
  // The held server is stored under its address with another id: the address decides.
  store_list({{fern.id(), fern.url()},
              {codec::key_id(codec::as_bytes("another id")), held.url()},
              {sorrel.id(), sorrel.url()}});
  vault::Saved stored;
  stored.server = held.url();
  stored.token = "held-token";
  stored.server_id = held.id();
  script.stored.sessions = {stored};
  start();

  app->on_sign_in_done({signed_in->session, signed_in->saved, signed_in->home, false});
  // The held session is entry 0 and the new home entry 1, which is why the active index is 1.
  ASSERT_EQ(app->entries().size(), 2u);
  EXPECT_EQ(app->active_index(), 1u) << "the home is stored, active and opened first";
  // Two entries plus fern and sorrel make four. They are appended in list order with the held
  // server skipped, so fern is 2 and sorrel 3, while the active entry stays put.
  ASSERT_TRUE(wait_until([&] { return app->entries().size() == 4; }));
  EXPECT_EQ(app->entries()[2].address, fern.url());
  EXPECT_EQ(app->entries()[3].address, sorrel.url());
  EXPECT_EQ(app->active_index(), 1u);
  ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
  const vault::Accounts written = script.last_written();
  EXPECT_EQ(written.home, account());
  ASSERT_EQ(written.sessions.size(), 4u);
  EXPECT_EQ(written.sessions[2].server_id, fern.id());
  EXPECT_EQ(written.sessions[2].home, "home.test");
  EXPECT_EQ(written.sessions[3].server_id, sorrel.id());
  // No request of any kind may reach the held server. Matching by id would have tried to join it,
  // because its listed id differs from the stored one.
  EXPECT_EQ(held.server.requests().size(), 0u);
  EXPECT_EQ(fern.fake.joins().size(), 1u);
  EXPECT_EQ(sorrel.fake.joins().size(), 1u);
}

TEST_F(HomeSyncServer, TheHourlyPassRenewsADueSessionAndReopensItWithTheNewToken) {
  Peer fern(options_for("fern"));
  fern.fake.trust(home_peer.fake);
  // Joins fern directly, outside the app, so that the stored session carries a token fern really
  // issued.
  auto joined =
      run(home::present_passport(account(), fern.url(), "laptop", std::nullopt, fern.id()));
  ASSERT_TRUE(joined) << joined.error().message;
  const std::string old_token = joined->second.token;
  ASSERT_EQ(joined->second.expires_at, "2030-01-01T00:00:00Z");
  script.stored.home = account();
  script.stored.sessions = {joined->second};
  start();
  // The clock stands at 2029-12-31T00:00:00Z and the session ends at 2030-01-01T00:00:00Z, so 24
  // hours are left.
  EXPECT_EQ(fern.count("POST", "/api/v1/auth/renew"), 0u) << "a day left is not due at start";
  EXPECT_TRUE(app->home_sync().renewing().empty());

  // An hour later fewer than twelve hours are left; the server has forgotten the session, so
  // the renewal joins it afresh.
  fern.fake.forget_passport_sessions();
  // At 13:00 the session has 11 hours left, under the twelve-hour limit. The pass is then called
  // directly instead of waiting for its timer.
  set_now("2029-12-31T13:00:00Z");
  app->home_sync().run_renewal();
  // The first load is the opening at start with the old token, the second the reopening after
  // renewal.
  ASSERT_TRUE(wait_until([&] { return script.loads.size() == 2; }));
  EXPECT_EQ(fern.count("POST", "/api/v1/auth/renew"), 1u);
  // One token comes from the join made before start, the other from the fresh join after the renew
  // request found no session.
  ASSERT_EQ(fern.fake.passport_tokens().size(), 2u);
  const std::string new_token = fern.fake.passport_tokens().back();
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(script.loads, (std::vector<std::string>{old_token, new_token}));
  ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
  EXPECT_EQ(app->accounts().sessions.at(0).token, new_token);
  EXPECT_EQ(script.last_written().sessions.at(0).token, new_token);
  // Replacing the token must not send the old one through the app's revoke service.
  EXPECT_TRUE(script.revoked.empty());
}

TEST_F(HomeSyncServer, SigningOutAtTheHomeSendsOneDelete) {
  script.stored.home = account();
  start();
  app->sign_out_home();
  // The repeated call must add no second request, whether or not the first job has finished.
  app->sign_out_home();
  ASSERT_TRUE(wait_until([&] { return app->home_sync().running() == 0; }));
  EXPECT_EQ(home_peer.count("DELETE", "/api/v1/auth/token"), 1u);
  EXPECT_TRUE(home_peer.fake.dwen().tokens_of(user).empty());
  EXPECT_FALSE(app->accounts().home);
}

TEST_F(HomeSyncServer, TheDemosHomeModeJoinsItsSecondServerAndOpensIt) {
  dwen::testing::DemoHome demo({});
  demo.add_user("ada@example.com", "dwen-demo", "Ada Lovelace", true);
  demo.second().add_channel("lab", "Experiments");
  auto in = run(session::sign_in(demo.home_url(), "ada@example.com", "dwen-demo", "laptop"));
  ASSERT_TRUE(in) << in.error().message;
  ASSERT_TRUE(in->home);
  EXPECT_EQ(in->home->handle, "@ada@example.com");

  // The standard services but for the accounts file.
  Services services = Services::standard();
  AppScript files;
  // Only the accounts file and the appearance are scripted. Sessions open through the standard
  // services, so reaching Open below takes real connections to the demo's servers.
  Services scripted = files.services();
  services.load_accounts = scripted.load_accounts;
  services.save_accounts = scripted.save_accounts;
  services.appearance = scripted.appearance;
  app = std::make_unique<DwenApp>(std::move(services), nullptr);
  app->start();
  ASSERT_TRUE(wait_until([&] { return app->loaded(); }));
  app->on_sign_in_done({std::move(in->session), std::move(in->saved), std::move(in->home), false});
  // Waiting for a state other than Opening lets a failed open end the wait at once, and the checks
  // below then print its error. The size test comes first so the indexing stays in range.
  ASSERT_TRUE(wait_until([&] {
    return app->entries().size() == 2 && app->entries()[0].state != ServerState::Opening &&
           app->entries()[1].state != ServerState::Opening;
  }));
  EXPECT_EQ(app->entries()[1].address, demo.second_url());
  EXPECT_EQ(app->entries()[1].state, ServerState::Open) << app->entries()[1].error;
  EXPECT_EQ(app->entries()[0].state, ServerState::Open) << app->entries()[0].error;
  // Nothing was stored beforehand, so the home is entry 0 here, and joining the second server
  // leaves it active.
  EXPECT_EQ(app->active_index(), 0u);
  // The app goes before the demo's servers do.
  ASSERT_TRUE(
      wait_until([&] { return app->home_sync().running() == 0 && app->pending_saves() == 0; }));
  // The app belongs to the fixture and would outlive the local demo and files, so it is reset
  // here. TearDown then finds it null.
  app.reset();
}

}  // namespace
}  // namespace dwen::app::home_sync
