// Test peers on QUIC: a server that holds a Dwen server's key (or a Connect's certificate) and
// serves streams, and the certificates they need, made at test time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "dwen/core/quic/quic.hpp"

namespace dwen::testing {

// A P-256 key with a certificate that carries it: self-signed, or issued by a CertAuthority.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> cert_der;
  std::vector<std::uint8_t> spki_der;  // the key's SubjectPublicKeyInfo as the certificate holds it
  std::string key_text;                // base64url of spki_der: the server key of a record
  std::string key_pkcs8;               // base64url PKCS#8 of the private key
};

struct CertOptions {
  std::string common_name = "dwen";
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  bool expired = false;
};

// A self-signed certificate over a fresh key.
TestCert self_signed(const CertOptions &options = {});

// A certificate authority made at test time; its PEM goes into DWEN_CONNECT_ROOTS.
class CertAuthority {
 public:
  CertAuthority();
  ~CertAuthority();
  CertAuthority(const CertAuthority &) = delete;
  CertAuthority &operator=(const CertAuthority &) = delete;
  const std::string &pem() const { return cert_.cert_pem; }
  // A leaf for "localhost" and 127.0.0.1 unless told otherwise.
  TestCert issue(CertOptions options = {}) const;
  // Writes the CA certificate to a file and returns its path.
  std::string write_pem_file(const std::string &dir) const;

 private:
  TestCert cert_;
};

// A QUIC server on 127.0.0.1 with its own thread. Each stream a client opens is given to the
// handler, a coroutine on the peer's endpoint strand.
class QuicPeer {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(std::shared_ptr<core::quic::Stream>)>;

  // `reset_secret`: the key of its stateless reset tokens (a peer made again with the same key
  // acts as the same server restarted); empty for a random one.
  QuicPeer(TestCert cert, std::string alpn, Handler handler,
           std::vector<std::uint8_t> reset_secret = {});
  ~QuicPeer();
  QuicPeer(const QuicPeer &) = delete;
  QuicPeer &operator=(const QuicPeer &) = delete;

  std::uint16_t port() const;
  std::string address() const;  // "127.0.0.1:port"
  const TestCert &cert() const { return cert_; }
  int connections() const { return connections_.load(); }
  int streams() const { return streams_.load(); }
  // Closes every connection it holds (the client's link dies).
  void drop_connections();

 private:
  struct State;
  TestCert cert_;
  std::shared_ptr<State> state_;
  std::atomic<int> connections_{0};
  std::atomic<int> streams_{0};
};

// Handlers for QuicPeer.
// Echoes every byte and finishes after the client finished.
QuicPeer::Handler echo_handler();
// Joins each stream to a new TCP connection to `target` on 127.0.0.1, both directions with
// half-close: a server on TCP (the fake Dwen server) served over the streams.
QuicPeer::Handler forward_handler(std::uint16_t target_port);

}  // namespace dwen::testing
