#include "shell/io.hpp"

#include "dwen/core/session/session.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

namespace dwen::io {

namespace {

constexpr const char *thread_name = "dwen-io";

void name_this_thread() {
  pthread_setname_np(pthread_self(), thread_name);
}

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

// The pool is made without threads of its own; named threads attach to it instead, so that every
// thread of the runtime carries the same name.
IoRuntime::IoRuntime() : context_(worker_count), blocking_(0) {
  // Returns once every thread runs under its name.
  std::latch named(worker_count + blocking_count);
  for (int i = 0; i < worker_count; ++i) {
    std::thread([this, &named] {
      name_this_thread();
      auto work = asio::make_work_guard(context_);
      named.count_down();
      context_.run();
    }).detach();
  }
  for (int i = 0; i < blocking_count; ++i) {
    std::thread([this, &named] {
      name_this_thread();
      named.count_down();
      blocking_.attach();
    }).detach();
  }
  named.wait();
}

IoRuntime &io_runtime() {
  // A function-local static: C++ guarantees one build under concurrent first calls, the others
  // waiting for it. Never destroyed, so jobs still running at exit keep a live runtime.
  static IoRuntime *runtime = [] {
    try {
      auto *built = new IoRuntime();
      // The core's CPU-heavy steps (password stretching) share this runtime's blocking pool.
      core::session::set_blocking_executor(built->blocking().get_executor());
      return built;
    } catch (...) {
      fatal("the I/O runtime starts");
    }
  }();
  return *runtime;
}

}  // namespace dwen::io
