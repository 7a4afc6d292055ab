/*
 * Runs QUIC connections over one UDP socket, with ngtcp2 for the protocol and GnuTLS for the
 * handshake. Incoming datagrams go from the receive loop through a connection-id map into ngtcp2,
 * whose callbacks store stream data and wake the coroutines parked in the public handles. Outgoing
 * bytes are queued per stream and leave through the connection's flush, which also sends
 * acknowledgements and sets the timer. Connection and stream state has no lock and belongs to the
 * endpoint's strand, so the coroutines and calls that touch it must run there; the handshake flag,
 * the close reason and the connection count are published for other threads. A connection ends
 * once, with the first reason given, and that end wakes everyone who waits on it.
 */
#include "dwen/core/quic.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <array>
#include <deque>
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

namespace dwen::core::quic {

namespace detail {

namespace {

// A short-header packet does not carry the length of its connection id, so dispatch has to assume
// one. Each id this endpoint hands out must therefore have exactly this length.
constexpr std::size_t cid_length = 16;
constexpr std::size_t max_datagram = 1500;
// Bytes a writer may have queued on one stream (sent or not, not yet acknowledged) before it
// waits: the back-pressure point.
constexpr std::uint64_t send_buffer_limit = std::uint64_t{2} << 20;

// ngtcp2 needs time that never runs backwards, and compares the values of different calls with
// each other, so each timestamp given to it comes from this one steady clock.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Callers get no failure to handle: connection ids and the reset key are made here, and going on
// with unfilled bytes would make them predictable or equal.
void random_bytes(std::uint8_t *dest, std::size_t len) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, len) != 0) {
    std::abort();
  }
}

// The bytes are binary and may contain zeros, so the length is passed along instead of being found
// from a terminator.
std::string cid_key(const std::uint8_t *data, std::size_t len) {
  return std::string(reinterpret_cast<const char *>(data), len);
}

// A wake-up point for coroutines on the strand: waiters park on a timer that never expires and
// are released together by `notify`.
class Signal {
 public:
  explicit Signal(const Strand &strand) : timer_(strand, asio::steady_timer::time_point::max()) {}
  // as_tuple turns the aborted result that `notify` causes into a plain value; without it each
  // wake-up would reach the waiter as an exception.
  asio::awaitable<void> wait() { co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
  // A call with nobody waiting leaves no trace. Waiters therefore test their condition before they
  // wait and again after, with no suspension between test and wait, which on one strand leaves no
  // gap for a lost wake-up. Cancelling keeps the expiry time, so the timer can be waited on again.
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// True when the calling coroutine has been asked to stop.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

struct StreamState {
  StreamState(std::int64_t id, const Strand &strand) : id(id), readable(strand), writable(strand) {}

  std::int64_t id;
  // Receiving.
  std::deque<std::vector<std::uint8_t>> recv;
  // Bytes of recv.front() the reader already has, so a small read can leave the rest of a chunk
  // for the next one.
  std::size_t recv_front_pos = 0;
  bool recv_fin = false;
  bool read_done = false;  // the reader saw the end or gave up
  std::optional<std::string> read_error;
  Signal readable;
  // Sending: chunks[0] starts at stream offset `base`; bytes before `sent` went to ngtcp2.
  std::deque<std::vector<std::uint8_t>> chunks;
  // Offsets count from the start of the stream and keep base <= sent <= end. With chunks of 1000
  // and 500 bytes queued and 1200 taken by ngtcp2, base is 0, sent 1200 and end 1500. ngtcp2 keeps
  // pointers into the chunks until they are acknowledged, so their bytes must not be moved or
  // changed before that.
  std::uint64_t base = 0;
  std::uint64_t sent = 0;
  std::uint64_t end = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  bool blocked = false;  // flow control said no during the current flush
  std::optional<std::string> write_error;
  Signal writable;
  bool closed = false;  // ngtcp2 forgot the stream

  // A FIN counts as pending by itself: when finish() comes after the last byte has gone, sent
  // equals end and one more write without data is still due.
  bool has_pending() const {
    return !write_error && !closed && (sent < end || (fin_wanted && !fin_sent));
  }
};

class EndpointCore;

// State of one connection. It holds the endpoint and the endpoint's id map holds it, a cycle that
// finish_close breaks through forget(). Until then the connection lives on even if no handle
// refers to it.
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
  // Filled through note_handshake_failure while the TLS code runs, and preferred by on_datagram
  // over the less precise alert name.
  std::string handshake_failure;
  asio::steady_timer timer;
  bool timer_armed = false;
  // The ngtcp2 deadline the pending wait was set for; it has meaning just while `timer_armed` is
  // true.
  ngtcp2_tstamp armed_expiry = 0;
  Signal handshake_signal;
  Signal streams_signal;
  Signal accept_signal;
  std::map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::int64_t rr_next = 0;  // round-robin start of the next flush
  std::deque<std::shared_ptr<StreamState>> incoming;
  std::vector<std::string> cids;
  bool flush_posted = false;

  void on_datagram(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from);
  void flush();
  void arm_timer();
  void on_timer();
  void fail(std::string reason, const ngtcp2_connection_close_error *ccerr);
  void finish_close(std::string reason);
  void close_app(std::uint64_t code, std::string_view reason);
  std::shared_ptr<StreamState> stream(std::int64_t id);
  void wake_all();
};

// Owns the socket and finds the connection for each datagram. The id map is used without a lock,
// so apart from the address and the atomic count its methods must be called on the strand.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
 public:
  EndpointCore(Strand strand, Udp::socket socket)
      : strand_(std::move(strand)), socket_(std::move(socket)) {
    local_ = socket_.local_endpoint();
    v6_ = local_.address().is_v6();
  }

  const Strand &strand() const { return strand_; }
  const Udp::endpoint &local() const { return local_; }

  // Separate from the constructor because shared_from_this needs an owning shared_ptr first. The
  // loop holds that reference, so the core lives at least until the loop ends.
  void start() {
    auto self = shared_from_this();
    asio::co_spawn(strand_, receive_loop(self), asio::detached);
  }

