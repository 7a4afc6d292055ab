// What the QUIC module's endpoint, connection and stream files share: the state of a
// connection and of its streams, and the endpoint's core. Private to src/quic/.
#pragma once

#include "dwen/core/quic/quic.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <array>
#include <deque>
#include <list>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace dwen::core::quic::detail {

inline constexpr std::size_t cid_length = 16;
inline constexpr std::size_t max_datagram = 1500;
// Bytes a writer may have queued on one stream (sent or not, not yet acknowledged) before it
// waits: the back-pressure point.
inline constexpr std::uint64_t send_buffer_limit = std::uint64_t{2} << 20;
// Packets whose acknowledgement may wait together for an answer to ride on.
inline constexpr std::size_t max_held = 4;

inline ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

inline void random_bytes(std::uint8_t *dest, std::size_t len) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, len) != 0) {
    std::abort();
  }
}

inline std::string cid_key(const std::uint8_t *data, std::size_t len) {
  return std::string(reinterpret_cast<const char *>(data), len);
}

// A wake-up point for coroutines on the strand. Waiters park here and are released together,
// either on a later turn of the strand (`notify`, safe anywhere, also inside ngtcp2's callbacks)
// or at once on the calling stack (`notify_now`, only where the woken code may run: on the
// strand, outside ngtcp2). A waiter whose wait is cancelled is released on its own, on a later
// turn. (A timer that never expires would do the same, but every wait on it can reprogram the
// reactor's timer, a system call that costs more than the rest of a small request; a channel
// always releases its receivers on a later turn, which puts a poll of the reactor between a
// received answer and its reader.)
class Signal {
 public:
  explicit Signal(const Strand &strand) : strand_(strand) {}
  Signal(const Signal &) = delete;
  Signal &operator=(const Signal &) = delete;

  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<> &, void()>(
        [this](Handler handler) { park(std::move(handler)); }, asio::use_awaitable);
  }
  void notify() {
    if (waiters_.empty()) {
      return;
    }
    for (auto &handler : take_all()) {
      asio::post(strand_, std::move(handler));
    }
  }
  void notify_now() {
    if (waiters_.empty()) {
      return;
    }
    for (auto &handler : take_all()) {
      std::move(handler)();
    }
  }

 private:
  // What a coroutine waiting with use_awaitable is resumed through.
  using Handler = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
  };

  void park(Handler handler) {
    const std::uint64_t id = ++last_id_;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([this, id](asio::cancellation_type) { release(id); });
    }
    waiters_.push_back(Waiter{id, std::move(handler)});
  }

  // A cancelled wait ends on its own (the slot's handler calls this; the resumed coroutine
  // clears the slot).
  void release(std::uint64_t id) {
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [id](const Waiter &w) { return w.id == id; });
    if (it == waiters_.end()) {
      return;
    }
    Handler handler = std::move(it->handler);
    waiters_.erase(it);
    asio::post(strand_, std::move(handler));
  }

  // The waiters parked so far, out of the list first: a released waiter may park again.
  std::vector<Handler> take_all() {
    std::vector<Handler> out;
    out.reserve(waiters_.size());
    for (auto &w : waiters_) {
      asio::get_associated_cancellation_slot(w.handler).clear();
      out.push_back(std::move(w.handler));
    }
    waiters_.clear();
    return out;
  }

  Strand strand_;
  std::list<Waiter> waiters_;  // a handler can be moved out, not assigned
  std::uint64_t last_id_ = 0;
};

// True when the calling coroutine has been asked to stop.
inline asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

struct StreamState {
  StreamState(std::int64_t id, const Strand &strand) : id(id), readable(strand), writable(strand) {}

  std::int64_t id;
  // Receiving.
  std::deque<std::vector<std::uint8_t>> recv;
  std::size_t recv_front_pos = 0;
  bool recv_fin = false;
  bool read_done = false;  // the reader saw the end or gave up
  std::optional<std::string> read_error;
  Signal readable;
  // Sending: chunks[0] starts at stream offset `base`; bytes before `sent` went to ngtcp2.
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t base = 0;
  std::uint64_t sent = 0;
  std::uint64_t end = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  bool blocked = false;  // flow control said no during the current flush
  std::optional<std::string> write_error;
  Signal writable;
  bool closed = false;  // ngtcp2 forgot the stream

  bool has_pending() const {
    return !write_error && !closed && (sent < end || (fin_wanted && !fin_sent));
  }
};

class EndpointCore;

