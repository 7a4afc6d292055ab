// The QUIC endpoint: one UDP socket, its receive loop, the dispatch of datagrams to connections
// by connection id, and the making of client and server connections.
#include "quic/internal.hpp"

namespace dwen::core::quic {

namespace detail {

// Sends len bytes that hold equal datagrams of segment bytes back to back, the last of which may
// be shorter. With 3000 bytes and a segment of 1200 the peer gets 1200, 1200 and 600. The segment
// must be nonzero, because the loop at the end advances by it, and must fit in 16 bits, because
// the kernel takes it as a std::uint16_t. A closed endpoint or an empty batch sends nothing.
void EndpointCore::send_batch(const std::uint8_t *data, std::size_t len, std::size_t segment,
                              const Udp::endpoint &to) {
  if (!open_ || len == 0) {
    return;
  }
  if (gso_ && len > segment) {
    msghdr msg{};
    // The casts are there because msghdr and iovec have no const form; sendmsg only reads through
    // them.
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
    // Success ends here, and so does an ordinary failure such as a full send buffer: the batch is
    // then dropped like lost packets, which QUIC recovers from. Only the three errors that point
    // to missing segmentation support fall through, and then this same batch goes out again piece
    // by piece.
    if (sent >= 0 || (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT)) {
      return;
    }
    gso_ = false;  // not here: one datagram at a time from now on
  }
  for (std::size_t at = 0; at < len; at += segment) {
    send(data + at, std::min(segment, len - at), to);
  }
}

// Clearing open_ first makes the receive loop stop at its next check, even when the shutdown is
// started by a reader it has just woken.
void EndpointCore::shutdown() {
  open_ = false;
  // The loop runs over a copy, so a connection that removes its own ids from by_cid_ while closing
  // can't invalidate the iteration. The copy also holds a reference to each connection until the
  // function ends. A connection registered under several ids has close_app called once for each.
  auto conns = by_cid_;
  for (auto &[cid, conn] : conns) {
    conn->close_app(0, "");
  }
  by_cid_.clear();
  connections_ = 0;
  boost::system::error_code ec;
  socket_.close(ec);
}

// Taking self by value keeps the core alive for as long as the coroutine is suspended or running.
// The loop ends once open_ is false or the wait reports an aborted or closed socket; other wait
// errors just lead to another wait.
asio::awaitable<void> EndpointCore::receive_loop(std::shared_ptr<EndpointCore> self) {
  // Datagrams are read a few at a time, each into a buffer that holds a whole receive-offload
  // batch. Left uninitialised: only what datagrams fill is ever touched.
  constexpr std::size_t per_call = 8;
  constexpr std::size_t buffer_size = 65536;
  std::unique_ptr<std::uint8_t[]> buffers(new std::uint8_t[per_call * buffer_size]);
  std::array<sockaddr_storage, per_call> from{};
  std::array<iovec, per_call> iov{};
  std::array<mmsghdr, per_call> msgs{};
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
  };
  std::array<Control, per_call> control{};
  while (self->open_) {
    auto [ec] = co_await self->socket_.async_wait(Udp::socket::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
    // The endpoint may have been shut down while this coroutine was suspended, so open_ is tested
    // before the socket is used again.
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
    // At most eight full calls of eight messages, 64 in all, are read before the acknowledgements
    // are flushed and the loop goes back to waiting. Under constant traffic this keeps other work
    // on the strand from being starved.
    for (std::size_t read = 0; read < 64 && self->open_;) {
      for (std::size_t m = 0; m < per_call; ++m) {
        iov[m] = {buffers.get() + m * buffer_size, buffer_size};
        // The headers are set up anew for each call because recvmmsg overwrites the name and
        // control lengths with what it actually received.
        msgs[m] = {};
        msgs[m].msg_hdr.msg_name = &from[m];
        msgs[m].msg_hdr.msg_namelen = sizeof from[m];
        msgs[m].msg_hdr.msg_iov = &iov[m];
        msgs[m].msg_hdr.msg_iovlen = 1;
        msgs[m].msg_hdr.msg_control = control[m].bytes;
        msgs[m].msg_hdr.msg_controllen = sizeof control[m].bytes;
      }
      const int got =
          ::recvmmsg(self->socket_.native_handle(), msgs.data(), per_call, MSG_DONTWAIT, nullptr);
      if (got <= 0) {
        break;  // nothing more now, or an error about one peer (ICMP)
      }
      for (int m = 0; m < got && self->open_; ++m) {
        auto &msg = msgs[static_cast<std::size_t>(m)].msg_hdr;
        const std::size_t n = msgs[static_cast<std::size_t>(m)].msg_len;
        const std::uint8_t *data = buffers.get() + static_cast<std::size_t>(m) * buffer_size;
        // Without a UDP_GRO control message the buffer holds a single datagram, so the segment
        // starts out as the whole length. With one, the kernel has joined several datagrams from
        // one sender and reports their size as an int, unlike the 16-bit value used for sending.
        std::size_t segment = n;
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
        // An address too large for the endpoint type is skipped before the copy. A zero segment,
        // which comes from an empty datagram, would keep the splitting loop from being entered
        // with a valid step.
        if (msg.msg_namelen > sender.capacity() || segment == 0) {
          continue;
        }
        std::memcpy(sender.data(), &from[static_cast<std::size_t>(m)], msg.msg_namelen);
        sender.resize(msg.msg_namelen);
        for (std::size_t at = 0; at < n; at += segment) {
          self->dispatch(data + at, std::min(segment, n - at), sender, touched);
        }
        // The readers of what came in go on now, before the next system call: a small answer
        // is handed on as soon as it is read.
        for (std::size_t c = 0; c < touched.size(); ++c) {
          // The copied pointer holds the connection while its readers run.
          auto conn = touched[c];
          conn->wake_readers();
        }
      }
      read += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < per_call) {
        // The queue was empty: a datagram arriving from now on makes the socket readable anew.
        break;
      }
    }
    // The acknowledgements and window updates follow, after what the readers answered: a small
    // request is passed on before its acknowledgement is sent (or held for the answer).
    for (auto &conn : touched) {
      // The flag is cleared before the flush, since the batch is over for this connection.
      conn->in_receive_batch = false;
      conn->flush_or_hold();
    }
  }
}

// Routes one datagram by its destination id. A known id goes to its connection, an unknown short
// header to unknown_short_packet, and an unknown long header may open a connection if a server
// configuration is set. Whatever can't be decoded or accepted is dropped silently.
void EndpointCore::dispatch(const std::uint8_t *data, std::size_t len, const Udp::endpoint &from,
                            std::vector<std::shared_ptr<ConnState>> &touched) {
  ngtcp2_version_cid vc;
  // Short headers don't carry the length of the id, so cid_length has to be supplied. This is why
  // both make_client and accept give their own ids exactly that length.
  if (ngtcp2_pkt_decode_version_cid(&vc, data, len, cid_length) != 0) {
    return;
  }
  auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen));
  std::shared_ptr<ConnState> conn;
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
  // A connection just made by accept also gets here, so the datagram that opened it is processed
  // like any later one.
  conn->on_datagram(data, len, from);
  touch(conn, touched);
}

