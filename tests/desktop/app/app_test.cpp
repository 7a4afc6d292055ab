// The app view against scripted services (the first loads finish in the order a test chooses)
// and against the stateful fake server (adding a server and signing in for real).
#include "app/app.hpp"
#include "shell/io.hpp"
#include "shell/theme.hpp"

#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/testing/composers.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/stretch_floor.hpp"
#include "dwen/testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <QTimer>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace dwen::app {
namespace {

namespace api = core::api;
namespace vault = core::vault;
using core::session::Bootstrap;
using core::session::Session;
using testing::wait_until;

vault::Saved saved_for(std::string server, std::string token = "tok") {
  vault::Saved saved;
  saved.server = std::move(server);
  saved.token = std::move(token);
  return saved;
}

Bootstrap bootstrap_named(std::string name, std::string id = {}) {
  Bootstrap first;
  first.server.name = std::move(name);
  first.server.id = std::move(id);
  return first;
}

// A first load that ends when the test gives it its outcome.
struct Gate {
  std::mutex mutex;
  std::optional<api::Result<Bootstrap>> outcome;
  void set_value(api::Result<Bootstrap> value) {
    std::lock_guard lock(mutex);
    if (outcome) {
      throw std::future_error(std::future_errc::promise_already_satisfied);
    }
    outcome = std::move(value);
  }
};

boost::asio::awaitable<api::Result<Bootstrap>> gated(std::shared_ptr<Gate> gate) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->outcome) {
        co_return *gate->outcome;
      }
    }
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<api::Result<void>> answered(api::Result<void> result) {
  co_return result;
}

// The workspaces' desktop notifications, kept instead of shown. A sign-out's notification can
// come after its workspace (and the test) has gone: the sink shares what it keeps.
struct Notes {
  struct Kept {
    std::mutex mutex;
    std::vector<notifications::Notification> shown;
  };
  std::shared_ptr<Kept> kept = std::make_shared<Kept>();

  std::function<void(notifications::Notification)> sink() const {
    return [kept = kept](notifications::Notification note) {
      std::lock_guard lock(kept->mutex);
      kept->shown.push_back(std::move(note));
    };
  }
  std::vector<notifications::Notification> all() const {
    std::lock_guard lock(kept->mutex);
    return kept->shown;
  }
};

// Scripted services: stored accounts, an accounts writer that records what it wrote, sessions
// that open unless told otherwise, first loads that finish when the test says so, notifications
// recorded.
struct Script {
  vault::Accounts stored;
  // What the load says about the stored file, and whether it must be kept as it is.
  std::optional<std::string> load_notice;
  bool keep_file = false;
  std::set<std::string> open_fails;
  std::mutex mutex;
  std::vector<vault::Accounts> written;
  std::optional<std::string> write_error;
  std::vector<std::string> loads;  // the server of each first load, in start order
  std::vector<std::shared_ptr<Gate>> gates;
  int built = 0;
  std::vector<std::string> revoked;  // tokens
  api::Result<void> revoke_result;
  Notes notes;

  Services services() {
    Services s;
    s.load_accounts = [this] {
      vault::Loaded loaded(stored);
      loaded.notice = load_notice;
      loaded.keep_file = keep_file;
      return loaded;
    };
    s.save_accounts = [this](const vault::Accounts &accounts) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      written.push_back(accounts);
      if (write_error) {
        return std::unexpected(*write_error);
      }
      return {};
    };
    s.open_saved = [this](const vault::Saved &saved) -> api::Result<Session> {
      if (open_fails.contains(saved.server)) {
        return std::unexpected(api::ApiError{"The stored keys are malformed.", std::nullopt});
      }
      Session session;
      session.api = api::connect("http://127.0.0.1:9", saved.token);
      session.api.server = saved.server;
      session.server_id = saved.server_id;
      return session;
    };
    s.first_load = [this](api::ApiCtx ctx, std::optional<std::string>, core::keyring::Shared) {
      loads.push_back(ctx.server);
      gates.push_back(std::make_shared<Gate>());
      return gated(gates.back());
    };
    s.build_workspace = [this](Bootstrap first, Session session,
                               std::shared_ptr<const workspace::DialogBuilders> dialogs,
                               QObject *parent) {
      ++built;
      return workspace::Workspace::build(
          std::move(first), std::move(session), std::move(dialogs), parent,
          workspace::Workspace::BuildOptions{.notify = notes.sink()});
    };
    s.revoke = [this](api::ApiCtx ctx) {
      revoked.push_back(ctx.token.value_or(""));
      return answered(revoke_result);
    };
    s.appearance = [] { return theme::Appearance::Light; };
    return s;
  }

  std::size_t writes() {
    std::lock_guard lock(mutex);
    return written.size();
  }
};

struct AppView : ::testing::Test {
  // Two servers that answer the sign-in views' searches at once. The servers come after what
  // they serve, so they stop before it goes.
  testing::FakeDwen dwen_a;
  testing::FakeDwen dwen_b;
  testing::FakeServer server_a;
  testing::FakeServer server_b;
  const std::string A = server_a.url();
  const std::string B = server_b.url();
  Script script;

  AppView() {
    dwen_a.attach(server_a);
    dwen_b.attach(server_b);
  }
  std::unique_ptr<DwenApp> app;

