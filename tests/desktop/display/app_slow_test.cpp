// The program end to end on a virtual X display against the fake server: add the server, create
// an account, see it in the rail; start again, and the stored session opens again.
#include "program_driver.hpp"

#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

TEST(Program, AddsAServerCreatesAnAccountAndOpensItAgainAtTheNextStart) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::FakeDwen dwen;  // before the server, which stops first
  testing::FakeServer server;
  dwen.add_channel("general");
  dwen.attach(server);
  const QString url = QString::fromStdString(server.url());

  {
    Program program;
    ASSERT_NE(program.window(), nullptr);
    ASSERT_NE(program.wait_for("sign-in-card"), nullptr);
    EXPECT_EQ(program.now("server-rail"), nullptr) << "no rail without servers";
    ASSERT_TRUE(program.type("server-input", url));
    ASSERT_TRUE(program.click("sign-in"));
    ASSERT_NE(program.wait_for("name-field"), nullptr) << "an open server starts in create mode";
    ASSERT_TRUE(program.type("name-input", "Margaret Hamilton"));
    ASSERT_TRUE(program.type("email-input", "margaret@example.com"));
    ASSERT_TRUE(program.type("password-input", "apollo-11-guidance"));
    ASSERT_TRUE(program.type("confirm-input", "apollo-11-guidance"));
    ASSERT_TRUE(program.click("sign-in"));
    ASSERT_NE(program.wait_for("server-0"), nullptr);
    ASSERT_NE(program.wait_for("workspace"), nullptr);
    EXPECT_EQ(program.wait_for("server-0")->property("tooltip").toString(),
              "Test Server \u00b7 " + url.mid(url.indexOf("://") + 3));
    EXPECT_TRUE(dwen.account("margaret@example.com").has_value());
    // The accounts file is written off the UI thread; it lands before the program is gone.
    ASSERT_TRUE(wait_until([&] {
      std::ifstream file(config.path() / "dwen" / "accounts.json");
      std::string text((std::istreambuf_iterator<char>(file)), {});
      return text.find("\"active\"") != std::string::npos &&
             text.find(server.url()) != std::string::npos;
    }));
  }

  Program again;
  ASSERT_NE(again.wait_for("server-0"), nullptr);
  ASSERT_NE(again.wait_for("workspace"), nullptr) << "the stored session opens again";
  EXPECT_EQ(again.now("sign-in-card"), nullptr);
}

}  // namespace
}  // namespace dwen
