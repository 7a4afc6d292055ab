// How a server found through a Connect is reached: the record the session stores and the tunnel
// keeps per server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dwen::core::reach {

struct DeviceRoute {
  std::int64_t id = 0;
  std::string secret;  // the device's route secret, base64url
  friend bool operator==(const DeviceRoute &, const DeviceRoute &) = default;
};

struct Via {
  std::string connect;                // the Connect's host, with an optional port
  std::string id;                     // the server id (a key id)
  std::string key;                    // the server's public key, base64url SubjectPublicKeyInfo
  std::string name;                   // the server's name; may be empty
  std::optional<std::string> invite;  // the invite secret, base64url
  std::optional<DeviceRoute> device;

  Via() = default;
  Via(const Via &) = default;
  Via(Via &&) noexcept = default;
  Via &operator=(const Via &) = default;
  Via &operator=(Via &&) noexcept = default;
  ~Via();  // clears the secrets' bytes

  friend bool operator==(const Via &, const Via &) = default;
};

// "https://{connect}/s/{id}".
std::string server_address(const Via &via);

// The Via of a second opening of the same server: `incoming` whole, except that the device and
// the invite stay those of `current` when `incoming` has none.
Via merge_via(const Via &current, const Via &incoming);

}  // namespace dwen::core::reach
