// The parts of io.hpp that the first frame uses too (the window shell posts to the UI thread,
// the theme ends the program on a misuse), apart from the I/O runtime and its core set-up.
#include "shell/io.hpp"

#include <cstdio>
#include <cstdlib>

namespace dwen::io {

namespace {

// Runs the calls queued for the UI thread. It lives on the application's thread and is never
// destroyed: runtime threads may still queue calls while the program ends.
class UiReceiver final : public QObject {
 public:
  bool event(QEvent *event) override {
    // The hand-off comes before anything of the event is read.
    { std::lock_guard delivered(detail::ui_handoff()); }
    if (event->type() != detail::UiCall::call_type()) {
      return QObject::event(event);
    }
    static_cast<detail::UiCall *>(event)->run();
    return true;
  }
};

QObject *ui_receiver(const QCoreApplication &app) {
  static QObject *const receiver = [&app] {
    auto *made = new UiReceiver;
    made->moveToThread(app.thread());
    return made;
  }();
  return receiver;
}

}  // namespace

std::mutex &detail::ui_handoff() {
  // Never destroyed: runtime threads may still queue calls while the program exits.
  static auto *handoff = new std::mutex;
  return *handoff;
}

detail::UiCall::UiCall() : QEvent(call_type()) {}

QEvent::Type detail::UiCall::call_type() {
  static const auto type = QEvent::Type(QEvent::registerEventType());
  return type;
}

void detail::queue_for_ui(UiCall *call) {
  // Everything the call holds is written by now.
  { std::lock_guard queued(ui_handoff()); }
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) {
    delete call;
    return;
  }
  QCoreApplication::postEvent(ui_receiver(*app), call);
}

[[noreturn]] void fatal(std::string_view expectation) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(expectation.size()), expectation.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace dwen::io
