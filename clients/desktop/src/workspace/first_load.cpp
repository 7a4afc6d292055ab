#include "workspace/first_load.hpp"

#include "dwen/core/session/session.hpp"

namespace dwen::workspace {

boost::asio::awaitable<core::api::Result<core::session::Bootstrap>>
first_load_task(core::api::ApiCtx ctx, std::optional<std::string> server_id,
                core::keyring::Shared keyring) {
  auto bootstrap = co_await core::session::get_bootstrap(std::move(ctx), "/api/v1/bootstrap");
  if (!bootstrap) {
    co_return std::unexpected(std::move(bootstrap.error()));
  }
  if (auto changed = core::session::identity_changed_text(server_id, bootstrap->server)) {
    co_return std::unexpected(std::move(*changed));
  }
  // Messages sealed with keys that did not arrive stay pending until the live stream brings them.
  (void)co_await core::keyring::fetch_envelopes(std::move(keyring));
  co_return std::move(*bootstrap);
}

}  // namespace dwen::workspace
