/*
 * A clock that moves only when a test advances it, with coroutine sleeps that end by its time. The
 * clock and its sleeps share one State behind a mutex, so a test thread can advance it while
 * coroutines sleep on another. The blocking waits here poll that state, so the sleeps they wait
 * for must run on a different thread.
 */
#include "dwen/testing/test_clock.hpp"

#include <iterator>
#include <list>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dwen/testing/wait.hpp"

namespace dwen::testing {

namespace asio = boost::asio;

struct TestClock::State {
  mutable std::mutex mutex;
  time_point now{std::chrono::hours(24)};
  std::list<time_point> due;  // the end of each sleep under way
  std::size_t begun = 0;

  // Takes the mutex itself, so it must not be called with the mutex held.
  bool reached(time_point end) const {
    std::lock_guard lock(mutex);
    return now >= end;
  }
};

namespace {

asio::awaitable<void> sleep_on(std::shared_ptr<TestClock::State> state,
                               std::chrono::milliseconds delay) {
  std::list<TestClock::time_point>::iterator at;
  TestClock::time_point end;
  {
    std::lock_guard lock(state->mutex);
    end = state->now + delay;
    // List iterators survive other sleeps being added or removed, so each sleep can later erase
    // exactly its own entry.
    at = state->due.insert(state->due.end(), end);
    ++state->begun;
  }
  // Removes the entry on a normal end and when cancellation throws out of the wait below.
  struct Leave {
    TestClock::State &state;
    std::list<TestClock::time_point>::iterator at;
    ~Leave() {
      std::lock_guard lock(state.mutex);
      state.due.erase(at);
    }
  } leave{*state, at};
  // Looks at the clock every millisecond of real time; a cancelled coroutine throws here.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!state->reached(end)) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

TestClock::TestClock() : state_(std::make_shared<State>()) {}

TestClock::time_point TestClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

// The coroutine starts when awaited, so the end is counted from the clock's time then, not from
// this call.
asio::awaitable<void> TestClock::sleep(std::chrono::milliseconds delay) const {
  return sleep_on(state_, delay);
}

void TestClock::advance(std::chrono::milliseconds step) {
  std::lock_guard lock(state_->mutex);
  state_->now += step;
}

std::size_t TestClock::sleeps_begun() const {
  std::lock_guard lock(state_->mutex);
  return state_->begun;
}

std::size_t TestClock::sleeping() const {
  std::lock_guard lock(state_->mutex);
  return state_->due.size();
}

// True when sleeps are under way and none is due. After a 100 ms sleep and an advance of 100 ms it
// stays false until that sleep has woken and left and another has begun.
bool TestClock::settled() const {
  std::lock_guard lock(state_->mutex);
  if (state_->due.empty()) {
    return false;
  }
  for (const auto end : state_->due) {
    if (end <= state_->now) {
      return false;
    }
  }
  return true;
}

bool TestClock::wait_sleeps_begun(std::size_t count, std::chrono::milliseconds limit) const {
  return poll_until([&] { return sleeps_begun() >= count; }, limit);
}

bool TestClock::wait_settled(std::chrono::milliseconds limit) const {
  return poll_until([&] { return settled(); }, limit);
}

// Captures the shared state rather than the clock, so the function may outlive the TestClock.
std::function<asio::awaitable<void>(std::chrono::milliseconds)> TestClock::sleeper() const {
  return [state = state_](std::chrono::milliseconds delay) { return sleep_on(state, delay); };
}

std::function<TestClock::time_point()> TestClock::reader() const {
  return [state = state_] {
    std::lock_guard lock(state->mutex);
    return state->now;
  };
}

}  // namespace dwen::testing
