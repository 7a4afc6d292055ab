#include "reach/connect_http.hpp"

#include <cstdio>
#include <cstdlib>

namespace dwen::core::reach::detail {

boost::asio::awaitable<std::expected<HttpAnswer, api::Failure>>
fetch(std::shared_ptr<api::HttpClient> client, api::Method method, std::string url,
      std::optional<std::string> body) {
  // The client's own whole-request time-out (15 s for a Connect client) bounds the request,
  // body included; the reply is taken whatever its status.
  auto reply = co_await api::exchange(std::move(client), method, std::move(url), std::move(body));
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  const auto status = reply->status();
  auto text = co_await reply->read_all(reply->limits().json_body);
  co_return HttpAnswer{status, std::move(text)};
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
