// The first load of an open server: its bootstrap, the check that it is still the server the
// session was made with, and the key envelopes waiting for the account.
#pragma once

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/keys/keyring.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace dwen::workspace {

// GET "/api/v1/bootstrap"; then, when a server id is stored and the bootstrap reports another
// non-empty one, the identity-changed error without status; then the envelopes are fetched into
// the keyring, their failure ignored. I/O job.
boost::asio::awaitable<core::api::Result<core::session::Bootstrap>>
first_load_task(core::api::ApiCtx ctx, std::optional<std::string> server_id,
                core::keyring::Shared keyring);

}  // namespace dwen::workspace