// Adds the connection to the batch once, however many datagrams it received, so receive_loop
// flushes it once at the end. The search is linear, over the connections touched in one batch.
void EndpointCore::touch(const std::shared_ptr<ConnState> &conn,
                         std::vector<std::shared_ptr<ConnState>> &touched) {
  if (std::find(touched.begin(), touched.end(), conn) == touched.end()) {
    conn->in_receive_batch = true;
    touched.push_back(conn);
  }
}

// A short packet with an unknown id may be a stateless reset from a peer that lost its state,
// which carries no usable id. It is therefore offered to every connection with that remote
// address. Only a server that has no such connection answers with a reset of its own.
void EndpointCore::unknown_short_packet(const std::uint8_t *data, std::size_t len,
                                        const ngtcp2_version_cid &vc, const Udp::endpoint &from,
                                        std::vector<std::shared_ptr<ConnState>> &touched) {
  // Connections are collected first and deduplicated, as one can be listed under several ids.
  // Calling on_datagram only afterwards means that changes to by_cid_ can't disturb the scan.
  std::vector<std::shared_ptr<ConnState>> peers;
  for (const auto &[cid, conn] : by_cid_) {
    if (conn->remote == from && std::find(peers.begin(), peers.end(), conn) == peers.end()) {
      peers.push_back(conn);
    }
  }
  for (const auto &conn : peers) {
    conn->on_datagram(data, len, from);
    touch(conn, touched);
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
  // The token is derived from the id alone, by the same function accept used when it announced the
  // token, so a client can recognise the reset even though no connection state is left here.
  reset_token(token.data(), dcid);
  // A packet of 30 bytes gives size 29 and 12 random bytes; one of 100 bytes is capped at 43, with
  // 26 random bytes.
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

// Final steps shared by client and server: attaches the TLS session, sets the keep-alive and
// registers the local id. It needs both st->conn and st->session to exist already. A keep-alive of
// zero leaves ngtcp2's default in place; 15 seconds would be passed as 15,000,000,000 nanoseconds.
void EndpointCore::carry(const std::shared_ptr<ConnState> &st, const ngtcp2_cid &scid,
                         const Settings &settings) {
  ngtcp2_conn_set_tls_native_handle(st->conn, st->session);
  if (settings.keep_alive.count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(
        st->conn,
        static_cast<ngtcp2_duration>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(settings.keep_alive).count()));
  }
  auto key = cid_key(scid.data, scid.datalen);
  st->cids.push_back(key);
  add_cid(key, st);
  // Counted once per connection, separately from by_cid_, which can hold several ids for the same
  // one.
  count_in();
}

// Builds a client connection and sends its first flight. Failures come back as text, and the
// handshake is still under way when this returns successfully.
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
  // unknown_short_packet compares this address with senders as the socket reports them, so it has
  // to be kept in the socket's own form.
  st->remote = socket_form(remote_in);
  // The shared pointer keeps the configuration alive, because st->tls points into it.
  st->config_keep = config;
  st->tls = &config->tls;
  st->ack_hold = ack_hold_of(config->settings);
  set_path(*st, local_, st->remote);
  ngtcp2_cid dcid, scid;
  // The client invents the server's first id at random; QUIC requires at least 8 bytes for it.
  dcid.datalen = 18;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = cid_length;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, config->settings);
  auto callbacks = make_callbacks(false);
  // ngtcp2 keeps st.get() as the user data for its callbacks, so the ConnState has to stay at this
  // address while the connection exists.
  if (int rv = ngtcp2_conn_client_new(&st->conn, &dcid, &scid, &st->path.path, NGTCP2_PROTO_VER_V1,
                                      &callbacks, &settings, &params, nullptr, st.get());
      rv != 0) {
    st->conn = nullptr;
    return std::unexpected(std::string(ngtcp2_strerror(rv)));
  }
  if (int rv = setup_session(*st, config->tls, false, server_name); rv != 0) {
    return std::unexpected(gnutls_text(rv));
  }
  carry(st, scid, config->settings);
  st->flush();
  // The flush can already fail and close the connection; the caller then gets that reason instead
  // of a dead connection.
  if (st->close_reason) {
    return std::unexpected(*st->close_reason);
  }
  return st;
}

