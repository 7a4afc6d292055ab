// The dialogs end to end on a virtual X display: two windows of the real program against the
// seeded demo server, ada's and alan's. Ada makes a private channel through the New channel
// dialog and adds alan through the Members dialog; alan's window lists the channel as soon as
// the server tells it. Ada then edits and deletes her welcome message through the Edit and
// Delete dialogs, and both windows show the change.
#include "shell/window.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

constexpr auto ceiling = 30s;

bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0) {
      return false;
    }
  }
  return item->width() > 0 && item->height() > 0;
}

QQuickItem *find_shown(QQuickItem *root, const QString &name) {
  if (root->objectName() == name && shown(root)) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_shown(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// A shown element under `root` whose `text` holds `text`.
bool shows_text(QQuickItem *root, const QString &text) {
  if (shown(root) && root->property("text").toString().contains(text)) {
    return true;
  }
  for (QQuickItem *child : root->childItems()) {
    if (shows_text(child, text)) {
      return true;
    }
  }
  return false;
}

QString id_of(const char *prefix, std::int64_t id) {
  return QString::fromLatin1(prefix) + QString::number(id);
}

// One window of the program, driven as a person would: clicks in the middle of elements and
// typed characters, each step waiting for what it needs to be shown.
class Program {
 public:
  Program() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = app::start_app(*engine_);
    if (window_ != nullptr && !wait_until([&] { return window_->isExposed(); }, ceiling)) {
      window_ = nullptr;
    }
  }
  QQuickWindow *window() const { return window_; }

  QQuickItem *now(const QString &id) const { return find_shown(window_->contentItem(), id); }
  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return now(id) != nullptr; }, ceiling);
    return now(id);
  }
  bool gone(const QString &id) {
    return wait_until([&] { return now(id) == nullptr; }, ceiling);
  }
  bool text_of(const QString &id, const QString &text) {
    return wait_until(
        [&] {
          QQuickItem *item = now(id);
          return item != nullptr && item->property("text").toString().contains(text);
        },
        ceiling);
  }
  bool shows(const QString &id, const QString &text) {
    return wait_until(
        [&] {
          QQuickItem *item = now(id);
          return item != nullptr && shows_text(item, text);
        },
        ceiling);
  }
  bool click(const QString &id) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr || !drawn()) {
      return false;
    }
    item = now(id);
    if (item == nullptr) {
      return false;
    }
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle(item));
    return true;
  }
  bool hover(const QString &id) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr || !drawn()) {
      return false;
    }
    item = now(id);
    if (item == nullptr) {
      return false;
    }
    QTest::mouseMove(window_, middle(item));
    return true;
  }
  // Replaces what the input holds with the text.
  bool type(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr || !activate()) {
      return false;
    }
    item->forceActiveFocus();
    QMetaObject::invokeMethod(item, "selectAll");
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QGuiApplication::sendEvent(window_, &press);
      QGuiApplication::sendEvent(window_, &release);
    }
    return true;
  }

  // Signs in at the server from the add-server card, which opens in create mode.
  ::testing::AssertionResult sign_in(const QString &url, const QString &email) {
    if (!type("server-input", url) || !click("sign-in") || wait_for("name-field") == nullptr) {
      return ::testing::AssertionFailure() << "the server did not open in create mode";
    }
    // The mode tabs take clicks once they have settled: click until the create fields go.
    if (!wait_until(
            [&] {
              click("Sign in");
              return now("name-field") == nullptr && now("email-input") != nullptr;
            },
            ceiling)) {
      return ::testing::AssertionFailure() << "the sign-in tab did not open";
    }
    if (!type("email-input", email) ||
        !type("password-input", QString::fromLatin1(testing::demo_password)) || !click("sign-in")) {
      return ::testing::AssertionFailure() << "the sign-in fields are missing";
    }
    if (!text_of("pane-title", "general")) {
      return ::testing::AssertionFailure() << "the workspace did not open #general";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  // Keys go to the focused window: the other person's window gives the focus up.
  bool activate() {
    if (!window_->isActive()) {
      window_->requestActivate();
    }
    return wait_until([&] { return window_->isActive(); }, ceiling);
  }

  // Waits for two frames to be drawn, so that what was laid out last is where the window
  // shows it before a pointer aims at it.
  bool drawn() {
    for (int i = 0; i < 2; ++i) {
      bool swapped = false;
      const auto connection =
          QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [&] { swapped = true; });
      window_->update();
      const bool ok = wait_until([&] { return swapped; }, ceiling);
      QObject::disconnect(connection);
      if (!ok) {
        return false;
      }
    }
    return true;
  }

  static QPoint middle(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }

  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

bool is_member(testing::DemoServer &server, std::int64_t user, std::int64_t conversation) {
  for (const auto &value : server.conversations().conversations_of(user)) {
    if (value.as_object().at("id").as_int64() == conversation) {
      return true;
    }
  }
  return false;
}

TEST(DialogsLive, PrivateChannelReachesTheAddedMemberAndAMessageIsEditedAndDeleted) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // A profile each: a program opens the sessions stored in its profile at start.
  testing::TempDir seed_profile;
  testing::TempDir alan_profile;
  testing::TempDir ada_profile;
  setenv("XDG_CONFIG_HOME", seed_profile.path().c_str(), 1);
  testing::DemoServer::Options options;
  options.info.name = "Dwen Demo";
  testing::DemoServer server(options);
  testing::Runner run;
  const testing::DemoSeed seed = testing::seed_demo(server, run);
  const QString url = QString::fromStdString(server.url());

  setenv("XDG_CONFIG_HOME", alan_profile.path().c_str(), 1);
  Program alan;
  ASSERT_NE(alan.window(), nullptr);
  ASSERT_TRUE(alan.sign_in(url, "alan@example.com"));
  setenv("XDG_CONFIG_HOME", ada_profile.path().c_str(), 1);
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(ada.sign_in(url, "ada@example.com"));

  // A private channel: the hash signs and spaces around the name are dropped.
  ASSERT_TRUE(ada.click("new-channel"));
  ASSERT_TRUE(ada.type("channel-name-input", " # plans "));
  ASSERT_TRUE(ada.click("private"));
  ASSERT_TRUE(ada.click("create-channel"));
  ASSERT_TRUE(ada.gone("dialog")) << "the dialog closes once the channel is made";
  ASSERT_TRUE(ada.text_of("pane-title", "plans")) << "the new channel opens";
  const auto listed = server.conversations().conversations_of(seed.ada);
  ASSERT_FALSE(listed.empty());
  const auto &made = listed.back().as_object();  // by id: the newest last
  const std::int64_t plans = made.at("id").as_int64();
  EXPECT_EQ(made.at("name"), "plans");
  EXPECT_EQ(made.at("kind"), "private");
  EXPECT_FALSE(is_member(server, seed.alan, plans));
  EXPECT_EQ(alan.now(id_of("conv-", plans)), nullptr);

  // Ada owns it: the Members dialog offers the others; adding alan lists him among the members.
  ASSERT_TRUE(ada.click("members"));
  ASSERT_TRUE(ada.type("members-search-input", "alan"));
  ASSERT_TRUE(ada.click(id_of("add-", seed.alan)));
  ASSERT_NE(ada.wait_for(id_of("remove-", seed.alan)), nullptr) << "the list is fetched again";
  EXPECT_TRUE(is_member(server, seed.alan, plans));

  // Alan's window learns of it live, and it opens there.
  ASSERT_TRUE(alan.text_of(id_of("conv-", plans) + "-title", "plans"));
  ASSERT_TRUE(alan.click(id_of("conv-", plans)));
  EXPECT_TRUE(alan.text_of("pane-title", "plans"));

  // The close button ends the Members dialog.
  ASSERT_TRUE(ada.click("dialog-close"));
  ASSERT_TRUE(ada.gone("dialog"));

  // Ada's welcome in #general, edited through the Edit dialog; alan's window shows the edit.
  const std::int64_t welcome = seed.general_messages.front();
  const QString row = id_of("msg-", welcome);
  ASSERT_TRUE(ada.click(id_of("conv-", seed.general)));
  ASSERT_TRUE(ada.text_of("pane-title", "general"));
  ASSERT_TRUE(alan.click(id_of("conv-", seed.general)));
  ASSERT_TRUE(alan.shows(row, "Welcome to the Dwen demo"));
  ASSERT_TRUE(ada.hover(row));
  ASSERT_TRUE(ada.click(id_of("Edit-", welcome)));
  ASSERT_TRUE(ada.text_of("edit-text", "Welcome to the Dwen demo"));
  ASSERT_TRUE(ada.type("edit-text", "  Welcome, everyone: the plans are in #general.  "));
  ASSERT_TRUE(ada.click("edit-save"));
  ASSERT_TRUE(ada.gone("dialog"));
  EXPECT_NE(alan.wait_for(id_of("edited-", welcome)), nullptr);
  EXPECT_TRUE(alan.shows(row, "Welcome, everyone: the plans are in"));
  EXPECT_TRUE(ada.shows(row, "Welcome, everyone: the plans are in"));
  const auto edited = server.conversations().message(welcome);
  ASSERT_TRUE(edited.has_value());
  EXPECT_FALSE(edited->at("edited_at").is_null());

  // Deleted through the Delete dialog: both windows show the row as deleted.
  ASSERT_TRUE(ada.hover(row));
  ASSERT_TRUE(ada.click(id_of("Delete-", welcome)));
  ASSERT_TRUE(ada.click("delete-confirm"));
  ASSERT_TRUE(ada.gone("dialog"));
  EXPECT_TRUE(alan.shows(row, "This message was deleted."));
  EXPECT_TRUE(ada.shows(row, "This message was deleted."));
  const auto deleted = server.conversations().message(welcome);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->at("deleted"), true);
}

}  // namespace
}  // namespace dwen
