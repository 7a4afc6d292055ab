// The text caret at rest. A blinking caret redraws the window twice a second, and with OpenGL on
// a software rasteriser that is the whole window each time: an idle window with a focused field
// would cost a few per cent of a core. The caret blinks while the person works and for a few
// seconds after; then it rests, drawn steadily, until the next key, press or focus.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace dwen::caret {

// How long the caret keeps blinking after the last input: long enough to find it again after a
// key, a press or a move of the focus, short enough that an idle window soon draws nothing. With
// OpenGL on a software rasteriser each blink draws the whole window again, some 28 ms of a core
// at 1280 x 800: three seconds are about seven frames, 0.2 s of a core, a third of a per cent of
// an idle minute, which leaves room under the half per cent an idle window may use for a slower
// rasteriser (five seconds, eleven frames, came to the half per cent itself).
inline constexpr std::chrono::milliseconds blink_for{3000};

// Whether an event is a person's input that sets the caret blinking again.
bool wakes(QEvent::Type type);

// Whether an event of that type wakes the caret where it is seen: keys, presses and touches reach
// the window first and then every object they pass through, so the window's are enough; a move
// of the focus and an input method's text go straight to the item that takes them.
bool wakes_at(QEvent::Type type, bool at_window);

// The blink period the text fields get: the desktop's while the caret blinks, none (a steady
// caret) at rest.
int flash_time(int desktop_flash_time, bool resting);

// Watches the application's input and sets Qt's cursor flash time for every text field.
class CaretRest : public QObject {
  Q_OBJECT

 public:
  // Takes the desktop's flash time as it is now, and rests after `after` without input.
  explicit CaretRest(std::chrono::milliseconds after = blink_for, QObject *parent = nullptr);
  ~CaretRest() override;

  bool resting() const { return resting_; }
  // Counts down from the last input to the rest.
  const QTimer &timer() const { return timer_; }

  // Rests the caret now, drawn and steady: what the timer does once its time has passed without
  // input (tests call it instead of waiting).
  void rest();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void wake();

  QTimer timer_;
  int desktop_flash_time_ = 0;
  bool resting_ = false;
};

// The application's one caret rest, made on the first call.
void install();

}  // namespace dwen::caret
