#include "shell/keyboard.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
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

// A window of stops in a row: "before", the layer "layer" whose own stop and "inner" always
// show and whose "hidden-1" and "hidden-2" show only while the focus is in it (or it reveals
// them), "text" (a text area that makes its own Tab steps, as the composers do), "plain" (a
// layer whose stops all show), "aside" (a list's delegate put aside for reuse, with a stop in
// it) and "after".
constexpr const char *layers_qml = R"(
import QtQuick
Item {
  width: 400; height: 400
  function inside(item, scope) {
    for (let at = item; at; at = at.parent) if (at === scope) return true
    return false
  }
  component Stop: Rectangle { width: 10; height: 10; activeFocusOnTab: true }
  Stop { objectName: "before" }
  Stop {
    id: layer
    objectName: "layer"
    readonly property bool hidesStops: true
    property bool stopsRevealed: false
    readonly property bool focusInside: inside(Window.activeFocusItem, layer)
    Stop { objectName: "inner" }
    Item {
      objectName: "hidden"
      visible: layer.focusInside || layer.stopsRevealed
      Stop { objectName: "hidden-1" }
      Stop { objectName: "hidden-2" }
    }
  }
  TextEdit {
    id: text
    objectName: "text"
    width: 50; height: 20
    activeFocusOnTab: true
    Keys.onPressed: (event) => {
      const key = event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab
      if (key && !(event.modifiers & Qt.ControlModifier)) {
        event.accepted = true
        const back = event.key === Qt.Key_Backtab || (event.modifiers & Qt.ShiftModifier)
        text.nextItemInFocusChain(!back).forceActiveFocus()
      }
    }
  }
  Stop {
    objectName: "plain"
    readonly property bool hidesStops: true
    property bool stopsRevealed: false
    Stop { objectName: "plain-inner" }
  }
  Stop {
    objectName: "aside"
    property bool pooled: true
    Stop { objectName: "aside-inner" }
  }
  Stop { objectName: "after" }
}
)";

struct Layers : ::testing::Test {
  void SetUp() override {
    QQmlComponent component(&engine);
    component.setData(layers_qml, QUrl(QStringLiteral("layers.qml")));
    root.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    window.resize(400, 400);
    root->setParentItem(window.contentItem());
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void TearDown() override { root.reset(); }

  QQuickItem *item(const char *name) {
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
  }
  std::string focused() {
    QQuickItem *at = window.activeFocusItem();
    return at == nullptr ? "" : at->objectName().toStdString();
  }

  KeyFocus focus;  // watches the application's keys, as the QML singleton does
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
};

// Where a key goes from each stop: a backward step into a layer of hidden stops goes to its last
// one, shown for it, whatever control had the focus; no step stops in a delegate put aside;
// every other step is Qt's own.
TEST_F(Layers, ShiftTabIntoALayerGoesToItsLastStopAndEveryOtherStepIsQtsOwn) {
  struct Case {
    const char *from;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char *to;
  };
  const Case cases[] = {
      {"text", Qt::Key_Backtab, Qt::ShiftModifier, "hidden-2"},
      {"text", Qt::Key_Tab, Qt::ShiftModifier, "hidden-2"},
      {"hidden-2", Qt::Key_Backtab, Qt::ShiftModifier, "hidden-1"},
      {"hidden-1", Qt::Key_Backtab, Qt::ShiftModifier, "inner"},
      {"inner", Qt::Key_Backtab, Qt::ShiftModifier, "layer"},
      {"layer", Qt::Key_Backtab, Qt::ShiftModifier, "before"},
      {"plain", Qt::Key_Backtab, Qt::ShiftModifier, "text"},
      // Into a layer whose stops all show: its last, as Qt goes; a delegate put aside is passed
      // over both ways.
      {"after", Qt::Key_Backtab, Qt::ShiftModifier, "plain-inner"},
      {"plain-inner", Qt::Key_Tab, Qt::NoModifier, "after"},
      // Round from the first stop to the last.
      {"before", Qt::Key_Backtab, Qt::ShiftModifier, "after"},
      // Forward, the layer's own stop first, its hidden stops once the focus is in it.
      {"before", Qt::Key_Tab, Qt::NoModifier, "layer"},
      {"layer", Qt::Key_Tab, Qt::NoModifier, "inner"},
      {"inner", Qt::Key_Tab, Qt::NoModifier, "hidden-1"},
      {"hidden-2", Qt::Key_Tab, Qt::NoModifier, "text"},
      // A chord is no step.
      {"text", Qt::Key_Backtab, Qt::ShiftModifier | Qt::ControlModifier, "text"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.key) + " " +
                 std::to_string(c.modifiers.toInt()));
    // From the first stop, stepped to the case's own with Tab (a hidden stop shows only once
    // the focus is in its layer).
    ASSERT_NE(item(c.from), nullptr);
    item("before")->forceActiveFocus(Qt::MouseFocusReason);
    for (int i = 0; i < 10 && focused() != c.from; ++i) {
      QTest::keyClick(&window, Qt::Key_Tab);
    }
    ASSERT_EQ(focused(), c.from);
    QTest::keyClick(&window, static_cast<Qt::Key>(c.key), c.modifiers);
    EXPECT_EQ(focused(), c.to);
    // Shown while the focus is in the layer, not after it leaves it.
    const bool in_layer = std::string(c.to).starts_with("hidden") || std::string(c.to) == "inner" ||
                          std::string(c.to) == "layer";
    EXPECT_EQ(item("hidden")->isVisible(), in_layer);
    EXPECT_FALSE(item("layer")->property("stopsRevealed").toBool());
  }
}

