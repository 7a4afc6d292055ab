/*
 * Polls a condition about every millisecond, blocking the calling thread, and checks once more at
 * the deadline before giving up.
 */
#include "dwen/testing/wait.hpp"

#include <thread>

namespace dwen::testing {

bool poll_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dwen::testing
