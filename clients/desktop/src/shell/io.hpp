// The I/O runtime and the one bridge between views on the UI thread and jobs running there.
//
//   io::run_io(this, fetch_members(ctx, id), [this](Result result) { apply(std::move(result)); });
//
// The job owns copies of everything it uses and never touches a view. Its result is applied on
// the UI thread only while the view still exists; otherwise it is dropped.
//
// Write a job as a call of a coroutine function that takes what it needs by value (its
// parameters are copied into the coroutine). Never pass a capturing lambda called on the spot,
// `[ctx] () -> asio::awaitable<T> { ... }()`: the lambda, and with it the captures, is gone when
// the statement ends while the coroutine still runs and reads them.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dwen::io {

namespace asio = boost::asio;

// Two workers run `context`; `blocking` takes CPU-heavy and blocking steps. Every thread of
// both is named "dwen-io". Built on first use, never shut down.
class IoRuntime {
 public:
  static constexpr int worker_count = 2;
  static constexpr int blocking_count = 4;

  asio::io_context &context() { return context_; }
  asio::thread_pool &blocking() { return blocking_; }

  IoRuntime();
  IoRuntime(const IoRuntime &) = delete;
  IoRuntime &operator=(const IoRuntime &) = delete;

 private:
  asio::io_context context_;
  asio::thread_pool blocking_;
};

// The process-wide runtime; the first caller builds it, concurrent callers share that build.
IoRuntime &io_runtime();

// Ends the program with a short text on standard error.
[[noreturn]] void fatal(std::string_view expectation);

namespace detail {

// The hand-off lock. A queuing thread takes it once its call is built, before Qt queues the call;
// the UI thread takes it before it touches a call, to run it or to destroy it undelivered. Qt's
// event queue orders the queuing thread's writes before the call, but through locks of its own
// that the thread sanitizer cannot see in a Qt built without it: the hand-off lock states that
// order where the sanitizer sees it.
//
// It is only ever taken for an empty section, never held while anything else is waited for. Qt
// destroys the calls still queued when the application goes while it holds its own queue lock;
// a queuing thread that held the hand-off lock while it waited for that queue lock would then
// wait for the UI thread, and the UI thread for it, and the program would never end.
std::mutex &ui_handoff();

// A call on its way to the UI thread, as the event that carries it there.
class UiCall : public QEvent {
 public:
  UiCall();
  virtual void run() = 0;
  // The event type of every call, registered once.
  static QEvent::Type call_type();
};

template <typename Call> class UiCallOf final : public UiCall {
 public:
  explicit UiCallOf(Call call) : call_(std::move(call)) {}
  // Whether it ran or not, what the call holds is destroyed after the hand-off.
  ~UiCallOf() override { std::lock_guard delivered(ui_handoff()); }
  void run() override { call_(); }

 private:
  Call call_;
};

// Queues a built call for the UI thread; any thread. Without an application the call is
// destroyed here, unrun.
void queue_for_ui(UiCall *call);

}  // namespace detail

// Queues `call` to run on the UI thread; any thread. Calls from one thread run in the order they
// were queued; calls still queued when the application goes are destroyed without running.
template <typename Call> void post_to_ui(Call &&call) {
  detail::queue_for_ui(new detail::UiCallOf<std::decay_t<Call>>(std::forward<Call>(call)));
}

namespace detail {

// Posts `deliver` to the UI thread, where it runs only while `view` is still alive. The guard is
// created here, on the UI thread, and read only there, so the view is never touched from a
// worker.
template <typename Deliver> void post_to_view(const QPointer<QObject> &view, Deliver &&deliver) {
  post_to_ui([view, deliver = std::forward<Deliver>(deliver)]() mutable {
    if (!view.isNull()) {
      deliver();
    }
  });
}

template <typename T> asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> job) {
  co_return std::optional<T>(co_await std::move(job));
}

}  // namespace detail

// Spawns `job` on the I/O runtime; on the UI thread, `apply(result)` (or `apply()` for a job of
// no value) runs once the job has finished and only while `view` still exists. Call it on the UI
// thread. An exception escaping the job ends the program with "an I/O task panicked".
template <typename T, typename Apply>
void run_io(QObject *view, asio::awaitable<T> job, Apply apply) {
  QPointer<QObject> guard(view);
  auto &runtime = io_runtime();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime.context(), std::move(job),
                   [guard, apply = std::move(apply)](std::exception_ptr error) mutable {
                     if (error) {
                       fatal("an I/O task panicked");
                     }
                     detail::post_to_view(guard, std::move(apply));
                   });
  } else {
    // Carried as an optional so that a result type without a default constructor passes
    // through the completion handler.
    asio::co_spawn(runtime.context(), detail::optional_result(std::move(job)),
                   [guard, apply = std::move(apply)](std::exception_ptr error,
                                                     std::optional<T> value) mutable {
                     if (error || !value) {
                       fatal("an I/O task panicked");
                     }
                     detail::post_to_view(
                         guard, [apply = std::move(apply), value = std::move(*value)]() mutable {
                           apply(std::move(value));
                         });
                   });
  }
}

namespace detail {

// The step as a job of its own; it holds the step in its frame, as a coroutine lambda's captures
// would live only as long as the lambda.
template <typename Step>
auto blocking_job(Step step) -> asio::awaitable<std::invoke_result_t<Step &>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Step &>>) {
      step();
      co_return;
    } else {
      co_return step();
    }
  } catch (...) {
    fatal("background task failed");
  }
}

}  // namespace detail

// Runs a blocking or CPU-heavy step on the runtime's blocking pool and resumes the calling job
// with its result. An exception escaping the step ends the program with "background task failed".
template <typename Step>
auto run_blocking(Step step) -> asio::awaitable<std::invoke_result_t<Step &>> {
  co_return co_await asio::co_spawn(io_runtime().blocking(), detail::blocking_job(std::move(step)),
                                    asio::use_awaitable);
}

}  // namespace dwen::io