  void start() {
    app = std::make_unique<DwenApp>(script.services(), nullptr);
    app->start();
  }
  // Finishes the i-th first load and waits until the app has applied it.
  void finish(std::size_t i, api::Result<Bootstrap> outcome, std::size_t entry) {
    const auto before = app->entries().at(entry).state;
    script.gates.at(i)->set_value(std::move(outcome));
    ASSERT_TRUE(wait_until([&] { return app->entries().at(entry).state != before; }));
  }
  void settle() {
    ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
  }
  // Sign-in views made for an address look it up at once; their jobs end before the test does.
  void TearDown() override {
    if (app) {
      ASSERT_TRUE(wait_until([&] {
        for (const auto &entry : app->entries()) {
          if (entry.sign_in && entry.sign_in->busy()) {
            return false;
          }
        }
        return !(app->add_server() && app->add_server()->busy()) && app->pending_saves() == 0;
      }));
    }
  }
  ~AppView() override {
    // Unblock first loads still waiting so the blocking pool is free for the next test.
    for (auto &gate : script.gates) {
      try {
        gate->set_value(std::unexpected(api::ApiError{"test over", std::nullopt}));
      } catch (const std::future_error &) {}
    }
  }
};

TEST_F(AppView, NoAccountsShowsTheAddServerViewWithoutCancelAndStoresTheSystemTheme) {
  start();
  EXPECT_TRUE(app->entries().empty());
  EXPECT_EQ(app->active_index(), 0u);
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_FALSE(app->add_server()->state().adding);
  EXPECT_EQ(app->content(), Content::AddServer);
  EXPECT_EQ(theme::theme_choice(), "system");
  EXPECT_EQ(app->entryList()->rowCount(), 0);
}

TEST_F(AppView, AStoredDarkThemeIsAppliedAtStartOnALightDesktop) {
  script.stored.theme = "dark";
  start();
  EXPECT_EQ(theme::theme_choice(), "dark");
  EXPECT_TRUE(theme::Theme::instance()->dark());
  app.reset();
  script.stored.theme = "";
  start();
  EXPECT_FALSE(theme::Theme::instance()->dark());
}

TEST_F(AppView, DuplicateServersGetAnEntryEachAndOnlyTheFirstOneChanges) {
  script.stored.sessions = {saved_for(A), saved_for(B), saved_for(A, "tok2")};
  script.stored.active = A;
  start();
  ASSERT_EQ(app->entries().size(), 3u);
  EXPECT_EQ(app->active_index(), 0u);
  EXPECT_EQ(app->add_server(), nullptr);
  EXPECT_EQ(app->content(), Content::Opening);
  ASSERT_EQ(script.loads.size(), 3u);
  // The third load is for the second "a" session; it lands on the first entry's open, which
  // is older, so only the first load of "a" (the entry's latest open is the third) applies.
  finish(2, bootstrap_named("Alpha"), 0);
  EXPECT_EQ(app->entries()[0].state, ServerState::Open);
  EXPECT_EQ(app->entries()[2].state, ServerState::Opening);
}

TEST_F(AppView, AnActiveAddressWithoutAnEntryShowsTheFirstEntry) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.stored.active = "http://127.0.0.1:3";
  start();
  EXPECT_EQ(app->active_index(), 0u);
  script.stored.active = B;
  app.reset();
  start();
  EXPECT_EQ(app->active_index(), 1u);
}

TEST_F(AppView, SessionsThatCannotOpenAllBecomeSignInViewsAndNoAddServerView) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.open_fails = {A, B};
  start();
  ASSERT_EQ(app->entries().size(), 2u);
  for (const auto &entry : app->entries()) {
    EXPECT_EQ(entry.state, ServerState::SignedOut);
    ASSERT_NE(entry.sign_in, nullptr);
    EXPECT_EQ(entry.sign_in->state().error, "The stored keys are malformed.");
    EXPECT_FALSE(entry.sign_in->state().adding);
  }
  EXPECT_EQ(app->add_server(), nullptr);
  EXPECT_TRUE(script.loads.empty());
}

TEST_F(AppView, FirstLoadOutcomesByStatus) {
  struct Case {
    std::optional<std::uint16_t> status;
    ServerState state;
  };
  for (const Case &c : {Case{401, ServerState::SignedOut}, Case{403, ServerState::Failed},
                        Case{std::nullopt, ServerState::Failed}}) {
    script.loads.clear();
    script.gates.clear();
    script.written.clear();
    script.stored.sessions = {saved_for(A)};
    start();
    finish(0, std::unexpected(api::ApiError{"Refused.", c.status}), 0);
    const ServerEntry &entry = app->entries()[0];
    EXPECT_EQ(entry.state, c.state);
    if (c.state == ServerState::SignedOut) {
      EXPECT_EQ(entry.sign_in->state().error, "This server signed you out. Sign in again.");
      EXPECT_EQ(entry.sign_in->state().fields.server, A);
    } else {
      EXPECT_EQ(app->statusText().toStdString(), "Could not open " + A + ": Refused.");
    }
    settle();
    EXPECT_EQ(script.writes(), 0u) << "a failed first load leaves the accounts file alone";
    app.reset();
  }
}

TEST_F(AppView, ASuccessfulLoadStoresTheServerIdOnceAndNeverChangesAStoredOne) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.stored.sessions[1].server_id = "srv-old";
  start();
  finish(0, bootstrap_named("Alpha", "srv-a"), 0);
  finish(1, bootstrap_named("Beta", "srv-new"), 1);
  settle();
  EXPECT_EQ(app->accounts().sessions[0].server_id, "srv-a");
  EXPECT_EQ(app->accounts().sessions[1].server_id, "srv-old");
  ASSERT_EQ(script.writes(), 1u);
  EXPECT_EQ(script.written.back().sessions[0].server_id, "srv-a");
  EXPECT_EQ(app->entryList()->data(app->entryList()->index(0), ServerList::Label), "Alpha");
}