  // The address as the socket sees it: IPv4 peers of a dual-stack socket are v4-mapped.
  Udp::endpoint socket_form(const Udp::endpoint &remote) const {
    // The stored `remote` has to be in this form, because unknown_short_packet compares it with
    // the sender address that recvmsg reports.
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
                  const Udp::endpoint &to) {
    if (!open_ || len == 0) {
      return;
    }
    // A single datagram needs no segmentation, so it goes through the plain path below.
    if (gso_ && len > segment) {
      msghdr msg{};
      iovec iov{const_cast<std::uint8_t *>(data), len};
      msg.msg_name = const_cast<void *>(static_cast<const void *>(to.data()));
      msg.msg_namelen = static_cast<socklen_t>(to.size());
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr *cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto size = static_cast<std::uint16_t>(segment);
      std::memcpy(CMSG_DATA(cm), &size, sizeof size);
      const auto sent = ::sendmsg(socket_.native_handle(), &msg, 0);
      // Errors other than these three, a full socket buffer for one, are treated as packet loss
      // and left to QUIC's recovery. The three mean that offload does not work here; then the same
      // bytes are sent again below, one datagram at a time.
      if (sent >= 0 || (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT)) {
        return;
      }
      gso_ = false;  // not here: one datagram at a time from now on
    }
    // With len 3100 and segment 1400 this sends 1400, 1400 and 300 bytes.
    for (std::size_t at = 0; at < len; at += segment) {
      send(data + at, std::min(segment, len - at), to);
    }
  }

  void add_cid(const std::string &cid, const std::shared_ptr<ConnState> &conn) {
    by_cid_[cid] = conn;
  }
  void remove_cid(const std::string &cid) { by_cid_.erase(cid); }
  // A new connection is carried from now on (its first id is in).
  void count_in() { ++connections_; }
  void forget(const ConnState *conn) {
    bool had = false;
    // A connection is usually in the map under several ids, so the whole map is searched, but the
    // count goes down once. A second call finds nothing and leaves the count alone.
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
    // Without a configured secret the random key made with the endpoint stays in use, and its
    // tokens cannot be reproduced after a restart.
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

  void shutdown() {
    open_ = false;
    // Closing a connection erases its ids from `by_cid_`, so the loop runs over a copy. The copy
    // also keeps the connections alive meanwhile; one listed under several ids is closed at the
    // first and ignores the later calls.
    auto conns = by_cid_;
    for (auto &[cid, conn] : conns) {
      conn->close_app(0, "");
    }
    by_cid_.clear();
    connections_ = 0;
    boost::system::error_code ec;
    // Ends the wait in receive_loop, which then returns and lets go of its reference to this core.
    socket_.close(ec);
  }

 private:
  // Reads what the socket has whenever it is readable. With receive offload several datagrams
  // of one sender arrive as one buffer with their segment size, and are split here.
  static asio::awaitable<void> receive_loop(std::shared_ptr<EndpointCore> self) {
    // A UDP payload is shorter than 64 KiB, also when the kernel has joined several datagrams, so
    // nothing is cut off.
    std::vector<std::uint8_t> buf(65536);
    while (self->open_) {
      auto [ec] = co_await self->socket_.async_wait(Udp::socket::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
      if (!self->open_) {
        break;
      }
      if (ec) {
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
          break;
        }
        continue;
      }
      std::vector<std::shared_ptr<ConnState>> touched;
      // The limit lets the connections flush, and so acknowledge, even while the socket never runs
      // dry. What is left keeps the socket readable, and the next wait returns at once.
      for (int i = 0; i < 64 && self->open_; ++i) {
        sockaddr_storage from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const auto n = ::recvmsg(self->socket_.native_handle(), &msg, MSG_DONTWAIT);
        if (n < 0) {
          break;  // nothing more now, or an error about one peer (ICMP)
        }
        // Without a segment size from the kernel the buffer is one datagram. With n = 3000 and a
        // reported size of 1200 the loop below hands on 1200, 1200 and 600 bytes; with n = 0 it
        // does not run at all.
        std::size_t segment = static_cast<std::size_t>(n);
        for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
          if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(cm), sizeof size);
            if (size > 0) {
              segment = static_cast<std::size_t>(size);
            }
          }
        }
        Udp::endpoint sender;
        if (msg.msg_namelen > sender.capacity()) {
          continue;
        }
        std::memcpy(sender.data(), &from, msg.msg_namelen);
        sender.resize(msg.msg_namelen);
        for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += segment) {
          self->dispatch(buf.data() + at, std::min(segment, static_cast<std::size_t>(n) - at),
                         sender, touched);
        }
      }
      // Flushing waits until the whole burst has been read, so one packet can acknowledge many,
      // and each connection is flushed once however many datagrams it got.
      for (auto &conn : touched) {
        conn->flush();
      }
    }
  }

  void dispatch(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from,
                std::vector<std::shared_ptr<ConnState>> &touched) {
    ngtcp2_version_cid vc;
    // A nonzero result covers malformed packets and also versions ngtcp2 does not support; both
    // are dropped without an answer.
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, cid_length) != 0) {
      return;
    }
    auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen));
    std::shared_ptr<ConnState> conn;
    // The top bit of the first byte marks a long header. A new connection starts with a
    // long-header packet, so a short one with an unknown id can never lead to accept().
    const bool short_header = (data[0] & 0x80) == 0;
    if (it != by_cid_.end()) {
      conn = it->second;
    } else if (short_header) {
      unknown_short_packet(data, len, vc, from, touched);
      return;
    } else if (server_config_) {
      conn = accept(data, len, from);
    }
    if (!conn) {
      return;
    }
    conn->on_datagram(data, len, from);
    if (std::find(touched.begin(), touched.end(), conn) == touched.end()) {
      touched.push_back(conn);
    }
  }

  std::shared_ptr<ConnState> accept(const std::uint8_t *data, std::size_t len,
                                    const Udp::endpoint &from);

  // A short-header packet for no connection id of ours. It may be the stateless reset of a peer
  // that restarted and forgot our connection: the connections with that peer look at it (the
  // reset carries no id of ours, only the token the peer gave us). A server answers it with a
  // stateless reset of its own, so the client of a connection this endpoint forgot learns it.
  void unknown_short_packet(const std::uint8_t *data, std::size_t len,
                            const ngtcp2_version_cid &vc, const Udp::endpoint &from,
                            std::vector<std::shared_ptr<ConnState>> &touched) {
    // Collected before any of them is called: on_datagram may close a connection, which erases map
    // entries and would break an iteration over `by_cid_`. The search in `peers` drops repeats,
    // since a connection appears once per id.
    std::vector<std::shared_ptr<ConnState>> peers;
    for (const auto &[cid, conn] : by_cid_) {
      if (conn->remote == from && std::find(peers.begin(), peers.end(), conn) == peers.end()) {
        peers.push_back(conn);
      }
    }
    for (const auto &conn : peers) {
      conn->on_datagram(data, len, from);
      if (std::find(touched.begin(), touched.end(), conn) == touched.end()) {
        touched.push_back(conn);
      }
    }
    // Smaller than what came in (two endpoints never reset each other in a loop), and at least
    // the 21 bytes every reset needs.
    constexpr std::size_t min_reset = 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + 16;
    if (!server_config_ || !peers.empty() || len <= min_reset || vc.dcidlen != cid_length) {
      return;
    }
    ngtcp2_cid dcid;
    ngtcp2_cid_init(&dcid, vc.dcid, vc.dcidlen);
    std::array<std::uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token{};
    reset_token(token.data(), dcid);
    // For len 1200 the size is 43, with 43 - 1 - 16 = 26 random bytes passed on. The shortest
    // packet that gets here has 23 bytes and gives size 22 with 5 random bytes, the least a reset
    // may have.
    const std::size_t size = std::min<std::size_t>(len - 1, 43);
    std::array<std::uint8_t, 43> rand{};
    random_bytes(rand.data(), rand.size());
    std::array<std::uint8_t, 64> out{};
    const auto n = ngtcp2_pkt_write_stateless_reset(out.data(), size, token.data(), rand.data(),
                                                    size - 1 - token.size());
    if (n > 0) {
      send(out.data(), static_cast<std::size_t>(n), from);
    }
  }

  Strand strand_;
  Udp::socket socket_;
  Udp::endpoint local_;
  bool v6_ = false;
  bool open_ = true;
  bool gso_ = true;
  // Owns the connections, each under all the ids that its peer may currently address it by.
  std::unordered_map<std::string, std::shared_ptr<ConnState>> by_cid_;
  // Atomic because the count is also read outside the strand, through Endpoint::connection_count.
  std::atomic<std::size_t> connections_{0};
  std::shared_ptr<const ServerConfig> server_config_;
  std::function<void(std::shared_ptr<Connection>)> accepted_;
  std::vector<std::uint8_t> reset_secret_ = [] {
    std::vector<std::uint8_t> key(32);
    random_bytes(key.data(), key.size());
    return key;
  }();
};

