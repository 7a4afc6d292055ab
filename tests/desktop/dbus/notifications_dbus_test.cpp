// Runs inside its own session bus (dbus-run-session), with fake desktop services.
#include "shell/notifications.hpp"
#include "shell/palette.hpp"
#include "shell/theme.hpp"
#include "shell/window.hpp"
#include "shell/window_shell.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

struct NotifyCall {
  QString app_name;
  uint replaces_id = 0;
  QString app_icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout = 0;
};

// A notification service that records every Notify call. It can hold its answer to one kind of
// call, as a slow service does: the caller waits until the service answers the calls held.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  enum class Hold { Nothing, Capabilities, Notify };
  QStringList capabilities;
  std::vector<NotifyCall> calls;
  Hold hold = Hold::Nothing;
  std::vector<QDBusMessage> held;

  // Answers the calls held (as an error), so that nothing waits on them any more.
  void release() {
    for (const QDBusMessage &message : held) {
      QDBusConnection::sessionBus().send(
          message.createErrorReply("org.freedesktop.DBus.Error.Failed", "released"));
    }
    held.clear();
  }

 public slots:
  QStringList GetCapabilities(const QDBusMessage &message) {
    if (hold == Hold::Capabilities) {
      message.setDelayedReply(true);
      held.push_back(message);
    }
    return capabilities;
  }
  uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
              const QString &summary, const QString &body, const QStringList &actions,
              const QVariantMap &hints, int expire_timeout, const QDBusMessage &message) {
    calls.push_back(
        {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
    if (hold == Hold::Notify) {
      message.setDelayedReply(true);
      held.push_back(message);
    }
    return uint(calls.size());
  }
  QString GetServerInformation(QString &vendor, QString &version, QString &spec) {
    vendor = "tests";
    version = "1";
    spec = "1.2";
    return "fake";
  }
};

// The service lives on a connection of its own, as another program's would.
class NotificationService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    ASSERT_TRUE(service_bus_.isConnected());
    ASSERT_TRUE(service_bus_.registerObject("/org/freedesktop/Notifications", &service_,
                                            QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_bus_.registerService("org.freedesktop.Notifications"));
  }
  void TearDown() override {
    service_.release();
    service_bus_.unregisterService("org.freedesktop.Notifications");
    service_bus_.unregisterObject("/org/freedesktop/Notifications");
  }

  // Shows from a thread of its own while this thread serves the fake service.
  void show(notifications::Notification notification) {
    std::atomic<bool> done = false;
    std::thread thread([&] {
      notifications::show_notification(std::move(notification));
      done = true;
    });
    const bool finished = dwen::testing::wait_until([&] { return done.load(); });
    thread.join();
    ASSERT_TRUE(finished);
  }

  FakeNotifications service_;
  QDBusConnection service_bus_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
};

