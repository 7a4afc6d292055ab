// QUIC over one UDP socket, on ngtcp2 with GnuTLS.
//
// An `Endpoint` owns one UDP socket and carries any number of connections on it, telling their
// datagrams apart by destination connection id. Each connection is driven by an asio timer set
// from ngtcp2's expiry. Streams give back-pressure: a write waits while the peer's flow control
// keeps earlier bytes unsent; a read frees receive window only as the reader consumes.
//
// Threading: everything of one endpoint (its connections, their streams, their timers) lives on
// the endpoint's strand. Coroutines that use them must run on `Endpoint::executor()`; every
// awaitable below resumes there. Handles may be released from any thread.
//
// Abandoning: an awaitable of this module that is cancelled (asio per-operation cancellation, as
// the awaitable operators and parallel_group deliver it) ends with an error at once, and
// releasing the last handle of a connection closes it, so an attempt can be abandoned at any
// point.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <gnutls/gnutls.h>

namespace dwen::core::quic {

namespace asio = boost::asio;
using Udp = asio::ip::udp;
// A strand of an io_context: small enough for an any_io_executor to hold it in place, so copies
// of the executor made and dropped on different threads share no reference count of their own.
using Strand = asio::strand<asio::io_context::executor_type>;

namespace detail {
struct ConnState;
struct StreamState;
class EndpointCore;
}  // namespace detail

// How a connection's TLS session is set up. `configure` is called once per connection with the
// session ngtcp2's GnuTLS glue has prepared; it sets credentials, verifier, ALPN and server name,
// and answers GnuTLS's error code (0 for success). `failure_text` turns a failed handshake into
// words (the verifier's own refusal when there is one).
struct TlsSetup {
  std::function<int(gnutls_session_t, std::string_view server_name)> configure;
  std::function<std::string(gnutls_session_t, int error)> failure_text;
};

struct Settings {
  // A PING after this much silence; zero sends none.
  std::chrono::milliseconds keep_alive{0};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  std::uint64_t max_bidi_streams = 100;
  std::uint64_t max_uni_streams = 100;
  // Receive windows offered to the peer.
  std::uint64_t stream_window = std::uint64_t{4} << 20;
  std::uint64_t connection_window = std::uint64_t{16} << 20;
  // How long the acknowledgement of a lone packet may wait for an answer to ride on: a request
  // and its answer then cost one packet each way, not two. Kept below the 25 ms the peer is told
  // acknowledgements may take; zero acknowledges as soon as the transport would.
  std::chrono::microseconds ack_hold{std::chrono::milliseconds(5)};
};

struct ClientConfig {
  TlsSetup tls;
  Settings settings;
};

struct ServerConfig {
  TlsSetup tls;  // configure is called with an empty server name
  Settings settings;
  // The key its stateless reset tokens are derived from. A server that keeps it across restarts
  // ends the connections of its earlier run at their next packet; empty: a random key.
  std::vector<std::uint8_t> reset_secret;
};

class Connection;

// One bidirectional stream. Released without reading to the end, it asks the peer to stop
// sending (code 0); released without `finish`, its sending side is reset (code 0).
class Stream {
 public:
  Stream(std::shared_ptr<detail::ConnState> conn, std::shared_ptr<detail::StreamState> state,
         std::shared_ptr<Connection> keep);
  ~Stream();
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  std::int64_t id() const;

  // Some bytes into `into`; 0 at the end of the peer's data (FIN). Fails when the peer reset
  // the stream, the connection closed, or the wait was cancelled.
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> into);
  // All of `bytes`, waiting while flow control holds earlier bytes back. Fails when the peer
  // asked us to stop sending, the connection closed, or the wait was cancelled.
  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::uint8_t> bytes);
  // Ends the sending side after the bytes written so far.
  std::expected<void, std::string> finish();
  // Asks the peer to stop sending, with an application error code.
  void stop_sending(std::uint64_t code);

 private:
  std::shared_ptr<detail::ConnState> conn_;
  std::shared_ptr<detail::StreamState> state_;
  std::shared_ptr<Connection> keep_;
};

// A handle of one connection. The connection closes (CONNECTION_CLOSE with code 0) when the last
// handle of it, and of its streams, is released.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<detail::ConnState> state);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Waits until the handshake completes (success) or the connection ends (its reason).
  asio::awaitable<std::expected<void, std::string>> handshake();
  bool handshake_done() const;
  // Why the connection ended; none while it is live. Any thread.
  std::optional<std::string> close_reason() const;
  bool live() const { return !close_reason().has_value(); }

  // A new bidirectional stream, waiting while the peer's stream limit is reached.
  asio::awaitable<std::expected<std::shared_ptr<Stream>, std::string>> open_stream();
  // The next stream the peer opened; none once the connection has ended.
  asio::awaitable<std::shared_ptr<Stream>> accept_stream();

  // Closes now with an application error code and reason. On the endpoint's strand.
  void close(std::uint64_t code, std::string_view reason);

  Udp::endpoint remote_endpoint() const;
  const Strand &executor() const;

 private:
  std::shared_ptr<detail::ConnState> state_;
};

class Endpoint {
 public:
  // A socket bound to `local`. An IPv6 address is bound dual-stack (IPv4 peers too) where the
  // system allows.
  static std::expected<std::shared_ptr<Endpoint>, std::error_code>
  bind(asio::io_context::executor_type executor, const Udp::endpoint &local);
  ~Endpoint();
  Endpoint(const Endpoint &) = delete;
  Endpoint &operator=(const Endpoint &) = delete;

  const Strand &executor() const;
  Udp::endpoint local_endpoint() const;

  // Starts a client connection to `remote` (its handshake runs from now on). On the strand.
  std::expected<std::shared_ptr<Connection>, std::string>
  connect(const std::shared_ptr<const ClientConfig> &config, const Udp::endpoint &remote,
          std::string_view server_name);
  // Accepts connections from now on (an endpoint without this refuses every incoming one);
  // `accepted` gets each new connection, on the strand, before its handshake has completed.
  void serve(std::shared_ptr<const ServerConfig> config,
             std::function<void(std::shared_ptr<Connection>)> accepted);
  // Closes the socket and every connection on it. The endpoint answers nothing afterwards.
  void shutdown();

  // How many connections the endpoint carries at the moment (for tests and diagnostics). Any
  // thread.
  std::size_t connection_count() const;

  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);

 private:
  std::shared_ptr<detail::EndpointCore> core_;
};

// Records why a handshake is being refused, from inside a verifier called on `session`, so the
// connection's close reason names it.
void note_handshake_failure(gnutls_session_t session, std::string_view reason);

}  // namespace dwen::core::quic