namespace {

ConnState *state_of(void *user_data) {
  return static_cast<ConnState *>(user_data);
}

// Lets ngtcp2's GnuTLS glue get from a TLS session to its connection. note_handshake_failure also
// compares against this function to recognise sessions set up here.
ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref) {
  return static_cast<ConnState *>(ref->user_data)->conn;
}

void rand_cb(std::uint8_t *dest, std::size_t len, const ngtcp2_rand_ctx *) {
  random_bytes(dest, len);
}

// The id goes into the map before the peer can learn of it, so its first use already finds the
// connection. The token comes from reset_token, the same derivation that unknown_short_packet
// uses, so a later reset for this id carries the token the peer was told.
int get_new_cid_cb(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t cidlen,
                   void *user_data) {
  auto *st = state_of(user_data);
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  st->endpoint->reset_token(token, *cid);
  auto key = cid_key(cid->data, cid->datalen);
  st->cids.push_back(key);
  st->endpoint->add_cid(key, st->shared_from_this());
  return 0;
}

int remove_cid_cb(ngtcp2_conn *, const ngtcp2_cid *cid, void *user_data) {
  auto *st = state_of(user_data);
  auto key = cid_key(cid->data, cid->datalen);
  st->endpoint->remove_cid(key);
  std::erase(st->cids, key);
  return 0;
}

int handshake_completed_cb(ngtcp2_conn *, void *user_data) {
  auto *st = state_of(user_data);
  st->handshake_done = true;
  st->handshake_published = true;
  // open_stream also waits for the handshake, but on the streams signal, so both have to be
  // notified.
  st->handshake_signal.notify();
  st->streams_signal.notify();
  return 0;
}

// Stores the bytes for read_some and wakes it. The flow-control window is not reopened here but
// when the reader takes the bytes, so a slow reader holds the peer back.
int recv_stream_data_cb(ngtcp2_conn *, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t *data, std::size_t datalen, void *user_data, void *) {
  auto *st = state_of(user_data);
  auto s = st->stream(stream_id);
  if (datalen > 0 && !s->read_done) {
    // `data` is valid during this callback alone, hence the copy.
    s->recv.emplace_back(data, data + datalen);
  } else if (datalen > 0) {
    // Nobody will read these: give the window back at once.
    ngtcp2_conn_extend_max_stream_offset(st->conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(st->conn, datalen);
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
    s->recv_fin = true;
  }
  s->readable.notify();
  return 0;
}

int acked_cb(ngtcp2_conn *, std::int64_t stream_id, std::uint64_t offset, std::uint64_t datalen,
             void *user_data, void *) {
  auto *st = state_of(user_data);
  auto it = st->streams.find(stream_id);
  if (it == st->streams.end()) {
    return 0;
  }
  auto &s = *it->second;
  const std::uint64_t acked = offset + datalen;
  // Acknowledgements arrive in stream order, so everything below `acked` is done with. Chunks are
  // freed whole: with chunks of 1000 and 500 bytes at base 0, an acknowledgement up to 1100 frees
  // the first and moves base to 1000, and the second stays until 1500 is reached.
  while (!s.chunks.empty() && s.base + s.chunks.front().size() <= acked &&
         s.base + s.chunks.front().size() <= s.sent) {
    s.base += s.chunks.front().size();
    s.chunks.pop_front();
  }
  s.writable.notify();
  return 0;
}

int stream_open_cb(ngtcp2_conn *, std::int64_t stream_id, void *user_data) {
  auto *st = state_of(user_data);
  // Streams the peer can only send on are not offered to accept_stream, whose callers expect to be
  // able to answer.
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    return 0;
  }
  st->incoming.push_back(st->stream(stream_id));
  st->accept_signal.notify();
  return 0;
}

int stream_close_cb(ngtcp2_conn *, std::uint32_t, std::int64_t stream_id, std::uint64_t,
                    void *user_data, void *) {
  auto *st = state_of(user_data);
  auto it = st->streams.find(stream_id);
  if (it == st->streams.end()) {
    return 0;
  }
  // Keeps the state alive past the erase below. A handle may still hold it too, and can go on
  // reading what was buffered.
  auto s = it->second;
  s->closed = true;
  // After a FIN the reader has a proper end to reach, so the close is no error for it; the same
  // goes for the writer once its FIN is out.
  if (!s->recv_fin && !s->read_error) {
    s->read_error = "stream closed";
  }
  if (!s->fin_sent && !s->write_error) {
    s->write_error = "stream closed";
  }
  s->readable.notify();
  s->writable.notify();
  st->streams.erase(it);
  return 0;
}