// A list that reuses its delegates keeps the ones it put aside (here, the one of the removed "b")
// in its tree; Tab and Shift+Tab pass over it, and so do the first and last stops of the list
// and the stop after a row.
TEST(SetAside, AListsDelegatePutAsideIsNoStop) {
  KeyFocus focus;
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
Item {
  width: 300; height: 300
  Rectangle { objectName: "before"; width: 10; height: 10; activeFocusOnTab: true }
  ListView {
    objectName: "list"
    y: 20; width: 300; height: 200
    reuseItems: true
    model: ListModel { id: rows; ListElement { n: "a" } ListElement { n: "b" } ListElement { n: "c" } }
    delegate: Rectangle {
      required property string n
      objectName: "row-" + n
      width: 300; height: 30
      activeFocusOnTab: true
      property bool pooled: false
      ListView.onPooled: pooled = true
      ListView.onReused: pooled = false
    }
  }
  Rectangle { objectName: "after"; y: 250; width: 10; height: 10; activeFocusOnTab: true }
  function drop() { rows.remove(1) }
}
)",
                    QUrl(QStringLiteral("set_aside.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  QQuickWindow window;
  window.resize(300, 300);
  root->setParentItem(window.contentItem());
  window.show();
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // A list's delegates are items of its tree, not its objects' children.
  const std::function<QQuickItem *(QQuickItem *, const QString &)> find =
      [&](QQuickItem *in, const QString &name) -> QQuickItem * {
    if (in->objectName() == name) {
      return in;
    }
    for (QQuickItem *child : in->childItems()) {
      if (QQuickItem *found = find(child, name)) {
        return found;
      }
    }
    return nullptr;
  };
  const auto named = [&](const char *name) { return find(root.get(), QString::fromLatin1(name)); };
  QMetaObject::invokeMethod(root.get(), "drop");
  auto *list = named("list");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QQuickItem *b = named("row-b");
    return b != nullptr && b->property("pooled").toBool();
  }));
  ASSERT_TRUE(named("row-b")->isVisible()) << "Qt keeps it in the chain";
  const auto steps = [&](Qt::KeyboardModifiers modifiers) {
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(&window, Qt::Key_Tab, modifiers);
      QQuickItem *at = window.activeFocusItem();
      seen.push_back(at == nullptr ? "" : at->objectName().toStdString());
    }
    return seen;
  };
  named("before")->forceActiveFocus(Qt::MouseFocusReason);
  EXPECT_EQ(steps(Qt::NoModifier), (std::vector<std::string>{"row-a", "row-c", "after", "before"}));
  EXPECT_EQ(steps(Qt::ShiftModifier),
            (std::vector<std::string>{"after", "row-c", "row-a", "before"}));
  EXPECT_EQ(edge_stop(list, true), named("row-a"));
  EXPECT_EQ(edge_stop(list, false), named("row-c"));
  EXPECT_EQ(chain_step(named("row-a"), true), named("row-c"));
  EXPECT_EQ(chain_step(named("row-c"), false), named("row-a"));
  EXPECT_TRUE(set_aside(named("row-b")));
  EXPECT_FALSE(set_aside(named("row-a")));
}

