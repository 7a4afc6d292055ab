#include "shell/caret.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dwen::caret {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

TEST(Caret, InputThatWakesIt) {
  struct Case {
    QEvent::Type type;
    bool wakes;
    bool at_an_item;  // wakes where it reaches an item, not the window
  };
  const Case cases[] = {
      {QEvent::KeyPress, true, false},         {QEvent::InputMethod, true, true},
      {QEvent::MouseButtonPress, true, false}, {QEvent::MouseButtonDblClick, true, false},
      {QEvent::TouchBegin, true, false},       {QEvent::FocusIn, true, true},
      {QEvent::MouseMove, false, false},       {QEvent::HoverMove, false, false},
      {QEvent::KeyRelease, false, false},      {QEvent::Timer, false, false},
      {QEvent::UpdateRequest, false, false},   {QEvent::Expose, false, false},
      {QEvent::FocusOut, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(wakes(c.type), c.wakes) << c.type;
    EXPECT_EQ(wakes_at(c.type, true), c.wakes) << c.type;
    EXPECT_EQ(wakes_at(c.type, false), c.at_an_item) << c.type;
  }
  EXPECT_EQ(flash_time(1000, false), 1000);
  EXPECT_EQ(flash_time(1000, true), 0);
}

// The rest's time is a few seconds, far longer than any blink, and short enough that an idle
// window draws nothing for most of a minute.
TEST(Caret, BlinksForAFewSecondsAfterTheLastInput) {
  EXPECT_GE(blink_for, 2s);
  EXPECT_LE(blink_for, 5s);
  CaretRest rest;
  EXPECT_EQ(rest.timer().interval(), int(blink_for.count()));
}

// A window with a focused single-line field (the kind of the forms) and a text area (the kind of
// the composer), whose carets blink every 100 ms. The rest's own timer is an hour, so that only
// the test makes it rest: nothing here waits for it.
class CaretWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QGuiApplication::styleHints()->setCursorFlashTime(200);
    QQmlComponent component(&engine_);
    component.setData(R"(
import QtQuick
Window {
    width: 200; height: 120; visible: true; color: "white"
    TextInput {
        objectName: "field"
        x: 20; y: 20; width: 160; height: 20
        color: "black"
        focus: true
    }
    TextEdit {
        objectName: "area"
        x: 20; y: 70; width: 160; height: 20
        color: "black"
    }
})",
                      QUrl("caret.qml"));
    window_.reset(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    field_ = window_->findChild<QQuickItem *>("field");
    area_ = window_->findChild<QQuickItem *>("area");
    ASSERT_NE(field_, nullptr);
    ASSERT_NE(area_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->requestActivate();
    ASSERT_TRUE(wait_until([&] { return field_->hasActiveFocus(); }));
    rest_ = std::make_unique<CaretRest>(std::chrono::hours(1));
  }
  void TearDown() override {
    rest_.reset();
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
  }

  // Whether the caret of `input` is drawn: dark pixels where its cursor stands.
  bool caret_drawn(QQuickItem *input) {
    const QImage shot = window_->grabWindow();
    const QRectF at =
        input->mapRectToScene(input->property("cursorRectangle").toRectF().adjusted(0, 2, 0, -2));
    for (int y = int(at.top()); y < int(at.bottom()); ++y) {
      for (int x = int(at.left()); x <= int(at.right()); ++x) {
        if (shot.pixelColor(x, y).lightnessF() < 0.3) {
          return true;
        }
      }
    }
    return false;
  }

  // The caret of `input` turns off and on again, as it does while it blinks.
  bool blinks(QQuickItem *input) {
    return wait_until([&] { return !caret_drawn(input); }, 5s) &&
           wait_until([&] { return caret_drawn(input); }, 5s);
  }

  // Rests the caret as its time running out would: the caret of `input` stays drawn, steadily.
  void rest_drawn(QQuickItem *input) {
    rest_->rest();
    ASSERT_TRUE(rest_->resting());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0) << "no field blinks";
    EXPECT_TRUE(wait_until([&] { return caret_drawn(input); }, 5s)) << "the resting caret shows";
  }

  // Public for the cases' inputs.
 public:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem *field_ = nullptr;
  QQuickItem *area_ = nullptr;
  std::unique_ptr<CaretRest> rest_;
};

TEST_F(CaretWindow, BlinksAtFirstAndRestsDrawn) {
  EXPECT_FALSE(rest_->resting());
  EXPECT_TRUE(rest_->timer().isActive());
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
  EXPECT_TRUE(blinks(field_)) << "the caret blinks at first";

  rest_drawn(field_);
  // Resting twice changes nothing; going gives the desktop's period back.
  rest_->rest();
  EXPECT_TRUE(rest_->resting());
  rest_.reset();
  EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
}

// Each of a person's inputs sets the caret blinking again, in a single-line field and in a text
// area, and it rests drawn again afterwards; moving the pointer alone does not wake it.
TEST_F(CaretWindow, EachInputSetsItBlinkingAgain) {
  using Input = QQuickItem *CaretWindow::*;
  struct Case {
    std::string name;
    Input before;  // the input focused while the caret rests
    Input after;   // the one focused after the input, blinking
    std::function<void(CaretWindow &)> input;
    QString text;  // what that one holds then, when it is typed into
  };
  const Input field = &CaretWindow::field_;
  const Input area = &CaretWindow::area_;
  const Case cases[] = {
      {"a key", field, field, [](CaretWindow &t) { QTest::keyClick(t.window_.get(), Qt::Key_A); },
       "a"},
      {"a key in the area", area, area,
       [](CaretWindow &t) { QTest::keyClick(t.window_.get(), Qt::Key_B); }, "b"},
      {"a click", field, field,
       [](CaretWindow &t) {
         QTest::mouseClick(t.window_.get(), Qt::LeftButton, {}, QPoint(100, 30));
       },
       ""},
      {"a paste", area, area,
       [](CaretWindow &t) {
         QGuiApplication::clipboard()->setText("pasted");
         QTest::keySequence(t.window_.get(), QKeySequence::Paste);
       },
       "pasted"},
      {"an input method's text", field, field,
       [](CaretWindow &t) {
         QInputMethodEvent typed;
         typed.setCommitString("é");
         QCoreApplication::sendEvent(t.field_, &typed);
       },
       "é"},
      {"the focus moving", field, area, [](CaretWindow &t) { t.area_->forceActiveFocus(); }, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem *before = this->*c.before;
    QQuickItem *after = this->*c.after;
    before->forceActiveFocus();
    after->setProperty("text", QString());
    ASSERT_NO_FATAL_FAILURE(rest_drawn(before));

    QTest::mouseMove(window_.get(), QPoint(150, 100));
    EXPECT_TRUE(rest_->resting()) << "the pointer moving wakes nothing";

    c.input(*this);
    EXPECT_FALSE(rest_->resting());
    EXPECT_TRUE(rest_->timer().isActive()) << "its time runs from this input";
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    EXPECT_TRUE(after->hasActiveFocus());
    if (!c.text.isEmpty()) {
      EXPECT_EQ(after->property("text").toString(), c.text);
    }
    EXPECT_TRUE(blinks(after)) << "it blinks again";
  }
}

}  // namespace
}  // namespace dwen::caret
