/*
 * Pumps Qt's event loop until a condition holds, asking once more at the limit.
 */
#include "dwen/testing/qt_wait.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace dwen::testing {

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() >= limit.count()) {
      return done();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents leaves objects given to deleteLater standing, so their deletion is sent by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace dwen::testing
