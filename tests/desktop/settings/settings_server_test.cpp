// The account settings' requests against the fake server: what the server received byte for
// byte, and what the window does with each answer.
#include <QJSEngine>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dialogs/dialog.hpp"
#include "dwen/core/api/account.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "settings/settings.hpp"
#include "shell/io.hpp"

namespace {

namespace api = dwen::core::api;
namespace account = dwen::core::account;
using dwen::settings::Jobs;
using dwen::settings::ListHandoff;
using dwen::settings::Settings;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using dwen::testing::wait_until;
using dwen::workspace::SettingsEvent;

// The name "Ada L." and the level "mentions" differ from the record the window test starts with,
// and the profile save never sends a level, so finding them afterwards shows that the server's
// answer was read, not the request echoed.
const char *user_reply =
    R"({"user":{"id":7,"handle":"ada","name":"Ada L.","display_name":"Ada L.","title":"",)"
    R"("notify":"mentions"}})";
// The phone has no "current" key and a null "last_used_at"; the tests expect the first to read as
// false (its row offers sign-out) and the second as no value.
const char *devices_reply =
    R"({"tokens":[{"id":1,"name":"This laptop","created_at":"2026-01-02T10:00:00Z",)"
    R"("current":true},{"id":2,"name":"Phone","created_at":"2026-01-03T10:00:00Z",)"
    R"("last_used_at":null}]})";

// The jobs run on the application's I/O runtime, as the window's do.
template <class T> T on_runtime(boost::asio::awaitable<T> job) {
  // Blocks the calling thread until the coroutine ends and rethrows what escapes it. Nothing here
  // runs the context, so another thread has to, and calling this from the context's only thread
  // would wait forever.
  return boost::asio::co_spawn(dwen::io::io_runtime().context(), std::move(job),
                               boost::asio::use_future)
      .get();
}

struct SettingsServer : ::testing::Test {
  FakeServer server;
  // Takes its address from `server`, so it must stay declared after it: members are initialised in
  // declaration order.
  api::ApiCtx ctx = api::connect(server.url(), std::string("tok"));
};

TEST_F(SettingsServer, SaveMePatchesTheGivenBody) {
  server.route("PATCH", "/api/v1/me", Scripted::json(200, user_reply));
  // The spaces around the name are typed input that the body must lose, while the empty title must
  // still travel as "" so that the server can clear it.
  auto saved =
      on_runtime(account::save_me(ctx, dwen::settings::profile_body(" Ada L. ", "ada", "")));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->name, "Ada L.");
  EXPECT_EQ(saved->notify, "mentions");
  const auto sent = server.requests("PATCH", "/api/v1/me");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"name":"Ada L.","handle":"ada","title":""})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

// A status of 200 is not enough for success: the body must also parse and hold a "user" object. A
// refusal's own text is passed on word for word.
TEST_F(SettingsServer, SaveMeFailuresAreErrors) {
  struct Case {
    unsigned status;
    const char *body;
    const char *shown;  // empty: any text
  };
  const Case cases[] = {
      {400, R"({"error":"That username is taken."})", "That username is taken."},
      {200, R"({"id":7})", ""},  // a reply without "user" is not a record
      {200, "not json", ""},
  };
  for (const auto &c : cases) {
    // A server for each case keeps its request log separate, so that `at(0)` below is this case's
    // request and not the first case's.
    FakeServer fresh;
    fresh.route("PATCH", "/api/v1/me", Scripted::json(c.status, c.body));
    auto saved = on_runtime(account::save_me(api::connect(fresh.url(), std::string("tok")),
                                             dwen::settings::notify_body("none")));
    ASSERT_FALSE(saved) << c.body;
    EXPECT_FALSE(saved.error().message.empty());
    if (*c.shown != '\0') {
      EXPECT_EQ(saved.error().message, c.shown);
    }
    EXPECT_EQ(fresh.requests("PATCH", "/api/v1/me").at(0).body, R"({"notify":"none"})");
  }
}

// One call makes two requests, and the list it returns comes from the second. The log is read
// without a filter to prove both their order and that nothing else was sent.
TEST_F(SettingsServer, RevokeDeletesThenListsAgain) {
  server.route("DELETE", "/api/v1/auth/tokens/2", Scripted::json(200, "{}"));
  server.route("GET", "/api/v1/auth/tokens", Scripted::json(200, devices_reply));
  auto listed = on_runtime(account::revoke_device(ctx, 2));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].current);
  EXPECT_FALSE((*listed)[1].last_used_at.has_value());
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "DELETE");
  EXPECT_EQ(all[0].target, "/api/v1/auth/tokens/2");
  EXPECT_EQ(all[0].body, "");
  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].target, "/api/v1/auth/tokens");
}

TEST_F(SettingsServer, ARefusedRevokeAsksForNoList) {
  // The id is 2^64 - 1, the largest the type holds; passed through a signed 64-bit value it would
  // turn into -1 and miss this route.
  server.route("DELETE", "/api/v1/auth/tokens/18446744073709551615",
               Scripted::json(404, R"({"error":"No such device."})"));
  // The list is served although it must not be asked for, so the empty log below comes from the
  // refusal alone.
  server.route("GET", "/api/v1/auth/tokens", Scripted::json(200, devices_reply));
  auto listed = on_runtime(account::revoke_device(ctx, 18446744073709551615ull));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "No such device.");
  EXPECT_EQ(listed.error().status, 404);
  EXPECT_TRUE(server.requests("GET", "/api/v1/auth/tokens").empty());
}

