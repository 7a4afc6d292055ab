// The main window's start up to its first frame and what waits for that frame.
#include "shell/chrome.hpp"
#include "shell/palette.hpp"
#include "shell/theme.hpp"
#include "shell/window.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dwen {
namespace {

// A desktop that answers at once, in the dark appearance.
class DarkShell : public chrome::WindowShell {
 public:
  theme::Appearance appearance() const override { return theme::Appearance::Dark; }
  std::optional<chrome::ButtonLayout> button_layout() const override { return std::nullopt; }
  chrome::Decorations decorations(QWindow *) const override { return chrome::Decorations::Client; }
  chrome::Availability availability(QWindow *) const override { return {}; }
  void start_move(QWindow *) override {}
  void start_resize(QWindow *, Qt::Edges) override {}
  void toggle_maximised(QWindow *) override {}
  void minimise(QWindow *) override {}
  void close(QWindow *) override {}
  void show_window_menu(QWindow *, QPoint) override {}
};

TEST(StartWindow, TheViewsComeFirstOnceTheFrameIsOutAndWhatTheyHoldBackFollowsInOrder) {
  chrome::set_shell(std::make_unique<DarkShell>());
  auto engine = std::make_unique<QQmlApplicationEngine>();
  std::vector<std::string> order;
  bool swapped = false;
  QQuickWindow *window =
      shell::start_window(*engine, [&](QQmlApplicationEngine &, QQuickWindow *shown) {
        order.push_back(swapped ? "views after the frame" : "views before the frame");
        shell::after_first_frame(shown, [&] { order.push_back("held back by the views"); });
      });
  ASSERT_NE(window, nullptr);
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
  shell::after_first_frame(window, [&] { order.push_back("held back before"); });
  // A step whose context is gone by the frame is dropped.
  auto *gone = new QObject;
  shell::after_first_frame(gone, [&] { order.push_back("of a context that went"); });
  delete gone;

  // The first frame is the window alone, in the desktop's appearance.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(window->color(), palette::to_qcolor(palette::dark.app_bg));
  EXPECT_EQ(window->property("app").value<QObject *>(), nullptr);
  EXPECT_FALSE(window->property("viewsWanted").toBool());
  EXPECT_EQ(window->objectName(), "main-window");

  ASSERT_TRUE(testing::wait_until([&] { return order.size() >= 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"views after the frame", "held back before",
                                             "held back by the views"}));
  // From then on a step runs at once.
  shell::after_first_frame(window, [&] { order.push_back("late"); });
  EXPECT_EQ(order.back(), "late");
  EXPECT_EQ(order.size(), 4U);

  engine.reset();
  chrome::set_shell(nullptr);
}

}  // namespace
}  // namespace dwen
