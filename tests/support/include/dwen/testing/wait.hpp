#pragma once

#include <chrono>
#include <functional>

namespace dwen::testing {

// Polls `done` until it answers true or `limit` passes, for tests whose work runs on other
// threads. Answers whether `done` became true.
bool poll_until(const std::function<bool()> &done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace dwen::testing
