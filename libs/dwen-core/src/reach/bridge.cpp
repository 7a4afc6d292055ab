// One local connection carried as one bidirectional stream of the tunnel's link.
#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"

namespace dwen::core::reach {

namespace {

using asio::ip::tcp;

// Answers the local client with the 503 reply and closes: the reply is written, the sending side
// shut down, and what the client had sent drained for a moment, so that closing does not turn
// into a reset that throws the reply away before the client read it.
asio::awaitable<void> answer_unavailable(tcp::socket &local, std::string_view text) {
    const std::string reply = reply_unavailable(text);
    auto [wec, written] = co_await asio::async_write(local, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    (void)written;
    boost::system::error_code ignored;
    if (!wec) {
        local.shutdown(tcp::socket::shutdown_send, ignored);
        asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
        std::array<char, 4096> sink{};
        std::size_t drained = 0;
        auto drain = [&]() -> asio::awaitable<void> {
            while (drained < (std::size_t{1} << 20)) {
                auto [rec, n] = co_await local.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
                if (rec || n == 0) {
                    break;
                }
                drained += n;
            }
        };
        using namespace asio::experimental::awaitable_operators;
        co_await (drain() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
    }
    local.close(ignored);
}

} // namespace

asio::awaitable<void> bridge_connection(tcp::socket local, std::shared_ptr<Tunnel> tunnel) {
    auto link = co_await establish_link(tunnel);
    if (!link) {
        co_await answer_unavailable(local, link.error());
        co_return;
    }
    auto opened = co_await (*link)->open_stream();
    if (!opened) {
        {
            auto guard = co_await tunnel->lock_link();
            // Only the link that failed is thrown out; a newer one another bridge made stays.
            if (guard.slot() == *link) {
                guard.slot().reset();
            }
        }
        link->reset();
        co_await answer_unavailable(local, i18n::t("The connection to the server dropped. Try again."));
        co_return;
    }
    auto stream = std::move(*opened);

    auto to_server = [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> buf(16384, 0);
        for (;;) {
            auto [ec, n] = co_await local.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (ec || n == 0) {
                break;
            }
            if (!co_await stream->write_all(std::span(buf.data(), n))) {
                break;
            }
        }
        (void)stream->finish();
    };
    auto to_local = [&]() -> asio::awaitable<void> {
        std::array<std::uint8_t, 8192> buf{};
        for (;;) {
            auto n = co_await stream->read_some(buf);
            if (!n || *n == 0) {
                break;
            }
            auto [ec, written] =
                co_await asio::async_write(local, asio::buffer(buf.data(), *n), asio::as_tuple(asio::use_awaitable));
            if (ec || written == 0) {
                break;
            }
        }
        boost::system::error_code ignored;
        local.shutdown(tcp::socket::shutdown_send, ignored);
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (to_server() && to_local());
    boost::system::error_code ignored;
    local.close(ignored);
    stream.reset();
}

} // namespace dwen::core::reach
