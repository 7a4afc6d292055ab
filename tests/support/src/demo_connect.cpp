/*
 * Puts a demo server behind a fake Connect. An HTTP host answers discovery, the name lookup, the
 * signed record and admission; a rendezvous answers punch requests; and a QUIC peer under the
 * server's key forwards to the demo server's port. An admission hands the client the peer's
 * current address, so the peer can be stopped and started between requests. The handlers and the
 * test share the peer and the admission counters under one mutex.
 */
#include "dwen/testing/demo_connect.hpp"

#include <chrono>
#include <random>
#include <stdexcept>

#include "dwen/i18n/time.hpp"
#include "dwen/proto/admit.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/control.hpp"
#include "dwen/proto/json.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::testing {

namespace admit = proto::admit;
namespace codec = proto::codec;
namespace control = proto::control;
namespace record = proto::record;

namespace {

std::vector<std::uint8_t> random_secret() {
  std::random_device random;
  std::vector<std::uint8_t> out(32);
  for (auto &b : out) {
    b = static_cast<std::uint8_t>(random());
  }
  return out;
}

// The server must report the id derived from the peer's key, so an id given in the options is
// replaced.
DemoServer::Options with_id(DemoServer::Options options, const std::string &id) {
  options.info.id = id;
  return options;
}

std::uint16_t port_of(const std::string &url) {
  return static_cast<std::uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
}

}  // namespace

// The initialisers depend on each other: id_ comes from key_, server_ needs id_, and display_name_
// must be read before options.server is moved away.
DemoConnect::DemoConnect(Options options)
    : key_(self_signed()), reset_secret_(random_secret()), id_(codec::key_id(key_.spki_der)),
      name_(std::move(options.name)), display_name_(options.server.info.name),
      server_(with_id(std::move(options.server), id_)),
      punch_log_(std::make_shared<RendezvousLog>()) {
  if (record::check_name(name_)) {
    throw std::invalid_argument("a Connect lists a server by a bare name, not " + name_);
  }
  // The rendezvous points every punch at wherever the server's peer is now.
  rendezvous_ = std::make_unique<QuicPeer>(
      ca_.issue(), "dwen-punch/1",
      rendezvous_handler(punch_log_, [this](const control::Message &) -> RendezvousReply {
        std::lock_guard lock(mutex_);
        if (!peer_) {
          return {control::Message::Error{"offline"}, std::nullopt};
        }
        return {control::Message::PunchGo{peer_->address()}, std::nullopt};
      }));
  start_peer();
  // Its handler is set once the host is known: a request cannot come before.
  connect_ = std::make_unique<FakeConnect>(ca_, nullptr, options.connect_port);
  host_ = connect_->host();
  connect_->set_handler([this](const HttpExchange &exchange) { return answer(exchange); });
}

// The HTTP host goes first because its handler uses this object. The peer is swapped out under the
// lock but destroyed after it is released.
DemoConnect::~DemoConnect() {
  connect_.reset();
  std::unique_ptr<QuicPeer> peer;
  {
    std::lock_guard lock(mutex_);
    peer.swap(peer_);
  }
}

std::string DemoConnect::server_address() const {
  return "https://" + host() + "/s/" + id_;
}

void DemoConnect::stop_peer() {
  std::unique_ptr<QuicPeer> peer;
  {
    std::lock_guard lock(mutex_);
    peer.swap(peer_);
  }
  // A server that stops closes its connections, so that its clients hear of it at once; then
  // it goes, outside the lock (its end waits for the peer's own thread).
  if (peer) {
    peer->drop_connections();
  }
}

// A restarted peer keeps the same key and reset secret, so it is still the server that the id
// names. It is built before the lock is taken, which then covers only the handover.
void DemoConnect::start_peer() {
  auto peer = std::make_unique<QuicPeer>(key_, "dwen/1", forward_handler(port_of(server_.url())),
                                         reset_secret_);
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

bool DemoConnect::peer_running() const {
  std::lock_guard lock(mutex_);
  return peer_ != nullptr;
}

int DemoConnect::peer_connections() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->connections() : 0;
}

int DemoConnect::peer_streams() const {
  std::lock_guard lock(mutex_);
  return peer_ ? peer_->streams() : 0;
}

int DemoConnect::admitted() const {
  std::lock_guard lock(mutex_);
  return admitted_;
}

int DemoConnect::refused_offline() const {
  std::lock_guard lock(mutex_);
  return refused_offline_;
}

std::size_t DemoConnect::punches() const {
  std::lock_guard lock(punch_log_->mutex);
  return punch_log_->asks.size();
}

std::string DemoConnect::signed_record() const {
  // Made afresh for each request, so that it is always within its day of validity.
  record::Body body;
  body.v = 1;
  body.id = id_;
  body.key = key_.key_text;
  body.seq = 1;
  // One reading of the clock serves both ends: at 10:00 the record runs from 09:59 to 22:00.
  const auto now = i18n::now();
  body.issued_at = i18n::format_rfc3339(now - std::chrono::minutes(1));
  body.expires_at = i18n::format_rfc3339(now + std::chrono::hours(12));
  body.name = display_name_;
  body.access = record::Access::Public;
  body.connect = {host()};
  auto priv = codec::decode_private_key(key_.key_pkcs8);
  return proto::json::write(record::sign_record(*priv, body));
}

HttpAnswer DemoConnect::answer(const HttpExchange &exchange) {
  const std::string &target = exchange.target;
  if (exchange.method == "GET" && target == "/.well-known/dwen") {
    return {200, "{\"kind\":\"connect\",\"version\":1,\"sign_ups\":false,\"quic_port\":" +
                     std::to_string(rendezvous_->port()) + "}"};
  }
  if (exchange.method == "GET" && target == "/v1/names/" + name_) {
    return {200, "{\"id\":\"" + id_ + "\"}"};
  }
  if (exchange.method == "GET" && target == "/v1/servers/" + id_) {
    return {200, signed_record()};
  }
  // Each admission request raises exactly one of the two counters. The lock covers that choice and
  // the copy of the address; the sealing happens after it.
  if (exchange.method == "POST" && target == "/v1/servers/" + id_ + "/admit") {
    std::string address;
    {
      std::lock_guard lock(mutex_);
      if (!peer_) {
        ++refused_offline_;
        return {503, "{\"error\":\"\",\"offline\":true}"};
      }
      ++admitted_;
      address = peer_->address();
    }
    // Both routes lead to the same peer, the direct address listed before the punch through this
    // host.
    const admit::Answer routes{
        {admit::Route::Quic{address}, admit::Route::Punch{host()}}, 0, std::nullopt};
    return {200, seal_admission_answer(key_, exchange.body, routes)};
  }
  // Reached for a name other than this server's, and for its own name with a method other than
  // GET.
  if (target.starts_with("/v1/names/")) {
    return {404, "{\"error\":\"no such name\"}"};
  }
  return {404, "{\"error\":\"not found\"}"};
}

}  // namespace dwen::testing
