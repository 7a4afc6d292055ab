/*
 * Asks the server for a link to its admin console and returns the address to open in the browser.
 * admin_console posts the request, and console_address accepts the link only if it lies on the
 * origin of the server the app is connected to. A failed request falls back to the server's plain
 * admin page, while a link to another origin becomes an error.
 */
#include "dwen/core/session/admin.hpp"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::session {
namespace {

// The reply of the admin session request.
struct ConsoleLink {
  std::string url;
};

bool loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin &) const = default;
};

Origin origin_of(const boost::urls::url_view &u) {
  Origin o{i18n::to_lower(u.scheme()), i18n::to_lower(u.encoded_host_address()), {}};
  o.port = u.has_port() ? std::string(u.port()) : (o.scheme == "https" ? "443" : "80");
  return o;
}

}  // namespace
}  // namespace dwen::core::session

template <> struct dwen::proto::json::Record<dwen::core::session::ConsoleLink> {
  using T = dwen::core::session::ConsoleLink;
  static constexpr std::string_view what = "console link";
  static constexpr auto fields = std::tuple{field("url", &T::url)};
};

namespace dwen::core::session {

std::optional<std::string> console_address(std::string_view server, std::string_view url) {
  auto own = boost::urls::parse_absolute_uri(server);
  auto link = boost::urls::parse_absolute_uri(url);
  if (!own || !link || link->has_userinfo()) {
    return std::nullopt;
  }
  const Origin want = origin_of(*own);
  const Origin got = origin_of(*link);
  // Plain http passes only for this machine's own names; any other host needs https, even when the
  // origins match.
  const bool scheme_ok = got.scheme == "https" || (got.scheme == "http" && loopback(got.host));
  if (!scheme_ok || got != want) {
    return std::nullopt;
  }
  return std::string(url);
}

boost::asio::awaitable<api::Result<std::string>> admin_console(api::ApiCtx ctx) {
  // Copied before ctx is moved into the request, as both outcomes below still need the address.
  const std::string server = ctx.server;
  auto link = co_await api::post<ConsoleLink>(std::move(ctx), "/api/v1/admin/session",
                                              boost::json::object{});
  if (!link) {
    // No link (refused, unreachable, an answer that does not read): the console at the server's
    // own address, which the browser asks to sign in to.
    co_return server + "/admin";
  }
  auto address = console_address(server, link->url);
  if (!address) {
    co_return std::unexpected(api::ApiError{
        i18n::t("The server answered with an admin console address that is not its own."),
        std::nullopt});
  }
  co_return std::move(*address);
}

}  // namespace dwen::core::session
