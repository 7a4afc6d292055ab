#include "shell/caret.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace dwen::caret {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

TEST(Caret, InputThatWakesIt) {
  struct Case {
    QEvent::Type type;
    bool wakes;
  };
  const Case cases[] = {
      {QEvent::KeyPress, true},         {QEvent::InputMethod, true},
      {QEvent::MouseButtonPress, true}, {QEvent::MouseButtonDblClick, true},
      {QEvent::TouchBegin, true},       {QEvent::FocusIn, true},
      {QEvent::MouseMove, false},       {QEvent::HoverMove, false},
      {QEvent::KeyRelease, false},      {QEvent::Timer, false},
      {QEvent::UpdateRequest, false},   {QEvent::Expose, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(wakes(c.type), c.wakes) << c.type;
  }
  EXPECT_EQ(flash_time(1000, false), 1000);
  EXPECT_EQ(flash_time(1000, true), 0);
}

// A window with a focused text field whose caret blinks every 100 ms.
class CaretWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QGuiApplication::styleHints()->setCursorFlashTime(200);
    QQmlComponent component(&engine_);
    component.setData(R"(
import QtQuick
Window {
    width: 200; height: 60; visible: true; color: "white"
    TextInput {
        objectName: "field"
        x: 20; y: 20; width: 160; height: 20
        color: "black"
        focus: true
    }
})",
                      QUrl("caret.qml"));
    window_.reset(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    field_ = window_->findChild<QQuickItem *>("field");
    ASSERT_NE(field_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->requestActivate();
    ASSERT_TRUE(wait_until([&] { return field_->hasActiveFocus(); }));
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, window_.get(),
                     [this] { ++frames_; });
  }
  void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(1000); }

  // Whether the caret is drawn: dark pixels where the field's cursor stands.
  bool caret_drawn() {
    const QImage shot = window_->grabWindow();
    const QRectF at =
        field_->mapRectToScene(field_->property("cursorRectangle").toRectF().adjusted(0, 2, 0, -2));
    for (int y = int(at.top()); y < int(at.bottom()); ++y) {
      for (int x = int(at.left()); x <= int(at.right()); ++x) {
        if (shot.pixelColor(x, y).lightnessF() < 0.3) {
          return true;
        }
      }
    }
    return false;
  }

  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem *field_ = nullptr;
  int frames_ = 0;
};

TEST_F(CaretWindow, BlinksUntilItRestsDrawnAndDrawsNothingThenTillTheNextKey) {
  CaretRest rest(600ms);
  // Blinking: a frame for every change.
  ASSERT_TRUE(wait_until([&] { return frames_ >= 4; }, 5s)) << "the caret blinks";
  ASSERT_FALSE(rest.resting());

  // At rest: a steady caret, drawn, and no frame for several of the blink's periods.
  ASSERT_TRUE(wait_until([&] { return rest.resting(); }, 5s));
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
  EXPECT_TRUE(wait_until([&] { return caret_drawn(); }, 5s)) << "the resting caret shows";
  const int at_rest = frames_;
  EXPECT_FALSE(wait_until([&] { return frames_ > at_rest; }, 500ms))
      << frames_ - at_rest << " frames drawn at rest";

  // A key wakes it: the desktop's period again, the key typed, and blinking frames.
  QTest::keyClick(window_.get(), Qt::Key_A);
  EXPECT_FALSE(rest.resting());
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
  EXPECT_EQ(field_->property("text").toString(), "a");
  const int awake = frames_;
  EXPECT_TRUE(wait_until([&] { return frames_ >= awake + 4; }, 5s)) << "it blinks again";

  // A press wakes it too, and moving the pointer alone does not keep it awake.
  ASSERT_TRUE(wait_until([&] { return rest.resting(); }, 5s));
  QTest::mouseMove(window_.get(), QPoint(100, 30));
  EXPECT_TRUE(rest.resting());
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, QPoint(100, 30));
  EXPECT_FALSE(rest.resting());
}

TEST_F(CaretWindow, GoingGivesTheDesktopsPeriodBack) {
  {
    CaretRest rest(100ms);
    ASSERT_TRUE(wait_until([&] { return rest.resting(); }, 5s));
    ASSERT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
  }
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
}

}  // namespace
}  // namespace dwen::caret