TEST_F(AppView, AStaleLoadAfterANewerOpenIsDropped) {
  script.stored.sessions = {saved_for(A)};
  start();
  finish(0, std::unexpected(api::ApiError{"Down.", 502}), 0);
  app->retry_server(QString::fromStdString(A));
  ASSERT_EQ(script.loads.size(), 2u);
  EXPECT_EQ(app->entries()[0].state, ServerState::Opening);
  // Open once more while the second load runs; then the loads finish newest first.
  app->retry_server(QString::fromStdString(A));
  ASSERT_EQ(script.loads.size(), 3u);
  finish(2, bootstrap_named("Newest"), 0);
  script.gates[1]->set_value(std::unexpected(api::ApiError{"Late.", 502}));
  // The stale outcome is applied (or not) on the UI thread: give it every chance to arrive.
  ASSERT_FALSE(wait_until([&] { return app->entries()[0].state != ServerState::Open; },
                          std::chrono::milliseconds(300)));
  EXPECT_EQ(script.built, 1);
  EXPECT_EQ(app->contentWorkspace()->serverName(), "Newest");
}

TEST_F(AppView, ARemovalDuringALoadDropsItsOutcome) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  start();
  app->sign_out_request(QString::fromStdString(A));
  ASSERT_EQ(app->entries().size(), 1u);
  script.gates[0]->set_value(bootstrap_named("Alpha"));
  finish(1, bootstrap_named("Beta"), 0);
  EXPECT_EQ(script.built, 1) << "no workspace is built for a removed server";
  EXPECT_EQ(app->entries()[0].address, B);
}

TEST_F(AppView, AServerEndedSessionKeepsItsStoredRecordAndOnlyTheOwnSignOutRemovesIt) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  start();
  finish(0, bootstrap_named("Alpha"), 0);
  settle();
  const auto writes = script.writes();
  emit app->entries()[0].workspace->signedOut();  // the live stream's session.ended
  EXPECT_EQ(app->entries()[0].state, ServerState::SignedOut);
  EXPECT_EQ(app->entries()[0].sign_in->state().error, "This server signed you out. Sign in again.");
  ASSERT_EQ(app->accounts().sessions.size(), 2u);
  settle();
  EXPECT_EQ(script.writes(), writes);

  // Signed in again and opened, then the person signs out: the server goes with its record.
  app->retry_server(QString::fromStdString(A));
  finish(2, bootstrap_named("Alpha"), 0);
  app->sign_out_request(QString::fromStdString(A));
  ASSERT_EQ(app->entries().size(), 1u);
  EXPECT_EQ(app->entries()[0].address, B);
  ASSERT_EQ(app->accounts().sessions.size(), 1u);
  settle();
  EXPECT_EQ(script.written.back().sessions.size(), 1u);
  // Nothing listens at the session's address, so the server could not be told: the workspace
  // says so in a notification, after it has gone.
  ASSERT_TRUE(wait_until([&] { return !script.notes.all().empty(); }));
  const auto notes = script.notes.all();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].summary, "Signed out of Alpha");
  EXPECT_NE(notes[0].body.find("may still be valid"), std::string::npos) << notes[0].body;
}

TEST_F(AppView, SigningOutOfAServerThatIsNotOpenEndsItsTokenAndSaysWhenUnreachable) {
  script.stored.sessions = {saved_for(A, "tok-a"), saved_for(B, "tok-b")};
  script.revoke_result = std::unexpected(api::ApiError{"Could not connect.", std::nullopt});
  start();
  app->sign_out_request(QString::fromStdString(A));  // still Opening
  EXPECT_EQ(script.revoked, std::vector<std::string>{"tok-a"});
  ASSERT_TRUE(wait_until([&] { return !app->message().isEmpty(); }));
  EXPECT_TRUE(app->message().contains(QString::fromStdString(A)));

  // A server that answered (even with an error status) has dealt with the token: no message.
  app->dismiss_message();
  script.revoke_result = std::unexpected(api::ApiError{"Unauthorized.", 401});
  app->sign_out_request(QString::fromStdString(B));
  EXPECT_EQ(script.revoked.size(), 2u);
  EXPECT_FALSE(
      wait_until([&] { return !app->message().isEmpty(); }, std::chrono::milliseconds(200)));
  // The rail is empty: the add-server view opens on the removed server's address.
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_EQ(app->add_server()->state().fields.server, B);
  EXPECT_FALSE(app->add_server()->state().adding);
}

TEST_F(AppView, TryAgainGoesToTheAddressItWasDrawnFor) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.stored.active = B;
  start();
  finish(1, std::unexpected(api::ApiError{"Down.", 503}), 1);
  const QString drawn = app->activeAddress();
  // The first entry goes away before the click: the index moved, the address did not.
  app->sign_out_request(QString::fromStdString(A));
  app->retry_server(drawn);
  ASSERT_EQ(script.loads.size(), 3u);
  EXPECT_EQ(script.loads.back(), B);
  // The stored session is gone: a sign-in view without error text.
  app->retry_server("http://127.0.0.1:4");
  EXPECT_EQ(script.loads.size(), 3u);
}