struct ConnState : std::enable_shared_from_this<ConnState> {
  ConnState(std::shared_ptr<EndpointCore> endpoint, const Strand &strand)
      : endpoint(std::move(endpoint)), strand(strand), timer(strand), handshake_signal(strand),
        streams_signal(strand), accept_signal(strand) {}
  ~ConnState();

  std::shared_ptr<EndpointCore> endpoint;
  Strand strand;
  ngtcp2_conn *conn = nullptr;
  gnutls_session_t session = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_path_storage path{};
  Udp::endpoint remote;
  std::shared_ptr<const void> config_keep;  // the config whose TlsSetup the session uses
  const TlsSetup *tls = nullptr;
  bool is_server = false;
  bool handshake_done = false;
  bool reset_seen = false;  // the peer's stateless reset came in
  std::optional<std::string> close_reason;
  // The two facts handles read from other threads, published by the strand.
  std::atomic<bool> handshake_published{false};
  mutable std::mutex published_mutex;
  std::optional<std::string> published_reason;
  std::string handshake_failure;
  asio::steady_timer timer;
  bool timer_armed = false;
  ngtcp2_tstamp armed_expiry = 0;
  bool expiry_posted = false;  // a due expiry waits for its turn of the strand
  bool handling_due = false;   // a due expiry is being handled where it was found
  Signal handshake_signal;
  Signal streams_signal;
  Signal accept_signal;
  std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::int64_t rr_next = 0;  // round-robin start of the next flush
  std::deque<std::shared_ptr<StreamState>> incoming;
  // Streams given data (or their end) by the packets being read; their readers go on once the
  // packets are in (`wake_readers`), outside ngtcp2's callbacks.
  std::vector<std::shared_ptr<StreamState>> readers_due;
  std::vector<std::string> cids;
  bool flush_posted = false;
  // The endpoint is reading a batch of datagrams that reached this connection, and flushes it
  // once the batch is done: a flush asked for meanwhile (a reader freeing window) waits for that.
  bool in_receive_batch = false;
  // Packets asking for an acknowledgement taken in since this side last sent, and until when the
  // acknowledgement of a lone one may wait for something else to go out with.
  std::size_t received_since_send = 0;
  ngtcp2_tstamp hold_until = 0;
  ngtcp2_duration ack_hold = 0;
  bool last_was_full = false;  // the last packet asking for an acknowledgement filled its datagram

