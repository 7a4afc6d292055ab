// The password change end to end on a virtual X display against the demo home: change the
// password in the account settings, sign out of the home, sign in again with the new password,
// and the home's list of servers still opens under the key the new password gives.
#include "shell/window.hpp"

#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_home_demo.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"
#include "shell/io.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::wait_until;

bool shown(QQuickItem *item) {
  for (QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible()) {
      return false;
    }
  }
  return true;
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

class Program {
 public:
  Program() { window_ = app::start_app(engine_); }
  QQuickWindow *window() const { return window_; }

  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return find_shown(window_->contentItem(), id) != nullptr; },
               std::chrono::seconds(20));
    return find_shown(window_->contentItem(), id);
  }
  bool click(const QString &id) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, {}, middle.toPoint());
    return true;
  }
  bool type(const QString &id, const QString &text) {
    QQuickItem *item = wait_for(id);
    if (item == nullptr) {
      return false;
    }
    item->forceActiveFocus();
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QGuiApplication::sendEvent(window_, &press);
      QGuiApplication::sendEvent(window_, &release);
    }
    return true;
  }
  // The card of a found server in its sign-in mode, then the account's email and password. The
  // mode is chosen through the card's view-model: the tabs are not what this test is about.
  void sign_in(const QString &password) {
    QQuickItem *tab = wait_for("Sign in");
    ASSERT_NE(tab, nullptr) << visible_ids();
    auto *card = tab->property("signIn").value<QObject *>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "chooseMode", Q_ARG(bool, false)));
    ASSERT_TRUE(wait_until([&] {
      return find_shown(window_->contentItem(), "name-field") == nullptr;
    })) << visible_ids();
    ASSERT_TRUE(type("email-input", "ada@example.com")) << visible_ids();
    ASSERT_TRUE(type("password-input", password));
    ASSERT_TRUE(click("sign-in"));
  }
  // The ids shown, for a failure's message.
  std::string visible_ids() const {
    QStringList ids;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (!item->isVisible()) {
        return;
      }
      if (!item->objectName().isEmpty()) {
        ids << item->objectName();
      }
      for (QQuickItem *child : item->childItems()) {
        walk(child);
      }
    };
    walk(window_->contentItem());
    return ids.join(QChar(u' ')).toStdString();
  }

 private:
  QQmlApplicationEngine engine_;
  QQuickWindow *window_ = nullptr;
};

std::optional<core::vault::Home> stored_home() {
  return core::vault::load_accounts().home;
}

TEST(PasswordEndToEnd, ChangedInSettingsTheHomeListStillOpensAfterSigningInAgain) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::DemoHome demo({});
  demo.add_user("ada@example.com", "first-password", "Ada Lovelace");
  const QString home = QString::fromStdString(demo.home_url());

  Program program;
  ASSERT_NE(program.window(), nullptr);
  ASSERT_TRUE(program.type("server-input", home));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NO_FATAL_FAILURE(program.sign_in("first-password"));
  ASSERT_NE(program.wait_for("server-1"), nullptr) << "the home's list joins the second server";
  ASSERT_TRUE(wait_until([] { return stored_home().has_value(); }));
  const std::string first_key = stored_home()->listk;

  ASSERT_TRUE(program.click("server-0"));
  ASSERT_TRUE(program.click("me"));
  ASSERT_TRUE(program.click("me-settings"));
  ASSERT_TRUE(program.click("Account"));
  ASSERT_TRUE(program.type("current-password", "first-password"));
  ASSERT_TRUE(program.type("new-password", "second-password"));
  ASSERT_TRUE(program.type("confirm-password", "second-password"));
  ASSERT_TRUE(program.click("password-save"));
  ASSERT_NE(program.wait_for("settings-notice"), nullptr);
  ASSERT_TRUE(wait_until([&] { return stored_home() && stored_home()->listk != first_key; }))
      << "the new list key is stored with the home account";
  ASSERT_TRUE(program.click("settings-close"));

  ASSERT_TRUE(program.click("sign-out"));
  ASSERT_TRUE(wait_until([] { return !stored_home().has_value(); }));
  ASSERT_TRUE(program.click("server-add"));
  ASSERT_TRUE(program.type("server-input", home));
  ASSERT_TRUE(program.click("sign-in"));
  ASSERT_NO_FATAL_FAILURE(program.sign_in("second-password"));
  ASSERT_TRUE(wait_until([] { return stored_home().has_value(); }, std::chrono::seconds(20)))
      << "signed in with the new password";

  // The list at the home opens under the key the new password gave.
  auto listed =
      boost::asio::co_spawn(io::io_runtime().context(),
                            core::home::list_home_servers(*stored_home()), boost::asio::use_future)
          .get();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().address, demo.second_url());
}

}  // namespace
}  // namespace dwen
