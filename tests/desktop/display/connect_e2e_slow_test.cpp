// The program end to end on a virtual X display against the demo server reached through a
// Connect: with the local Connect listed in the profile, the person adds the server by its bare
// name and signs in, and the app settings list the Connect; everything the program sends to the
// server, the live stream included, goes through the loopback tunnel over QUIC, because the program
// is never given the server's own port. A message goes each way. Then the server's QUIC peer stops
// and starts again: the live stream comes back by itself through a new link, and what was posted
// while it was down shows.
#include "program_driver.hpp"

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/demo_connect.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <variant>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

// Whether a message of the conversation, as Ada's own session opens it, holds the text.
bool ada_reads(testing::Runner &run, const testing::DemoPerson &ada, std::int64_t conversation,
               const std::string &text) {
  // The keys of what was sealed since her last look first.
  if (auto keys = run(core::keyring::fetch_envelopes(ada.keys)); !keys) {
    ADD_FAILURE() << "Ada's keys do not load";
    return false;
  }
  auto page = run(core::conversation::load_page(ada.ctx, ada.keys, conversation));
  if (!page) {
    ADD_FAILURE() << page.error().message;
    return false;
  }
  for (const auto &body : page->bodies) {
    const auto *rich = std::get_if<core::conversation::MessageBody::Rich>(&body.value);
    if (rich != nullptr && rich->text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(ConnectDemo, AServerAddedByNameWorksOverTheTunnelAndComesBackAfterItsPeerRestarts) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::Runner run;
  testing::DemoConnect connect({});
  setenv("DWEN_CONNECT_ROOTS", connect.write_roots(config.path().string()).c_str(), 1);
  std::atomic<int> live_opened{0};
  connect.server().live().on_connection(
      [&](bool opened, std::size_t) { live_opened += opened ? 1 : 0; });
  const testing::DemoSeed seed = testing::seed_demo(connect.server(), run);
  // Ada posts from a session of her own, straight at the server.
  testing::DemoPerson ada = testing::sign_in_demo(run, connect.server().url(), "ada@example.com");
  auto post = [&](const std::string &text) {
    auto posted = run(core::conversation::send_message(ada.ctx, ada.keys, seed.general,
                                                       std::nullopt, false, text, {}, {}));
    ASSERT_TRUE(posted) << posted.error().message;
  };

  // The profile lists the Connect before the program starts, as the demo's does: the app
  // settings, where a person adds one, hang from the rail, which shows once there is a server.
  core::vault::Accounts accounts;
  accounts.connects = {connect.host()};
  ASSERT_TRUE(core::vault::save_accounts(accounts));

  Program alan;
  ASSERT_NE(alan.window(), nullptr);
  ASSERT_NE(alan.wait_for("sign-in-card"), nullptr);

  // The server is added by its bare name; the Connect finds it, vouches for its key and admits
  // the program to it.
  ASSERT_TRUE(alan.type("server-input", QString::fromStdString(connect.name())));
  ASSERT_TRUE(alan.click("sign-in"));
  ASSERT_NE(alan.wait_for("name-field"), nullptr)
      << "the server was not reached: " << alan.visible_ids();
  EXPECT_GE(connect.admitted(), 1);
  EXPECT_EQ(connect.peer_connections(), 1) << "one QUIC link carries the program's requests";
  ASSERT_TRUE(alan.open_sign_in_tab());
  ASSERT_TRUE(alan.type("email-input", "alan@example.com"));
  ASSERT_TRUE(alan.type("password-input", testing::demo_password));
  ASSERT_TRUE(alan.click("sign-in"));
  ASSERT_NE(alan.wait_for("composer-input"), nullptr) << alan.visible_ids();
  ASSERT_TRUE(wait_until([&] { return alan.text_now("prerequisite for reliability") != nullptr; },
                         Program::patience))
      << "the channel's seeded messages come through the tunnel";
  ASSERT_TRUE(wait_until([&] { return live_opened.load() >= 1; }, Program::patience))
      << "the live stream never reached the server";

  // The Dwen Connect page of the app settings holds the Connect under the built-in one; the
  // server stays open behind the page.
  ASSERT_TRUE(alan.click("app-settings"));
  ASSERT_TRUE(alan.click("Dwen Connect"));
  EXPECT_TRUE(alan.wait_shows("connect-row-1", QString::fromStdString(connect.host())))
      << alan.visible_ids();
  ASSERT_TRUE(alan.click("settings-close"));
  ASSERT_TRUE(alan.wait_gone("add-connect"));

  // Alan to Ada: sent from the composer, through the tunnel.
  const QString from_alan = QStringLiteral("Alan over the tunnel: the build is green");
  ASSERT_TRUE(alan.type("composer-input", from_alan));
  alan.key(Qt::Key_Return);
  EXPECT_TRUE(wait_until([&] { return alan.text_now(from_alan) != nullptr; }, Program::patience))
      << "Alan's message is not drawn in his window";
  EXPECT_TRUE(wait_until([&] { return ada_reads(run, ada, seed.general, from_alan.toStdString()); },
                         Program::patience))
      << "Ada never reads Alan's message";

  // Ada to Alan: it arrives on the live stream, which runs through the tunnel.
  const QString from_ada = QStringLiteral("Ada here: thanks, merging now");
  post(from_ada.toStdString());
  EXPECT_TRUE(wait_until([&] { return alan.text_now(from_ada) != nullptr; }, Program::patience))
      << "Ada's message is not drawn live";
  EXPECT_EQ(connect.peer_connections(), 1) << "every request and the stream share the one link";

  // The server's QUIC peer stops: the link and the live stream drop, and the program's tries to
  // come back find the server offline at the Connect.
  connect.stop_peer();
  ASSERT_TRUE(wait_until([&] { return connect.refused_offline() >= 1; }, Program::patience))
      << "the program never tried to reach the server again";
  const QString while_down = QStringLiteral("Ada, while the link was down: lunch at one?");
  post(while_down.toStdString());

  // It starts again: the program makes a new link by itself, its live stream is back, and what
  // was posted while it was down shows without anyone asking.
  const int opened_before = live_opened.load();
  connect.start_peer();
  EXPECT_TRUE(wait_until([&] { return alan.text_now(while_down) != nullptr; }, Program::patience))
      << "the message posted while the link was down never shows";
  ASSERT_TRUE(wait_until([&] { return live_opened.load() > opened_before; }, Program::patience))
      << "the live stream did not come back";
  EXPECT_GE(connect.peer_connections(), 1) << "a new link to the restarted peer";
  EXPECT_NE(alan.text_now(from_alan), nullptr) << "the rows from before are still there";

  const QString after = QStringLiteral("Ada again: the stream is live once more");
  post(after.toStdString());
  EXPECT_TRUE(wait_until([&] { return alan.text_now(after) != nullptr; }, Program::patience))
      << "the new live stream carries Ada's message";
  const QString reply = QStringLiteral("Alan: see you at one");
  ASSERT_TRUE(alan.type("composer-input", reply));
  alan.key(Qt::Key_Return);
  EXPECT_TRUE(wait_until([&] { return ada_reads(run, ada, seed.general, reply.toStdString()); },
                         Program::patience))
      << "Alan's message after the restart never reaches the server";
}

}  // namespace
}  // namespace dwen
