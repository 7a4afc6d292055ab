#pragma once

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QTest>

#include <chrono>

// Driving a Qt Quick window like a person does. Header-only, so that programs with their own
// main (the tour) use it as the end-to-end tests do.
namespace dwen::testing {

// Sends the text to the window one key per character; a character beyond the first plane (most
// emoji) goes as one key holding its pair.
inline void send_text(QWindow *window, const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString c = text.mid(i, length);
    i += length - 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, c);
    QGuiApplication::sendEvent(window, &press);
    QGuiApplication::sendEvent(window, &release);
  }
}

// Waits until `item` has stood still in the scene over three drawn frames, so that a click lands
// on it and not where an animation is taking it from. Answers whether it did within `limit`.
// An item that goes away meanwhile answers false.
inline bool settle(QQuickWindow *window, QQuickItem *target, std::chrono::milliseconds limit) {
  const QPointer<QQuickItem> item(target);
  QRectF last;
  int still = 0;
  // frameSwapped comes from the render thread, so its calls are queued here. They go to this
  // local object, whose end discards any still queued: none can reach the frame below once the
  // wait has returned.
  QObject frames;
  QObject::connect(window, &QQuickWindow::frameSwapped, &frames, [&] {
    if (item.isNull()) {
      return;
    }
    const QRectF at = item->mapRectToScene(item->boundingRect());
    still = at == last ? still + 1 : 0;
    last = at;
    window->update();
  });
  window->update();
  const QDeadlineTimer deadline(limit);
  while (still < 3 && !item.isNull() && !deadline.hasExpired()) {
    QTest::qWait(5);
  }
  return still >= 3 && !item.isNull();
}

}  // namespace dwen::testing
