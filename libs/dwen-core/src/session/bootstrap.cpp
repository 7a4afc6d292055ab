/*
 * Reads the bootstrap answer and the thread unread counts from JSON and fetches the former over
 * the API; get_bootstrap passes the answer's text to read_bootstrap, so fetched and given text are
 * parsed by the same code.
 */
#include "dwen/core/session/bootstrap.hpp"

namespace dwen::core::session {

proto::codec::Result<Bootstrap> read_bootstrap(std::string_view text) {
  return proto::json::read<Bootstrap>(text);
}

proto::codec::Result<std::map<std::string, std::int64_t>>
read_thread_unreads(std::string_view text) {
  return proto::json::read<std::map<std::string, std::int64_t>>(text, {.what = "thread unreads"});
}

boost::asio::awaitable<api::Result<Bootstrap>> get_bootstrap(api::ApiCtx ctx, std::string path) {
  return api::send_with<Bootstrap>(std::move(ctx), api::Method::Get, std::move(path), std::nullopt,
                                   [](std::string_view text) { return read_bootstrap(text); });
}

}  // namespace dwen::core::session
