// A very long message in the pane: its body is made a piece at a time, its end first, so the
// frame that first shows the row holds only its last blocks, and only as far up as the list
// shows and a screen beyond; the list still shows the conversation's end. Scrolled up, the list
// reaches every block with its text, and what it shows stays in place while the pieces above it
// are made.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <string>

#include "pane_thread_view.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

using pane_fixture::find_item;

constexpr int paragraphs = 400;

std::string paragraph(int i) {
  return "Paragraph " + std::to_string(i) +
         " of a long read, written out at length so that it wraps over a few lines of the "
         "pane as a real paragraph of a long message would.";
}

std::string long_text() {
  std::string text;
  for (int i = 0; i < paragraphs; ++i) {
    text += (i > 0 ? "\n" : "") + paragraph(i);
  }
  return text;
}

QString block_id(int i) {
  return QStringLiteral("m104-%1").arg(i);
}

struct LongBody : pane_fixture::PaneAndThread {
  void put_long_message() {
    w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
      auto m = workspace::testing::message(104, 10, 2);
      state.list_of(10)->insert_sorted(
          workspace::message_entry(std::move(m), workspace::testing::rich(long_text())));
    });
  }
  // The blocks of the long message that are made.
  static int made_under(QQuickItem *item) {
    int made = item->isVisible() && item->objectName().startsWith(u"m104-") ? 1 : 0;
    for (QQuickItem *child : item->childItems()) {
      made += made_under(child);
    }
    return made;
  }
  int made_blocks() const { return made_under(pane); }
  // Lets the body make what it makes until it makes no more for a while.
  void settle() {
    int made = -1;
    for (int same = 0, turns = 0; same < 5 && turns < 3000; ++turns) {
      QTest::qWait(10);
      const int now = made_blocks();
      same = now == made ? same + 1 : 0;
      made = now;
    }
  }
  QQuickItem *list() const { return find_item(pane, QStringLiteral("pane-messages-list")); }
  // Where the item is in the pane.
  double top_in_pane(QQuickItem *item) const {
    return item->mapRectToItem(pane, item->boundingRect()).top();
  }
  // A made block that shows in the middle half of the list, or null.
  QQuickItem *shown_block() const {
    QQuickItem *messages = list();
    for (int i = paragraphs - 1; i >= 0; --i) {
      if (QQuickItem *block = find_item(pane, block_id(i))) {
        const QRectF at = block->mapRectToItem(messages, block->boundingRect());
        if (at.top() >= messages->height() / 4 && at.top() <= messages->height() * 3 / 4) {
          return block;
        }
      }
    }
    return nullptr;
  }
};

TEST_F(LongBody, IsMadeFromItsEndAsFarAsTheListShowsAndTheListStaysAtTheEnd) {
  const QString last = block_id(paragraphs - 1);
  // What the first frame that shows the row's last block holds of its first one.
  std::optional<bool> first_made_at_once;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (!first_made_at_once && find_item(pane, last) != nullptr) {
      first_made_at_once = find_item(pane, block_id(0)) != nullptr;
    }
  });
  put_long_message();
  ASSERT_TRUE(dwen::testing::wait_until([&] { return first_made_at_once.has_value(); }));
  EXPECT_FALSE(*first_made_at_once) << "the whole body was made before its first frame";

  settle();
  // The list followed its end while the body grew: the last block shows at the bottom.
  ASSERT_TRUE(dwen::testing::wait_until([&] {
    QQuickItem *end = find_item(pane, last);
    if (end == nullptr) {
      return false;
    }
    const QRectF at = end->mapRectToItem(pane, end->boundingRect());
    return at.bottom() > 0 && at.bottom() <= pane->height();
  }));
  // A few screens of it are made, not the whole.
  const int made = made_blocks();
  EXPECT_GT(made, 0);
  EXPECT_LT(made, paragraphs / 4) << "far more was made than the list shows";
  EXPECT_EQ(find_item(pane, block_id(0)), nullptr);
}

TEST_F(LongBody, ScrolledUpTheListReachesEveryBlockAndWhatShowsStaysInPlace) {
  put_long_message();
  ASSERT_TRUE(dwen::testing::wait_until(
      [&] { return find_item(pane, block_id(paragraphs - 1)) != nullptr; }));
  settle();
  QQuickItem *messages = list();
  ASSERT_NE(messages, nullptr);
  // Most of a list up at a time, as a person scrolls, until the top of the list.
  bool at_top = false;
  for (int step = 0; step < 2000 && !at_top; ++step) {
    // A person who scrolls up is no longer followed to the end.
    messages->setProperty("following", false);
    const double y = messages->property("contentY").toDouble();
    const double top = messages->property("originY").toDouble();
    messages->setProperty("contentY", std::max(top, y - messages->height() * 0.8));
    at_top = messages->property("atYBeginning").toBool();
    QQuickItem *shown = shown_block();
    const double before = shown != nullptr ? top_in_pane(shown) : 0;
    const QString name = shown != nullptr ? shown->objectName() : QString();
    settle();
    at_top = at_top && messages->property("atYBeginning").toBool();
    if (shown != nullptr) {
      QQuickItem *again = find_item(pane, name);
      ASSERT_EQ(again, shown) << name.toStdString() << " was made again";
      EXPECT_NEAR(top_in_pane(again), before, 1.0)
          << name.toStdString() << " moved while the pieces above it were made";
    }
  }
  ASSERT_TRUE(at_top) << "the list reaches its top";
  for (int i = 0; i < paragraphs; ++i) {
    QQuickItem *block = find_item(pane, block_id(i));
    ASSERT_NE(block, nullptr) << "block " << i;
    EXPECT_EQ(block->property("text").toString().toStdString(), paragraph(i)) << "block " << i;
  }
}

}  // namespace
}  // namespace dwen::messages
