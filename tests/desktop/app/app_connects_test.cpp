// Adding a Connect directory: what a typed address becomes (and what is refused before anything
// is asked or stored), the check against a local HTTPS server under a test CA (a Connect's
// document whatever the status, other kinds, bodies that are no document, time-out, no server,
// no TLS), and the Add button's flow on the app view (one check at a time, results applied only
// while the view exists).
#include "app/app_connects.hpp"
#include "shell/io.hpp"

#include "app_settings_script.hpp"

#include "dwen/core/reach/resolve.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace dwen::app_connects {
namespace {

using app_settings::testing::Script;
using app_settings::testing::start_app;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using dwen::testing::wait_until;

TEST(ConnectInput, TypedTextsBecomeABareLowerCaseHost) {
  struct Case {
    const char *typed;
    std::optional<std::string> host;  // none: nothing happens
  };
  const std::vector<Case> cases = {
      {"connect.example.org", "connect.example.org"},
      {"  Connect.Example.ORG/ ", "connect.example.org"},
      {"\u00a0https://https://c.example//\t", "c.example"},
      {"HTTPS://c.example:8443/", "c.example:8443"},
      {"[::1]:8443", "[::1]:8443"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"https://https:////", std::nullopt},
      {"///", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    const auto host = connect_host(QString::fromUtf8(c.typed));
    ASSERT_TRUE(host.has_value()) << host.error();
    EXPECT_EQ(*host, c.host);
  }
}

TEST(ConnectInput, AnythingButAHostAndPortIsRefusedWithAClearError) {
  // Each of these would change what the check asks, or whom, if it went into the URL.
  const std::vector<const char *> refused = {
      "http://c.example",  // another scheme stays, and is no host
      "ftp://c.example",
      "user@c.example",
      "user:pw@c.example",
      "c.example/path",
      "c.example/.well-known/x",
      "c.example?x=1",
      "c.example#frag",
      "c .example",
      "c.example:99999",
      "c.example:",
      "c.example:80:80",
      "a..b",
      "c.example.",
      ".c.example",
      "-c.example",
      "[::1",
      "[zz::1]",
      "c\u00e9.example",
      "c.example\\evil",
  };
  for (const char *typed : refused) {
    SCOPED_TRACE(typed);
    const auto host = connect_host(QString::fromUtf8(typed));
    ASSERT_FALSE(host.has_value()) << "accepted as " << host->value_or("nothing");
    EXPECT_EQ(host.error(), not_a_host_text());
  }
  EXPECT_EQ(connect_not_found_text("c.example"), "c.example is not a Dwen Connect.");
}

// ---- The check against a local HTTPS server ----------------------------------------------------

struct ConnectCheck : ::testing::Test {
  dwen::testing::Runner run;
  dwen::testing::TestCa ca;
  dwen::testing::TempDir dir;
  std::string roots = ca.write_ca(dir.path() / "roots.pem").string();
  dwen::testing::ScopedEnv env{"DWEN_CONNECT_ROOTS", roots};
  FakeServer server{FakeServer::Options{&ca, 0}};
  std::string host = "127.0.0.1:" + std::to_string(server.port());
};

TEST_F(ConnectCheck, OnlyADocumentOfKindConnectIsAccepted) {
  struct Case {
    const char *what;
    Scripted reply;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"a Connect", Scripted::json(200, R"({"kind":"connect","name":"Lake"})"), true},
      {"a Connect behind an error status", Scripted::json(404, R"({"kind":"connect"})"), true},
      {"a server", Scripted::json(200, R"({"kind":"server","name":"Lake"})"), false},
      {"no kind", Scripted::json(200, R"({"name":"Lake"})"), false},
      {"kind not a string", Scripted::json(200, R"({"kind":1})"), false},
      {"kind in another case", Scripted::json(200, R"({"kind":"Connect"})"), false},
      {"an array", Scripted::json(200, R"([{"kind":"connect"}])"), false},
      {"a string", Scripted::json(200, R"("connect")"), false},
      {"not JSON", Scripted::json(200, "<html>connect</html>"), false},
      {"empty", Scripted::json(200, ""), false},
      {"cut short",
       [] {
         Scripted cut = Scripted::json(200, R"({"kind":"connect"})");
         cut.cut_after = 5;
         cut.close = true;
         return cut;
       }(),
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    server.clear_requests();
    server.route("GET", "/.well-known/dwen", c.reply);
    const auto error = run(check_connect(host));
    if (c.accepted) {
      EXPECT_EQ(error, std::nullopt);
    } else {
      EXPECT_EQ(error, host + " is not a Dwen Connect.");
    }
    const auto asked = server.requests("GET", "/.well-known/dwen");
    ASSERT_EQ(asked.size(), 1u) << "one request, at the well-known path";
    EXPECT_EQ(asked[0].target, "/.well-known/dwen");
  }
}

TEST_F(ConnectCheck, AHostThatCannotBeReachedSaysSo) {
  // No answer within the time allowed.
  Scripted slow = Scripted::json(200, R"({"kind":"connect"})");
  slow.delay = std::chrono::milliseconds(1500);
  server.route("GET", "/.well-known/dwen", slow);
  EXPECT_EQ(run(check_connect(host, std::chrono::milliseconds(150))), "Cannot reach " + host + ".");

  // Nothing listening.
  std::uint16_t closed = 0;
  {
    FakeServer gone;
    closed = gone.port();
  }
  const std::string nobody = "127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(run(check_connect(nobody)), "Cannot reach " + nobody + ".");

  // A server without TLS, and one whose certificate is not trusted.
  FakeServer plain;
  plain.route("GET", "/.well-known/dwen", Scripted::json(200, R"({"kind":"connect"})"));
  const std::string plain_host = "127.0.0.1:" + std::to_string(plain.port());
  EXPECT_EQ(run(check_connect(plain_host)), "Cannot reach " + plain_host + ".");
  dwen::testing::ScopedEnv untrusted("DWEN_CONNECT_ROOTS", nullptr);
  server.route("GET", "/.well-known/dwen", Scripted::json(200, R"({"kind":"connect"})"));
  EXPECT_EQ(run(check_connect(host)), "Cannot reach " + host + ".");
}

// ---- The Add button on the app view -----------------------------------------------------------

// A check that ends when the test says, with the outcome it gives.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> finished{0};
  std::optional<std::string> outcome;
  std::vector<std::string> hosts;  // asked, in order (UI thread only)
};

boost::asio::awaitable<std::optional<std::string>> gated(std::shared_ptr<Gate> gate) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!gate->open.load()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  ++gate->finished;
  co_return gate->outcome;
}

