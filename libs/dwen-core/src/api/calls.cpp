// The typed calls of the program and address discovery.
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "dwen/core/api.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::core::api {

using namespace records;

asio::awaitable<Result<List>> get_list(ApiCtx ctx) {
  return get<List>(std::move(ctx), "/api/v1/me/servers");
}

asio::awaitable<Result<WellKnown>> get_well_known(ApiCtx ctx) {
  return get<WellKnown>(std::move(ctx), "/.well-known/dwen");
}

asio::awaitable<Result<std::vector<Device>>> get_devices(ApiCtx ctx) {
  auto reply = co_await get<DevicesReply>(std::move(ctx), "/api/v1/auth/tokens");
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return std::move(reply->tokens);
}

asio::awaitable<Result<IdentityInfo>> send_identity(ApiCtx ctx, Method method,
                                                    std::optional<boost::json::value> body) {
  return send<IdentityInfo>(std::move(ctx), method, "/api/v1/keys/identity", std::move(body));
}

asio::awaitable<Result<IdentityInfo>> put_identity(ApiCtx ctx, boost::json::value body) {
  return put<IdentityInfo>(std::move(ctx), "/api/v1/keys/identity", std::move(body));
}

asio::awaitable<Result<User>> send_me(ApiCtx ctx, Method method, std::string path,
                                      boost::json::value body) {
  auto me = co_await send<Me>(std::move(ctx), method, std::move(path), std::move(body));
  if (!me) {
    co_return std::unexpected(std::move(me.error()));
  }
  co_return std::move(me->user);
}

asio::awaitable<Result<User>> put_me(ApiCtx ctx, std::string path, boost::json::value body) {
  return send_me(std::move(ctx), Method::Put, std::move(path), std::move(body));
}

asio::awaitable<Result<Signed>> post_signed(ApiCtx ctx, std::string path, boost::json::value body) {
  return post<Signed>(std::move(ctx), std::move(path), std::move(body));
}

// ---- Discovery ---------------------------------------------------------------------------------

std::optional<TypedAddress> parse_address(std::string_view address) {
  const std::string text = server_url(address);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view &url = *parsed;
  const std::string scheme = i18n::to_lower(url.scheme());
  if ((scheme != "http" && scheme != "https") || !url.has_authority()) {
    return std::nullopt;
  }
  const std::string host = i18n::to_lower(url.encoded_host());
  if (host.empty()) {
    return std::nullopt;
  }
  TypedAddress out;
  out.origin = scheme + "://" + host;
  if (url.has_port()) {
    const std::string port(url.port());
    const bool is_default =
        (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!port.empty() && !is_default) {
      out.origin += ":" + port;
    }
  }
  std::string_view path = url.encoded_path();
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  out.path = std::string(path);
  if (url.has_query()) {
    out.query = std::string(url.encoded_query());
  }
  if (url.has_fragment()) {
    out.fragment = std::string(url.encoded_fragment());
  }
  return out;
}

namespace {

// Whether a failure of the discovery request is passed on as it is: the server answered, but with
// a status that says it is busy, limiting, refusing this client, or broken, not that no server is
// there.
bool passes_through(std::uint16_t status) {
  return status == 401 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

asio::awaitable<Result<Probed>> probe_server_address(std::string address) {
  const auto typed = parse_address(address);
  if (!typed) {
    co_return std::unexpected(ApiError{text_not_server_address(), std::nullopt});
  }
  ApiCtx ctx = connect(typed->origin, std::nullopt);
  Probed out{typed->origin, typed->path, typed->query, typed->fragment, {}};

  auto document = co_await get_well_known(ctx);
  if (document) {
    out.well_known = std::move(*document);
    co_return out;
  }
  const ApiError &error = document.error();
  if (error.status) {
    if (*error.status != 404) {
      if (passes_through(*error.status)) {
        co_return std::unexpected(error);
      }
      co_return std::unexpected(text_not_server_or_connect());
    }
  } else {
    if (error.message == text_answer_nonsense()) {
      co_return std::unexpected(text_not_server_or_connect());
    }
    co_return std::unexpected(error);
  }

  // No discovery document: a server that predates it describes itself at "/api/v1/server".
  auto described = co_await send<Server>(ctx, Method::Get, "/api/v1/server");
  if (!described) {
    co_return std::unexpected(text_not_server_or_connect());
  }
  WellKnownServer server;
  static_cast<ServerInfo &>(server) = std::move(described->server);
  server.kind.clear();
  out.well_known = std::move(server);
  co_return out;
}

}  // namespace dwen::core::api