// Makes a server connection for a datagram that ngtcp2 recognises as the start of one. It returns
// null when the packet is unsuitable or any setup step fails, and dispatch then drops the
// datagram.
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
  st->ack_hold = ack_hold_of(server_config_->settings);
  set_path(*st, local_, from);
  ngtcp2_cid scid;
  scid.datalen = cid_length;
  random_bytes(scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, server_config_->settings);
  // The client checks this against the id it first chose, so it must be the one from the packet,
  // not the new scid.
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
  carry(st, scid, server_config_->settings);
  // Until the client has learned scid from a reply, it keeps addressing packets to the id it
  // invented. Registering that one too keeps them from being taken for new connections.
  auto original = cid_key(hd.dcid.data, hd.dcid.datalen);
  st->cids.push_back(original);
  add_cid(original, st);
  // The handler runs before dispatch feeds in the first datagram, so it sees the connection before
  // any handshake progress.
  if (accepted_) {
    accepted_(std::make_shared<Connection>(st));
  }
  return st;
}

}  // namespace detail

// ---- Endpoint ------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}

Endpoint::~Endpoint() {
  // The shutdown has to run on the strand, whichever thread destroys the endpoint. The captured
  // pointer keeps the core alive until then.
  asio::dispatch(core_->strand(), [core = core_] { core->shutdown(); });
}

// Opens and binds the socket, then starts the core on a new strand. Failure to open, bind or go
// non-blocking is reported; the tuning options are best effort and their errors are ignored.
std::expected<std::shared_ptr<Endpoint>, std::error_code>
Endpoint::bind(asio::io_context::executor_type executor, const Udp::endpoint &local) {
  Strand strand = asio::make_strand(executor);
  Udp::socket socket(strand);
  boost::system::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec && local.address().is_v6()) {
    // Dual-stack where the system allows; a refusal leaves an IPv6-only socket.
    boost::system::error_code ignored;
    // This has to come before bind, as the mode can't be changed on a bound socket.
    socket.set_option(asio::ip::v6_only(false), ignored);
  }
  if (!ec) {
    boost::system::error_code ignored;
    // Asks for 4 MiB (4 << 20 bytes) in each direction; the system may grant less.
    socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
    int one = 1;
    ::setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &one, sizeof one);  // where there is one
    socket.bind(local, ec);
  }
  if (!ec) {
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
  // Runs directly on the calling thread, unlike the destructor, so the caller should already be on
  // executor().
  core_->shutdown();
}

std::size_t Endpoint::connection_count() const {
  return core_->connection_count();
}

}  // namespace dwen::core::quic
