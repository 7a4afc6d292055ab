// A QUIC connection: ngtcp2's callbacks, reading and writing its packets, its timer, closing;
// and the Connection handle.
#include "quic/internal.hpp"

namespace dwen::core::quic {

namespace detail {

ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref) {
  return static_cast<ConnState *>(ref->user_data)->conn;
}

namespace {
ConnState *state_of(void *user_data) {
  return static_cast<ConnState *>(user_data);
}

void rand_cb(std::uint8_t *dest, std::size_t len, const ngtcp2_rand_ctx *) {
  random_bytes(dest, len);
}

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
  st->handshake_signal.notify();
  st->streams_signal.notify();
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn *, std::uint32_t flags, std::int64_t stream_id, std::uint64_t,
                        const std::uint8_t *data, std::size_t datalen, void *user_data, void *) {
  auto *st = state_of(user_data);
  auto s = st->stream(stream_id);
  if (datalen > 0 && !s->read_done) {
    s->recv.emplace_back(data, data + datalen);
  } else if (datalen > 0) {
    // Nobody will read these: give the window back at once.
    ngtcp2_conn_extend_max_stream_offset(st->conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(st->conn, datalen);
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
    s->recv_fin = true;
  }
  if (std::find(st->readers_due.begin(), st->readers_due.end(), s) == st->readers_due.end()) {
    st->readers_due.push_back(std::move(s));
  }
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
  auto s = it->second;
  s->closed = true;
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
  if (it != st->streams.end() && !it->second->recv_fin) {
    it->second->read_error = "stream reset by peer";
    it->second->readable.notify();
  }
  return 0;
}

int stateless_reset_cb(ngtcp2_conn *, const ngtcp2_pkt_stateless_reset *, void *user_data) {
  state_of(user_data)->reset_seen = true;
  return 0;
}

int extend_streams_cb(ngtcp2_conn *, std::uint64_t, void *user_data) {
  state_of(user_data)->streams_signal.notify();
  return 0;
}

int extend_stream_data_cb(ngtcp2_conn *, std::int64_t stream_id, std::uint64_t, void *user_data,
                          void *) {
  auto *st = state_of(user_data);
  auto it = st->streams.find(stream_id);
  if (it != st->streams.end()) {
    it->second->blocked = false;
  }
  return 0;
}

}  // namespace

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

ngtcp2_duration ack_hold_of(const Settings &cfg) {
  const auto hold = std::clamp<std::chrono::nanoseconds>(
      cfg.ack_hold, std::chrono::nanoseconds(0),
      std::chrono::nanoseconds(NGTCP2_DEFAULT_MAX_ACK_DELAY) * 4 / 5);
  return static_cast<ngtcp2_duration>(hold.count());
}

void set_path(ConnState &st, const Udp::endpoint &local, const Udp::endpoint &remote) {
  ngtcp2_path_storage_init(&st.path, local.data(), static_cast<ngtcp2_socklen>(local.size()),
                           remote.data(), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
}

ConnState::~ConnState() {
  if (conn) {
    ngtcp2_conn_del(conn);
  }
  if (session) {
    gnutls_deinit(session);
  }
}

std::shared_ptr<StreamState> ConnState::stream(std::int64_t id) {
  auto it = streams.find(id);
  if (it != streams.end()) {
    return it->second;
  }
  auto s = std::make_shared<StreamState>(id, strand);
  streams.emplace(id, s);
  return s;
}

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

void ConnState::wake_readers() {
  if (readers_due.empty()) {
    return;
  }
  auto due = std::move(readers_due);
  readers_due.clear();
  for (auto &s : due) {
    s->readable.notify_now();
  }
}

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
  const ngtcp2_tstamp ts = now_ts();
  int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, data, len, ts);
  if (rv == 0) {
    if (ack_due_soon(ts)) {
      if (received_since_send++ == 0) {
        hold_until = ts + ack_hold;
      }
      // A full datagram is a flow in the middle of sending, whose sender may be waiting for
      // this acknowledgement to send on; a shorter one ends what the peer had to say.
      last_was_full = len >= NGTCP2_MAX_UDP_PAYLOAD_SIZE;
    }
    return;
  }
  ngtcp2_connection_close_error ccerr;
  switch (rv) {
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

void ConnState::flush() {
  if (close_reason) {
    return;
  }
  // Packets of one flush go out together: back to back in one buffer, sent in one call.
  thread_local std::vector<std::uint8_t> batch(64 * max_datagram);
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
      auto start = streams.lower_bound(rr_next);
      s = pick(start, streams.end());
      if (!s) {
        s = pick(streams.begin(), start);
      }
    }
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
      if (s->fin_wanted && s->sent + total == s->end) {
        fin = true;
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
    }
    ngtcp2_ssize datalen = -1;
    auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, batch.data() + used,
                                       std::min(max_datagram, payload), &datalen, flags, sid,
                                       nvec ? vecs.data() : nullptr, nvec, ts);
    if (s && datalen >= 0) {
      s->sent += static_cast<std::uint64_t>(datalen);
      if (fin && s->sent == s->end) {
        s->fin_sent = true;
      }
      rr_next = s->id + 1;
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) {
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED && s) {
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
    if (used > 0 && size > segment) {
      // A longer datagram (a path MTU probe) would be cut at the batch's segment size: the
      // batch so far goes first, and this one starts the next.
      const std::size_t at = used;
      send_out();
      std::memmove(batch.data(), batch.data() + at, size);
    }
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
      if (more) {
        flush_soon();
      }
      break;
    }
  }
  send_out();
  // What was waiting to be acknowledged went out now, unless an answer was written before
  // ngtcp2's own (short) acknowledgement delay was over: then that acknowledgement stays held
  // for the next packet out.
  if (!ack_due_soon(ts)) {
    received_since_send = 0;
    hold_until = 0;
  }
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  arm_timer();
}

