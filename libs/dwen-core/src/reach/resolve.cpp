/*
 * Turns typed text, an invite link or a listed id into a server the API client can talk to.
 * reach_input is the widest entry: it tries a bare name on each Connect, probes anything else as
 * an address, and hands invite links to resolve_invite. That function and resolve_listed both end
 * in fetch_and_open, which verifies the server's record and opens its tunnel. The tunnel must be
 * open before the address from server_address is used, because the API client's routes refuse a
 * Connect-form address without one. Errors are translated texts meant for the user.
 */
#include "dwen/core/reach/resolve.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/json/parse.hpp>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/record.hpp"
#include "reach/connect_http.hpp"

// DWEN_CONNECT_HOST is the build setting of reach.cmake.

namespace dwen::core::reach {

namespace codec = proto::codec;
namespace record = proto::record;

std::string_view builtin_connect() {
  return DWEN_CONNECT_HOST;
}

// The built-in host comes first and is not repeated if it was also saved. The comparison is exact,
// so another spelling of it stays in the list, as do duplicates among the saved hosts. Order
// matters to a search such as reach_input's, which stops at the first Connect that knows the name.
std::vector<std::string> connect_list(const std::vector<std::string> &saved) {
  std::vector<std::string> out{std::string(builtin_connect())};
  for (const auto &host : saved) {
    if (host != builtin_connect()) {
      out.push_back(host);
    }
  }
  return out;
}

bool is_connect_host(std::string_view host) {
  if (host.empty()) {
    return false;
  }
  if (host.front() == '[') {
    // An IPv6 literal, with an optional port.
    auto close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    if (ec) {
      return false;
    }
    auto rest = host.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && is_connect_host("h" + std::string(rest)));
  }
  std::string_view name = host;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    // The order of these tests matters: std::stoul throws on text without digits or on a number
    // too large, and runs only once the port is known to be one to five digits.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535) {
      return false;
    }
    name = host.substr(0, colon);
  }
  if (name.empty() || name.front() == '.' || name.front() == '-') {
    return false;
  }
  // A colon is not in this set, so an IPv6 address without brackets fails here: "::1" is split
  // into port "1" and name ":".
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

std::string unreadable_answer_text(std::string_view connect) {
  return i18n::fill_placeholders(i18n::t("{connect} gave an answer this app cannot read."),
                                 {{"connect", connect}});
}

