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

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

namespace dwen::core::reach::mdns {

inline constexpr std::string_view service_type = "_dwen._udp.local.";

// One service instance, as far as the records known so far describe it.
struct Service {
  std::string instance;  // "name._dwen._udp.local."
  std::string target;    // the SRV host; empty until its SRV record is known
  std::uint16_t port = 0;
  bool txt_known = false;                                // its TXT record has been seen
  std::vector<std::pair<std::string, std::string>> txt;  // properties; a key alone has ""
  std::vector<boost::asio::ip::address_v4> v4;
  std::vector<boost::asio::ip::address_v6> v6;
  std::optional<std::string> property(std::string_view key) const;
};

inline constexpr std::uint16_t type_a = 1, type_ptr = 12, type_txt = 16, type_aaaa = 28,
                               type_srv = 33, type_any = 255;

struct Record {
  std::string name;
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;            // seconds; 0 is a goodbye: the record is withdrawn
  std::vector<std::uint8_t> rdata;  // as sent (names inside may point into the packet)
  std::string rname;                // PTR target or SRV target
  std::uint16_t srv_port = 0;
};

struct Question {
  std::string name;
  std::uint16_t type = 0;
};

// The resource records of a DNS message (answers, authority and additional); none when it does
// not parse. Compression pointers are followed with a bound, so a hostile packet cannot loop.
std::optional<std::vector<Record>> parse_message(std::span<const std::uint8_t> packet);
// The questions of a DNS message; none when it does not parse.
std::optional<std::vector<Question>> parse_questions(std::span<const std::uint8_t> packet);
// A query for the records of `name` of one type (PTR by default), or for several questions.
std::vector<std::uint8_t> make_query(std::string_view name, std::uint16_t type = type_ptr);
std::vector<std::uint8_t> make_query(const std::vector<Question> &questions);
// Services of `type` described by a set of records.
std::vector<Service> services_of(const std::vector<Record> &records, std::string_view type);

// The records heard so far, gathered over many packets: an answer split over several packets
// (PTR first, SRV, TXT and addresses later) resolves once all have come. A record lives for
// its TTL; a record with TTL 0 is a goodbye and takes the same record away.
class Cache {
 public:
  using Clock = std::chrono::steady_clock;
  void add(const std::vector<Record> &records, Clock::time_point now);
  std::vector<Record> records(Clock::time_point now) const;

 private:
  struct Entry {
    Record record;
    Clock::time_point expires;
  };
  std::vector<Entry> entries_;
};

// The IPv4 addresses of the interfaces that are up and can carry multicast.
std::vector<boost::asio::ip::address_v4> multicast_interfaces();

// The search, on the caller's executor: every IPv4 address, with its port, of the first service
// of `service_type` whose "id" property equals `server_id`; empty after `limit` or when no
// client can start. Queries go out on every multicast interface, and the answers of all are
// heard. Cancelling the caller ends it at once.
boost::asio::awaitable<std::vector<boost::asio::ip::udp::endpoint>>
browse(std::string server_id, std::chrono::milliseconds limit, std::uint16_t port = 5353);

}  // namespace dwen::core::reach::mdns