int stream_reset_cb(ngtcp2_conn *, std::int64_t stream_id, std::uint64_t, std::uint64_t,
                    void *user_data, void *) {
  auto *st = state_of(user_data);
  auto it = st->streams.find(stream_id);
  // After a FIN all the data is here and a reset changes nothing for the reader. Before it,
  // read_some still hands out the buffered bytes and then reports this error.
  if (it != st->streams.end() && !it->second->recv_fin) {
    it->second->read_error = "stream reset by peer";
    it->second->readable.notify();
  }
  return 0;
}

// Runs inside ngtcp2_conn_read_pkt, which then returns NGTCP2_ERR_DRAINING; on_datagram tells a
// reset from an ordinary close by this flag.
int stateless_reset_cb(ngtcp2_conn *, const ngtcp2_pkt_stateless_reset *, void *user_data) {
  state_of(user_data)->reset_seen = true;
  return 0;
}

int extend_streams_cb(ngtcp2_conn *, std::uint64_t, void *user_data) {
  state_of(user_data)->streams_signal.notify();
  return 0;
}

// Does not flush, because ngtcp2 forbids write calls from its callbacks. The receive loop flushes
// the connection after the packet has been read.
int extend_stream_data_cb(ngtcp2_conn *, std::int64_t stream_id, std::uint64_t, void *user_data,
                          void *) {
  auto *st = state_of(user_data);
  auto it = st->streams.find(stream_id);
  if (it != st->streams.end()) {
    it->second->blocked = false;
  }
  return 0;
}

// The side decides which initial-key helper ngtcp2 needs, and Retry packets go from server to
// client, so a server has no handler for them.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = get_new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.extend_max_local_streams_bidi = extend_streams_cb;
  cb.recv_stateless_reset = stateless_reset_cb;
  cb.extend_max_stream_data = extend_stream_data_cb;
  return cb;
}

void fill_settings(ngtcp2_settings &s, ngtcp2_transport_params &p, const Settings &cfg) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  // The windows start at the configured size and ngtcp2 may grow them up to twice that: with a
  // stream window of 1 MiB a fast stream can get to 2 MiB. The memory one peer can fill follows
  // from these limits.
  s.max_window = cfg.connection_window * 2;
  s.max_stream_window = cfg.stream_window * 2;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = cfg.stream_window;
  p.initial_max_stream_data_bidi_remote = cfg.stream_window;
  p.initial_max_stream_data_uni = cfg.stream_window;
  p.initial_max_data = cfg.connection_window;
  p.initial_max_streams_bidi = cfg.max_bidi_streams;
  p.initial_max_streams_uni = cfg.max_uni_streams;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(cfg.idle_timeout).count());
}

// The addresses are copied into the storage inside `st`, so the arguments need not outlive the
// call.
void set_path(ConnState &st, const Udp::endpoint &local, const Udp::endpoint &remote) {
  ngtcp2_path_storage_init(&st.path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                           remote.data(), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
}

}  // namespace

// The connection refers to the session as its TLS handle and therefore goes first. Either can be
// null when setting up failed halfway.
ConnState::~ConnState() {
  if (conn) {
    ngtcp2_conn_del(conn);
  }
  if (session) {
    gnutls_deinit(session);
  }
}

// Finds or creates the state, so the order in which ngtcp2 reports a stream's opening and its
// first data does not matter.
std::shared_ptr<StreamState> ConnState::stream(std::int64_t id) {
  auto it = streams.find(id);
  if (it != streams.end()) {
    return it->second;
  }
  auto s = std::make_shared<StreamState>(id, strand);
  streams.emplace(id, s);
  return s;
}

// Needs `close_reason` to be set, since it becomes the error of the streams. A stream that already
// has its FIN gets no read error, and its reader still comes to a normal end.
void ConnState::wake_all() {
  handshake_signal.notify();
  streams_signal.notify();
  accept_signal.notify();
  for (auto &[id, s] : streams) {
    if (!s->read_error && !s->recv_fin) {
      s->read_error = *close_reason;
    }
    if (!s->write_error) {
      s->write_error = *close_reason;
    }
    s->readable.notify();
    s->writable.notify();
  }
}

// Ends the connection without sending anything. The reason is stored before anyone is woken, and
// the streams are woken before the map is cleared. forget() drops the endpoint's references, so
// the caller must hold one of its own or this object would be destroyed while still running.
void ConnState::finish_close(std::string reason) {
  if (close_reason) {
    return;
  }
  close_reason = std::move(reason);
  {
    std::lock_guard lock(published_mutex);
    published_reason = close_reason;
  }
  timer.cancel();
  endpoint->forget(this);
  wake_all();
  streams.clear();
}

// Tells the peer with a close packet if there is an error to report, then ends the connection. The
// packet has to be written first, because finish_close takes the connection out of use.
void ConnState::fail(std::string reason, const ngtcp2_connection_close_error *ccerr) {
  if (close_reason) {
    return;
  }
  if (ccerr && conn) {
    std::array<std::uint8_t, max_datagram> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), ccerr,
                                                now_ts());
    if (n > 0) {
      endpoint->send(buf.data(), static_cast<std::size_t>(n), remote);
    }
  }
  finish_close(std::move(reason));
}

void ConnState::close_app(std::uint64_t code, std::string_view reason) {
  if (close_reason) {
    return;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t *>(reason.data()), reason.size());
  // `reason` goes to the peer, while local waiters see this fixed text. `ccerr` merely points at
  // the reason's bytes, which is enough because fail() uses it before returning.
  fail("closed by this side", &ccerr);
}

