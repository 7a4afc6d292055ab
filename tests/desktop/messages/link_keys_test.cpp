// The links of a message's text in the pane, from the keyboard: Shift+Tab from the composer
// comes back through the last message's actions and then its links in the reverse of their
// order, and Return on each opens what a click on it opens, through the program's own opener.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <string>
#include <vector>

#include "../workspace/fake_effects.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/rich.hpp"
#include "pane_thread_view.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

namespace fake = workspace::testing;
using pane_fixture::find_item;

// A web address, one whose host cannot be read (the opener refuses it, clicked or not) and
// another web address, in one line of Alan's.
const std::string text =
    "see https://a.example/x?y=1 or https://ex%zz and http://b.example/\u00e9 now";

struct LinkKeys : pane_fixture::PaneAndThread {
  void SetUp() override {
    pane_fixture::PaneAndThread::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
      state.list_of(10)->insert_sorted(
          workspace::message_entry(fake::message(104, 10, 2), fake::rich(text)));
    });
    previous = rich::LinkOpener::set_opener([this](const QUrl &url) { opened.push_back(url); });
    ASSERT_TRUE(dwen::testing::wait_until([&] { return link(2) != nullptr; }));
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void TearDown() override {
    rich::LinkOpener::set_opener(previous);
    pane_fixture::PaneAndThread::TearDown();
  }

  QQuickItem *link(int index) {
    return find_item(pane, QStringLiteral("m104-0-link-%1").arg(index));
  }
  std::string focused() {
    for (QQuickItem *at = window.activeFocusItem(); at != nullptr; at = at->parentItem()) {
      if (!at->objectName().isEmpty()) {
        return at->objectName().toStdString();
      }
    }
    return {};
  }
  std::vector<std::string> opened_now() {
    std::vector<std::string> out;
    for (const QUrl &url : opened) {
      out.push_back(url.toString().toStdString());
    }
    opened.clear();
    return out;
  }

  std::vector<QUrl> opened;
  rich::LinkOpener::Opener previous;
};

TEST_F(LinkKeys, ShiftTabComesBackThroughTheLinksAndReturnOpensWhatAClickOpens) {
  // Clicked, each on its first letters.
  std::vector<std::vector<std::string>> clicked;
  for (int i = 0; i < 3; ++i) {
    QQuickItem *at = link(i);
    ASSERT_NE(at, nullptr);
    ASSERT_GT(at->width(), 0);
    const QPoint point = at->mapToScene(QPointF(3, at->height() / 2)).toPoint();
    QTest::mouseClick(&window, Qt::LeftButton, {}, point);
    clicked.push_back(opened_now());
  }
  const std::vector<std::vector<std::string>> web{
      {"https://a.example/x?y=1"},
      {},
      {QUrl(QStringLiteral("http://b.example/\u00e9")).toString().toStdString()}};
  EXPECT_EQ(clicked, web);

  // The keyboard from the composer's text, clicked into.
  QQuickItem *input = find_item(pane, QStringLiteral("composer-input"));
  ASSERT_NE(input, nullptr);
  QTest::mouseClick(&window, Qt::LeftButton, {},
                    input->mapToScene(QPointF(20, input->height() / 2)).toPoint());
  ASSERT_TRUE(dwen::testing::wait_until([&] { return input->hasActiveFocus(); }));
  // Back over the list's retry button (nothing answered its load), into the last message.
  std::vector<std::string> back;
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
    back.push_back(focused());
  }
  EXPECT_EQ(back, (std::vector<std::string>{"retry-load", "Add a reaction-104",
                                            "Reply in thread-104", "m104-0-link-2", "m104-0-link-1",
                                            "m104-0-link-0", "msg-104"}));

  std::vector<std::vector<std::string>> pressed;
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(focused(), "m104-0-link-" + std::to_string(i));
    QTest::keyClick(&window, Qt::Key_Return);
    pressed.push_back(opened_now());
  }
  EXPECT_EQ(pressed, clicked);
  EXPECT_EQ(find_item(pane, QStringLiteral("composer-input"))->property("text").toString(), "");
}

}  // namespace
}  // namespace dwen::messages
