// An mDNS responder for tests: answers PTR queries for "_dwen._udp.local." with the services it
// is given (SRV, TXT and address records, with name compression), by multicast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dwen::testing {

struct MdnsService {
  std::string instance;  // the label before "._dwen._udp.local."
  std::string host;      // the SRV target label, before ".local."
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "id=…" entries as they are sent
  std::vector<std::string> v4;
  std::vector<std::string> v6;
};

class MdnsResponder {
 public:
  MdnsResponder(std::vector<MdnsService> services, std::uint16_t port = 5353);
  ~MdnsResponder();
  MdnsResponder(const MdnsResponder &) = delete;
  MdnsResponder &operator=(const MdnsResponder &) = delete;
  int queries() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The response the responder sends, for tests of the parser.
std::vector<std::uint8_t> mdns_response(const std::vector<MdnsService> &services);

}  // namespace dwen::testing
