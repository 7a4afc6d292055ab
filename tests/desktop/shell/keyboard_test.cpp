#include "shell/keyboard.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace dwen::keyboard {
namespace {

struct RingCase {
  QEvent::Type type;
  bool before;
  bool after;
};

TEST(RingShownAfter, KeysShowPointersHideTheRestKeep) {
  const RingCase cases[] = {
      {QEvent::KeyPress, false, true},
      {QEvent::KeyPress, true, true},
      {QEvent::MouseButtonPress, true, false},
      {QEvent::MouseButtonDblClick, true, false},
      {QEvent::TouchBegin, true, false},
      {QEvent::TabletPress, true, false},
      {QEvent::MouseButtonPress, false, false},
      // Moving the pointer, releasing a key or a button, or a wheel turn changes nothing.
      {QEvent::MouseMove, true, true},
      {QEvent::MouseMove, false, false},
      {QEvent::KeyRelease, false, false},
      {QEvent::MouseButtonRelease, true, true},
      {QEvent::Wheel, true, true},
      {QEvent::FocusIn, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ring_shown_after(c.type, c.before), c.after) << c.type << " from " << c.before;
  }
}

struct KeyCase {
  int key;
  Qt::KeyboardModifiers modifiers;
  bool auto_repeat;
  bool activates;
  int step;
};

TEST(Keys, ActivationAndFocusSteps) {
  const KeyCase cases[] = {
      {Qt::Key_Space, Qt::NoModifier, false, true, 0},
      {Qt::Key_Return, Qt::NoModifier, false, true, 0},
      {Qt::Key_Enter, Qt::KeypadModifier, false, true, 0},
      {Qt::Key_Return, Qt::ShiftModifier, false, true, 0},
      // A key held down presses once; chords belong to shortcuts.
      {Qt::Key_Space, Qt::NoModifier, true, false, 0},
      {Qt::Key_Return, Qt::ControlModifier, false, false, 0},
      {Qt::Key_Space, Qt::AltModifier, false, false, 0},
      {Qt::Key_Return, Qt::MetaModifier, false, false, 0},
      {Qt::Key_A, Qt::NoModifier, false, false, 0},
      {Qt::Key_Escape, Qt::NoModifier, false, false, 0},
      {Qt::Key_Tab, Qt::NoModifier, false, false, 1},
      {Qt::Key_Tab, Qt::ShiftModifier, false, false, -1},
      {Qt::Key_Backtab, Qt::ShiftModifier, false, false, -1},
      {Qt::Key_Backtab, Qt::NoModifier, false, false, -1},
      // Ctrl+Tab and Alt+Tab are the desktop's and the views', never a focus step.
      {Qt::Key_Tab, Qt::ControlModifier, false, false, 0},
      {Qt::Key_Tab, Qt::AltModifier, false, false, 0},
      {Qt::Key_Down, Qt::NoModifier, false, false, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(activates(c.key, c.modifiers, c.auto_repeat), c.activates)
        << c.key << " " << c.modifiers.toInt() << " " << c.auto_repeat;
    EXPECT_EQ(focus_step(c.key, c.modifiers), c.step) << c.key << " " << c.modifiers.toInt();
  }
}

// A window's tree of items: a stop takes the focus on Tab, the others do not.
struct Tree {
  QQuickWindow window;
  QQuickItem &root = *window.contentItem();
  std::vector<std::unique_ptr<QQuickItem>> items;

  ~Tree() {
    // The items go before the window that holds them.
    while (!items.empty()) {
      items.pop_back();
    }
  }

  QQuickItem *add(QQuickItem *parent, bool stop) {
    items.push_back(std::make_unique<QQuickItem>());
    QQuickItem *item = items.back().get();
    item->setParentItem(parent);
    item->setActiveFocusOnTab(stop);
    return item;
  }
};

TEST(EdgeStop, FirstAndLastStopsInsideTheScope) {
  Tree tree;
  QQuickItem *before = tree.add(&tree.root, true);
  QQuickItem *scope = tree.add(&tree.root, false);
  QQuickItem *inner = tree.add(scope, false);
  QQuickItem *first = tree.add(inner, true);
  tree.add(scope, false);
  QQuickItem *last = tree.add(scope, true);
  QQuickItem *after = tree.add(&tree.root, true);
  QQuickItem *empty = tree.add(&tree.root, false);
  tree.add(empty, false);

  EXPECT_EQ(edge_stop(scope, true), first);
  EXPECT_EQ(edge_stop(scope, false), last);
  EXPECT_EQ(edge_stop(inner, true), first);
  EXPECT_EQ(edge_stop(inner, false), first);
  EXPECT_EQ(edge_stop(empty, true), nullptr);
  EXPECT_EQ(edge_stop(empty, false), nullptr);
  EXPECT_EQ(edge_stop(nullptr, true), nullptr);
  // A hidden stop is no stop.
  last->setVisible(false);
  EXPECT_EQ(edge_stop(scope, false), first);

  EXPECT_TRUE(inside(first, scope));
  EXPECT_TRUE(inside(scope, scope));
  EXPECT_FALSE(inside(before, scope));
  EXPECT_FALSE(inside(after, scope));
  EXPECT_FALSE(inside(nullptr, scope));
  EXPECT_FALSE(inside(first, nullptr));
}

TEST(KeyFocus, FollowsTheApplicationsInput) {
  KeyFocus focus;
  QSignalSpy shown(&focus, &KeyFocus::ringShownChanged);
  QObject target;
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &tab);
  EXPECT_TRUE(focus.ring_shown());
  EXPECT_EQ(focus.step(), 1);
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&target, &back);
  EXPECT_EQ(focus.step(), -1);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(&target, &letter);
  EXPECT_TRUE(focus.ring_shown());
  EXPECT_EQ(focus.step(), 0);
  QCoreApplication::sendEvent(&target, &tab);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &press);
  EXPECT_FALSE(focus.ring_shown());
  EXPECT_EQ(focus.step(), 0);
  EXPECT_EQ(shown.count(), 2);
}

}  // namespace
}  // namespace dwen::keyboard
