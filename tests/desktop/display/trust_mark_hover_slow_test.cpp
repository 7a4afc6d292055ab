// The mark beside the name of a person whose keys changed, under the X server's own pointer: the
// pane and the thread panel drawn on a virtual X display, the pointer moved through XTEST as a
// mouse moves it, and the mark's tooltip comes up with the trust banner's words, drawn, and goes
// when the pointer leaves.

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdlib>
#include <string>

#include "../messages/pane_thread_view.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/quick_drive.hpp"

namespace dwen::messages {
namespace {

using pane_fixture::find_item;

const QString changed_words = QStringLiteral(
    "Alan's keys changed in a way that is not expected. Check your security code with them.");

// The X server's pointer, moved as a mouse moves it. Points are on the root window.
class XPointer {
 public:
  XPointer() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) == 0) {
      root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
  }
  ~XPointer() { xcb_disconnect(connection_); }
  XPointer(const XPointer &) = delete;
  XPointer &operator=(const XPointer &) = delete;

  bool usable() const { return root_ != 0; }
  // Sent, and answered by the server (a round trip), so that it has taken it.
  void move_to(QPoint at) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()), 0);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t *connection_;
  xcb_window_t root_ = 0;
};

// The popup of a Tooltip item, once it is made (the tip makes it when first wanted).
QObject *popup_of(QQuickItem *tip) {
  for (QObject *child : tip->findChildren<QObject *>()) {
    if (child->inherits("QQuickToolTip")) {
      return child;
    }
  }
  return nullptr;
}

struct TrustMarkHover : pane_fixture::PaneAndThread {};

TEST_F(TrustMarkHover, ThePointerOverTheMarkShowsTheBannersWords) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  XPointer pointer;
  ASSERT_TRUE(pointer.usable()) << "no X display to move the pointer on";
  core::trust::update(*keyring, [](core::trust::TrustState &state) {
    state.changed.insert(2);
    return true;
  });
  w->trust_marks_changed();
  QQuickItem *mark = nullptr;
  ASSERT_TRUE(testing::wait_until([&] {
    mark = find_item(pane, QStringLiteral("trust-mark-100"));
    return mark != nullptr && mark->width() > 0;
  }));
  QQuickItem *tip = find_item(mark, QStringLiteral("trust-mark-100-tip"));
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(testing::wait_until([&] { return window.isExposed(); }));
  // The row lays its header out again for the mark: pointed at once it stands still.
  ASSERT_TRUE(testing::settle(&window, mark, std::chrono::seconds(10)));

  // Resting away from it first: no tip.
  const auto global = [&](QQuickItem *item, QPointF at) {
    return window.mapToGlobal(item->mapToScene(at).toPoint());
  };
  pointer.move_to(global(pane, QPointF(600, 650)));
  ASSERT_FALSE(tip->property("shown").toBool());

  pointer.move_to(global(mark, QPointF(mark->width() / 2, mark->height() / 2)));
  ASSERT_TRUE(testing::wait_until([&] { return tip->property("shown").toBool(); }))
      << "the tooltip comes up under the pointer";
  QObject *popup = popup_of(tip);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->property("text").toString(), changed_words);
  auto *drawn = qvariant_cast<QQuickItem *>(popup->property("contentItem"));
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->property("text").toString(), changed_words);
  EXPECT_TRUE(drawn->isVisible());
  EXPECT_GT(drawn->width(), 0);
  EXPECT_EQ(drawn->window(), &window) << "drawn in the program's window";

  // The pointer leaves: the tip goes.
  pointer.move_to(global(pane, QPointF(600, 650)));
  EXPECT_TRUE(testing::wait_until([&] { return !tip->property("shown").toBool(); }))
      << "the tooltip goes with the pointer";
}

}  // namespace
}  // namespace dwen::messages
