// The program end to end on a virtual X display against the fake server: add the server, create
// an account, see it in the rail; start again, and the stored session opens again.
#include "shell/window.hpp"

#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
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

#include <cstdlib>
#include <fstream>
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
  Program() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    window_ = app::start_app(*engine_);
  }
  QQuickWindow *window() const { return window_; }

  QQuickItem *now(const QString &id) const { return find_shown(window_->contentItem(), id); }
  QQuickItem *wait_for(const QString &id) {
    wait_until([&] { return find_shown(window_->contentItem(), id) != nullptr; });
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

 private:
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow *window_ = nullptr;
};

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
