// Turning what a person typed (a server's address, an invite link, a Connect's address, or a bare
// server name) into a server: its address for the rest of the program and its description. A
// server found through a Connect has its signed record checked and its loopback tunnel opened.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/reach/via.hpp"

namespace dwen::core::reach {

namespace asio = boost::asio;

struct ResolvedServer {
  std::string address;
  records::ServerInfo info;
};

struct InviteLink {
  std::string connect;                // the Connect host
  std::string target;                 // a server id or a server name
  bool by_id = false;                 // target is a server id
  std::optional<std::string> invite;  // the "k=" secret, as the link carries it
  friend bool operator==(const InviteLink &, const InviteLink &) = default;
};

// The built-in Connect's host (a build setting).
std::string_view builtin_connect();
// The built-in Connect first, then the saved ones in order, leaving out those equal to it.
std::vector<std::string> connect_list(const std::vector<std::string> &saved);
// A host name, or a host name and a port, without scheme, path or anything a URL would treat
// specially: what may stand for a Connect in a URL.
bool is_connect_host(std::string_view host);

std::optional<InviteLink> parse_invite_link(std::string_view origin, std::string_view path,
                                            std::optional<std::string_view> query);

asio::awaitable<api::Result<ResolvedServer>> reach_input(std::string text,
                                                         std::vector<std::string> connects);
// The server id a Connect lists under `name`, or the text to show.
asio::awaitable<std::expected<std::string, std::string>> resolve_name(std::string connect,
                                                                      std::string name);
// Reads an invite link, checks the server's record and opens its tunnel.
asio::awaitable<std::expected<Via, std::string>>
resolve_invite(std::string origin, std::string path, std::optional<std::string> query);
// The server `id` as the Connect `connect` lists it: its record fetched and checked (the record's
// key id must be `id`), its tunnel opened with `invite`. For servers known by id already, such as
// those of the home's list.
asio::awaitable<std::expected<Via, std::string>> resolve_listed(std::string connect, std::string id,
                                                                std::optional<std::string> invite);

std::string unreadable_answer_text(std::string_view connect);

}  // namespace dwen::core::reach