void ConnState::on_datagram(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from) {
  if (close_reason) {
    return;
  }
  ngtcp2_path path = this->path.path;
  Udp::endpoint local = endpoint->local();
  path.local.addr =
      const_cast<ngtcp2_sockaddr *>(reinterpret_cast<const ngtcp2_sockaddr *>(local.data()));
  path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  path.remote.addr =
      const_cast<ngtcp2_sockaddr *>(reinterpret_cast<const ngtcp2_sockaddr *>(from.data()));
  path.remote.addrlen = static_cast<ngtcp2_socklen>(from.size());
  ngtcp2_pkt_info pi{};
  // The callbacks above run inside this call and update the streams. Success returns without a
  // flush, which receive_loop does after the whole burst.
  int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, data, len, now_ts());
  if (rv == 0) {
    return;
  }
  ngtcp2_connection_close_error ccerr;
  switch (rv) {
  // Once the peer has closed, QUIC allows no more packets from this side, so this case and the
  // next use finish_close and not fail().
  case NGTCP2_ERR_DRAINING:
    finish_close(reset_seen       ? "reset by the peer"
                 : handshake_done ? "closed by the peer"
                                  : "the peer refused the handshake");
    return;
  case NGTCP2_ERR_DROP_CONN:
    finish_close("dropped");
    return;
  case NGTCP2_ERR_CRYPTO: {
    // ngtcp2's GnuTLS glue keeps no error code; a certificate the verifier refuses is
    // recognised by asking the verifier again, anything else by the alert.
    std::string why = handshake_failure;
    unsigned peers = 0;
    if (why.empty() && tls && tls->failure_text && gnutls_certificate_get_peers(session, &peers) &&
        peers > 0) {
      auto text = tls->failure_text(session, GNUTLS_E_CERTIFICATE_ERROR);
      // The stock GnuTLS text for this code says nothing specific about the certificate; in that
      // case `why` stays empty and the alert name is used.
      if (text != gnutls_strerror(GNUTLS_E_CERTIFICATE_ERROR)) {
        why = std::move(text);
      }
    }
    if (why.empty()) {
      const char *alert = gnutls_alert_get_name(gnutls_alert_get(session));
      why = alert ? alert : ngtcp2_strerror(rv);
    }
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &ccerr, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
    fail("TLS handshake failed: " + why, &ccerr);
    return;
  }
  default:
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    fail(ngtcp2_strerror(rv), &ccerr);
    return;
  }
}

// Writes what the connection has to send: stream data, acknowledgements, handshake data and
// retransmissions. Each turn offers one stream's bytes to ngtcp2, which may put several streams
// into one packet. The loop ends when ngtcp2 has nothing more to write or may not write now, or
// when the packet limit is reached; then the timer is set anew.
void ConnState::flush() {
  if (close_reason) {
    return;
  }
  // Packets of one flush go out together: back to back in one buffer, sent in one call.
  thread_local std::vector<std::uint8_t> batch(64 * max_datagram);
  // The buffer belongs to the thread and is shared by its connections. That works because flush
  // never suspends and has handed the bytes to the socket before it returns.
  std::size_t used = 0;
  std::size_t segment = 0;
  auto send_out = [&] {
    endpoint->send_batch(batch.data(), used, segment, remote);
    used = 0;
    segment = 0;
  };
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const auto ts = now_ts();
  const std::size_t payload =
      std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn), 1200);
  const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn);
  // A quantum of 14400 with payloads of 1200 gives 12 packets. A quantum below one payload still
  // gives 1, so a flush can make progress, and 64 is what the buffer holds at full size.
  const std::size_t max_packets = std::clamp<std::size_t>(quantum / payload, 1, 64);
  for (auto &[id, s] : streams) {
    s->blocked = false;
  }
  std::size_t packets = 0;
  std::array<ngtcp2_vec, 16> vecs{};
  for (;;) {
    // Pick the next stream with something to send, round robin from where the last flush
    // stopped, unless the connection's own window is shut.
    std::shared_ptr<StreamState> s;
    {
      auto pick = [&](auto first, auto last) {
        for (auto it = first; it != last; ++it) {
          if (it->second->has_pending() && !it->second->blocked) {
            return it->second;
          }
        }
        return std::shared_ptr<StreamState>();
      };
      // With streams 0, 4 and 8 and rr_next 5 the search looks at 8 first and then at 0 and 4.
      auto start = streams.lower_bound(rr_next);
      s = pick(start, streams.end());
      if (!s) {
        s = pick(streams.begin(), start);
      }
    }
    // With no stream to offer, id -1 still lets ngtcp2 write control frames and complete a packet
    // that earlier turns began.
    std::int64_t sid = -1;
    std::size_t nvec = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    bool fin = false;
    if (s) {
      sid = s->id;
      std::uint64_t off = s->base;
      for (auto &chunk : s->chunks) {
        const std::uint64_t chunk_end = off + chunk.size();
        if (chunk_end > s->sent && nvec < vecs.size()) {
          // Leaves out what ngtcp2 already took. With chunks of 1000 and 500 at base 0 and sent
          // 1200, the first chunk is passed over, and the second gets skip 200 and length 300.
          const std::size_t skip = s->sent > off ? static_cast<std::size_t>(s->sent - off) : 0;
          vecs[nvec].base = chunk.data() + skip;
          vecs[nvec].len = chunk.size() - skip;
          ++nvec;
        }
        off = chunk_end;
      }
      // FIN goes with the last bytes when they all fit in this call's vectors.
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < nvec; ++i) {
        total += vecs[i].len;
      }
      // If 20 chunks wait, 16 fit and the sum stays below `end`, so FIN is left for a later turn.
      // With nothing left to send the sum is 0, sent equals end, and FIN goes alone.
      if (s->fin_wanted && s->sent + total == s->end) {
        fin = true;
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
    }
    ngtcp2_ssize datalen = -1;
    auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, batch.data() + used,
                                       std::min(max_datagram, payload), &datalen, flags, sid,
                                       nvec ? vecs.data() : nullptr, nvec, ts);
    // Looked at before the error check, because NGTCP2_ERR_WRITE_MORE is negative although the
    // bytes were accepted. Missing them here would send them twice. ngtcp2 may take fewer bytes
    // than offered, so FIN counts as sent only when `sent` has reached the end.
    if (s && datalen >= 0) {
      s->sent += static_cast<std::uint64_t>(datalen);
      if (fin && s->sent == s->end) {
        s->fin_sent = true;
      }
      rr_next = s->id + 1;
    }
    if (n < 0) {
      // The packet has room left and is not finished, so `used` stays and the next turn goes on
      // filling the same place in the buffer.
      if (n == NGTCP2_ERR_WRITE_MORE) {
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && s) {
        // Takes the stream out of this flush. Without the mark pick() could choose it again and
        // again, and the loop would not end.
        s->blocked = true;
        continue;
      }
      // A peer's STOP_SENDING makes ngtcp2 reset our side; it shows here. The buffered bytes
      // stay until the stream closes: ngtcp2 may still refer to them.
      if ((n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) && s) {
        s->write_error = "stream closed";
        s->writable.notify();
        continue;
      }
      // Packets already built leave before the close packet, which fail() sends directly.
      send_out();
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, static_cast<int>(n), nullptr,
                                                               0);
      fail(ngtcp2_strerror(static_cast<int>(n)), &ccerr);
      return;
    }
    if (n == 0) {
      break;
    }
    const auto size = static_cast<std::size_t>(n);
    if (segment == 0) {
      segment = size;
    }
    used += size;
    // A batch holds equal datagrams and may end with one shorter datagram; the kernel takes
    // at most 64 KiB in one segmented send.
    if (size < segment || used + segment > std::min<std::size_t>(batch.size(), 65000)) {
      send_out();
    }
    if (++packets >= max_packets) {
      // Pacing: let the timer (or another turn of the strand) send the rest.
      bool more = false;
      for (auto &[id2, s2] : streams) {
        more = more || (s2->has_pending() && !s2->blocked);
      }
      // Streams held back by flow control do not count, because another turn could not help them
      // before the peer opens the window. The flag keeps it to one posted flush, however often
      // flush is called in between.
      if (more && !flush_posted) {
        flush_posted = true;
        asio::post(strand, [self = shared_from_this()] {
          self->flush_posted = false;
          self->flush();
        });
      }
      break;
    }
  }
  send_out();
  // Tells ngtcp2 when this burst left, from which it works out when pacing allows the next. It
  // comes before arm_timer, because that time is part of the expiry read there.
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  arm_timer();
}

