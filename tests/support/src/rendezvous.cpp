/*
 * Builds the peer side of a QUIC stream that carries a single control message and its reply. The
 * handler reads a length-prefixed frame, decodes it, logs it and asks the caller's function what
 * to send back. The ask is logged before the reply is written, so a client that has its answer can
 * count on the log entry.
 */
#include "dwen/testing/rendezvous.hpp"

#include <array>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

namespace dwen::testing {

namespace asio = boost::asio;
namespace control = proto::control;

QuicPeer::Handler
rendezvous_handler(std::shared_ptr<RendezvousLog> log,
                   std::function<RendezvousReply(const control::Message &)> answer) {
  return [log, answer](std::shared_ptr<core::quic::Stream> stream) -> asio::awaitable<void> {
    // A prefix of 00 00 01 02 means a body of 258 bytes, so reading goes on until 262 are held.
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 4096> buf{};
    // One frame: the length, then the body.
    while (got.size() < 4 ||
           got.size() < 4 + ((std::size_t{got[0]} << 24) | (std::size_t{got[1]} << 16) |
                             (std::size_t{got[2]} << 8) | got[3])) {
      auto n = co_await stream->read_some(buf);
      if (!n || *n == 0) {
        co_return;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    auto message = control::decode_control(std::span(got).subspan(4));
    if (!message) {
      co_return;
    }
    {
      // The lock ends before `answer` runs, so that function may take the log's mutex itself.
      std::lock_guard lock(log->mutex);
      log->asks.push_back(*message);
    }
    auto reply = answer(*message);
    if (reply.raw) {
      (void)co_await stream->write_all(*reply.raw);
    } else if (reply.message) {
      (void)co_await stream->write_all(control::encode_control(*reply.message));
    }
    // Hold the stream until the client is done with it.
    auto wait = [&]() -> asio::awaitable<void> {
      std::array<std::uint8_t, 64> sink{};
      for (;;) {
        auto n = co_await stream->read_some(sink);
        if (!n || *n == 0) {
          co_return;
        }
      }
    };
    co_await wait();
  };
}

}  // namespace dwen::testing
