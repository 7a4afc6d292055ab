// Requests to a Connect whose reply is read whatever its status: the admission refusals, the
// name lookup's 404 and the well-known document are all read from their bodies.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"

namespace dwen::core::reach::detail {

struct HttpAnswer {
  std::uint16_t status = 0;
  // The whole body, or why it could not be read (the reply stopped short, was too large, …).
  std::expected<std::string, api::Failure> body;
};

// One request to `url` through `client`, with a JSON body when given; the status and the whole
// body (at most the client's JSON limit), or the client's failure when no reply came.
boost::asio::awaitable<std::expected<HttpAnswer, api::Failure>>
fetch(std::shared_ptr<api::HttpClient> client, api::Method method, std::string url,
      std::optional<std::string> body);

// The Connect client of a request made outside a tunnel: the shared builder, 15 s per request.
std::shared_ptr<api::HttpClient> connect_client();

}  // namespace dwen::core::reach::detail
