/*
 * One single-shot timer stands between an application-wide event filter and Qt's cursor flash
 * time: an event that wakes_at accepts restarts the countdown, and the timeout sets the flash time
 * to zero. Style hints are written only when resting_ flips. The flash time read at construction
 * is what waking and destruction put back.
 */
#include "shell/caret.hpp"

#include <QGuiApplication>
#include <QStyleHints>

namespace dwen::caret {

bool wakes(QEvent::Type type) {
  switch (type) {
  case QEvent::KeyPress:
  case QEvent::InputMethod:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::TouchBegin:
  case QEvent::FocusIn:
    return true;
  default:
    return false;
  }
}

bool wakes_at(QEvent::Type type, bool at_window) {
  if (!wakes(type)) {
    return false;
  }
  return at_window || type == QEvent::FocusIn || type == QEvent::InputMethod;
}

int flash_time(int desktop_flash_time, bool resting) {
  return resting ? 0 : desktop_flash_time;
}

CaretRest::CaretRest(std::chrono::milliseconds after, QObject *parent)
    : QObject(parent), desktop_flash_time_(QGuiApplication::styleHints()->cursorFlashTime()) {
  timer_.setSingleShot(true);
  timer_.setInterval(after);
  connect(&timer_, &QTimer::timeout, this, &CaretRest::rest);
  qApp->installEventFilter(this);
  timer_.start();
}

CaretRest::~CaretRest() {
  if (resting_) {
    QGuiApplication::styleHints()->setCursorFlashTime(desktop_flash_time_);
  }
}

bool CaretRest::eventFilter(QObject *watched, QEvent *event) {
  if (wakes_at(event->type(), watched->isWindowType())) {
    wake();
  }
  // False lets the event go on to its receiver; true would swallow the input.
  return false;
}

void CaretRest::rest() {
  if (!resting_) {
    resting_ = true;
    QGuiApplication::styleHints()->setCursorFlashTime(flash_time(desktop_flash_time_, true));
  }
}

void CaretRest::wake() {
  // Restarted even while the caret still blinks, so the countdown runs from the last input.
  timer_.start();
  if (resting_) {
    resting_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flash_time(desktop_flash_time_, false));
  }
}

void install() {
  static CaretRest *rest = new CaretRest(blink_for, qApp);
  (void)rest;
}

}  // namespace dwen::caret