// Splits a link into Connect host, target and invite without any request. With path "/s/" and a
// key id, the target is that id and by_id is set; otherwise the whole path must pass as a server
// name. The host is only stripped of its scheme and trailing slashes here, so the caller must
// still check it with is_connect_host.
std::optional<InviteLink> parse_invite_link(std::string_view origin, std::string_view path,
                                            std::optional<std::string_view> query) {
  constexpr std::string_view https = "https://";
  if (!origin.starts_with(https)) {
    return std::nullopt;
  }
  std::string_view host = origin.substr(https.size());
  while (host.ends_with('/')) {
    host.remove_suffix(1);
  }
  while (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  InviteLink link;
  link.connect = std::string(host);
  if (path.size() >= 2 && path.starts_with("s/")) {
    auto id = path.substr(2);
    if (!codec::is_key_id(id)) {
      return std::nullopt;
    }
    link.target = std::string(id);
    link.by_id = true;
  } else {
    // check_name returns an objection, so a value here means the name is not acceptable.
    if (record::check_name(path)) {
      return std::nullopt;
    }
    link.target = std::string(path);
  }
  if (query) {
    std::string_view rest = *query;
    // The first piece starting with "k=" wins and is copied as written, without percent-decoding.
    // For "x=1&k=abc" the first round drops "x=1" and the second stores "abc". A bare "k=" gives
    // an empty invite, which differs from having none.
    for (;;) {
      auto amp = rest.find('&');
      auto piece = rest.substr(0, amp);
      if (piece.starts_with("k=")) {
        link.invite = std::string(piece.substr(2));
        break;
      }
      if (amp == std::string_view::npos) {
        break;
      }
      rest = rest.substr(amp + 1);
    }
  }
  return link;
}

// Asks one Connect for the id behind a name. No reply, a 404 and an unreadable answer each get
// their own text, so the user can tell an unknown name from a Connect that is down.
asio::awaitable<std::expected<std::string, std::string>> resolve_name(std::string connect,
                                                                      std::string name) {
  auto client = detail::connect_client();
  auto reply = co_await detail::fetch(
      client, api::Method::Get, "https://" + connect + "/v1/names/" + api::encode_segment(name),
      std::nullopt);
  if (!reply) {
    co_return std::unexpected(cannot_reach_text(connect));
  }
  if (reply->status == 404) {
    co_return std::unexpected(i18n::fill_placeholders(
        i18n::t("No server goes by {name} on {connect}."), {{"name", name}, {"connect", connect}}));
  }
  if (!reply->body) {
    co_return std::unexpected(unreadable_answer_text(connect));
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(*reply->body, ec);
  // Invalid JSON and JSON that is not an object both leave `id` null, so they share the error
  // below with a missing id.
  const boost::json::value *id =
      (!ec && value.is_object()) ? value.as_object().if_contains("id") : nullptr;
  // The id goes into URLs from here on: only a key id is taken.
  if (!id || !id->is_string() || !codec::is_key_id(id->as_string())) {
    co_return std::unexpected(unreadable_answer_text(connect));
  }
  co_return std::string(id->as_string());
}

namespace {

// Both arguments are pasted into the URL unescaped, so callers must have checked `connect` with
// is_connect_host and `id` with is_key_id. They are references, so the caller must await this
// directly to keep them alive.
asio::awaitable<std::expected<Via, std::string>>
fetch_and_open(const std::string &connect, const std::string &id,
               const std::optional<std::string> &invite) {
  auto client = detail::connect_client();
  auto reply = co_await detail::fetch(client, api::Method::Get,
                                      "https://" + connect + "/v1/servers/" + id, std::nullopt);
  if (!reply) {
    co_return std::unexpected(cannot_reach_text(connect));
  }
  if (reply->status == 404) {
    co_return std::unexpected(i18n::fill_placeholders(
        i18n::t("{connect} does not list that server."), {{"connect", connect}}));
  }
  if (!reply->body) {
    co_return std::unexpected(unreadable_answer_text(connect));
  }
  auto rec = record::deserialize_record(*reply->body);
  if (!rec) {
    co_return std::unexpected(unreadable_answer_text(connect));
  }
  // Parsing shows only that the record has the right shape. The key and name used below come from
  // the body that verify_record returns for this id and the current time, not from the unchecked
  // record.
  auto body = record::verify_record(*rec, record::LastSeen{id, 0}, i18n::now());
  if (!body) {
    co_return std::unexpected(
        i18n::t("The server's record does not check out, so it cannot be trusted."));
  }
  Via via;
  via.connect = connect;
  via.id = id;
  via.key = body->key;
  via.name = body->name;
  via.invite = invite;
  // The local base URL is not needed here, as later calls find the tunnel through the server's
  // address. If a tunnel for this id is already open, open_tunnel merges `via` into it and an
  // invite or device it holds survives when `via` brings none; the value returned below is still
  // the unmerged one.
  auto opened = open_tunnel(via);
  if (!opened) {
    co_return std::unexpected(local_connection_text(opened.error()));
  }
  co_return via;
}

std::string not_invite_text() {
  return i18n::t(
      "That is not an invite link: it should end in a server's name, or /s/ and its id.");
}

}  // namespace

asio::awaitable<std::expected<Via, std::string>> resolve_listed(std::string connect, std::string id,
                                                                std::optional<std::string> invite) {
  // A malformed host or id is reported like an unreachable Connect, and no request is sent.
  if (!is_connect_host(connect) || !codec::is_key_id(id)) {
    co_return std::unexpected(cannot_reach_text(connect));
  }
  co_return co_await fetch_and_open(connect, id, invite);
}

asio::awaitable<std::expected<Via, std::string>>
resolve_invite(std::string origin, std::string path, std::optional<std::string> query) {
  // The views point into this coroutine's own parameters, and the link copies what it keeps, so it
  // stays valid across the requests below.
  auto link = parse_invite_link(origin, path,
                                query ? std::optional<std::string_view>(*query) : std::nullopt);
  if (!link) {
    co_return std::unexpected(not_invite_text());
  }
  if (!is_connect_host(link->connect)) {
    co_return std::unexpected(not_invite_text());
  }
  std::string id = link->target;
  // A link by name costs one more request to learn the id; a link by id goes straight to the
  // record.
  if (!link->by_id) {
    auto found = co_await resolve_name(link->connect, link->target);
    if (!found) {
      co_return std::unexpected(found.error());
    }
    id = *found;
  }
  co_return co_await fetch_and_open(link->connect, id, link->invite);
}

asio::awaitable<api::Result<ResolvedServer>> reach_input(std::string text,
                                                         std::vector<std::string> connects) {
  const std::string trimmed = std::string(i18n::trim_white_space(text));
  const bool is_name = trimmed.find('.') == std::string::npos &&
                       trimmed.find("://") == std::string::npos && !record::check_name(trimmed);
  if (is_name) {
    for (const auto &connect : connects) {
      if (!is_connect_host(connect)) {
        continue;
      }
      auto id = co_await resolve_name(connect, trimmed);
      if (id) {
        // The id only proves that this Connect knows the name; the link built here is resolved
        // again from the start. It contains "://", so the inner call cannot take the name branch
        // and the empty list is never consulted.
        co_return co_await reach_input("https://" + connect + "/" + trimmed, {});
      }
    }
    co_return std::unexpected(api::ApiError{
        i18n::fill_placeholders(i18n::t("None of your Dwen Connects lists a server called {name}."),
                                {{"name", trimmed}}),
        std::nullopt});
  }
  auto probed = co_await api::probe_server_address(text);
  if (!probed) {
    co_return std::unexpected(probed.error());
  }
  // A server that answers at the probed address itself is used directly, without a tunnel.
  if (const auto *server = probed->well_known.server()) {
    co_return ResolvedServer{probed->server, *server};
  }
  const auto *connect = probed->well_known.connect();
  std::string path = probed->path;
  // The trimmed copy only decides whether the address points at the Connect itself; resolve_invite
  // gets the path as probed. For "//" this loop leaves nothing, so pop_back is not reached on an
  // empty string.
  while (path.starts_with('/')) {
    path.erase(0, 1);
  }
  while (path.ends_with('/')) {
    path.pop_back();
  }
  // A Connect with a home, addressed without a path, is returned as an entry of its own, with its
  // details filled in from the probe.
  if (connect && connect->home && path.empty()) {
    records::ServerInfo info;
    info.kind = "connect";
    info.name = i18n::translate("desktop", "Dwen Connect");
    info.registration = connect->sign_ups ? "open" : "closed";
    info.home = connect->home;
    co_return ResolvedServer{probed->server, info};
  }
  auto via = co_await resolve_invite(probed->server, probed->path, probed->query);
  if (!via) {
    co_return std::unexpected(api::ApiError{via.error(), std::nullopt});
  }
  const std::string address = server_address(*via);
  // The address has the Connect form, so this request travels through the tunnel that
  // resolve_invite has just opened, and its answer shows whether a server is really at the other
  // end.
  auto ctx = api::connect(address, std::nullopt);
  auto document = co_await api::get_well_known(ctx);
  if (!document) {
    co_return std::unexpected(document.error());
  }
  if (const auto *server = document->server()) {
    co_return ResolvedServer{address, *server};
  }
  co_return std::unexpected(api::ApiError{
      i18n::t("That invite led to another Connect, not a Dwen server."), std::nullopt});
}

}  // namespace dwen::core::reach
