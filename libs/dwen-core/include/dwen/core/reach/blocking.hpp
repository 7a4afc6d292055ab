// Blocking work of the server links (name lookups, reads of /proc) runs on the network runtime's
// blocking pool, never on a tunnel's strand. The caller waits for it without holding a thread,
// and a caller that is abandoned (the losing side of a race) stops waiting at once; the work
// itself runs to its end and its result is dropped.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dwen::core::reach {

// The network runtime's pool for blocking calls, built on first use and never shut down.
boost::asio::thread_pool &blocking_pool();

namespace detail {
template <class R>
boost::asio::awaitable<std::optional<R>> run_blocking_job(std::function<R()> work) {
  namespace asio = boost::asio;
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<R>)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  asio::post(blocking_pool(), [channel, work = std::move(work)] {
    std::optional<R> result;
    try {
      result.emplace(work());
    } catch (...) {}
    channel->try_send(boost::system::error_code{}, std::move(result));
  });
  auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    co_return std::nullopt;
  }
  co_return std::move(result);
}
}  // namespace detail

// `work()` on the blocking pool; none when the caller was cancelled first or `work` threw.
// (Not a coroutine itself: the work is handed over as a std::function, which coroutine frames
// copy reliably.)
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(F work) {
  using R = std::invoke_result_t<F>;
  return detail::run_blocking_job<R>(std::function<R()>(std::move(work)));
}

}  // namespace dwen::core::reach
