// The server's admin console: a one-time link the server gives an administrator's session, opened
// in the desktop's web browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"

namespace dwen::core::session {

// The console's address when it is one the program may open: https on the server's own host and
// port (http as well for a loopback host), with no user part. Otherwise none.
std::optional<std::string> console_address(std::string_view server, std::string_view url);

// POST "/api/v1/admin/session" with {} and the link of its reply, checked by console_address
// against the context's stored server address. A link elsewhere is an error, never opened. When
// no link is obtained (the request fails, or its answer does not read), the address is the
// stored server address followed by "/admin".
boost::asio::awaitable<api::Result<std::string>> admin_console(api::ApiCtx ctx);

}  // namespace dwen::core::session
