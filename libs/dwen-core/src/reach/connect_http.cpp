#include "reach/connect_http.hpp"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/http.hpp"

namespace dwen::core::reach::detail {

namespace asio = boost::asio;
using api::detail::Transfer;

namespace {

struct Head {
    bool ok = false;
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    api::Failure failure;
};

// Waits on the transfer's strand until its status line is in or it ended.
template <class Handler> void head_or_wait(Transfer &transfer, Handler handler) {
    std::optional<Head> head;
    if (transfer.head_done && transfer.status >= 200) {
        head = Head{true, transfer.status, transfer.headers, {}};
    } else if (transfer.done) {
        head = transfer.result == CURLE_OK
                   ? Head{false, 0, {}, {api::Failure::Kind::Other, "the reply had no status", std::nullopt}}
                   : Head{false, 0, {}, api::detail::failure_of(transfer)};
    }
    if (head) {
        auto executor = asio::get_associated_executor(handler, transfer.core->strand());
        asio::post(executor, [handler = std::move(handler), h = std::move(*head)]() mutable {
            std::move(handler)(std::move(h));
        });
        return;
    }
    transfer.waiter.emplace([&transfer, handler = std::move(handler)]() mutable {
        head_or_wait<Handler>(transfer, std::move(handler));
    });
}

asio::awaitable<Head> wait_head(std::shared_ptr<Transfer> transfer) {
    return asio::async_initiate<const asio::use_awaitable_t<> &, void(Head)>(
        [transfer = std::move(transfer)](auto handler) mutable {
            const auto strand = transfer->core->strand();
            asio::dispatch(strand, [transfer = std::move(transfer), handler = std::move(handler)]() mutable {
                head_or_wait(*transfer, std::move(handler));
            });
        },
        asio::use_awaitable);
}

} // namespace

asio::awaitable<std::expected<HttpAnswer, api::Failure>> fetch(std::shared_ptr<api::HttpClient> client,
                                                               api::Method method, std::string url,
                                                               std::optional<std::string> body) {
    // Connects are never loopback in use; a test Connect on 127.0.0.1 goes without a proxy too.
    const bool loopback = url.starts_with("https://127.0.0.1") || url.starts_with("https://[::1]") ||
                          url.starts_with("https://localhost");
    auto transfer = client->make_transfer(method, url, loopback, std::nullopt, std::move(body));
    if (!transfer) {
        co_return std::unexpected(api::Failure{api::Failure::Kind::Build, "the request could not be made", std::nullopt});
    }
    const auto executor = co_await asio::this_coro::executor;
    auto core = client->core(executor);
    transfer->core = core;
    asio::post(core->strand(), [core, transfer] { core->start(transfer); });
    Head head = co_await wait_head(transfer);
    if (!head.ok) {
        co_return std::unexpected(std::move(head.failure));
    }
    api::Reply reply(std::move(transfer), head.status, std::move(head.headers));
    auto text = co_await reply.read_all(reply.limits().json_body);
    if (!text) {
        co_return std::unexpected(std::move(text.error()));
    }
    co_return HttpAnswer{head.status, std::move(*text)};
}

std::shared_ptr<api::HttpClient> connect_client() {
    auto client = api::client_builder().request_timeout(std::chrono::seconds(15)).build();
    if (!client) {
        std::fputs("the HTTP client builds\n", stderr);
        std::abort();
    }
    return std::move(*client);
}

}  // namespace dwen::core::reach::detail