void ConnState::arm_timer() {
  if (close_reason) {
    return;
  }
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  if (expiry == std::numeric_limits<ngtcp2_tstamp>::max()) {
    return;  // a pending wait fires early at worst, which only looks again
  }
  // Setting a timer reprograms the reactor's timer each time; most flushes only push the next
  // expiry later, so a wait already due earlier is kept and looks again when it fires.
  if (timer_armed && armed_expiry <= expiry) {
    // A wait set for time 50 is kept when the expiry moves to 80: it fires at 50, finds nothing
    // due and is set to 80 by the flush. An expiry of 30 replaces it.
    return;
  }
  const ngtcp2_tstamp now = now_ts();
  const auto wait = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  timer_armed = true;
  armed_expiry = expiry;
  timer.expires_after(wait);
  // The weak pointer keeps a pending wait from holding the connection alive. A replaced or
  // cancelled wait comes back with an error and must leave `timer_armed` alone, as the flag may
  // already belong to its successor.
  timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) {
      return;
    }
    if (auto self = weak.lock()) {
      self->timer_armed = false;
      self->on_timer();
    }
  });
}

void ConnState::on_timer() {
  if (close_reason) {
    return;
  }
  // This only updates ngtcp2's state, such as which packets count as lost. The flush at the end
  // sends what has become due and sets the timer again.
  int rv = ngtcp2_conn_handle_expiry(conn, now_ts());
  if (rv != 0) {
    // After either time-out the peer is taken to be gone, so the connection ends without a close
    // packet.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      finish_close("idle time-out");
    } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      finish_close("handshake timed out");
    } else {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      fail(ngtcp2_strerror(rv), &ccerr);
    }
    return;
  }
  flush();
}

namespace {

// Creates the TLS session and returns 0 or a GnuTLS error. On an error the session stays in `st`,
// whose destructor frees it. The caller's configure hook runs last, when the session can already
// be traced back to its connection.
int setup_session(ConnState &st, const TlsSetup &tls, bool server, std::string_view server_name) {
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                   GNUTLS_NO_END_OF_EARLY_DATA;
  if (int rv = gnutls_init(&st.session, flags); rv != 0) {
    st.session = nullptr;
    return rv;
  }
  int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(st.session)
                  : ngtcp2_crypto_gnutls_configure_client_session(st.session);
  if (rv != 0) {
    return GNUTLS_E_INTERNAL_ERROR;
  }
  st.conn_ref.get_conn = get_conn;
  st.conn_ref.user_data = &st;
  // The glue reads this pointer during the handshake. It points into `st`, which therefore must
  // not move; it is held by a shared_ptr for its whole life.
  gnutls_session_set_ptr(st.session, &st.conn_ref);
  // QUIC requires TLS 1.3, and its handshake does not use the compatibility mode meant for TLS
  // over TCP.
  if (int prv = gnutls_priority_set_direct(
          st.session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
      prv != 0) {
    return prv;
  }
  if (!tls.configure) {
    return GNUTLS_E_INVALID_REQUEST;
  }
  return tls.configure(st.session, server_name);
}

std::string gnutls_text(int rv) {
  return gnutls_strerror(rv);
}

}  // namespace

// Returns as soon as the first packet has been written, without waiting for the peer. A failure
// before the id is registered just drops `st`, and its destructor frees what had been made.
std::expected<std::shared_ptr<ConnState>, std::string>
EndpointCore::make_client(const std::shared_ptr<const ClientConfig> &config,
                          const Udp::endpoint &remote_in, std::string_view server_name) {
  if (!open_) {
    return std::unexpected("the endpoint is closed");
  }
  if (!config) {
    return std::unexpected("no client configuration");
  }
  if (remote_in.address().is_v6() && !v6_) {
    return std::unexpected("an IPv6 address on an IPv4 socket");
  }
  auto st = std::make_shared<ConnState>(shared_from_this(), strand_);
  st->remote = socket_form(remote_in);
  st->config_keep = config;
  st->tls = &config->tls;
  set_path(*st, local_, st->remote);
  ngtcp2_cid dcid, scid;
  // A client makes up the first destination id, and the server replaces it with one of its own in
  // its reply.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = cid_length;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, config->settings);
  auto callbacks = make_callbacks(false);
  if (int rv = ngtcp2_conn_client_new(&st->conn, &dcid, &scid, &st->path.path, NGTCP2_PROTO_VER_V1,
                                      &callbacks, &settings, &params, nullptr, st.get());
      rv != 0) {
    st->conn = nullptr;
    return std::unexpected(std::string(ngtcp2_strerror(rv)));
  }
  if (int rv = setup_session(*st, config->tls, false, server_name); rv != 0) {
    return std::unexpected(gnutls_text(rv));
  }
  ngtcp2_conn_set_tls_native_handle(st->conn, st->session);
  if (config->settings.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        st->conn, static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   config->settings.keep_alive)
                                                   .count()));
  }
  auto key = cid_key(scid.data, scid.datalen);
  st->cids.push_back(key);
  // Id and count go in before the flush. If the flush fails, finish_close calls forget(), which
  // finds the id and takes the count back; registered afterwards, a dead connection would stay in
  // the map.
  add_cid(key, st);
  count_in();
  st->flush();
  if (st->close_reason) {
    return std::unexpected(*st->close_reason);
  }
  return st;
}

