// The password change end to end on a virtual X display against the demo home: change the
// password in the account settings, sign out of the home, sign in again with the new password,
// and the home's list of servers still opens under the key the new password gives.
#include "program_driver.hpp"

#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_home_demo.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"
#include "shell/io.hpp"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

// The card of a found server in its sign-in mode, then the account's email and password. The
// mode is chosen through the card's view-model: the tabs are not what this test is about.
void sign_in(Program &program, const QString &password) {
  QQuickItem *tab = program.wait_for("Sign in");
  ASSERT_NE(tab, nullptr) << program.visible_ids();
  auto *card = tab->property("signIn").value<QObject *>();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(card, "chooseMode", Q_ARG(bool, false)));
  ASSERT_TRUE(wait_until([&] { return program.now("name-field") == nullptr; }))
      << program.visible_ids();
  ASSERT_TRUE(program.type("email-input", "ada@example.com")) << program.visible_ids();
  ASSERT_TRUE(program.type("password-input", password));
  ASSERT_TRUE(program.click("sign-in"));
}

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
  ASSERT_NO_FATAL_FAILURE(sign_in(program, "first-password"));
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
  ASSERT_NO_FATAL_FAILURE(sign_in(program, "second-password"));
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
