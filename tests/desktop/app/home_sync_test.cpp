// The app side of the home account with scripted jobs: which sessions a renewal pass renews (an
// injected clock), and how join and renewal results apply when they arrive in the order a test
// chooses: after the home was signed out, after the server was removed or signed in afresh, and
// while an earlier pass is still running.
#include "app/home_sync.hpp"

#include "home_sync_support.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

namespace dwen::app::home_sync {
namespace {

namespace asio = boost::asio;
namespace api = core::api;
namespace vault = core::vault;
using namespace std::chrono_literals;
using testing::wait_until;
using testing_support::AppScript;

// The fixture's clock stands at this instant unless a test passes another, and the expiries are
// built from it through at(), so no outcome depends on the real time.
const i18n::Instant t0 = *i18n::parse_rfc3339("2026-12-16T01:00:00Z");

// Offsets may be negative, which gives a moment already past: at(-60s) is 00:59 UTC on that day
// and at(43'200s) is 13:00.
std::string at(std::chrono::seconds from_t0) {
  return i18n::format_rfc3339(t0 + from_t0);
}

// Two calls with the same token give equal records, which the tests use to compare what was
// stored. A different token gives the same account a new home session. Neither list key is set
// here; tests that need them add them.
Home home_named(std::string token = "home-token") {
  Home home;
  home.server = "https://home.test";
  home.token = std::move(token);
  home.handle = "@ann@home.test";
  home.domain = "home.test";
  home.account = "acct-ann";
  return home;
}

// The record counts as made with the home's passport because home is set to the domain that
// home_named() uses. Without an expiry it is due at once, so a test that wants no renewal at start
// passes one well ahead, such as at(90'000s).
Saved passport_saved(std::string server, std::string token,
                     std::optional<std::string> expires_at = std::nullopt) {
  Saved saved;
  saved.server = std::move(server);
  saved.token = std::move(token);
  saved.server_id = "id-" + saved.server;
  saved.home = "home.test";
  saved.expires_at = std::move(expires_at);
  return saved;
}

// Builds the session from the record before the record is moved into the result, so both halves
// carry the same server, token and id.
Opened opened(Saved saved) {
  core::session::Session session;
  session.api = api::connect(saved.server, saved.token);
  session.server_id = saved.server_id;
  return {std::move(session), std::move(saved)};
}

// A job that ends when the test gives it its outcome.
template <class T> struct Gate {
  // Guards outcome, so that a test can open the gate on one thread while the waiting job polls it
  // on another.
  std::mutex mutex;
  std::optional<T> outcome;
  // Opening a gate whose job has already ended has no effect on that job, which is why TearDown
  // can open them all without checking.
  void open(T value) {
    std::lock_guard lock(mutex);
    outcome = std::move(value);
  }
};

// Polls the gate every millisecond until it has an outcome. The pointer is taken by value, so the
// coroutine shares ownership and the gate survives when the script's vector grows or is cleared.
template <class T> asio::awaitable<T> gated(std::shared_ptr<Gate<T>> gate) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    {
      // The inner block releases the lock before the timer is awaited. Held across the suspension,
      // it would block open() and the job would never end.
      std::lock_guard lock(gate->mutex);
      if (gate->outcome) {
        // Moves the value out but leaves the optional engaged, so a gate serves one waiting job; a
        // second would receive a moved-from value.
        co_return std::move(*gate->outcome);
      }
    }
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Finishes the first time it is resumed, without a timer. The value lives in the coroutine's
// frame, so a temporary can be passed.
template <class T> asio::awaitable<T> ready(T value) {
  co_return value;
}

// Scripted home jobs: joins and renewals wait for the test; list updates and the home's sign-out
// answer at once and are recorded.
struct JobScript {
  // One call of the renew job: the record and home token it was given, and the gate that ends it.
  struct Renewal {
    Saved saved;
    std::string home_token;
    // The default initialiser gives each new record its own gate, so the job lambdas list only the
    // recorded arguments.
    std::shared_ptr<Gate<Result<Opened>>> gate = std::make_shared<Gate<Result<Opened>>>();
  };
  // One call of the join job. It keeps the servers that the app said it already holds, so a test
  // can check what the join was told to leave out.
  struct Join {
    std::vector<Held> known;
    std::shared_ptr<Gate<Result<std::vector<Opened>>>> gate =
        std::make_shared<Gate<Result<std::vector<Opened>>>>();
  };
  // One call of the reseal job, with the whole home record, since the tests compare both list keys
  // and the token.
  struct Reseal {
    Home home;
    std::shared_ptr<Gate<Result<void>>> gate = std::make_shared<Gate<Result<void>>>();
  };
  // Entries stand in call order, so the index picks which running job a test answers and lets it
  // answer a later one first.
  std::vector<Renewal> renewals;
  std::vector<Join> joins;
  std::vector<Reseal> reseals;
  std::vector<Listed> listed;
  std::vector<std::string> home_sign_outs;  // the tokens ended at the home
  // Success by default. It is read when the sign-out job is called, so a test sets it before
  // signing out.
  Result<void> home_sign_out_answer;        // what the home answers to each of them