struct AddConnect : ::testing::Test {
  Script script;
  std::unique_ptr<app::DwenApp> app;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  void SetUp() override {
    set_check_job_for_tests([gate = gate](std::string host) {
      gate->hosts.push_back(host);
      return gated(gate);
    });
    app = start_app(script);
  }
  void TearDown() override {
    gate->open = true;
    if (app) {
      ASSERT_TRUE(wait_until([&] { return !app->connect_busy() && app->pending_saves() == 0; }));
    }
    set_check_job_for_tests({});
  }
  void press(const char *typed) {
    app->setConnectInput(QString::fromUtf8(typed));
    on_add_connect(*app);
  }
};

TEST_F(AddConnect, OneCheckAtATimeAndTheHostIsStoredBare) {
  press("  HTTPS://Lake.Example:8443// ");
  EXPECT_TRUE(app->connect_busy());
  press("other.example");
  EXPECT_EQ(gate->hosts, std::vector<std::string>{"lake.example:8443"})
      << "a second press while checking does nothing";
  gate->open = true;
  ASSERT_TRUE(wait_until([&] { return !app->connect_busy(); }));
  EXPECT_EQ(app->accounts().connects, std::vector<std::string>{"lake.example:8443"});
  EXPECT_EQ(app->connectInput(), "other.example") << "the input keeps its text";
  ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
  EXPECT_EQ(script.last_written().connects, std::vector<std::string>{"lake.example:8443"});
}

TEST_F(AddConnect, AFailedCheckShowsItsTextUntilTheNextCheckStarts) {
  gate->outcome = "lake.example is not a Dwen Connect.";
  press("lake.example");
  gate->open = true;
  ASSERT_TRUE(wait_until([&] { return !app->connect_busy(); }));
  EXPECT_EQ(app->connect_error(), "lake.example is not a Dwen Connect.");
  EXPECT_TRUE(app->accounts().connects.empty());
  gate->open = false;
  gate->outcome.reset();
  press("lake.example");
  EXPECT_FALSE(app->connect_error()) << "cleared as the check starts";
}

TEST_F(AddConnect, TheBuiltInOrAListedHostIsCheckedButNotAddedAgain) {
  gate->open = true;
  const std::string builtin(core::reach::builtin_connect());
  press(builtin.c_str());
  ASSERT_TRUE(wait_until([&] { return !app->connect_busy(); }));
  press("lake.example");
  ASSERT_TRUE(wait_until([&] { return !app->connect_busy(); }));
  press("lake.example");
  ASSERT_TRUE(wait_until([&] { return !app->connect_busy(); }));
  EXPECT_EQ(gate->hosts, (std::vector<std::string>{builtin, "lake.example", "lake.example"}));
  EXPECT_EQ(app->accounts().connects, std::vector<std::string>{"lake.example"});
  EXPECT_FALSE(app->connect_error());
}

TEST_F(AddConnect, NothingTypedDoesNothingAndABadAddressIsRefusedUnasked) {
  press("  https:// ");
  EXPECT_FALSE(app->connect_busy());
  EXPECT_FALSE(app->connect_error());
  press("evil.example/steal?x=1");
  EXPECT_FALSE(app->connect_busy());
  EXPECT_EQ(app->connect_error(), not_a_host_text());
  EXPECT_TRUE(gate->hosts.empty()) << "nothing is asked";
  EXPECT_TRUE(app->accounts().connects.empty()) << "nothing is stored";
}

TEST_F(AddConnect, AResultAfterTheAppViewIsGoneIsDropped) {
  press("lake.example");
  app.reset();
  gate->open = true;
  // The job runs to its end; its result has nothing left to apply to.
  ASSERT_TRUE(wait_until([&] { return gate->finished.load() == 1; }));
  // A live view's result, started afterwards, reaches the UI thread after the dropped one, which
  // must have found no view to touch.
  QObject witness;
  bool witnessed = false;
  io::run_io(
      &witness, []() -> boost::asio::awaitable<int> { co_return 2; }(),
      [&](int) { witnessed = true; });
  ASSERT_TRUE(wait_until([&] { return witnessed; }));
}

}  // namespace
}  // namespace dwen::app_connects