TEST_F(AppView, AFailedAccountsWriteIsShownAndClearedByTheNextGoodOne) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.write_error = "disk full";
  start();
  app->select_server(1);
  ASSERT_TRUE(wait_until([&] { return !app->message().isEmpty(); }));
  EXPECT_EQ(app->message().toStdString(), "Your servers could not be saved: disk full");
  EXPECT_EQ(app->accounts().active, B) << "the change stands in memory";
  {
    std::lock_guard lock(script.mutex);
    script.write_error.reset();
  }
  app->select_server(0);
  ASSERT_TRUE(wait_until([&] { return app->message().isEmpty(); }));
}

TEST_F(AppView, AccountsWritesLandInTheOrderTheyWereMade) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  start();
  for (int i = 0; i < 20; ++i) {
    app->select_server(i % 2);
  }
  settle();
  ASSERT_EQ(script.writes(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(script.written[std::size_t(i)].active, i % 2 == 0 ? A : B);
  }
}

TEST_F(AppView, RailActionsAndTheAddServerView) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  start();
  app->show_add_server();
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_TRUE(app->add_server()->state().adding);
  EXPECT_TRUE(app->addServerShown());
  auto *list = app->entryList();
  EXPECT_FALSE(list->data(list->index(0), ServerList::Selected).toBool())
      << "no server is selected while the add-server view shows";
  app->add_server()->cancel();
  EXPECT_EQ(app->add_server(), nullptr);
  EXPECT_TRUE(list->data(list->index(0), ServerList::Selected).toBool());

  app->show_add_server();
  app->select_server(1);
  EXPECT_EQ(app->add_server(), nullptr);
  EXPECT_EQ(app->active_index(), 1u);
  app->select_server(7);  // past the end: nothing
  EXPECT_EQ(app->active_index(), 1u);

  app->open_app_settings();
  EXPECT_EQ(app->settings_page(), AppSettingsPage::Appearance);
  app->add_server_from_settings();
  EXPECT_FALSE(app->settings_page());
  EXPECT_NE(app->add_server(), nullptr);

  app->on_theme_chosen("dark");
  EXPECT_EQ(app->accounts().theme, "dark");
  EXPECT_TRUE(theme::Theme::instance()->dark());
  app->on_theme_chosen("light");
}

TEST_F(AppView, ASignInForAServerInTheRailReplacesItsRecordAndOpensItAgain) {
  script.stored.sessions = {saved_for(A, "old"), saved_for(B)};
  script.stored.active = B;
  start();
  app->show_add_server();
  vault::Saved fresh = saved_for(A, "new");
  auto session = script.services().open_saved(fresh);
  ASSERT_TRUE(session);
  app->add_session(std::move(*session), fresh, true);
  ASSERT_EQ(app->entries().size(), 2u);
  ASSERT_EQ(app->accounts().sessions.size(), 2u);
  EXPECT_EQ(app->accounts().sessions[0].token, "new");
  EXPECT_EQ(app->accounts().active, A);
  EXPECT_EQ(app->active_index(), 0u);
  EXPECT_EQ(app->add_server(), nullptr);
  ASSERT_EQ(script.loads.size(), 3u);
  EXPECT_EQ(script.loads.back(), A);

  // Joined in the background (not activated): appended, the active server and the add-server
  // view stay.
  app->show_add_server();
  vault::Saved joined = saved_for("https://joined.example");
  auto other = script.services().open_saved(joined);
  app->add_session(std::move(*other), joined, false);
  ASSERT_EQ(app->entries().size(), 3u);
  EXPECT_EQ(app->entries()[2].address, "https://joined.example");
  EXPECT_EQ(app->active_index(), 0u);
  EXPECT_NE(app->add_server(), nullptr);
  EXPECT_EQ(app->accounts().active, A);
}

TEST_F(AppView, SigningInAtAConnectKeepsOnlyTheHomeAndOffersToAddAServer) {
  script.stored.sessions = {saved_for(A)};
  start();
  sign_in::SignedInEvent event;
  event.saved = saved_for("https://connect.example");
  event.home = vault::Home{};
  event.home->handle = "@ada@connect.example";
  event.at_connect = true;
  app->on_sign_in_done(std::move(event));
  EXPECT_EQ(app->entries().size(), 1u) << "a Connect serving as the home gets no rail entry";
  ASSERT_TRUE(app->accounts().home);
  ASSERT_NE(app->add_server(), nullptr);
  EXPECT_EQ(app->add_server()->state().notice,
            "Signed in as @ada@connect.example. Add a server, and join it as you where it takes "
            "your account.");
  EXPECT_TRUE(app->add_server()->state().adding);
}

