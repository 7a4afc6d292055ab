// The program end to end on a virtual X display, inside a session bus of its own with a fake
// notification service, against the seeded demo server: Alan signs in through the window and
// opens #general; Ada posts there and in their direct conversation from her own session. Alan's
// window shows her channel message live, and the direct message reaches his desktop as a
// notification, its body escaped for a service that reads markup.
#include "program_driver.hpp"

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

// A notification service that reads body markup and records what it is asked to show. Its
// slots run on the UI thread, which the test spins while it waits.
class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<std::pair<QString, QString>> shown;  // summary, body

  bool holds(const QString &summary, const QString &body) const {
    return std::find(shown.begin(), shown.end(), std::pair{summary, body}) != shown.end();
  }

 public slots:
  QStringList GetCapabilities() { return {"body", "body-markup"}; }
  uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
              const QStringList &, const QVariantMap &, int) {
    shown.emplace_back(summary, body);
    return uint(shown.size());
  }
};

TEST(Workspace, AdaPostsAlansWindowShowsItLiveAndHisDesktopIsNotified) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QDBusConnection service_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "svc");
  ASSERT_TRUE(service_bus.isConnected()) << "run inside dbus-run-session";
  Notifications service;
  ASSERT_TRUE(service_bus.registerObject("/org/freedesktop/Notifications", &service,
                                         QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service_bus.registerService("org.freedesktop.Notifications"));

  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::Runner run;
  testing::DemoServer server({.info = {}, .port = 0});
  const testing::DemoSeed seed = testing::seed_demo(server, run);
  testing::DemoPerson ada = testing::sign_in_demo(run, server.url(), "ada@example.com");

  Program alan;
  ASSERT_NE(alan.window(), nullptr);
  ASSERT_TRUE(alan.type("server-input", QString::fromStdString(server.url())));
  ASSERT_TRUE(alan.click("sign-in"));
  ASSERT_NE(alan.wait_for("name-field"), nullptr) << "an open server starts in create mode";
  ASSERT_TRUE(alan.click("Sign in"));
  ASSERT_TRUE(alan.type("email-input", "alan@example.com"));
  ASSERT_TRUE(alan.type("password-input", testing::demo_password));
  ASSERT_TRUE(alan.click("sign-in"));
  ASSERT_NE(alan.wait_for("workspace"), nullptr);
  ASSERT_TRUE(wait_until([&] {
    QQuickItem *title = alan.now("pane-title");
    return title != nullptr && title->property("text").toString() == "general";
  })) << "the default channel opens first";
  ASSERT_TRUE(wait_until([&] { return alan.text_now("prerequisite for reliability") != nullptr; }))
      << "the channel's seeded messages are loaded";

  auto post = [&](std::int64_t conversation, const std::string &text) {
    auto posted = run(core::conversation::send_message(ada.ctx, ada.keys, conversation,
                                                       std::nullopt, false, text, {}, {}));
    ASSERT_TRUE(posted) << posted.error().message;
  };

  const QString live = "Ada here: the release notes are in, please have a look";
  ASSERT_EQ(alan.text_now(live), nullptr);
  post(seed.general, live.toStdString());
  EXPECT_TRUE(wait_until([&] { return alan.text_now(live) != nullptr; }))
      << "the message arrives on the live stream and is drawn in the open channel";

  post(seed.dm, "Lunch at 1 & bring <b>the notes</b>");
  EXPECT_TRUE(wait_until([&] {
    return service.holds("Ada Lovelace", "Lunch at 1 &amp; bring &lt;b&gt;the notes&lt;/b&gt;");
  })) << "a direct message that is not open notifies, titled by its partner";
  EXPECT_EQ(alan.text_now("bring <b>the notes"), nullptr) << "it is not drawn in #general";
}

}  // namespace
}  // namespace dwen

#include "workspace_e2e_slow_test.moc"
