/*
 * Edits the account's own record and lists or revokes its devices through the api layer's typed
 * calls, keeping no state between them.
 */
#include "dwen/core/api/account.hpp"

#include <string>
#include <utility>

#include "dwen/i18n/text.hpp"

namespace dwen::core::account {

asio::awaitable<api::Result<records::User>> save_me(api::ApiCtx ctx, boost::json::object body) {
  return api::send_me(std::move(ctx), api::Method::Patch, "/api/v1/me",
                      boost::json::value(std::move(body)));
}

asio::awaitable<api::Result<std::vector<records::Device>>> list_devices(api::ApiCtx ctx) {
  return api::get_devices(std::move(ctx));
}

asio::awaitable<api::Result<std::vector<records::Device>>> revoke_device(api::ApiCtx ctx,
                                                                         std::uint64_t id) {
  // The context is passed unmoved because the list request below needs it again.
  auto revoked = co_await api::send_checked(ctx, api::Method::Delete,
                                            "/api/v1/auth/tokens/" + i18n::decimal(id));
  if (!revoked) {
    co_return std::unexpected(std::move(revoked.error()));
  }
  // The revocation has already succeeded here, so an error now means only that the fresh list was
  // not obtained.
  co_return co_await api::get_devices(std::move(ctx));
}

}  // namespace dwen::core::account