TEST(MoveReport, SaysWhatDidNotMove) {
  core::home::Refused down{{"srv-1", "https://down.example"}, {"Could not connect.", {}}};
  core::home::Refused no{{"srv-2", "https://no.example"}, {"Not allowed.", 403}};
  const api::ApiError failure{"The server did not answer.", 503};
  struct Case {
    std::optional<api::ApiError> failure;
    std::vector<core::home::Refused> refused;
    std::string report;
  } cases[] = {
      {std::nullopt, {}, ""},
      {failure,
       {},
       "Your account is at its new home, but the move did not finish: The server "
       "did not answer."},
      {std::nullopt,
       {down, no},
       "These servers did not take the move and keep your earlier sign-in: https://down.example "
       "(Could not connect.); https://no.example (Not allowed.)"},
      {failure,
       {no},
       "Your account is at its new home, but the move did not finish: The server did not answer. "
       "These servers did not take the move and keep your earlier sign-in: https://no.example "
       "(Not allowed.)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(move_report(c.failure, c.refused), c.report);
  }
}

// A move whose later steps failed is no success: the new home is stored, the servers that
// moved are added, and the app's message line says what did not move (the move view that
// held the error is gone by then); the refused server keeps its stored session.
TEST_F(AppView, AMoveThatDidNotFinishKeepsTheHomeAndSaysWhatDidNotMove) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  start();
  app->show_add_server();
  sign_in::HomeMovedEvent event;
  event.home.handle = "@ada@new.example";
  event.home.server = "https://new.example";
  vault::Saved moved = saved_for(A, "moved");
  auto session = script.services().open_saved(moved);
  ASSERT_TRUE(session);
  event.sessions.emplace_back(std::move(*session), moved);
  event.failure = api::ApiError{"The list could not be stored.", 500};
  event.refused.push_back({{"srv-b", B}, {"Not allowed.", 403}});
  app->on_new_home(std::move(event));
  ASSERT_TRUE(app->accounts().home);
  EXPECT_EQ(app->accounts().home->handle, "@ada@new.example");
  EXPECT_EQ(app->add_server(), nullptr);
  ASSERT_EQ(app->accounts().sessions.size(), 2u);
  EXPECT_EQ(app->accounts().sessions[0].token, "moved");
  EXPECT_EQ(app->accounts().sessions[1].server, B) << "a refused server is not forgotten";
  const std::string message = app->message().toStdString();
  EXPECT_NE(message.find("The list could not be stored."), std::string::npos) << message;
  EXPECT_NE(message.find(B), std::string::npos) << message;
  EXPECT_NE(message.find("Not allowed."), std::string::npos) << message;

  // A move that went through says nothing.
  app->dismiss_message();
  sign_in::HomeMovedEvent clean;
  clean.home.handle = "@ada@new.example";
  app->on_new_home(std::move(clean));
  EXPECT_TRUE(app->message().isEmpty());
}

TEST_F(AppView, ConnectAddressesAreListedOnceAndRemovedEverywhere) {
  start();
  app->on_connect_added("connect.example", std::nullopt);
  app->on_connect_added("connect.example", std::nullopt);
  app->on_connect_added(std::string(core::reach::builtin_connect()), std::nullopt);
  EXPECT_EQ(app->accounts().connects, std::vector<std::string>{"connect.example"});
  ASSERT_TRUE(app->begin_connect_check());
  EXPECT_FALSE(app->begin_connect_check()) << "one check at a time";
  EXPECT_TRUE(app->connect_busy());
  app->on_connect_added("bad.example", "That is not a Dwen Connect.");
  EXPECT_FALSE(app->connect_busy());
  EXPECT_EQ(app->connect_error(), "That is not a Dwen Connect.");
  EXPECT_EQ(app->accounts().connects.size(), 1u);
  settle();
  const auto writes = script.writes();
  EXPECT_EQ(writes, 1u);
  app->remove_connect("connect.example");
  EXPECT_TRUE(app->accounts().connects.empty());
}

