#include "shell/io.hpp"

#include "dwen/core/session/session.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <latch>
#include <thread>

namespace dwen::io {

namespace {

constexpr const char *thread_name = "dwen-io";

void name_this_thread() {
  pthread_setname_np(pthread_self(), thread_name);
}

}  // namespace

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