TEST_F(SettingsServer, TheWindowSavesAndListsThroughTheRuntime) {
  server.route("PATCH", "/api/v1/me", Scripted::json(200, user_reply));
  server.route("GET", "/api/v1/auth/tokens", Scripted::json(200, devices_reply));
  QObject owner;
  // Owned by `owner`, which is declared before `view` and so destroyed after it: the hand-off
  // outlives the window that uses it.
  auto *handoff = new ListHandoff(Jobs::standard(), nullptr, &owner);
  dwen::core::records::User me;
  me.id = 7;
  me.name = "Ada";
  me.handle = "ada";
  Settings view(ctx, me, "Test", Jobs::standard(), handoff);
  std::vector<SettingsEvent> events;
  QObject::connect(&view, &Settings::settingsEvent,
                   [&](const SettingsEvent &e) { events.push_back(e); });

  view.chooseNotify("mentions");
  // Shown at once, before the answer is waited for; after it, the level comes from the returned
  // record.
  EXPECT_EQ(view.shown_notify(), "mentions");
  ASSERT_TRUE(wait_until([&] { return !view.busy(); }));
  EXPECT_EQ(server.requests("PATCH", "/api/v1/me").at(0).body, R"({"notify":"mentions"})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<SettingsEvent::UserSaved>(events[0].value).user.name, "Ada L.");
  EXPECT_EQ(view.me().notify, "mentions");

  // Page 3 is Devices, the page whose selection starts a load of the list.
  view.selectPage(3);
  ASSERT_TRUE(wait_until([&] { return view.devicesLoaded(); }));
  const auto rows = view.deviceRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_FALSE(rows[0].toMap()["canSignOut"].toBool());
  EXPECT_TRUE(rows[1].toMap()["canSignOut"].toBool());
  EXPECT_EQ(rows[1].toMap()["buttonId"].toString(), "sign-out-device-2");
}

// The Devices page hands a row's id from JavaScript back to "Sign out": every id of the 64-bit
// range reaches the server as it came, none rounded on the way and none refused.
TEST_F(SettingsServer, SignOutSendsTheExactIdFromTheRowsJavaScriptSees) {
  // An ordinary id, then 2^53 + 1, which a double rounds to 9007199254740992, then 2^63, one past
  // the signed range, then 2^64 - 1, the top of the unsigned one.
  const char *const ids[] = {"2", "9007199254740993", "9223372036854775808",
                             "18446744073709551615"};
  // The list needs a device marked current, since without one no row offers sign-out. It also
  // comes first, so each phone added below can begin with a comma.
  std::string tokens = R"({"id":1,"name":"This laptop","created_at":"2026-01-02T10:00:00Z",)"
                       R"("current":true})";
  for (const char *id : ids) {
    tokens +=
        std::string(R"(,{"id":)") + id + R"(,"name":"Phone","created_at":"2026-01-03T10:00:00Z"})";
    server.route("DELETE", std::string("/api/v1/auth/tokens/") + id, Scripted::json(200, "{}"));
  }
  // The same five devices are listed after every sign-out, so each reload finds an answer
  // whichever deletion it follows.
  server.route("GET", "/api/v1/auth/tokens", Scripted::json(200, R"({"tokens":[)" + tokens + "]}"));
  QObject owner;
  auto *handoff = new ListHandoff(Jobs::standard(), nullptr, &owner);
  Settings view(ctx, dwen::core::records::User{}, "Test", Jobs::standard(), handoff);
  view.selectPage(3);
  ASSERT_TRUE(wait_until([&] { return view.devicesLoaded(); }));

  QJSEngine engine;
  // `view` lives on the stack and has no parent, so `newQObject` would otherwise give it to the
  // JavaScript engine, whose garbage collector could then delete it.
  QJSEngine::setObjectOwnership(&view, QJSEngine::CppOwnership);
  engine.globalObject().setProperty("settings", engine.newQObject(&view));
  // The ids go from row to `revokeDevice` inside the script, as in QML, with no C++ conversion
  // between. The filter drops the current device, and the four sign-outs start without waiting for
  // one another.
  const QJSValue buttons = engine.evaluate(
      "settings.deviceRows.filter(r => r.canSignOut).map(r => { settings.revokeDevice(r.id);"
      " return r.buttonId })");
  ASSERT_FALSE(buttons.isError()) << buttons.toString().toStdString();
  ASSERT_EQ(buttons.property("length").toInt(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buttons.property(quint32(i)).toString().toStdString(),
              std::string("sign-out-device-") + ids[i]);
  }
  // The first list, then one after each sign-out.
  ASSERT_TRUE(wait_until([&] { return server.requests("GET", "/api/v1/auth/tokens").size() == 5; }))
      << view.error().toStdString();
  // The deletions are looked up by target rather than by position, so the test does not depend on
  // the order in which the four sign-outs arrive.
  std::vector<std::string> deleted;
  for (const auto &request : server.requests()) {
    if (request.method == "DELETE") {
      deleted.push_back(request.target);
    }
  }
  ASSERT_EQ(deleted.size(), 4u);
  for (const char *id : ids) {
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), std::string("/api/v1/auth/tokens/") + id),
              deleted.end())
        << id;
  }
  EXPECT_TRUE(view.error().isEmpty()) << view.error().toStdString();
}

}  // namespace
