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

struct MdnsResponderOptions {
  // Answers as many responders do: a browse gets the pointers alone, and each instance's SRV
  // and TXT records, and each host's addresses, come only when asked for, in packets of their
  // own.
  bool split = false;
  // Services that went away (split answers only): a browse first gets their pointers, then
  // their goodbyes (TTL 0), then the live pointers. Asked about, they are still described.
  std::vector<MdnsService> withdrawn;
  // Joins the group on, and sends from, this interface address alone; empty: the default.
  std::string interface_address;
};

class MdnsResponder {
 public:
  MdnsResponder(std::vector<MdnsService> services, std::uint16_t port = 5353,
                MdnsResponderOptions options = {});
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

// Parts of a response, for split answers.
enum MdnsParts : unsigned { kPtr = 1, kSrv = 2, kTxt = 4, kAddresses = 8, kAll = 15 };
std::vector<std::uint8_t> mdns_packet(const std::vector<MdnsService> &services, unsigned parts,
                                      std::uint32_t ttl = 120);

}  // namespace dwen::testing