// A server's error shown in the status line: bounded and without what would hide or reorder it,
// whatever the server (or a layer on the way) sent.
TEST_F(AppView, AServersErrorIsBoundedInTheStatusLine) {
  struct Case {
    const char *name;
    std::string error;
    std::optional<std::string> shown;  // none: the long case, checked by its size
  };
  std::string megabytes;
  for (int i = 0; i < (1 << 20); ++i) {
    megabytes += "line\n";
  }
  const std::vector<Case> cases = {
      {"bidi override", "\u202Eevil\u202C", "evil"},
      {"bell", "no\x07 entry", "no entry"},
      {"lines kept where the line wraps", "one\r\ntwo", "one\ntwo"},
      {"megabytes", megabytes, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    script.loads.clear();
    script.gates.clear();
    script.stored.sessions = {saved_for(A)};
    start();
    finish(0, std::unexpected(api::ApiError{c.error, 500}), 0);
    const std::string text = app->statusText().toStdString();
    const std::string head = "Could not open " + A + ": ";
    ASSERT_TRUE(text.starts_with(head));
    if (c.shown) {
      EXPECT_EQ(text.substr(head.size()), *c.shown);
    } else {
      EXPECT_EQ(i18n::scalar_count(text.substr(head.size())), i18n::shown_text_limit + 1);
      EXPECT_TRUE(text.ends_with("line\nline\n\u2026")) << text.substr(text.size() - 20);
    }
    app.reset();
  }
}

// A stored file that could not be read: the message line says so at start, and no save of the
// run goes over the file (the rail and the settings still work in memory).
TEST_F(AppView, AStoredFileThatCouldNotBeReadIsReportedAndNeverSavedOver) {
  script.stored.sessions = {saved_for(A), saved_for(B)};
  script.load_notice = "Your servers could not be read: not a regular file";
  script.keep_file = true;
  start();
  EXPECT_EQ(app->message().toStdString(), *script.load_notice);
  app->select_server(1);
  app->on_theme_chosen("dark");
  app->on_connect_added("connect.example", std::nullopt);
  EXPECT_EQ(app->active_index(), 1u);
  EXPECT_EQ(app->accounts().theme, "dark");
  settle();
  EXPECT_EQ(script.writes(), 0u);
  EXPECT_EQ(app->message().toStdString(), *script.load_notice);
  app.reset();

  // A file moved aside is named once, and saving goes on as usual.
  script.load_notice = "Your servers file was damaged, so it was kept as /x/accounts.json.broken-1 "
                       "and the app started without it.";
  script.keep_file = false;
  start();
  EXPECT_EQ(app->message().toStdString(), *script.load_notice);
  app->select_server(0);
  settle();
  EXPECT_EQ(script.writes(), 1u);
}

// The stored accounts are read on the I/O runtime's blocking pool: the UI thread goes on with its
// events while the read runs (this read waits for the UI thread's next turn, ten seconds at the
// most), nothing is saved before the read is in, and the rest of the start follows the read.
TEST_F(AppView, TheStoredAccountsAreReadOffTheUiThreadAndTheStartFollowsTheRead) {
  script.stored.sessions = {saved_for(A)};
  script.stored.theme = "light";
  script.load_notice = "Your servers file was damaged, so it was kept as /x/accounts.json.broken-1 "
                       "and the app started without it.";
  struct Read {
    std::promise<void> ui_turn;
    std::atomic<bool> on_the_ui_thread{true};
    std::atomic<bool> waited_for_the_ui{false};
  };
  auto read = std::make_shared<Read>();
  Services services = script.services();
  services.load_off_ui_thread = true;
  services.load_accounts = [read, ui = std::this_thread::get_id(), load = services.load_accounts,
                            turn = read->ui_turn.get_future().share()] {
    read->on_the_ui_thread = std::this_thread::get_id() == ui;
    read->waited_for_the_ui = turn.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return load();
  };
  QTimer::singleShot(0, [read] { read->ui_turn.set_value(); });
  app = std::make_unique<DwenApp>(std::move(services), nullptr);
  app->start();
  EXPECT_FALSE(app->loaded());
  EXPECT_TRUE(app->entries().empty());
  EXPECT_EQ(app->add_server(), nullptr) << "no add-server view before the rail is known";
  // A theme chosen before the read is in is not written over what is stored.
  app->on_theme_chosen("dark");

  ASSERT_TRUE(wait_until([&] { return app->loaded(); }));
  EXPECT_FALSE(read->on_the_ui_thread);
  EXPECT_TRUE(read->waited_for_the_ui);
  ASSERT_EQ(app->entries().size(), 1u);
  EXPECT_EQ(app->entries()[0].address, A);
  EXPECT_EQ(app->message().toStdString(), *script.load_notice);
  EXPECT_EQ(app->accounts().theme, "light");
  settle();
  EXPECT_EQ(script.writes(), 0u);
}

// ---- Against the fake server ------------------------------------------------------------------

struct AppWithServer : ::testing::Test {
  testing::TempDir config;
  testing::FakeDwen dwen;
  testing::FakeServer server;

  void SetUp() override {
    vault::set_config_dir_for_tests(std::optional<std::filesystem::path>(config.path()));
    dwen.add_user("ada@example.com", "dwen-demo", "Ada Lovelace", true);
    dwen.add_channel("general");
    dwen.attach(server);
  }
  void TearDown() override { vault::set_config_dir_for_tests(std::nullopt); }

  // The standard services but for what reaches the desktop: the system's appearance reads
  // light (no settings portal is asked) and the workspaces' notifications are kept here.
  Notes notes;
  Services services() {
    Services s = Services::standard();
    s.appearance = [] { return theme::Appearance::Light; };
    s.build_workspace = [this](Bootstrap first, Session session,
                               std::shared_ptr<const workspace::DialogBuilders> dialogs,
                               QObject *parent) {
      return workspace::Workspace::build(
          std::move(first), std::move(session), std::move(dialogs), parent,
          workspace::Workspace::BuildOptions{.notify = notes.sink()});
    };
    return s;
  }
  // Starts the app view and waits until its stored accounts are read (off the UI thread).
  static bool started(DwenApp &app) {
    app.start();
    return wait_until([&] { return app.loaded(); });
  }
  // Signs in through `view`, whose server is typed in or given, once it asks for the account:
  // Ada with her password unless told otherwise.
  static bool sign_in_ada(sign_in::SignIn &view, const QString &email = "ada@example.com",
                          const QString &password = "dwen-demo") {
    if (!wait_until([&] { return view.accountStep(); })) {
      return false;
    }
    view.chooseMode(false);
    view.setEmailText(email);
    view.setPasswordText(password);
    view.submit();
    return true;
  }
  // The first entry leaves Open for a sign-in that says the server ended the session, and its
  // stored record stays.
  void expect_signed_out_and_kept(DwenApp &app) {
    ASSERT_TRUE(wait_until([&] { return app.entries()[0].state != ServerState::Open; }));
    EXPECT_EQ(app.entries()[0].state, ServerState::SignedOut);
    ASSERT_NE(app.entries()[0].sign_in, nullptr);
    EXPECT_EQ(app.entries()[0].sign_in->state().error,
              "This server signed you out. Sign in again.");
    ASSERT_TRUE(wait_until([&] { return app.pending_saves() == 0; }));
    const vault::Accounts stored = vault::load_accounts();
    ASSERT_EQ(stored.sessions.size(), 1u);
    EXPECT_EQ(stored.sessions[0].server, server.url());
  }
  // Types the fake server's address into the add-server view and asks for it; null when no
  // add-server view opens.
  sign_in::SignIn *ask_for_server(DwenApp &app) {
    sign_in::SignIn *view = app.add_server();
    if (view != nullptr) {
      view->setServerText(QString::fromStdString(server.url()));
      view->submit();
    }
    return view;
  }
  // Adds the fake server through the add-server view and signs Ada in there.
  bool add_ada(DwenApp &app) {
    sign_in::SignIn *view = ask_for_server(app);
    return view != nullptr && sign_in_ada(*view);
  }
  // Waits until the first entry is open and its record stored.
  static bool open_and_stored(DwenApp &app) {
    return wait_until([&] {
      return app.pending_saves() == 0 && !app.entries().empty() &&
             app.entries()[0].state == ServerState::Open;
    });
  }
};

TEST_F(AppWithServer, AddsAServerSignsInAndOpensItAgainAtTheNextStart) {
  {
    DwenApp app(services(), nullptr);
    ASSERT_TRUE(started(app));
    sign_in::SignIn *view = ask_for_server(app);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->busy());
    ASSERT_TRUE(wait_until([&] { return view->accountStep(); }));
    EXPECT_TRUE(view->creating()) << "a server open for registration starts in create mode";
    ASSERT_TRUE(sign_in_ada(*view, " ada@example.com "));
    ASSERT_TRUE(wait_until(
        [&] { return !app.entries().empty() && app.entries()[0].state == ServerState::Open; }));
    EXPECT_EQ(app.add_server(), nullptr);
    EXPECT_EQ(app.entryList()->data(app.entryList()->index(0), ServerList::Label), "Test Server");
    ASSERT_TRUE(wait_until([&] { return app.pending_saves() == 0; }));
  }
  const vault::Accounts stored = vault::load_accounts();
  ASSERT_EQ(stored.sessions.size(), 1u);
  EXPECT_EQ(stored.active, server.url());
  EXPECT_EQ(stored.sessions[0].server_id, "srv-test");

  DwenApp again(services(), nullptr);
  ASSERT_TRUE(started(again));
  ASSERT_EQ(again.entries().size(), 1u);
  EXPECT_EQ(again.add_server(), nullptr);
  ASSERT_TRUE(wait_until([&] { return again.entries()[0].state == ServerState::Open; }));
}

