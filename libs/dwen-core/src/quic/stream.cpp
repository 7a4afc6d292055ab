// A QUIC stream: reads that give receive window back as the reader consumes, writes with
// back-pressure, finishing and stopping.
#include "quic/internal.hpp"

namespace dwen::core::quic {

using detail::ConnState;
using detail::StreamState;

// ---- Stream --------------------------------------------------------------------------------

Stream::Stream(std::shared_ptr<ConnState> conn, std::shared_ptr<StreamState> state,
               std::shared_ptr<Connection> keep)
    : conn_(std::move(conn)), state_(std::move(state)), keep_(std::move(keep)) {}

// Can run on any thread: the clean-up is dispatched to the strand, at once if already there, and
// the lambda owns connection and state, so both outlive this object.
Stream::~Stream() {
  asio::dispatch(conn_->strand, [conn = conn_, s = state_, keep = std::move(keep_)]() mutable {
    if (!conn->close_reason && !s->closed) {
      if (!s->recv_fin && !s->read_error) {
        ngtcp2_conn_shutdown_stream_read(conn->conn, s->id, 0);
      }
      // A stream dropped without `finish` is reset, so the peer does not take a cut-off body for a
      // complete one.
      if (!s->fin_wanted && !s->write_error) {
        ngtcp2_conn_shutdown_stream_write(conn->conn, s->id, 0);
      }
      // Data still buffered for a finished stream goes on being sent.
      conn->flush();
    }
    s->read_done = true;
    // Releasing `keep` may close the connection; that happens here, on the strand.
    keep.reset();
  });
}

std::int64_t Stream::id() const {
  return state_->id;
}

// Works on the shared state without a dispatch, so it must run on the connection's strand.
asio::awaitable<std::expected<std::size_t, std::string>>
Stream::read_some(std::span<std::uint8_t> into) {
  auto &s = *state_;
  for (;;) {
    if (!s.recv.empty()) {
      std::size_t copied = 0;
      while (copied < into.size() && !s.recv.empty()) {
        auto &front = s.recv.front();
        // With 10 bytes in the front chunk, 4 already read and room for 3, this takes min(3, 6) =
        // 3; the position moves to 7 and the chunk stays for the next read.
        const std::size_t take = std::min(into.size() - copied, front.size() - s.recv_front_pos);
        std::copy_n(front.data() + s.recv_front_pos, take, into.data() + copied);
        copied += take;
        s.recv_front_pos += take;
        if (s.recv_front_pos == front.size()) {
          s.recv.pop_front();
          s.recv_front_pos = 0;
        }
      }
      // Window is returned only for bytes the reader took, so a slow reader holds the peer back. A
      // closed stream has no window of its own left, but its bytes still count against the
      // connection's.
      if (!conn_->close_reason && !s.closed) {
        ngtcp2_conn_extend_max_stream_offset(conn_->conn, s.id, copied);
        ngtcp2_conn_extend_max_offset(conn_->conn, copied);
        conn_->flush_soon();
      } else if (!conn_->close_reason) {
        ngtcp2_conn_extend_max_offset(conn_->conn, copied);
      }
      co_return copied;
    }
    // Tested only once the buffer is empty: bytes that came before the end or an error are
    // delivered first.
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
    // A wake-up promises nothing by itself; the loop looks at the buffer, the end and the error
    // again.
    co_await s.readable.wait();
    if (co_await detail::cancelled()) {
      co_return std::unexpected("cancelled");
    }
  }
}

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
    // Counts unacknowledged bytes too. With `base` at 1 MiB and `end` at 2.5 MiB, 1.5 MiB is
    // queued and the next chunk takes at most 0.5 MiB.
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
  // Reports an error present after the last chunk was queued, or at once for an empty span.
  // Success means queued, not received by the peer.
  if (s.write_error) {
    co_return std::unexpected(*s.write_error);
  }
  co_return std::expected<void, std::string>{};
}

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

void Stream::stop_sending(std::uint64_t code) {
  auto &s = *state_;
  if (!conn_->close_reason && !s.closed && !s.recv_fin) {
    ngtcp2_conn_shutdown_stream_read(conn_->conn, s.id, code);
    conn_->flush();
  }
  s.read_done = true;
  // Set before the wake-up, so a parked reader finds the error instead of waiting again. If the
  // end was already in, the next read returns 0 instead.
  if (!s.read_error && !s.recv_fin) {
    s.read_error = "stopped";
  }
  s.recv.clear();
  s.readable.notify();
}

}  // namespace dwen::core::quic