// Makes the server side of a connection from a client's first packet, and returns null if ngtcp2
// does not accept the packet as one. It needs `server_config_`, which dispatch checks; the packet
// itself is read later, by on_datagram.
std::shared_ptr<ConnState> EndpointCore::accept(const std::uint8_t *data, std::size_t len,
                                                const Udp::endpoint &from) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) {
    return nullptr;
  }
  auto st = std::make_shared<ConnState>(shared_from_this(), strand_);
  st->is_server = true;
  st->remote = from;
  st->config_keep = server_config_;
  st->tls = &server_config_->tls;
  set_path(*st, local_, from);
  ngtcp2_cid scid;
  scid.datalen = cid_length;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, server_config_->settings);
  // The client checks that the server repeats the destination id it first used, so this value has
  // to come from the packet unchanged.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  reset_token(params.stateless_reset_token, scid);
  auto callbacks = make_callbacks(true);
  if (ngtcp2_conn_server_new(&st->conn, &hd.scid, &scid, &st->path.path, hd.version, &callbacks,
                             &settings, &params, nullptr, st.get()) != 0) {
    st->conn = nullptr;
    return nullptr;
  }
  if (setup_session(*st, server_config_->tls, true, {}) != 0) {
    return nullptr;
  }
  ngtcp2_conn_set_tls_native_handle(st->conn, st->session);
  if (server_config_->settings.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        st->conn, static_cast<ngtcp2_duration>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   server_config_->settings.keep_alive)
                                                   .count()));
  }
  auto key = cid_key(scid.data, scid.datalen);
  st->cids.push_back(key);
  add_cid(key, st);
  count_in();
  // Until the client has seen the server's own id it keeps sending to the one it made up.
  // Registered under that id too, a repeated first packet reaches this connection and does not
  // start a second one.
  auto original = cid_key(hd.dcid.data, hd.dcid.datalen);
  st->cids.push_back(original);
  add_cid(original, st);
  if (accepted_) {
    // If the callback lets the handle go, its destructor closes the connection right here on the
    // strand; on_datagram then sees the close reason and ignores the packet.
    accepted_(std::make_shared<Connection>(st));
  }
  return st;
}

}  // namespace detail

using detail::ConnState;
using detail::StreamState;

// ---- Stream --------------------------------------------------------------------------------

Stream::Stream(std::shared_ptr<ConnState> conn, std::shared_ptr<StreamState> state,
               std::shared_ptr<Connection> keep)
    : conn_(std::move(conn)), state_(std::move(state)), keep_(std::move(keep)) {}

Stream::~Stream() {
  // Runs at once when already on the strand and is posted otherwise. The lambda owns all it needs,
  // since the handle may be gone by then. An unfinished write side is reset, so the peer does not
  // take cut-off data for the whole.
  asio::dispatch(conn_->strand, [conn = conn_, s = state_, keep = std::move(keep_)]() mutable {
    if (!conn->close_reason && !s->closed) {
      if (!s->recv_fin && !s->read_error) {
        ngtcp2_conn_shutdown_stream_read(conn->conn, s->id, 0);
      }
      if (!s->fin_wanted && !s->write_error) {
        ngtcp2_conn_shutdown_stream_write(conn->conn, s->id, 0);
      }
      // Data still buffered for a finished stream goes on being sent.
      conn->flush();
    }
    // From now on recv_stream_data_cb discards data for this stream and gives its window back, so
    // an abandoned stream does not use up the connection's share.
    s->read_done = true;
    // Releasing `keep` may close the connection; that happens here, on the strand.
    keep.reset();
  });
}

std::int64_t Stream::id() const {
  return state_->id;
}

// Buffered bytes are served before the end and before an error, so data that came ahead of a reset
// or close is not lost. For a non-empty `into`, a result of 0 means the end of the stream.
asio::awaitable<std::expected<std::size_t, std::string>>
Stream::read_some(std::span<std::uint8_t> into) {
  auto &s = *state_;
  for (;;) {
    if (!s.recv.empty()) {
      std::size_t copied = 0;
      // With room for 1000 and chunks of 600 and 700, this copies 600 and then 400, sets
      // recv_front_pos to 400 and leaves 300 for the next call.
      while (copied < into.size() && !s.recv.empty()) {
        auto &front = s.recv.front();
        const std::size_t take = std::min(into.size() - copied, front.size() - s.recv_front_pos);
        std::copy_n(front.data() + s.recv_front_pos, take, into.data() + copied);
        copied += take;
        s.recv_front_pos += take;
        if (s.recv_front_pos == front.size()) {
          s.recv.pop_front();
          s.recv_front_pos = 0;
        }
      }
      // Taking bytes reopens the window, and the flush tells the peer. Once ngtcp2 has forgotten
      // the stream, its id must not be used any more, but the connection's window still has to be
      // given back.
      if (!conn_->close_reason && !s.closed) {
        ngtcp2_conn_extend_max_stream_offset(conn_->conn, s.id, copied);
        ngtcp2_conn_extend_max_offset(conn_->conn, copied);
        conn_->flush();
      } else if (!conn_->close_reason) {
        ngtcp2_conn_extend_max_offset(conn_->conn, copied);
      }
      co_return copied;
    }
    if (s.recv_fin) {
      s.read_done = true;
      co_return 0;
    }
    if (s.read_error) {
      co_return std::unexpected(*s.read_error);
    }
    if (into.empty()) {
      co_return 0;
    }
    co_await s.readable.wait();
    if (co_await detail::cancelled()) {
      co_return std::unexpected("cancelled");
    }
  }
}

// Copies the bytes into the send queue and returns when all are queued, not when the peer has
// them. `bytes` must stay valid until then, because the call may wait between pieces.
asio::awaitable<std::expected<void, std::string>>
Stream::write_all(std::span<const std::uint8_t> bytes) {
  auto &s = *state_;
  while (!bytes.empty()) {
    if (s.write_error) {
      co_return std::unexpected(*s.write_error);
    }
    if (s.fin_wanted) {
      co_return std::unexpected("stream already finished");
    }
    // Counts unacknowledged bytes as well, since base moves with acknowledgements. With 1.5 MiB
    // queued, a write of 1 MiB adds 0.5 MiB and waits for the rest until acknowledged chunks are
    // freed.
    const std::uint64_t queued = s.end - s.base;
    if (queued >= detail::send_buffer_limit) {
      co_await s.writable.wait();
      if (co_await detail::cancelled()) {
        co_return std::unexpected("cancelled");
      }
      continue;
    }
    const std::size_t take = std::min<std::size_t>(
        bytes.size(), static_cast<std::size_t>(detail::send_buffer_limit - queued));
    s.chunks.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    s.end += take;
    bytes = bytes.subspan(take);
    conn_->flush();
  }
  // The last flush above may itself have ended the stream or the connection, and the loop does not
  // look again after it.
  if (s.write_error) {
    co_return std::unexpected(*s.write_error);
  }
  co_return std::expected<void, std::string>{};
}

