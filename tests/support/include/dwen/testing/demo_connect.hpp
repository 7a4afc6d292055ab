// The demo server as a server without a public address, found through a Connect: a local Connect
// over HTTPS on 127.0.0.1, under a certificate authority made at start, lists the server by a
// bare name with its signed server record and admits anyone to it. The server itself is reached
// only over QUIC on 127.0.0.1: a QUIC peer that holds the server's key carries each stream to the
// demo server's own loopback port, which nobody is given. The admission answer offers the direct
// route first and then a punch through the Connect's rendezvous, which points at the same peer.
//
// The peer can be stopped and started again, as a server that restarts: its connections close,
// and while it is down the Connect answers every admission with "offline".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/quic_peer.hpp"
#include "dwen/testing/rendezvous.hpp"

namespace dwen::testing {

class DemoConnect {
 public:
  struct Options {
    DemoServer::Options server;      // its id is the key id of the server's key, made here
    std::string name = "demo";       // the bare name the Connect lists the server by
    std::uint16_t connect_port = 0;  // the Connect's; 0 takes a free one
  };

  explicit DemoConnect(Options options);
  ~DemoConnect();
  DemoConnect(const DemoConnect &) = delete;
  DemoConnect &operator=(const DemoConnect &) = delete;

  DemoServer &server() { return server_; }
  // "127.0.0.1:{port}", the Connect's host, as a person types it in the app settings.
  const std::string &host() const { return host_; }
  const std::string &name() const { return name_; }
  const std::string &server_id() const { return id_; }
  // The server's public key as its record carries it (base64url SubjectPublicKeyInfo).
  const std::string &server_key() const { return key_.key_text; }
  // The address under which the client knows the server: "https://{host}/s/{id}".
  std::string server_address() const;
  // The PEM of the authority the Connect's certificates come from (DWEN_CONNECT_ROOTS).
  const std::string &roots_pem() const { return ca_.pem(); }
  // Writes it to "{dir}/test-ca.pem" and gives the path.
  std::string write_roots(const std::string &dir) const { return ca_.write_pem_file(dir); }

  // Stops the server's QUIC peer (every connection it holds is closed), and starts it again on
  // a port of its own with the same key and reset secret.
  void stop_peer();
  void start_peer();
  bool peer_running() const;
  // The peer's QUIC connections and streams since it was last started; 0 while it is stopped.
  int peer_connections() const;
  int peer_streams() const;
  // Admissions answered with routes, and answered "offline" while the peer was stopped.
  int admitted() const;
  int refused_offline() const;
  // Punch requests the rendezvous answered.
  std::size_t punches() const;

 private:
  HttpAnswer answer(const HttpExchange &exchange);
  std::string signed_record() const;

  CertAuthority ca_;
  TestCert key_;
  std::vector<std::uint8_t> reset_secret_;
  std::string id_;
  std::string name_;
  std::string display_name_;  // the server's, in its record
  DemoServer server_;
  std::shared_ptr<RendezvousLog> punch_log_;
  std::unique_ptr<QuicPeer> rendezvous_;
  mutable std::mutex mutex_;
  std::unique_ptr<QuicPeer> peer_;
  int admitted_ = 0;
  int refused_offline_ = 0;
  std::string host_;
  // Last, so that its thread (which calls `answer`) stops before anything it reads goes.
  std::unique_ptr<FakeConnect> connect_;
};

}  // namespace dwen::testing
