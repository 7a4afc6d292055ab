// The program end to end on a virtual X display against the seeded demo server: Ada signs in,
// searches for a word of a sealed message, opens the result in its conversation, then joins a
// channel she is not in from the channel directory and lands in it.
#include "shell/window.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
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
#include <memory>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::wait_until;

// The first item of that objectName that is drawn: it and all its visual parents visible, with
// a size.
QQuickItem *first_shown(QQuickItem *item, const QString &id) {
  if (!item->isVisible() || item->opacity() == 0) {
    return nullptr;
  }
  if (item->objectName() == id && item->width() > 0 && item->height() > 0) {
    return item;
  }
  for (QQuickItem *child : item->childItems()) {
    if (QQuickItem *found = first_shown(child, id)) {
      return found;
    }
  }
  return nullptr;
}

// The program's window, driven by element ids as a person would: only what is on screen counts.
class Screen {
 public:
  explicit Screen(QQuickWindow *window) : window_(window) {}

  QQuickItem *visible(const QString &id) const { return first_shown(window_->contentItem(), id); }
  QQuickItem *await(const QString &id) const {
    QQuickItem *found = nullptr;
    wait_until([&] { return (found = visible(id)) != nullptr; }, std::chrono::seconds(30));
    return found;
  }
  // Waits until the item has stood still over three drawn frames, so that a click lands on it
  // and not where an animation is taking it from.
  bool settle(QQuickItem *item) const {
    QRectF last;
    int still = 0;
    const auto drawn = QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [&] {
      const QRectF now = item->mapRectToScene(item->boundingRect());
      still = now == last ? still + 1 : 0;
      last = now;
      window_->update();
    });
    window_->update();
    const bool settled = wait_until([&] { return still >= 3; }, std::chrono::seconds(30));
    QObject::disconnect(drawn);
    return settled;
  }
  [[nodiscard]] bool click(const QString &id) const {
    QQuickItem *item = await(id);
    if (item == nullptr || !settle(item)) {
      return false;
    }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window_, Qt::LeftButton, {}, centre.toPoint());
    return true;
  }
  [[nodiscard]] bool type(const QString &id, const QString &text) const {
    QQuickItem *item = await(id);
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
  void press(Qt::Key key) const { QTest::keyClick(window_, key); }

 private:
  QQuickWindow *window_;
};

TEST(NavigationEndToEnd, SearchOpensASealedMessageAndTheDirectoryJoinsAChannel) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::Runner run;
  testing::DemoServer server{{}};
  const auto seed = testing::seed_demo(server, run);
  const auto design = seed.design;  // the directory offers it to Ada with a "Join" button

  QQmlApplicationEngine engine;
  QQuickWindow *window = app::start_app(engine);
  ASSERT_NE(window, nullptr);
  const Screen screen(window);

  ASSERT_TRUE(screen.type("server-input", QString::fromStdString(server.url())));
  ASSERT_TRUE(screen.click("sign-in"));
  // The demo takes new accounts, so the card opens on "Create account"; switch to signing in.
  ASSERT_NE(screen.await("name-field"), nullptr) << "the server was not reached";
  ASSERT_TRUE(wait_until([&] {
    return screen.click("Sign in") && screen.visible("name-field") == nullptr;
  })) << "the card stays in create mode";
  ASSERT_TRUE(screen.type("email-input", "ada@example.com"));
  ASSERT_TRUE(screen.type("password-input", testing::demo_password));
  ASSERT_TRUE(screen.click("sign-in"));
  ASSERT_NE(screen.await("sidebar"), nullptr) << "Ada's workspace does not open";

  // Search is started from the open conversation's header.
  const QString general = QStringLiteral("conv-%1").arg(seed.general);
  const QString engineering = QStringLiteral("conv-%1").arg(seed.engineering);
  ASSERT_TRUE(screen.click(engineering));
  ASSERT_TRUE(screen.click("search"));
  ASSERT_NE(screen.await("view-search"), nullptr);
  ASSERT_TRUE(screen.type("view-search", QString::fromStdString(seed.search_word)));
  screen.press(Qt::Key_Return);
  // The one sealed message holding the word, found by its blind tokens and opened.
  ASSERT_NE(screen.await("listed-0"), nullptr) << "no search result";
  EXPECT_EQ(screen.visible("listed-1"), nullptr) << "the word is in one message only";
  ASSERT_TRUE(screen.click("listed-0"));
  const QString hit = QStringLiteral("msg-%1").arg(seed.search_hit);
  ASSERT_NE(screen.await(hit), nullptr) << "the result's conversation did not open";
  EXPECT_EQ(screen.visible("list-view"), nullptr) << "opening a result closes the list view";
  EXPECT_NE(screen.visible(general), nullptr);

  // The directory: Ada is in every seeded channel but not in #design.
  ASSERT_TRUE(screen.click("Channels"));
  ASSERT_NE(screen.await(QStringLiteral("channel-%1").arg(design)), nullptr);
  EXPECT_EQ(screen.visible(QStringLiteral("join-%1").arg(seed.general)), nullptr)
      << "a joined channel offers no Join";
  ASSERT_TRUE(screen.click(QStringLiteral("join-%1").arg(design)));
  // Joined on the server, opened, and listed in the sidebar.
  ASSERT_NE(screen.await(QStringLiteral("conv-%1").arg(design)), nullptr);
  ASSERT_TRUE(wait_until([&] { return screen.visible("list-view") == nullptr; }));
  bool member = false;
  for (const auto &c : server.conversations().conversations_of(seed.ada)) {
    member |= c.as_object().at("id").as_int64() == design;
  }
  EXPECT_TRUE(member) << "the server has no membership of Ada's in #design";
}

}  // namespace
}  // namespace dwen