// Marks the end after the bytes queued so far and does not wait for them to go out. A second call
// succeeds without effect, and later writes are refused.
std::expected<void, std::string> Stream::finish() {
  auto &s = *state_;
  if (s.write_error) {
    return std::unexpected(*s.write_error);
  }
  if (!s.fin_wanted) {
    s.fin_wanted = true;
    conn_->flush();
  }
  return {};
}

// Gives up reading and drops what is buffered. A reader that is waiting wakes up and gets
// "stopped"; if the FIN was already in, nothing is sent to the peer and a later read returns the
// end.
void Stream::stop_sending(std::uint64_t code) {
  auto &s = *state_;
  if (!conn_->close_reason && !s.closed && !s.recv_fin) {
    ngtcp2_conn_shutdown_stream_read(conn_->conn, s.id, code);
    conn_->flush();
  }
  s.read_done = true;
  if (!s.read_error && !s.recv_fin) {
    s.read_error = "stopped";
  }
  s.recv.clear();
  s.readable.notify();
}

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<ConnState> state) : state_(std::move(state)) {}

// Each Stream holds a reference to its Connection, so this runs, and closes the connection, after
// the last stream handle has gone as well.
Connection::~Connection() {
  asio::dispatch(state_->strand, [st = state_] { st->close_app(0, ""); });
}

asio::awaitable<std::expected<void, std::string>> Connection::handshake() {
  auto &st = *state_;
  for (;;) {
    // Comes first because `handshake_done` stays true after a close; a connection that has ended
    // reports its reason and not success.
    if (st.close_reason) {
      co_return std::unexpected(*st.close_reason);
    }
    if (st.handshake_done) {
      co_return std::expected<void, std::string>{};
    }
    co_await st.handshake_signal.wait();
    if (co_await detail::cancelled()) {
      co_return std::unexpected("cancelled");
    }
  }
}

bool Connection::handshake_done() const {
  return state_->handshake_published.load();
}

std::optional<std::string> Connection::close_reason() const {
  std::lock_guard lock(state_->published_mutex);
  return state_->published_reason;
}

// Waits for the handshake and for room under the peer's stream limit. If the limit grows by one
// while two callers wait, both wake, the first takes the stream, and the second finds none left
// and waits again.
asio::awaitable<std::expected<std::shared_ptr<Stream>, std::string>> Connection::open_stream() {
  auto &st = *state_;
  for (;;) {
    if (st.close_reason) {
      co_return std::unexpected(*st.close_reason);
    }
    if (st.handshake_done && ngtcp2_conn_get_streams_bidi_left(st.conn) > 0) {
      std::int64_t id = -1;
      int rv = ngtcp2_conn_open_bidi_stream(st.conn, &id, nullptr);
      if (rv == 0) {
        auto s = st.stream(id);
        co_return std::make_shared<Stream>(state_, s, shared_from_this());
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
        co_return std::unexpected(std::string(ngtcp2_strerror(rv)));
      }
    }
    co_await st.streams_signal.wait();
    if (co_await detail::cancelled()) {
      co_return std::unexpected("cancelled");
    }
  }
}

asio::awaitable<std::shared_ptr<Stream>> Connection::accept_stream() {
  auto &st = *state_;
  for (;;) {
    // Streams that arrived before a close are still handed out; the queue keeps them when the
    // connection's map is cleared. Null follows once it is empty.
    if (!st.incoming.empty()) {
      auto s = st.incoming.front();
      st.incoming.pop_front();
      co_return std::make_shared<Stream>(state_, s, shared_from_this());
    }
    if (st.close_reason) {
      co_return nullptr;
    }
    co_await st.accept_signal.wait();
    if (co_await detail::cancelled()) {
      co_return nullptr;
    }
  }
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  // Called directly, unlike in the destructor, so the caller must be on the strand.
  state_->close_app(code, reason);
}

Udp::endpoint Connection::remote_endpoint() const {
  return state_->remote;
}

const Strand &Connection::executor() const {
  return state_->strand;
}

// ---- Endpoint ------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}

Endpoint::~Endpoint() {
  asio::dispatch(core_->strand(), [core = core_] { core->shutdown(); });
}

std::expected<std::shared_ptr<Endpoint>, std::error_code>
Endpoint::bind(asio::io_context::executor_type executor, const Udp::endpoint &local) {
  Strand strand = asio::make_strand(executor);
  Udp::socket socket(strand);
  boost::system::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec && local.address().is_v6()) {
    // Dual-stack where the system allows; a refusal leaves an IPv6-only socket.
    boost::system::error_code ignored;
    // Has to come before bind, which fixes what the socket accepts.
    socket.set_option(asio::ip::v6_only(false), ignored);
  }
  if (!ec) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
    int one = 1;
    ::setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &one, sizeof one);  // where there is one
    socket.bind(local, ec);
  }
  if (!ec) {
    // A send on a full buffer must fail at once and not block, or it would hold up the strand and
    // all connections on it.
    socket.non_blocking(true, ec);
  }
  if (ec) {
    return std::unexpected(std::error_code(ec.value(), std::system_category()));
  }
  auto core = std::make_shared<detail::EndpointCore>(strand, std::move(socket));
  core->start();
  return std::make_shared<Endpoint>(core);
}

const Strand &Endpoint::executor() const {
  return core_->strand();
}

Udp::endpoint Endpoint::local_endpoint() const {
  return core_->local();
}

// The connection returned is still in its handshake; its outcome comes from Connection::handshake.
// Must be called on the endpoint's strand, because the connection is registered and flushed right
// here.
std::expected<std::shared_ptr<Connection>, std::string>
Endpoint::connect(const std::shared_ptr<const ClientConfig> &config, const Udp::endpoint &remote,
                  std::string_view server_name) {
  auto st = core_->make_client(config, remote, server_name);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  return std::make_shared<Connection>(std::move(*st));
}

void Endpoint::serve(std::shared_ptr<const ServerConfig> config,
                     std::function<void(std::shared_ptr<Connection>)> accepted) {
  core_->serve(std::move(config), std::move(accepted));
}

void Endpoint::shutdown() {
  core_->shutdown();
}

std::size_t Endpoint::connection_count() const {
  return core_->connection_count();
}

// Records why the TLS code refused the peer, for on_datagram to report when the handshake fails. A
// session without a pointer is ignored, as is one whose reference names another get_conn, since
// its user data would not be a ConnState.
void note_handshake_failure(gnutls_session_t session, std::string_view reason) {
  auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
  if (ref && ref->get_conn == detail::get_conn) {
    static_cast<ConnState *>(ref->user_data)->handshake_failure = std::string(reason);
  }
}

}  // namespace dwen::core::quic
