// Where a server's requests go. Most servers take them at their own address; a server found
// through a Connect takes them only through its loopback tunnel, which the server links (reach/)
// keep. The API client asks through this interface and needs nothing of the links: they fill it
// in when the program starts (the tunnel registry, reach/tunnels.cpp), in every program that can
// open a tunnel.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace dwen::core::api {

class Routes {
 public:
  virtual ~Routes() = default;
  // The base URL of the requests for `server` (a server URL as server_url gives it): the server
  // URL itself, the local base URL of its tunnel, or none when the server is reached only
  // through a tunnel and that tunnel is not open, so that nothing may be sent to its address.
  virtual std::optional<std::string> base_of(const std::string &server) const = 0;
  // The failure text of a request to a server without a base.
  virtual std::string unreachable_text() const = 0;
};

// Puts in the routes that contexts made from now on follow; any thread. Until some are put in,
// every server takes its requests at its own address.
void set_routes(std::shared_ptr<const Routes> routes);
// The routes put in last; none before the first.
std::shared_ptr<const Routes> routes();

}  // namespace dwen::core::api