// Only the body takes markup in the notification interface: the summary is always plain text,
// so it goes as written ("R&D" must not show as "R&amp;D"), and the body is escaped.
TEST_F(NotificationService, ReceivesTheFixedValuesAndAnEscapedBodyWhenItReadsMarkup) {
  service_.capabilities = {"body", "body-markup", "actions"};
  ::testing::internal::CaptureStderr();
  show({"R&D <ana@example.org>", "Tom & Jerry: <b>not bold</b>"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(service_.calls.size(), 1u);
  const NotifyCall &call = service_.calls.front();
  EXPECT_EQ(call.app_name, "Dwen");
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_EQ(call.app_icon, "org.kestrum.Dwen");
  EXPECT_EQ(call.summary, "R&D <ana@example.org>");
  EXPECT_EQ(call.body, "Tom &amp; Jerry: &lt;b&gt;not bold&lt;/b&gt;");
  EXPECT_TRUE(call.actions.isEmpty());
  EXPECT_TRUE(call.hints.isEmpty());
  EXPECT_EQ(call.expire_timeout, -1);
}

TEST_F(NotificationService, APlainTextServiceGetsTheTextsAsWritten) {
  service_.capabilities = {"body"};
  show({"R&D", "1 < 2 > 0"});
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls.front().summary, "R&D");
  EXPECT_EQ(service_.calls.front().body, "1 < 2 > 0");
}

TEST_F(NotificationService, NotifyReturnsAtOnceAndShowsFromItsOwnThread) {
  service_.capabilities = {"body-markup"};
  notifications::notify({"first", "one"});
  notifications::notify({"second", "two"});
  ASSERT_TRUE(dwen::testing::wait_until([&] { return service_.calls.size() == 2; }));
  QStringList summaries{service_.calls[0].summary, service_.calls[1].summary};
  summaries.sort();
  EXPECT_EQ(summaries, (QStringList{"first", "second"}));
}

// The owner of notifications ends while the service holds a call: the notification ends with it,
// its thread is joined, nothing more is sent for it and nothing is written. Once stopped, the
// owner shows nothing more.
TEST_F(NotificationService, AnOwnerThatStopsEndsTheNotificationsTheServiceHolds) {
  using Hold = FakeNotifications::Hold;
  struct Case {
    const char *name;
    Hold hold;
    std::size_t notify_calls;  // Notify calls the service had when the owner stopped
  };
  const std::vector<Case> cases = {
      {"while the service holds its capabilities", Hold::Capabilities, 0},
      {"while the service holds the notification", Hold::Notify, 1},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    service_.capabilities = {"body"};
    service_.calls.clear();
    service_.hold = row.hold;
    notifications::Notifier notifier;
    notifier.notify({"held", "body"});
    ASSERT_TRUE(dwen::testing::wait_until([&] { return service_.held.size() == 1; }));
    EXPECT_EQ(service_.calls.size(), row.notify_calls);
    EXPECT_EQ(notifier.live(), 1u);

    ::testing::internal::CaptureStderr();
    notifier.stop();
    EXPECT_EQ(notifier.live(), 0u) << "a notification thread outlived its owner";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    notifier.notify({"after the end", "body"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "dwen: couldn't show a notification: the application is closing\n");
    EXPECT_EQ(notifier.live(), 0u);

    // A notification shown afterwards from the same bus connection arrives after anything the
    // stopped one could have sent: it is the only call the service gets.
    service_.hold = Hold::Nothing;
    service_.calls.clear();
    show({"marker", "body"});
    ASSERT_EQ(service_.calls.size(), 1u);
    EXPECT_EQ(service_.calls.front().summary, "marker");
    service_.release();
  }
}

// The program ends (its application object goes, then its exit) while the service holds its
// notification: the notification's thread is gone before the exit, and the program ends cleanly.
TEST_F(NotificationService, TheProgramEndsCleanlyWhileTheServiceHoldsANotification) {
  service_.capabilities = {"body"};
  service_.hold = FakeNotifications::Hold::Notify;
  QProcess probe;
  probe.start(QStringLiteral(DWEN_NOTIFY_EXIT_PROBE), {});
  ASSERT_TRUE(probe.waitForStarted());
  const bool held = dwen::testing::wait_until([&] { return service_.held.size() == 1; });
  probe.write("end\n");
  probe.closeWriteChannel();
  const bool ended = dwen::testing::wait_until(
      [&] { return probe.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
  if (!ended) {
    probe.kill();
    probe.waitForFinished();
  }
  ASSERT_TRUE(held);
  ASSERT_TRUE(ended);
  const std::string out = probe.readAllStandardOutput().toStdString();
  const std::string err = probe.readAllStandardError().toStdString();
  EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(probe.exitCode(), 0) << err;
  EXPECT_EQ(out, "notification threads at exit: 0\n") << err;
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls.front().summary, "probe");
}

TEST(NoNotificationService, EveryNotificationWritesExactlyOneErrorLine) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      "org.freedesktop.Notifications"));
  notifications::Notifier notifier;
  const std::vector<std::pair<const char *, std::function<void()>>> ways = {
      {"shown on a thread of the caller's",
       [] { std::thread([] { notifications::show_notification({"summary", "body"}); }).join(); }},
      {"shown by a notifier",
       [&] {
         notifier.notify({"summary", "body"});
         ASSERT_TRUE(dwen::testing::wait_until([&] { return notifier.live() == 0; }));
       }},
  };
  for (const auto &[name, show] : ways) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(name);
      ::testing::internal::CaptureStderr();
      show();
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(err.starts_with("dwen: couldn't show a notification: ")) << err;
      EXPECT_GT(err.size(), std::string("dwen: couldn't show a notification: \n").size()) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_TRUE(err.ends_with("\n"));
    }
  }
}

