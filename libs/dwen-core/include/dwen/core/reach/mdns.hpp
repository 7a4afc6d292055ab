// A small multicast DNS service-discovery querier of our own (PTR, SRV, TXT and A records, name
// compression), so nearby servers are found whether or not a system mDNS daemon runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace dwen::core::reach::mdns {

inline constexpr std::string_view service_type = "_dwen._udp.local.";

// One resolved service instance.
struct Service {
  std::string instance;  // "name._dwen._udp.local."
  std::string target;    // the SRV host
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // properties; a key alone has ""
  std::vector<boost::asio::ip::address_v4> v4;
  std::vector<boost::asio::ip::address_v6> v6;
  std::optional<std::string> property(std::string_view key) const;
};

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> rdata;  // names inside already expanded for PTR and SRV
  std::string rname;                // PTR target or SRV target
  std::uint16_t srv_port = 0;
};

// The resource records of a DNS message (answers, authority and additional); none when it does
// not parse. Compression pointers are followed with a bound, so a hostile packet cannot loop.
std::optional<std::vector<Record>> parse_message(std::span<const std::uint8_t> packet);
// A query for the PTR records of `name`.
std::vector<std::uint8_t> make_query(std::string_view name);
// Services of `type` described by a set of records.
std::vector<Service> services_of(const std::vector<Record> &records, std::string_view type);

// The search: every IPv4 address, with its port, of the first service of `service_type` whose
// "id" property equals `server_id`; empty after `limit` or when no client can start. Blocking.
std::vector<boost::asio::ip::udp::endpoint>
browse(std::string_view server_id, std::chrono::milliseconds limit, std::uint16_t port = 5353);

}  // namespace dwen::core::reach::mdns
