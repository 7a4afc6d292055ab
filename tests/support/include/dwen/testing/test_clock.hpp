// A clock that moves only when a test moves it, for loops that take their sleeps and their
// "now" as functions: a sleep ends once the test has advanced the clock past its end, however
// long that takes in real time, so what a test sees never depends on how fast the machine is.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace dwen::testing {

class TestClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  TestClock();

  time_point now() const;
  // Ends once the clock stands at or after its start plus `delay`; ends early (throwing, as
  // asio's operations do) when its coroutine is cancelled.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) const;
  void advance(std::chrono::milliseconds step);

  // Sleeps begun so far, and those under way.
  std::size_t sleeps_begun() const;
  std::size_t sleeping() const;
  // At least one sleep is under way and none of them is due: whoever uses the clock waits for
  // it to move.
  bool settled() const;
  bool wait_sleeps_begun(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_settled(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The two functions a loop takes; they hold the clock's state, not the clock.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleeper() const;
  std::function<time_point()> reader() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dwen::testing
