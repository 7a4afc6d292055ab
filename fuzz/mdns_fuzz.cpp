// mDNS packets from anyone on the local network: parsing must not crash or loop, the services
// read from the records must hold together, and a packet's records heard and then said goodbye
// to must leave nothing behind.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dwen/core/reach/mdns.hpp"

namespace mdns = dwen::core::reach::mdns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::span<const std::uint8_t> packet(data, size);

  if (auto questions = mdns::parse_questions(packet)) {
    // What we would ask again parses back to as many questions.
    if (questions->size() <= 64) {
      auto again = mdns::parse_questions(mdns::make_query(*questions));
      if (!again || again->size() != questions->size()) {
        std::abort();
      }
    }
  }

  auto records = mdns::parse_message(packet);
  if (!records) {
    return 0;
  }
  for (const auto &r : *records) {
    if (r.name.empty() ||
        ((r.type == mdns::type_ptr || r.type == mdns::type_srv) && r.rname.empty())) {
      std::abort();
    }
  }
  const auto now = std::chrono::steady_clock::now();
  mdns::Cache cache;
  cache.add(*records, now);
  for (const auto &service : mdns::services_of(cache.records(now), mdns::service_type)) {
    if (service.instance.empty() || (service.target.empty() && !service.v4.empty())) {
      std::abort();
    }
    (void)service.property("id");
  }
  // Every record again with TTL 0: a goodbye for each, and nothing is left.
  auto goodbyes = *records;
  for (auto &r : goodbyes) {
    r.ttl = 0;
  }
  cache.add(goodbyes, now);
  if (!cache.records(now).empty()) {
    std::abort();
  }
  return 0;
}
