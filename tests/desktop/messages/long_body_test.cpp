// A very long message in the pane: its body is made a few blocks at a time, its end first, so
// the frame that first shows the row holds only its last blocks; in the end the whole body is
// made and the list still shows the conversation's end.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <string>

#include "pane_thread_view.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

using pane_fixture::find_item;

constexpr int paragraphs = 400;

std::string long_text() {
  std::string text;
  for (int i = 0; i < paragraphs; ++i) {
    text += (i > 0 ? "\n" : "") + std::string("Paragraph ") + std::to_string(i) +
            " of a long read, written out at length so that it wraps over a few lines of the "
            "pane as a real paragraph of a long message would.";
  }
  return text;
}

using LongBody = pane_fixture::PaneAndThread;

TEST_F(LongBody, IsMadeFromItsEndAFewBlocksAtATimeAndTheListStaysAtTheEnd) {
  const QString last = QStringLiteral("m104-%1").arg(paragraphs - 1);
  // What the first frame that shows the row's last block holds of its first one.
  std::optional<bool> first_made_at_once;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
    if (!first_made_at_once && find_item(pane, last) != nullptr) {
      first_made_at_once = find_item(pane, QStringLiteral("m104-0")) != nullptr;
    }
  });
  w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
    auto m = workspace::testing::message(104, 10, 2);
    state.list_of(10)->insert_sorted(
        workspace::message_entry(std::move(m), workspace::testing::rich(long_text())));
  });
  ASSERT_TRUE(dwen::testing::wait_until([&] { return first_made_at_once.has_value(); }));
  EXPECT_FALSE(*first_made_at_once) << "the whole body was made before its first frame";

  ASSERT_TRUE(dwen::testing::wait_until(
      [&] { return find_item(pane, QStringLiteral("m104-0")) != nullptr; },
      std::chrono::seconds(60)))
      << "the body is made whole in the end";
  // The list followed its end while the body grew: the last block shows at the bottom.
  ASSERT_TRUE(dwen::testing::wait_until([&] {
    QQuickItem *end = find_item(pane, last);
    if (end == nullptr) {
      return false;
    }
    const QRectF at = end->mapRectToItem(pane, end->boundingRect());
    return at.bottom() > 0 && at.bottom() <= pane->height();
  }));
  for (int i = 0; i < paragraphs; ++i) {
    ASSERT_NE(find_item(pane, QStringLiteral("m104-%1").arg(i)), nullptr) << "block " << i;
  }
}

}  // namespace
}  // namespace dwen::messages
