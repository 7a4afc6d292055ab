// The requests of a server's account settings: saving the own record and the signed-in devices.
// The status, pause and away requests of the me menu are api::put_me on their paths.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"

namespace dwen::core::account {

namespace asio = boost::asio;

// PATCH "/api/v1/me" with a part of the own record; the record the server holds afterwards.
asio::awaitable<api::Result<records::User>> save_me(api::ApiCtx ctx, boost::json::object body);

// GET "/api/v1/auth/tokens": the devices signed in to the account, in the server's order.
asio::awaitable<api::Result<std::vector<records::Device>>> list_devices(api::ApiCtx ctx);

// DELETE "/api/v1/auth/tokens/{id}", then the list again. A refused DELETE ends the job with its
// error and no list is asked for.
asio::awaitable<api::Result<std::vector<records::Device>>> revoke_device(api::ApiCtx ctx,
                                                                         std::uint64_t id);

}  // namespace dwen::core::account