// A row inserted into a list after its first rows were made is made last, and Qt's chain would
// meet it last; the steps meet the rows in the order they are drawn, both ways, and so does
// KeyFocus.next.
TEST(ReadingOrder, RowsMadeLaterAreMetWhereTheyAreDrawn) {
  KeyFocus focus;
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
Item {
  width: 300; height: 300
  Rectangle { objectName: "before"; width: 10; height: 10; activeFocusOnTab: true }
  ListView {
    y: 20; width: 300; height: 200
    model: ListModel { id: rows; ListElement { n: "a" } ListElement { n: "c" } }
    delegate: Rectangle {
      required property string n
      objectName: "row-" + n
      width: 300; height: 30
      activeFocusOnTab: true
    }
  }
  Rectangle { objectName: "after"; y: 250; width: 10; height: 10; activeFocusOnTab: true }
  function insert() { rows.insert(1, { n: "b" }); rows.insert(0, { n: "first" }) }
}
)",
                    QUrl(QStringLiteral("reading_order.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  QQuickWindow window;
  window.resize(300, 300);
  root->setParentItem(window.contentItem());
  window.show();
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QMetaObject::invokeMethod(root.get(), "insert");
  const std::function<QQuickItem *(QQuickItem *, const QString &)> find =
      [&](QQuickItem *in, const QString &name) -> QQuickItem * {
    if (in->objectName() == name) {
      return in;
    }
    for (QQuickItem *child : in->childItems()) {
      if (QQuickItem *found = find(child, name)) {
        return found;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QQuickItem *first = find(root.get(), "row-first");
    return first != nullptr && find(root.get(), "row-b") != nullptr && first->y() == 0;
  }));
  const auto steps = [&](Qt::KeyboardModifiers modifiers) {
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(&window, Qt::Key_Tab, modifiers);
      QQuickItem *at = window.activeFocusItem();
      seen.push_back(at == nullptr ? "" : at->objectName().toStdString());
    }
    return seen;
  };
  find(root.get(), "before")->forceActiveFocus(Qt::MouseFocusReason);
  EXPECT_EQ(steps(Qt::NoModifier),
            (std::vector<std::string>{"row-first", "row-a", "row-b", "row-c", "after", "before"}));
  EXPECT_EQ(steps(Qt::ShiftModifier),
            (std::vector<std::string>{"after", "row-c", "row-b", "row-a", "row-first", "before"}));
  EXPECT_EQ(KeyFocus::next(find(root.get(), "row-a"), true), find(root.get(), "row-b"));
  EXPECT_EQ(KeyFocus::next(find(root.get(), "row-first"), false), find(root.get(), "before"));
}

// A focused control that goes away while it has the focus (a message line's close button, a
// dialog's button that its own press hides) keeps Qt's focus, drawn nowhere; Qt's next step from
// it would land on no stop. Tab and Shift+Tab go on from the place it had, to the stops beside
// it, and do so whether the control, or the part of the window holding it, went away; Return
// presses it no more, and Escape still reaches the window.
TEST(Vanished, StepsGoOnFromThePlaceOfAFocusedControlThatWentAway) {
  KeyFocus focus;
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
Item {
  width: 300; height: 300
  component Stop: Rectangle {
    width: 10; height: 10; activeFocusOnTab: true
    property Item hides: null
    property int presses: 0
    Keys.onReturnPressed: { presses += 1; hides.visible = false }
    Keys.onEscapePressed: (event) => { event.accepted = false }
  }
  Stop { objectName: "first" }
  Stop { objectName: "before" }
  Item {
    objectName: "line"
    width: 100; height: 20
    Row {
      Stop { objectName: "keep" }
      Stop { id: close; objectName: "close"; hides: close }
      Stop { objectName: "beside" }
    }
    Stop { objectName: "gone"; y: 10; hides: parent }
  }
  Stop { objectName: "after" }
  property int escapes: 0
  Keys.onEscapePressed: escapes += 1
}
)",
                    QUrl(QStringLiteral("vanished.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  QQuickWindow window;
  window.resize(300, 300);
  root->setParentItem(window.contentItem());
  window.show();
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const auto named = [&](const char *name) {
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
  };
  struct Case {
    const char *pressed;  // the control that hides itself, or its part, on Return
    Qt::KeyboardModifiers modifiers;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"close", Qt::NoModifier, {"beside", "gone", "after"}},
      {"close", Qt::ShiftModifier, {"keep", "before", "first"}},
      {"gone", Qt::NoModifier, {"after", "first"}},
      {"gone", Qt::ShiftModifier, {"before", "first"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pressed) + (c.modifiers == Qt::NoModifier ? " Tab" : " Shift+Tab"));
    for (const char *name : {"close", "line"}) {
      named(name)->setVisible(true);
    }
    // Stepped to with Tab from the first stop, then pressed by its key.
    named("first")->forceActiveFocus(Qt::MouseFocusReason);
    for (int i = 0; i < 10 && window.activeFocusItem() != named(c.pressed); ++i) {
      QTest::keyClick(&window, Qt::Key_Tab);
    }
    ASSERT_EQ(window.activeFocusItem(), named(c.pressed));
    named(c.pressed)->setProperty("presses", 0);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_FALSE(named(c.pressed)->isVisible());
    // Pressed once: its keys press it no more, and the others still reach the window.
    const int escapes = root->property("escapes").toInt();
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(named(c.pressed)->property("presses").toInt(), 1);
    EXPECT_EQ(root->property("escapes").toInt(), escapes + 1);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      QTest::keyClick(&window, Qt::Key_Tab, c.modifiers);
      QQuickItem *at = window.activeFocusItem();
      seen.push_back(at == nullptr ? "" : at->objectName().toStdString());
    }
    EXPECT_EQ(seen, c.steps);
  }
}

}  // namespace
}  // namespace dwen::keyboard
