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

// How long the caret keeps blinking after the last input.
inline constexpr std::chrono::milliseconds blink_for{5000};

// Whether an event is a person's input that sets the caret blinking again.
bool wakes(QEvent::Type type);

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

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void rest();
  void wake();

  QTimer timer_;
  int desktop_flash_time_ = 0;
  bool resting_ = false;
};

// The application's one caret rest, made on the first call.
void install();

}  // namespace dwen::caret
