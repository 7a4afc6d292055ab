// A Connect's rendezvous service for tests: a QUIC server (ALPN "dwen-punch/1", a certificate
// of the test CA) that reads one punch request per stream and answers what the test decides.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "dwen/proto/control.hpp"
#include "dwen/testing/quic_peer.hpp"

namespace dwen::testing {

struct RendezvousLog {
  std::mutex mutex;
  std::vector<proto::control::Message> asks;
};

// The answer to a request; none: never answer. `raw` frames are sent as they are instead.
struct RendezvousReply {
  std::optional<proto::control::Message> message;
  std::optional<std::vector<std::uint8_t>> raw;
};

QuicPeer::Handler
rendezvous_handler(std::shared_ptr<RendezvousLog> log,
                   std::function<RendezvousReply(const proto::control::Message &)> answer);

}  // namespace dwen::testing