bool ConnState::ack_due_soon(ngtcp2_tstamp now) {
  // ngtcp2 keeps which packets await an acknowledgement to itself; a packet that calls for one
  // starts its acknowledgement delay, at most an eighth of the round trip, and brings the
  // connection's next expiry that close. Its other timers (loss detection: over a round trip)
  // lie further out; a packet only acknowledging ours leaves them so.
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn, &stat);
  const ngtcp2_duration delay =
      std::min<ngtcp2_duration>(NGTCP2_DEFAULT_MAX_ACK_DELAY, stat.smoothed_rtt / 8);
  return ngtcp2_conn_get_expiry(conn) <= now + delay;
}

bool ConnState::holds_ack(ngtcp2_tstamp now) const {
  // A few packets may wait: an answer written at once, before ngtcp2 would acknowledge, leaves
  // the request's acknowledgement for a later answer. A steady flow brings more, and is
  // acknowledged as ngtcp2 would.
  if (!handshake_done || close_reason || received_since_send == 0 ||
      received_since_send > max_held || last_was_full || now >= hold_until) {
    return false;
  }
  return std::none_of(streams.begin(), streams.end(),
                      [](const auto &entry) { return entry.second->has_pending(); });
}

void ConnState::flush_or_hold() {
  if (holds_ack(now_ts())) {
    arm_timer();
    return;
  }
  flush();
}

void ConnState::flush_soon() {
  if (flush_posted || in_receive_batch || close_reason) {
    return;
  }
  flush_posted = true;
  asio::post(strand, [self = shared_from_this()] {
    self->flush_posted = false;
    self->flush_or_hold();
  });
}

void ConnState::arm_timer() {
  if (close_reason) {
    return;
  }
  const ngtcp2_tstamp now = now_ts();
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  // While an acknowledgement is held, ngtcp2's own (much shorter) acknowledgement delay waits
  // for the end of the hold; anything else ngtcp2 waits for is late by the hold at most.
  if (holds_ack(now) && expiry < hold_until) {
    expiry = hold_until;
  }
  if (expiry == std::numeric_limits<ngtcp2_tstamp>::max()) {
    return;  // a pending wait fires early at worst, which only looks again
  }
  // Setting a timer reprograms the reactor's timer each time; most flushes only push the next
  // expiry later, so a wait already due earlier is kept and looks again when it fires. (A wait
  // for a hold that ended early, the answer having gone out, stays too: requests coming faster
  // than the hold then cost one early wake-up per hold, not two timer changes per request.)
  if (timer_armed && armed_expiry <= expiry) {
    return;
  }
  if (expiry <= now && !handling_due) {
    // Already due, mostly the pacing mark of the packets just sent: handled here and now,
    // without a timer (arming one at zero reprograms the reactor's timer twice) or another turn
    // of the strand. Once: what is still due after that waits for the next turn.
    auto keep = shared_from_this();
    handling_due = true;
    on_timer();
    handling_due = false;
    return;
  }
  if (expiry <= now) {
    if (!expiry_posted) {
      expiry_posted = true;
      asio::post(strand, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          self->expiry_posted = false;
          self->on_timer();
        }
      });
    }
    return;
  }
  const auto wait = std::chrono::nanoseconds(expiry - now);
  timer_armed = true;
  armed_expiry = expiry;
  timer.expires_after(wait);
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
  int rv = ngtcp2_conn_handle_expiry(conn, now_ts());
  if (rv != 0) {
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
  flush_or_hold();
}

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
  gnutls_session_set_ptr(st.session, &st.conn_ref);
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

}  // namespace detail

using detail::ConnState;

// ---- Connection ----------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<ConnState> state) : state_(std::move(state)) {}

Connection::~Connection() {
  asio::dispatch(state_->strand, [st = state_] { st->close_app(0, ""); });
}

asio::awaitable<std::expected<void, std::string>> Connection::handshake() {
  auto &st = *state_;
  for (;;) {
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
  state_->close_app(code, reason);
}

Udp::endpoint Connection::remote_endpoint() const {
  return state_->remote;
}

const Strand &Connection::executor() const {
  return state_->strand;
}

void note_handshake_failure(gnutls_session_t session, std::string_view reason) {
  auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
  if (ref && ref->get_conn == detail::get_conn) {
    static_cast<ConnState *>(ref->user_data)->handshake_failure = std::string(reason);
  }
}

}  // namespace dwen::core::quic