// A settings portal serving the appearance and the button layout.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint color_scheme = 1;
  QString layout = "close,minimize,maximize:";

 public slots:
  QDBusVariant Read(const QString &group, const QString &key, const QDBusMessage &message) {
    if (group == "org.freedesktop.appearance" && key == "color-scheme") {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(color_scheme)));
    }
    if (group == "org.gnome.desktop.wm.preferences" && key == "button-layout") {
      return QDBusVariant(QVariant::fromValue(QDBusVariant(layout)));
    }
    message.setDelayedReply(true);
    QDBusConnection::sessionBus().send(message.createErrorReply(
        "org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
    return {};
  }
};

TEST(SettingsPortal, TheShellReadsAndFollowsAppearanceAndButtonLayout) {
  auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
  FakePortal portal;
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));

  chrome::DesktopShell shell;
  // Read without blocking: the defaults stand until the answers arrive.
  EXPECT_EQ(shell.appearance(), theme::Appearance::Light);
  EXPECT_FALSE(shell.button_layout().has_value());
  ASSERT_TRUE(dwen::testing::wait_until([&] {
    return shell.appearance() == theme::Appearance::Dark && shell.button_layout().has_value();
  }));
  EXPECT_EQ(*shell.button_layout(), chrome::parse_button_layout("close,minimize,maximize:"));

  QSignalSpy appearance_changes(&shell, &chrome::WindowShell::appearanceChanged);
  QSignalSpy layout_changes(&shell, &chrome::WindowShell::buttonLayoutChanged);
  const auto emit_change = [&](const QString &group, const QString &key, const QVariant &value) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    ASSERT_TRUE(bus.send(signal));
  };
  emit_change("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(2u));
  ASSERT_TRUE(
      dwen::testing::wait_until([&] { return shell.appearance() == theme::Appearance::Light; }));
  emit_change("org.gnome.desktop.wm.preferences", "button-layout",
              QVariant::fromValue(QString("appmenu:close")));
  ASSERT_TRUE(dwen::testing::wait_until([&] { return layout_changes.count() == 1; }));
  EXPECT_EQ(*shell.button_layout(), chrome::parse_button_layout("appmenu:close"));
  EXPECT_EQ(appearance_changes.count(), 1);

  bus.unregisterService("org.freedesktop.portal.Desktop");
}

// A dark desktop gets a dark window from its first frame: the window shows once the portal has
// answered, never in the default light palette before.
TEST(SettingsPortal, TheFirstFrameFollowsADarkDesktop) {
  auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal-first-frame");
  FakePortal portal;
  portal.color_scheme = 1;
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  chrome::set_shell(chrome::make_desktop_shell());

  const auto dark_now = [] {
    return palette::to_qcolor(theme::palette().app_bg).rgb() ==
           palette::to_qcolor(palette::dark.app_bg).rgb();
  };
  std::optional<bool> dark_when_shown;
  {
    auto engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow *window = app::start_app(*engine);
    ASSERT_NE(window, nullptr);
    if (window->isVisible()) {
      dark_when_shown = dark_now();
    }
    QObject::connect(window, &QWindow::visibleChanged, window, [&](bool visible) {
      if (visible && !dark_when_shown) {
        dark_when_shown = dark_now();
      }
    });
    ASSERT_TRUE(dwen::testing::wait_until([&] { return dark_when_shown.has_value(); }));
    EXPECT_TRUE(*dark_when_shown);
    EXPECT_TRUE(chrome::shell().appearance_settled());
    window->hide();
  }
  chrome::set_shell(nullptr);
  bus.unregisterService("org.freedesktop.portal.Desktop");
}

TEST(SettingsPortal, WithoutAPortalTheDefaultsStand) {
  chrome::DesktopShell shell;
  QSignalSpy changes(&shell, &chrome::WindowShell::appearanceChanged);
  // The failed reads are answered by the bus at once, in the order they went: the colour
  // scheme's answer settles the shell, and a call of this test's own, sent after both reads,
  // comes back after the button layout's answer.
  ASSERT_TRUE(dwen::testing::wait_until([&] { return shell.appearance_settled(); }));
  QDBusPendingCallWatcher round_trip(
      QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"))));
  bool answered = false;
  QObject::connect(&round_trip, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
  ASSERT_TRUE(dwen::testing::wait_until([&] { return answered; }));
  EXPECT_EQ(shell.appearance(), theme::Appearance::Light);
  EXPECT_FALSE(shell.button_layout().has_value());
  EXPECT_EQ(changes.count(), 0);
}

}  // namespace
}  // namespace dwen

#include "notifications_dbus_test.moc"