TEST_F(AppWithServer, AServerWhoseIdentityChangedFailsToOpen) {
  {
    DwenApp app(services(), nullptr);
    ASSERT_TRUE(started(app));
    ASSERT_TRUE(add_ada(app));
    ASSERT_TRUE(open_and_stored(app));
  }
  vault::Accounts stored = vault::load_accounts();
  ASSERT_EQ(stored.sessions.size(), 1u);
  stored.sessions[0].server_id = "srv-somewhere-else";
  ASSERT_TRUE(vault::save_accounts(stored));

  DwenApp again(services(), nullptr);
  ASSERT_TRUE(started(again));
  ASSERT_TRUE(wait_until([&] { return again.entries()[0].state != ServerState::Opening; }));
  EXPECT_EQ(again.entries()[0].state, ServerState::Failed);
  EXPECT_TRUE(again.statusText().contains("identity changed"));
}

// A server whose refusal runs to megabytes: the card's error line shows its first few hundred
// characters, and the view stays responsive.
TEST_F(AppWithServer, ASignInRefusalOfMegabytesIsShownBounded) {
  boost::json::object body;
  body["error"] = "\u202E" + std::string(3 << 20, 'n');
  server.route("POST", "/api/v1/auth/token",
               testing::Scripted::json(403, boost::json::serialize(body)));
  DwenApp app(services(), nullptr);
  ASSERT_TRUE(started(app));
  sign_in::SignIn *view = ask_for_server(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(sign_in_ada(*view));
  ASSERT_TRUE(wait_until([&] { return !view->busy(); }));
  const std::string shown = view->error().toStdString();
  EXPECT_EQ(i18n::scalar_count(shown), i18n::shown_text_limit + 1);
  EXPECT_EQ(shown, std::string(i18n::shown_text_limit, 'n') + "\u2026");
  EXPECT_TRUE(app.entries().empty());
}

// "Stop" while a server's long stretching runs: the form is free at once, and the next sign-in
// is the one that counts.
TEST_F(AppWithServer, ASignInStoppedWhileItsPasswordIsStretchedLeavesTheFormFree) {
  const std::string salt = proto::codec::b64_encode(proto::codec::as_bytes("a salt of sixteen"));
  server.route("GET", "/api/v1/auth/prelogin?email=slow%40example.com",
               testing::Scripted::json(200, R"({"salt":")" + salt + R"(","iterations":)" +
                                                std::to_string(core::session::max_iterations) +
                                                "}"));
  DwenApp app(services(), nullptr);
  ASSERT_TRUE(started(app));
  sign_in::SignIn *view = ask_for_server(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_until([&] { return view->accountStep(); }));
  view->chooseMode(false);
  EXPECT_FALSE(view->canStop());
  view->setEmailText("slow@example.com");
  view->setPasswordText("dwen-demo");
  view->submit();
  EXPECT_TRUE(view->busy());
  EXPECT_TRUE(view->canStop());
  view->stopSignIn();
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->canStop());
  EXPECT_TRUE(view->error().isEmpty());

  view->setEmailText("ada@example.com");
  view->submit();
  ASSERT_TRUE(wait_until(
      [&] { return !app.entries().empty() && app.entries()[0].state == ServerState::Open; }));
  const auto posts = server.requests("POST", "/api/v1/auth/token");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("ada@example.com"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return app.pending_saves() == 0; }));
}