  // The lambdas hold a pointer to this script, so it has to stay at its address while the app can
  // call them. Assigning jobs = {} in a test only replaces the contents and keeps the pointer
  // valid.
  Jobs jobs() {
    Jobs jobs;
    jobs.join_listed = [this](Home, std::vector<Held> known) {
      // The lambda is a plain function that returns an awaitable, so the call is recorded at once
      // and not when the coroutine first runs. Tests can therefore count joins right after the
      // action that starts them.
      joins.push_back({std::move(known)});
      return gated(joins.back().gate);
    };
    jobs.add_to_list = [this](Home, Listed entry) {
      listed.push_back(std::move(entry));
      return ready(Result<void>{});
    };
    jobs.renew = [this](Home home, Saved saved) {
      // Only the token is kept from the home. The gate is copied out of the new entry on the next
      // line, so later calls may move the vector's elements freely.
      renewals.push_back({std::move(saved), home.token});
      return gated(renewals.back().gate);
    };
    jobs.reseal = [this](Home home) {
      reseals.push_back({std::move(home)});
      return gated(reseals.back().gate);
    };
    jobs.sign_out_home = [this](ApiCtx ctx) {
      // Recorded apart from AppScript::revoked, which lets a test tell the end of the home session
      // from the end of a server's token.
      home_sign_outs.push_back(ctx.token.value_or(""));
      return ready(home_sign_out_answer);
    };
    return jobs;
  }
};

// Members are destroyed in reverse order, so the app goes before the two scripts that its services
// and jobs point into. Moving app above them would leave it with dangling pointers during its
// destruction.
struct HomeSyncApp : ::testing::Test {
  AppScript script;
  JobScript jobs;
  std::unique_ptr<DwenApp> app;
  std::optional<i18n::ScopedClock> clock;
  // Counts reads through the injected clock. start() does not set it back to zero, so a test that
  // starts the app more than once sees the sum.
  int clock_reads = 0;

