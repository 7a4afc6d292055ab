#pragma once

// Shared by the upload and download jobs: file work runs on the blocking executor, and its
// failures come back as plain API errors.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dwen/core/files/uploads.hpp"

namespace dwen::core::uploads::detail {

inline api::ApiError plain_error(std::string message) {
  return {std::move(message), std::nullopt};
}

// Runs `step` on the blocking executor and resumes on the caller's. A step that throws is a
// failed worker, reported as such.
template <class T, class Step>
boost::asio::awaitable<api::Result<T>> on_blocking(boost::asio::any_io_executor blocking,
                                                   Step step) {
  auto task = [step = std::move(step)]() mutable -> boost::asio::awaitable<api::Result<T>> {
    try {
      co_return step();
    } catch (...) {
      co_return std::unexpected(plain_error("background task failed"));
    }
  };
  // Named rather than temporary: GCC 12 can destroy temporaries of a co_await expression
  // twice, so every awaited call here takes its arguments from named locals.
  auto job = task();
  co_return co_await boost::asio::co_spawn(blocking, std::move(job), boost::asio::use_awaitable);
}

}  // namespace dwen::core::uploads::detail
