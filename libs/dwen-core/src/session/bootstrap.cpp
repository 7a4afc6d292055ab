#include "dwen/core/session/bootstrap.hpp"

namespace dwen::core::records {

proto::codec::Result<Bootstrap> read_bootstrap(std::string_view text) {
  return json::read<Bootstrap>(text);
}

proto::codec::Result<std::map<std::string, std::int64_t>>
read_thread_unreads(std::string_view text) {
  return json::read<std::map<std::string, std::int64_t>>(text, {.what = "thread unreads"});
}

}  // namespace dwen::core::records

namespace dwen::core::api {

asio::awaitable<Result<records::Bootstrap>> get_bootstrap(ApiCtx ctx, std::string path) {
  return send_with<records::Bootstrap>(
      std::move(ctx), Method::Get, std::move(path), std::nullopt,
      [](std::string_view text) { return records::read_bootstrap(text); });
}

}  // namespace dwen::core::api
