#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace dwen::testing {

// Runs jobs to their end on one io_context owned by the test. Keep one Runner for the whole test
// and declare it before the contexts it serves, so that they go before it does.
class Runner {
 public:
  template <class T> T operator()(boost::asio::awaitable<T> job) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io_, std::move(job), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) {
        out.emplace(std::move(value));
      }
      io_.stop();  // the client's idle connections may keep work pending
    });
    io_.restart();
    io_.run();
    if (failure) {
      std::rethrow_exception(failure);
    }
    return std::move(*out);
  }

  boost::asio::io_context &io() { return io_; }

  // A job that ran a step on another pool (password stretching) resumes here before that pool's
  // thread has quite let go of this io_context; give it back its turn before the context goes.
  ~Runner() {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(100));
  }
  Runner() = default;
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

 private:
  boost::asio::io_context io_;
};

}  // namespace dwen::testing