// A server restarted without its sessions answers 401 to whatever the open workspace asks next
// (here a thread): the rail entry turns into a sign-in, and what is stored stays.
TEST_F(AppWithServer, AServerThatForgotTheSessionLeadsToASignInAndKeepsWhatIsStored) {
  DwenApp app(services(), nullptr);
  ASSERT_TRUE(started(app));
  ASSERT_TRUE(add_ada(app));
  ASSERT_TRUE(open_and_stored(app));
  server.route("GET", "/api/v1/messages/5/replies",
               testing::Scripted::json(401, R"({"error":"Not signed in."})"));
  workspace::Workspace *open = app.entries()[0].workspace.get();
  ASSERT_NE(open, nullptr);
  open->openThread(open->openConversation(), 5);
  ASSERT_NO_FATAL_FAILURE(expect_signed_out_and_kept(app));
}

// A send the server answers with 401 ends the session like any other request: the entry turns
// into a sign-in and what is stored stays. The message is not lost: once Ada is signed in again,
// the new workspace offers it back, and restoring puts it into the composer.
TEST_F(AppWithServer, ASendRefusedWith401SignsOutAndKeepsTheMessageForTheNextSignIn) {
  DwenApp app(services(), nullptr);
  ASSERT_TRUE(started(app));
  ASSERT_TRUE(add_ada(app));
  ASSERT_TRUE(open_and_stored(app));
  workspace::Workspace *open = app.entries()[0].workspace.get();
  const qint64 conversation = open->openConversation();
  ASSERT_NE(conversation, 0);
  // The server forgets the session as the message goes out: the send's key lookup and its post
  // are refused.
  const std::string at = "/api/v1/conversations/" + std::to_string(conversation);
  const auto refused = testing::Scripted::json(401, R"({"error":"Not signed in."})");
  server.route("GET", at + "/keys", refused);
  server.route("POST", at + "/messages", refused);
  testing::Composers composers(*open);
  composers.send("the minutes of Monday");
  EXPECT_TRUE(composers.pane().text().isEmpty());

  ASSERT_NO_FATAL_FAILURE(expect_signed_out_and_kept(app));

  // Signed in again, the conversation's keys are there as they were before.
  testing::Scripted no_keys;
  no_keys.status = 404;
  server.route("GET", at + "/keys", no_keys);
  ASSERT_TRUE(sign_in_ada(*app.entries()[0].sign_in));
  ASSERT_TRUE(open_and_stored(app));
  workspace::Workspace *again = app.entries()[0].workspace.get();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->openConversation(), conversation);
  const QVariantList kept = again->failedSends();
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].toMap().value("text").toString(), "the minutes of Monday");
  testing::Composers composers_again(*again);
  again->restoreFailedSend(kept[0].toMap().value("id").toLongLong());
  EXPECT_EQ(composers_again.pane().text(), "the minutes of Monday");
  EXPECT_TRUE(again->failedSends().isEmpty());
}

TEST_F(AppWithServer, AWrongPasswordShowsTheServersErrorAndKeepsTheForm) {
  DwenApp app(services(), nullptr);
  ASSERT_TRUE(started(app));
  sign_in::SignIn *view = ask_for_server(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(sign_in_ada(*view, "ada@example.com", "wrong password"));
  ASSERT_TRUE(wait_until([&] { return !view->busy(); }));
  EXPECT_FALSE(view->error().isEmpty());
  EXPECT_EQ(view->emailText(), "ada@example.com");
  EXPECT_TRUE(app.entries().empty());
}

// What a server asked of the password at a sign-in outlives the session: after a sign-out the
// next sign-in of the same account there still refuses a weaker answer before the password is
// stretched, and the accounts file keeps it for the next start.
TEST_F(AppWithServer, AWeakerStretchingAfterASignOutIsRefused) {
  testing::StretchFloor floor({.min_iterations = 10, .min_salt = 16});
  const std::string salt = dwen.salt_for("ada@example.com");
  {
    DwenApp app(services(), nullptr);
    ASSERT_TRUE(started(app));
    ASSERT_TRUE(add_ada(app));
    ASSERT_TRUE(open_and_stored(app));
    app.sign_out_request(QString::fromStdString(server.url()));
    ASSERT_TRUE(
        wait_until([&] { return app.accounts().sessions.empty() && app.pending_saves() == 0; }));
  }
  const vault::Accounts stored = vault::load_accounts();
  EXPECT_TRUE(stored.sessions.empty());
  ASSERT_EQ(stored.stretches.size(), 1u);
  EXPECT_EQ(stored.stretches[0],
            (vault::KnownStretch{server.url(), {"ada@example.com", dwen.iterations(), salt}}));

  server.route("GET", "/api/v1/auth/prelogin?email=ada%40example.com",
               testing::Scripted::json(200, R"({"salt":")" + salt + R"(","iterations":)" +
                                                std::to_string(dwen.iterations() - 1) + "}"));
  DwenApp again(services(), nullptr);
  ASSERT_TRUE(started(again));
  server.clear_requests();
  ASSERT_TRUE(add_ada(again));
  sign_in::SignIn *view = again.add_server();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_until([&] { return !view->busy(); }));
  EXPECT_EQ(view->error().toStdString(), core::session::text_weaker_stretching());
  EXPECT_TRUE(server.requests("POST", "/api/v1/auth/token").empty());
  EXPECT_TRUE(again.entries().empty());
}

}  // namespace
}  // namespace dwen::app