  void on_datagram(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from);
  // Lets the readers of what the last datagrams brought go on, here and now.
  void wake_readers();
  void flush();
  // A flush on the next turn of the strand, once (or at the end of the batch of datagrams being
  // read): what was received is handed on first, and the acknowledgement or window update it
  // calls for follows.
  void flush_soon();
  // Whether a flush now would only send an acknowledgement that may still wait: a few packets
  // asking for one came in since the last went out, the first less than `ack_hold` ago, the
  // last shorter than a full datagram, and no stream has bytes to send. A request's answer then
  // carries its acknowledgement.
  bool holds_ack(ngtcp2_tstamp now) const;
  // Whether ngtcp2 has an acknowledgement to send, now or within its own short delay: after a
  // packet is read, whether it asked for one.
  bool ack_due_soon(ngtcp2_tstamp now);
  // Flushes, unless the acknowledgement may still wait; then the timer sends it at the end of
  // the hold if nothing else went out first.
  void flush_or_hold();
  void arm_timer();
  void on_timer();
  void fail(std::string reason, const ngtcp2_connection_close_error *ccerr);
  void finish_close(std::string reason);
  void close_app(std::uint64_t code, std::string_view reason);
  std::shared_ptr<StreamState> stream(std::int64_t id);
  void wake_all();
};

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(Strand strand, Udp::socket socket)
      : strand_(std::move(strand)), socket_(std::move(socket)) {
    local_ = socket_.local_endpoint();
    v6_ = local_.address().is_v6();
  }

  const Strand &strand() const { return strand_; }
  const Udp::endpoint &local() const { return local_; }

  void start() {
    auto self = shared_from_this();
    asio::co_spawn(strand_, receive_loop(self), asio::detached);
  }

  // The address as the socket sees it: IPv4 peers of a dual-stack socket are v4-mapped.
  Udp::endpoint socket_form(const Udp::endpoint &remote) const {
    if (v6_ && remote.address().is_v4()) {
      return {asio::ip::make_address_v6(asio::ip::v4_mapped, remote.address().to_v4()),
              remote.port()};
    }
    return remote;
  }

  void send(const std::uint8_t *data, std::size_t len, const Udp::endpoint &to) {
    if (!open_) {
      return;
    }
    boost::system::error_code ec;
    socket_.send_to(asio::buffer(data, len), to, 0, ec);
    // A full socket buffer drops the datagram; QUIC's loss recovery sends it again.
  }

  // Datagrams of `segment` bytes each (the last may be shorter), back to back in `data`: one
  // system call with UDP segmentation offload where the system has it, one per datagram
  // otherwise.
  void send_batch(const std::uint8_t *data, std::size_t len, std::size_t segment,
                  const Udp::endpoint &to);

  void add_cid(const std::string &cid, const std::shared_ptr<ConnState> &conn) {
    by_cid_[cid] = conn;
  }
  void remove_cid(const std::string &cid) { by_cid_.erase(cid); }
  // A new connection is carried from now on (its first id is in).
  void count_in() { ++connections_; }
  void forget(const ConnState *conn) {
    bool had = false;
    for (auto it = by_cid_.begin(); it != by_cid_.end();) {
      if (it->second.get() == conn) {
        it = by_cid_.erase(it);
        had = true;
      } else {
        ++it;
      }
    }
    if (had) {
      --connections_;
    }
  }

  std::size_t connection_count() const { return connections_.load(); }

  std::expected<std::shared_ptr<ConnState>, std::string>
  make_client(const std::shared_ptr<const ClientConfig> &config, const Udp::endpoint &remote,
              std::string_view server_name);
  void serve(std::shared_ptr<const ServerConfig> config,
             std::function<void(std::shared_ptr<Connection>)> accepted) {
    if (!config->reset_secret.empty()) {
      reset_secret_ = config->reset_secret;
    }
    server_config_ = std::move(config);
    accepted_ = std::move(accepted);
  }

  // The stateless reset token of one of our connection ids: derived from the endpoint's key,
  // so a server that keeps the key gives the same token after a restart.
  void reset_token(std::uint8_t *token, const ngtcp2_cid &cid) const {
    if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(),
                                                     reset_secret_.size(), &cid) != 0) {
      random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    }
  }

  void shutdown();

 private:
  // Reads what the socket has whenever it is readable. With receive offload several datagrams
  // of one sender arrive as one buffer with their segment size, and are split here.
  static asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> self);

  void dispatch(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from,
                std::vector<std::shared_ptr<ConnState>> &touched);
  // Adds a connection to those the datagrams being read reached; each is flushed once at the
  // end of the batch.
  static void touch(const std::shared_ptr<ConnState> &conn,
                    std::vector<std::shared_ptr<ConnState>> &touched);

  std::shared_ptr<ConnState> accept(const std::uint8_t *data, std::size_t len,
                                    const Udp::endpoint &from);
  // A new connection's TLS session, keep-alive and first id, from now on carried here.
  void carry(const std::shared_ptr<ConnState> &st, const ngtcp2_cid &scid,
             const Settings &settings);

  // A short-header packet for no connection id of ours. It may be the stateless reset of a peer
  // that restarted and forgot our connection: the connections with that peer look at it (the
  // reset carries no id of ours, only the token the peer gave us). A server answers it with a
  // stateless reset of its own, so the client of a connection this endpoint forgot learns it.
  void unknown_short_packet(const std::uint8_t *data, std::size_t len, const ngtcp2_version_cid &vc,
                            const Udp::endpoint &from,
                            std::vector<std::shared_ptr<ConnState>> &touched);

  Strand strand_;
  Udp::socket socket_;
  Udp::endpoint local_;
  bool v6_ = false;
  bool open_ = true;
  bool gso_ = true;
  std::unordered_map<std::string, std::shared_ptr<ConnState>> by_cid_;
  std::atomic<std::size_t> connections_{0};
  std::shared_ptr<const ServerConfig> server_config_;
  std::function<void(std::shared_ptr<Connection>)> accepted_;
  std::vector<std::uint8_t> reset_secret_ = [] {
    std::vector<std::uint8_t> key(32);
    random_bytes(key.data(), key.size());
    return key;
  }();
};

// The ngtcp2 side of a connection (connection.cpp).
ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref);
ngtcp2_callbacks make_callbacks(bool server);
void fill_settings(ngtcp2_settings &s, ngtcp2_transport_params &p, const Settings &cfg);
// The hold of a lone packet's acknowledgement, kept well below the peer's allowance.
ngtcp2_duration ack_hold_of(const Settings &cfg);
void set_path(ConnState &st, const Udp::endpoint &local, const Udp::endpoint &remote);
int setup_session(ConnState &st, const TlsSetup &tls, bool server, std::string_view server_name);
std::string gnutls_text(int rv);

}  // namespace dwen::core::quic::detail
