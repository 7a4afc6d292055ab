// The program end to end on a virtual X display against the seeded demo server: Ada signs in,
// searches for a word of a sealed message, opens the result in its conversation, then joins a
// channel she is not in from the channel directory and lands in it. Before that, People opened
// from the first conversation draws a card hovered only under the pointer.
#include "program_driver.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QStringList>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

TEST(NavigationEndToEnd, SearchOpensASealedMessageAndTheDirectoryJoinsAChannel) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  testing::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  testing::Runner run;
  testing::DemoServer server{{}};
  const auto seed = testing::seed_demo(server, run);
  const auto design = seed.design;  // the directory offers it to Ada with a "Join" button

  Program screen;
  ASSERT_NE(screen.window(), nullptr);

  ASSERT_TRUE(screen.type("server-input", QString::fromStdString(server.url())));
  ASSERT_TRUE(screen.click("sign-in"));
  // The demo takes new accounts, so the card opens on "Create account"; switch to signing in.
  ASSERT_NE(screen.wait_for("name-field"), nullptr) << "the server was not reached";
  ASSERT_TRUE(screen.open_sign_in_tab()) << "the card stays in create mode";
  ASSERT_TRUE(screen.type("email-input", "ada@example.com"));
  ASSERT_TRUE(screen.type("password-input", testing::demo_password));
  ASSERT_TRUE(screen.click("sign-in"));
  ASSERT_NE(screen.wait_for("sidebar"), nullptr) << "Ada's workspace does not open";

  // People, the first list opened, from the conversation the workspace opens on, with the pointer
  // on the sidebar's row: the cards are made under a pointer that does not move, and none is
  // drawn hovered until the pointer is over it.
  ASSERT_TRUE(screen.wait_text("pane-title", "general"));
  ASSERT_TRUE(screen.click("People"));
  ASSERT_NE(screen.wait_for_drawn(QStringLiteral("person-%1").arg(seed.grace)), nullptr);
  const auto hovered_cards = [&] {
    QStringList names;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      const QString name = item->objectName();
      if (name.startsWith(QStringLiteral("person-")) && testing::shown(item)) {
        for (QQuickItem *child : item->childItems()) {
          if (child->property("hovered").toBool()) {
            names << name;
          }
        }
      }
      for (QQuickItem *child : item->childItems()) {
        walk(child);
      }
    };
    walk(screen.root());
    return names;
  };
  QQuickItem *grace = screen.drawn_now(QStringLiteral("person-%1").arg(seed.grace));
  ASSERT_TRUE(screen.settle(grace));
  EXPECT_TRUE(hovered_cards().isEmpty())
      << "drawn hovered away from the pointer: " << hovered_cards().join(u' ').toStdString();
  ASSERT_TRUE(screen.hover(grace));
  EXPECT_TRUE(wait_until([&] {
    return hovered_cards() == QStringList{QStringLiteral("person-%1").arg(seed.grace)};
  })) << "hovered: "
      << hovered_cards().join(u' ').toStdString();
  EXPECT_TRUE(wait_until([&] {
    return screen.window()->cursor().shape() == Qt::PointingHandCursor;
  })) << "the pointer over a card is shape "
      << screen.window()->cursor().shape();

  // Search is started from the open conversation's header.
  const QString general = QStringLiteral("conv-%1").arg(seed.general);
  const QString engineering = QStringLiteral("conv-%1").arg(seed.engineering);
  ASSERT_TRUE(screen.click(engineering));
  // Its search button shows the pointing hand under the pointer.
  ASSERT_TRUE(screen.hover("search"));
  EXPECT_TRUE(wait_until([&] {
    return screen.window()->cursor().shape() == Qt::PointingHandCursor;
  })) << "the pointer over the search button is shape "
      << screen.window()->cursor().shape();
  ASSERT_TRUE(screen.click("search"));
  ASSERT_NE(screen.wait_for("view-search"), nullptr);
  ASSERT_TRUE(screen.type("view-search", QString::fromStdString(seed.search_word)));
  screen.key(Qt::Key_Return);
  // The one sealed message holding the word, found by its blind tokens and opened.
  ASSERT_NE(screen.wait_for("listed-0"), nullptr) << "no search result";
  EXPECT_EQ(screen.now("listed-1"), nullptr) << "the word is in one message only";
  ASSERT_TRUE(screen.click("listed-0"));
  const QString hit = QStringLiteral("msg-%1").arg(seed.search_hit);
  ASSERT_NE(screen.wait_for(hit), nullptr) << "the result's conversation did not open";
  EXPECT_EQ(screen.now("list-view"), nullptr) << "opening a result closes the list view";
  EXPECT_NE(screen.now(general), nullptr);

  // The directory: Ada is in every seeded channel but not in #design.
  ASSERT_TRUE(screen.click("Channels"));
  ASSERT_NE(screen.wait_for(QStringLiteral("channel-%1").arg(design)), nullptr);
  EXPECT_EQ(screen.now(QStringLiteral("join-%1").arg(seed.general)), nullptr)
      << "a joined channel offers no Join";
  ASSERT_TRUE(screen.click(QStringLiteral("join-%1").arg(design)));
  // Joined on the server, opened, and listed in the sidebar.
  ASSERT_NE(screen.wait_for(QStringLiteral("conv-%1").arg(design)), nullptr);
  ASSERT_TRUE(wait_until([&] { return screen.now("list-view") == nullptr; }));
  bool member = false;
  for (const auto &c : server.conversations().conversations_of(seed.ada)) {
    member |= c.as_object().at("id").as_int64() == design;
  }
  EXPECT_TRUE(member) << "the server has no membership of Ada's in #design";
}

}  // namespace
}  // namespace dwen
