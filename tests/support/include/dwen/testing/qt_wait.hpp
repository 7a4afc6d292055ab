#pragma once

#include <chrono>
#include <functional>

namespace dwen::testing {

// Spins the Qt event loop until `done` answers true or `limit` passes. Answers whether `done`
// became true, so a test can ASSERT on it and print its own message.
bool wait_until(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace dwen::testing
