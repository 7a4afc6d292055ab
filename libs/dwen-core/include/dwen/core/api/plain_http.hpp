// Where plain http may go. It carries the password's login secret and the session token in the
// clear, so the API client and the live socket use it only where nobody on the way between is a
// stranger; every other host is refused before a byte is sent.
#pragma once

#include <string>
#include <string_view>

namespace dwen::core::api {

// Whether plain http may carry requests to `host` (a URL's host, an IPv6 literal with or without
// its brackets, in any case): a loopback address or "localhost", a name ending in ".local", or an
// address of a private range (10/8, 172.16/12, 192.168/16, the link-local 169.254/16 and
// fe80::/10, the unique local fc00::/7). Plain http carries the login secret and the session
// token in the clear, so it is taken only where nobody on the way between is a stranger.
bool plain_http_allowed(std::string_view host);
// "Plain http:// would send your password's login secret and your session in the clear to
// {host}, so this app uses it only on this computer and your local network. Use https:// for it."
std::string text_plain_http_refused(std::string_view host);

}  // namespace dwen::core::api