  // The clock and the scripted jobs must be in place before app->start(), because the first
  // renewal pass runs during it, reads the clock and calls the renew job.
  void start(i18n::Instant now = t0) {
    clock.reset();
    clock.emplace([this, now] {
      ++clock_reads;
      return now;
    });
    app = std::make_unique<DwenApp>(script.services(), nullptr);
    app->home_sync().set_jobs(jobs.jobs());
    app->start();
  }
  HomeSync &sync() { return app->home_sync(); }
  // Waits until every started home job has been applied or dropped.
  void settle() {
    // Both conditions are needed: a finished job can still have a save under way. A job whose gate
    // stays shut keeps running() above zero until the wait fails, so tests open the gates first.
    // The ASSERT leaves only this helper and not the calling test.
    ASSERT_TRUE(wait_until([&] { return sync().running() == 0 && app->pending_saves() == 0; }));
  }
  // Returns the first record for the server, or null when there is none. The pointer leads into
  // the app's own list, so use it before anything changes the accounts.
  const Saved *stored(const std::string &server) {
    for (const auto &saved : app->accounts().sessions) {
      if (saved.server == server) {
        return &saved;
      }
    }
    return nullptr;
  }
  // Order matters: the gates open first, since settle() could not finish while a job waits. Jobs
  // that already took their outcome are not affected.
  void TearDown() override {
    // Jobs still waiting end now, so that nothing runs into the next test.
    for (auto &renewal : jobs.renewals) {
      renewal.gate->open(std::unexpected(api::ApiError{"test over", std::nullopt}));
    }
    for (auto &join : jobs.joins) {
      join.gate->open(std::unexpected(api::ApiError{"test over", std::nullopt}));
    }
    for (auto &reseal : jobs.reseals) {
      reseal.gate->open(std::unexpected(api::ApiError{"test over", std::nullopt}));
    }
    // Tests that run the app in a loop may have destroyed it already, and then there is nothing to
    // wait for.
    if (app) {
      settle();
    }
  }
};

// ---- Which sessions a pass renews -------------------------------------------------------------

TEST(DueServers, ThresholdExpiryAndHomeTable) {
  // The limit is twelve hours and is strict: 43,199 seconds left is due and 43,200 is not. A
  // missing or unreadable expiry counts as due, while a record without a home is not due however
  // old it is.
  struct Case {
    const char *what;
    std::optional<std::string> expires_at;
    bool with_home;  // the record was made with the home's passport
    bool due;
  };
  const Case cases[] = {
      {"43,199 seconds left", at(43'199s), true, true},
      {"exactly 43,200 seconds left", at(43'200s), true, false},
      {"a day left", at(86'400s), true, false},
      {"already past", at(-5s), true, true},
      {"no expiry", std::nullopt, true, true},
      {"an unreadable expiry", "tomorrow", true, true},
      {"no home on the record, long past", at(-86'400s), false, false},
      {"no home on the record, no expiry", std::nullopt, false, false},
  };
  for (const Case &c : cases) {
    Saved saved = passport_saved("https://a.test", "tok", c.expires_at);
    if (!c.with_home) {
      saved.home.reset();
    }
    // The last two arguments, servers in flight and refused tokens, stay empty here so that only
    // the expiry and the home decide.
    const auto due = due_servers({saved}, home_named(), t0, {}, {});
    EXPECT_EQ(due.size(), c.due ? 1u : 0u) << c.what;
    EXPECT_TRUE(due_servers({saved}, std::nullopt, t0, {}, {}).empty())
        << c.what << ": nothing is renewed without a stored home";
  }
}

// None of the records has an expiry, so each would be due by time alone. b drops out as in flight
// and c because its token c1 is the refused one. d stays because d2 is not the refused d1, and the
// second record for a adds no second entry.
TEST(DueServers, InFlightRefusedAndRepeatedServersAreSkipped) {
  const std::vector<Saved> sessions = {
      passport_saved("https://a.test", "a1"), passport_saved("https://b.test", "b1"),
      passport_saved("https://c.test", "c1"), passport_saved("https://a.test", "a2"),
      passport_saved("https://d.test", "d2")};
  const std::set<std::string> in_flight = {"https://b.test"};
  // c's token was refused on renewal; d was refused under an older token and signed in since.
  const std::map<std::string, std::string> refused = {{"https://c.test", "c1"},
                                                      {"https://d.test", "d1"}};
  EXPECT_EQ(due_servers(sessions, home_named(), t0, in_flight, refused),
            (std::vector<std::string>{"https://a.test", "https://d.test"}));
}

// Starts from a case that gives an entry, then takes away the stored home, the server id and the
// record's home one at a time, so each condition is shown to matter by itself.
TEST(ListEntry, OnlyAPassportSessionWithAServerIdWhileAHomeIsStored) {
  const Saved joined = passport_saved("https://a.test", "tok");
  EXPECT_EQ(list_entry_for(joined, home_named()), (Listed{"id-https://a.test", "https://a.test"}));
  EXPECT_EQ(list_entry_for(joined, std::nullopt), std::nullopt);
  Saved no_id = joined;
  no_id.server_id.reset();
  EXPECT_EQ(list_entry_for(no_id, home_named()), std::nullopt);
  Saved own = joined;
  own.home.reset();
  EXPECT_EQ(list_entry_for(own, home_named()), std::nullopt);
}

// Of four sessions, a is one second inside the limit, b is exactly on it, c has no expiry and d is
// past its end but has no home. Only a and c are renewed, in stored order.
TEST_F(HomeSyncApp, TheConstructionPassReadsTheClockOnceAndRenewsOnlyDueSessions) {
  script.stored.home = home_named();
  script.stored.sessions = {
      passport_saved("https://a.test", "a1", at(43'199s)),
      passport_saved("https://b.test", "b1", at(43'200s)),
      passport_saved("https://c.test", "c1"),
  };
  script.stored.sessions.push_back(passport_saved("https://d.test", "d1", at(-60s)));
  script.stored.sessions.back().home.reset();
  start();
  // One read for four sessions means that they are all judged against the same instant.
  EXPECT_EQ(clock_reads, 1);
  ASSERT_EQ(jobs.renewals.size(), 2u);
  EXPECT_EQ(jobs.renewals[0].saved.server, "https://a.test");
  EXPECT_EQ(jobs.renewals[1].saved.server, "https://c.test");
  EXPECT_TRUE(sync().timer().isActive());
  // The interval is in milliseconds, so a pass runs hourly. A session with 43,201 seconds left is
  // passed over once and is due at the next pass with about 39,600 left, well before it ends.
  EXPECT_EQ(sync().timer().interval(), 3'600'000);
}

// The session has no expiry, so only the missing home holds it back. The clock count of zero shows
// that the home is checked before the time is read.
TEST_F(HomeSyncApp, WithoutAHomeNoPassRenewsAnything) {
  script.stored.sessions = {passport_saved("https://a.test", "a1")};
  start();
  sync().run_renewal();
  EXPECT_TRUE(jobs.renewals.empty());
  EXPECT_EQ(clock_reads, 0);
}

// ---- Renewal results --------------------------------------------------------------------------

TEST_F(HomeSyncApp, ARenewalKeepingTheTokenIsStoredAndOneWithANewTokenReopens) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1"),
                            passport_saved("https://b.test", "b1")};
  start();
  ASSERT_EQ(jobs.renewals.size(), 2u);
  // Both servers are opened with their stored tokens at start, without waiting for the renewals,
  // which are still behind their gates.
  ASSERT_EQ(script.loads, (std::vector<std::string>{"a1", "b1"}));
  // b answers first, with a fresh session; a keeps its token and gets a new end.
  jobs.renewals[1].gate->open(opened(passport_saved("https://b.test", "b2", at(90'000s))));
  // The third load is the sign that b was opened again. It is awaited before a is answered, so the
  // two results apply in a fixed order.
  ASSERT_TRUE(wait_until([&] { return script.loads.size() == 3; }));
  EXPECT_EQ(script.loads.back(), "b2");
  jobs.renewals[0].gate->open(opened(passport_saved("https://a.test", "a1", at(90'000s))));
  settle();
  EXPECT_EQ(stored("https://a.test")->expires_at, at(90'000s));
  EXPECT_EQ(stored("https://b.test")->token, "b2");
  EXPECT_EQ(script.loads.size(), 3u) << "a kept its token and is not opened again";
  // The last save has to hold both results, not just the one that arrived first.
  EXPECT_EQ(script.last_written().sessions, app->accounts().sessions);
  // Not even b1, which b2 replaced, is ended by the app.
  EXPECT_TRUE(script.revoked.empty());
}

// b has 90,000 seconds left and so starts no renewal; it is there to show that the other record
// survives. The revoked list holds a2 alone: the token that the late result brought is ended, as
// no record will hold it.
TEST_F(HomeSyncApp, ARenewalRacingARemovalIsDroppedAndItsNewTokenEnded) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1"),
                            passport_saved("https://b.test", "b1", at(90'000s))};
  start();
  ASSERT_EQ(jobs.renewals.size(), 1u);
  app->sign_out_server("https://a.test", false);
  jobs.renewals[0].gate->open(opened(passport_saved("https://a.test", "a2", at(90'000s))));
  settle();
  EXPECT_EQ(stored("https://a.test"), nullptr);
  EXPECT_FALSE(find_entry(app->entries(), "https://a.test"));
  EXPECT_EQ(script.revoked, (std::vector<std::string>{"a2"}));
  EXPECT_EQ(script.last_written().sessions.size(), 1u);
}

// The renewal was started for a1, but a2 is stored when it returns, so the result no longer
// belongs to the record. A returned a1 is simply dropped, while a3 is a session nobody would hold
// and is ended.
TEST_F(HomeSyncApp, ARenewalRacingAFreshSignInIsDropped) {
  struct Case {
    const char *what;
    std::string renewed_token;
    std::vector<std::string> revoked;
  };
  for (const Case &c : {Case{"the renewal kept the old token", "a1", {}},
                        Case{"the renewal made a new token", "a3", {"a3"}}}) {
    script.reset();
    jobs = {};
    script.stored.home = home_named();
    script.stored.sessions = {passport_saved("https://a.test", "a1")};
    start();
    ASSERT_EQ(jobs.renewals.size(), 1u) << c.what;
    Saved fresh = passport_saved("https://a.test", "a2", at(90'000s));
    auto [session, saved] = opened(fresh);
    app->on_sign_in_done({std::move(session), std::move(saved), std::nullopt, false});
    jobs.renewals[0].gate->open(opened(passport_saved("https://a.test", c.renewed_token)));
    settle();
    EXPECT_EQ(stored("https://a.test")->token, "a2") << c.what;
    // The renewal's record carries no expiry, so a wrongly applied result would show here as a
    // lost one.
    EXPECT_EQ(stored("https://a.test")->expires_at, at(90'000s)) << c.what;
    EXPECT_EQ(script.revoked, c.revoked) << c.what;
    // Only the stored token and the fresh sign-in were opened; the dropped result never reached a
    // first load.
    EXPECT_EQ(script.loads, (std::vector<std::string>{"a1", "a2"})) << c.what;
    jobs.renewals.clear();
    // The app is destroyed before the next round refills the scripts that it refers to.
    app.reset();
  }
}

// start() already ran one pass, so the two calls here are the second and third. The server stays
// in renewing() until its job ends, which keeps them from starting another.
TEST_F(HomeSyncApp, OverlappingPassesStartOneRenewalPerServer) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1")};
  start();
  sync().run_renewal();
  sync().run_renewal();
  ASSERT_EQ(jobs.renewals.size(), 1u);
  EXPECT_EQ(sync().renewing(), (std::set<std::string>{"https://a.test"}));
  // A failed renewal leaves the record due; the next pass tries again.
  jobs.renewals[0].gate->open(std::unexpected(api::ApiError{"Home is down.", 503}));
  settle();
  EXPECT_TRUE(sync().renewing().empty());
  EXPECT_EQ(stored("https://a.test")->token, "a1");
  // No clock change is needed: the record has no expiry and the failure left nothing behind that
  // would hold it back.
  sync().run_renewal();
  EXPECT_EQ(jobs.renewals.size(), 2u);
}

// A 401 is handled unlike the 503 of the test before: the entry is signed out and its token
// remembered as refused. The record stays stored, so the server does not vanish from the rail.
TEST_F(HomeSyncApp, ARenewalTheServerRefusesSignsTheEntryOutAndKeepsItsRecord) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1")};
  start();
  ASSERT_EQ(jobs.renewals.size(), 1u);
  jobs.renewals[0].gate->open(std::unexpected(api::ApiError{"Unknown session.", 401}));
  settle();
  const ServerEntry &entry = app->entries().at(0);
  EXPECT_EQ(entry.state, ServerState::SignedOut);
  ASSERT_NE(entry.sign_in, nullptr);
  EXPECT_EQ(entry.sign_in->state().error, "This server signed you out. Sign in again.");
  ASSERT_NE(stored("https://a.test"), nullptr);
  EXPECT_EQ(stored("https://a.test")->token, "a1");
  // The refused token is not renewed again; a new sign-in's token is.
  sync().run_renewal();
  EXPECT_EQ(jobs.renewals.size(), 1u);
  // This record has no expiry either, so a2 is due at once and only the remembered refusal could
  // stop it.
  auto [session, saved] = opened(passport_saved("https://a.test", "a2"));
  app->on_sign_in_done({std::move(session), std::move(saved), std::nullopt, false});
  sync().run_renewal();
  ASSERT_EQ(jobs.renewals.size(), 2u);
  EXPECT_EQ(jobs.renewals[1].saved.token, "a2");
}

// A renewal counts only for the home session that it was started under. The second case keeps the
// account and changes just the token, which is enough to drop the result and end a2.
TEST_F(HomeSyncApp, ARenewalArrivingAfterTheHomeWasSignedOutOrReplacedIsDropped) {
  struct Case {
    const char *what;
    std::function<void(DwenApp &)> meanwhile;
  };
  const Case cases[] = {
      {"signed out at the home", [](DwenApp &app) { app.sign_out_home(); }},
      {"a new home session",
       [](DwenApp &app) { app.home_sync().apply_home_sync(home_named("home-token-2")); }},
  };
  for (const Case &c : cases) {
    script.reset();
    jobs = {};
    script.stored.home = home_named();
    script.stored.sessions = {passport_saved("https://a.test", "a1")};
    start();
    ASSERT_EQ(jobs.renewals.size(), 1u) << c.what;
    c.meanwhile(*app);
    jobs.renewals[0].gate->open(opened(passport_saved("https://a.test", "a2", at(90'000s))));
    // Applying a new home starts a join, which must be answered or settle() would time out. After
    // a plain sign-out the list is empty.
    for (auto &join : jobs.joins) {
      join.gate->open(std::vector<Opened>{});
    }
    settle();
    EXPECT_EQ(stored("https://a.test")->token, "a1") << c.what;
    EXPECT_EQ(script.revoked, (std::vector<std::string>{"a2"})) << c.what;
    EXPECT_EQ(script.loads.size(), 1u) << c.what;
    jobs.renewals.clear();
    jobs.joins.clear();
    app.reset();
  }
}

// ---- Sign-in results and the home's servers ---------------------------------------------------

TEST_F(HomeSyncApp, ASignInAtAConnectHomeStoresOnlyTheHomeAndJoinsWithoutChangingTheActive) {
  script.stored.sessions = {passport_saved("https://a.test", "a1", at(90'000s))};
  script.stored.active = "https://a.test";
  start();
  auto [session, saved] = opened(passport_saved("https://connect.test", "c1"));
  // With the last value true, the Connect's own session c1 is not stored: the rail keeps one
  // entry, and the join's known list names only a.
  app->on_sign_in_done({std::move(session), std::move(saved), home_named(), true});
  EXPECT_EQ(app->accounts().home, home_named());
  EXPECT_EQ(app->entries().size(), 1u) << "no rail entry for the Connect";
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_EQ(app->add_server()->state().notice,
            "Signed in as @ann@home.test. Add a server, and join it as you where it takes your "
            "account.");
  ASSERT_EQ(jobs.joins.size(), 1u);
  ASSERT_EQ(jobs.joins[0].known.size(), 1u);
  EXPECT_EQ(jobs.joins[0].known[0].server, "https://a.test");
  EXPECT_EQ(jobs.joins[0].known[0].server_id, "id-https://a.test");

  std::vector<Opened> joined;
  joined.push_back(opened(passport_saved("https://fern.test", "f1")));
  joined.push_back(opened(passport_saved("https://sorrel.test", "s1")));
  jobs.joins[0].gate->open(std::move(joined));
  settle();
  // Joined servers are added behind the existing one, in the order the join returned them.
  ASSERT_EQ(app->entries().size(), 3u);
  EXPECT_EQ(app->entries()[1].address, "https://fern.test");
  EXPECT_EQ(app->entries()[2].address, "https://sorrel.test");
  EXPECT_EQ(app->active_index(), 0u);
  EXPECT_EQ(script.last_written().home, home_named());
  EXPECT_EQ(script.last_written().sessions.size(), 3u);
  // These servers came out of the home's list, so joining them does not report them back to it.
  EXPECT_TRUE(jobs.listed.empty());
}

TEST_F(HomeSyncApp, AJoinFinishingAfterTheHomeSignOutAddsNothingAndEndsItsTokens) {
  start();
  auto [session, saved] = opened(passport_saved("https://home.test", "h1"));
  // A record without a home is the home server's own session, not one made with a passport. That
  // is why it stays after the home sign-out below.
  saved.home.reset();
  app->on_sign_in_done({std::move(session), std::move(saved), home_named(), false});
  ASSERT_EQ(app->entries().size(), 1u);
  EXPECT_EQ(app->active_index(), 0u);
  ASSERT_EQ(jobs.joins.size(), 1u);
  ASSERT_EQ(jobs.joins[0].known.size(), 1u) << "the home's own session is known to the join";
  app->sign_out_home();
  EXPECT_EQ(jobs.home_sign_outs, (std::vector<std::string>{"home-token"}));
  std::vector<Opened> joined;
  joined.push_back(opened(passport_saved("https://fern.test", "f1")));
  joined.push_back(opened(passport_saved("https://sorrel.test", "s1")));
  jobs.joins[0].gate->open(std::move(joined));
  settle();
  EXPECT_EQ(app->entries().size(), 1u);
  EXPECT_EQ(app->accounts().sessions.size(), 1u);
  // Each session of the late join is ended, in the order it was returned, and h1 is not among
  // them.
  EXPECT_EQ(script.revoked, (std::vector<std::string>{"f1", "s1"}));
  EXPECT_FALSE(script.last_written().home);
}

// Both sign-ins use the passport, but only fern has a server id and so goes into the list. The
// long expiries keep the start pass from opening renewals that would hold up settle().
TEST_F(HomeSyncApp, APassportJoinPutsItsServerIntoTheHomesList) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1", at(90'000s))};
  start();
  auto [session, saved] = opened(passport_saved("https://fern.test", "f1", at(90'000s)));
  app->on_sign_in_done({std::move(session), std::move(saved), std::nullopt, false});
  auto [plain, no_id] = opened(passport_saved("https://sorrel.test", "s1", at(90'000s)));
  no_id.server_id.reset();
  plain.server_id.reset();
  app->on_sign_in_done({std::move(plain), std::move(no_id), std::nullopt, false});
  settle();
  EXPECT_EQ(jobs.listed, (std::vector<Listed>{{"id-https://fern.test", "https://fern.test"}}));
  EXPECT_EQ(app->entries().size(), 3u);
  EXPECT_EQ(app->active_index(), 2u);
  EXPECT_TRUE(jobs.joins.empty()) << "no home came with these sign-ins";
}

// ---- A list left under the old key by a password change -------------------------------------

// Starts the app with a home whose list was left under the old key by a password change.
Home start_with_old_key(HomeSyncApp &test) {
  // A set listk_old marks the list as still waiting to be sealed again. The record is returned so
  // that a test can compare it with what the job received.
  Home pending = home_named();
  pending.listk = "new-key";
  pending.listk_old = "old-key";
  test.script.stored.home = pending;
  test.start();
  return pending;
}

// The stored home keeps the key its list was left under: the app seals the list again at start
// and at the next sign-in, keeps the key through a failure and a fresh home record, and drops it
// (and saves) only once the list is sealed under the home's key.
TEST_F(HomeSyncApp, AListLeftUnderTheOldKeyIsSealedAgainAtStartAndAtSignIn) {
  const Home pending = start_with_old_key(*this);
  ASSERT_EQ(jobs.reseals.size(), 1u);
  EXPECT_EQ(jobs.reseals[0].home, pending);
  sync().finish_reseal();  // one at a time
  EXPECT_EQ(jobs.reseals.size(), 1u);
  jobs.reseals[0].gate->open(std::unexpected(api::ApiError{"Could not connect.", std::nullopt}));
  settle();
  ASSERT_TRUE(app->accounts().home);
  EXPECT_EQ(app->accounts().home->listk_old, "old-key") << "kept through a failure";

  // Signing in again with the new password brings a record that knows only the new key.
  Home fresh = home_named("home-token-2");
  fresh.listk = "new-key";
  auto [session, saved] = opened(passport_saved("https://home.test", "h1"));
  saved.home.reset();
  app->on_sign_in_done({std::move(session), std::move(saved), fresh, false});
  ASSERT_EQ(jobs.reseals.size(), 2u);
  // The job gets a merged record: the token comes from the new sign-in and the old key is carried
  // over from the stored home. Without the carry-over the list could no longer be opened for
  // sealing.
  EXPECT_EQ(jobs.reseals[1].home.token, "home-token-2");
  EXPECT_EQ(jobs.reseals[1].home.listk_old, "old-key");
  EXPECT_EQ(app->accounts().home->listk_old, "old-key");
  jobs.reseals[1].gate->open(Result<void>{});
  // The sign-in also started a join, and settle() waits for that as well as for the re-seal.
  ASSERT_EQ(jobs.joins.size(), 1u);
  jobs.joins[0].gate->open(std::vector<Opened>{});
  settle();
  EXPECT_FALSE(app->accounts().home->listk_old);
  EXPECT_EQ(app->accounts().home->listk, "new-key");
  EXPECT_FALSE(script.last_written().home->listk_old);
  sync().finish_reseal();
  EXPECT_EQ(jobs.reseals.size(), 2u) << "nothing waits any longer";
}

// A re-seal that ends after the home record changed leaves that record's key alone, and the new
// record's list is sealed in its turn.
TEST_F(HomeSyncApp, AResealEndingAfterTheHomeChangedDropsNothing) {
  start_with_old_key(*this);
  ASSERT_EQ(jobs.reseals.size(), 1u);
  app->sign_out_home();
  Home other = home_named("home-token-3");
  // A different account, so this record has its own pair of keys and takes nothing from the one
  // that was signed out.
  other.account = "acct-other";
  other.listk = "other-key";
  other.listk_old = "other-old";
  sync().apply_home_sync(other);
  jobs.reseals[0].gate->open(Result<void>{});
  // The second re-seal starts only once the first has ended, since one runs at a time, so it has
  // to be waited for.
  ASSERT_TRUE(wait_until([&] { return jobs.reseals.size() == 2u; }));
  // Failing this one is deliberate: a success would rightly drop "other-old", and the last check
  // could not tell whether the first result had dropped it.
  jobs.reseals[1].gate->open(std::unexpected(api::ApiError{"Could not connect.", std::nullopt}));
  ASSERT_EQ(jobs.joins.size(), 1u);
  jobs.joins[0].gate->open(std::vector<Opened>{});
  settle();
  EXPECT_EQ(jobs.reseals[1].home.account, "acct-other");
  EXPECT_EQ(app->accounts().home->listk_old, "other-old");
}

// ---- Signing out at the home ------------------------------------------------------------------

TEST_F(HomeSyncApp, SigningOutAtTheHomeWithAnEmptyRailShowsTheAddServerViewWithoutTheNotice) {
  // No sessions are stored, so once the home is gone there is nothing left to set up and the
  // settings page closes. The second sign_out_home() finds no home and sends no second request.
  script.stored.home = home_named();
  start();
  app->open_app_settings();
  ASSERT_TRUE(app->settings_page());
  app->sign_out_home();
  app->sign_out_home();
  EXPECT_EQ(jobs.home_sign_outs, (std::vector<std::string>{"home-token"}));
  EXPECT_FALSE(app->settings_page());
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_FALSE(app->add_server()->state().notice);
  settle();
  EXPECT_FALSE(script.last_written().home);
}

// Whatever the home answers to the DELETE, nothing is shown: the account is forgotten here.
TEST_F(HomeSyncApp, WhateverTheHomeAnswersToTheSignOutNothingShows) {
  // The three outcomes are success, a failure to connect, which has no status, and a server error
  // with one.
  const Result<void> answers[] = {
      Result<void>{},
      std::unexpected(api::ApiError{"Could not connect.", std::nullopt}),
      std::unexpected(api::ApiError{"Something broke.", 500}),
  };
  for (const auto &answer : answers) {
    // Ends the previous round's app before its scripts are changed, as its services read them
    // through a pointer.
    app.reset();
    jobs.home_sign_outs.clear();
    jobs.home_sign_out_answer = answer;
    script.stored.home = home_named();
    script.stored.sessions = {passport_saved("https://a.test", "a1", at(90'000s))};
    start();
    app->open_app_settings();
    app->sign_out_home();
    ASSERT_EQ(jobs.home_sign_outs.size(), 1u);
    settle();
    ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
    EXPECT_TRUE(app->message().isEmpty()) << app->message().toStdString();
    EXPECT_FALSE(app->accounts().home);
  }
}

// With a server on the rail, the settings page stays open and no add-server view appears, unlike
// the case with an empty rail.
TEST_F(HomeSyncApp, SigningOutAtTheHomeKeepsTheRailAndTheSettingsPage) {
  script.stored.home = home_named();
  script.stored.sessions = {passport_saved("https://a.test", "a1", at(90'000s))};
  start();
  app->open_app_settings();
  app->sign_out_home();
  EXPECT_TRUE(app->settings_page());
  EXPECT_EQ(app->entries().size(), 1u);
  EXPECT_EQ(app->accounts().sessions.size(), 1u);
  EXPECT_EQ(app->add_server(), nullptr);
  sync().run_renewal();
  EXPECT_TRUE(jobs.renewals.empty()) << "nothing is renewed once the home is gone";
}

}  // namespace
}  // namespace dwen::app::home_sync
