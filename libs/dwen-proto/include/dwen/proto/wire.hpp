#pragma once

// Control messages on a stream: one frame per message (see control.hpp). The stream is any Asio
// stream (a QUIC stream adapter, a socket); the two operations are awaited by the one task that
// owns it and keep no state. Finishing or dropping the stream is the caller's.

#include <array>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "dwen/proto/control.hpp"
#include "dwen/proto/error.hpp"

namespace dwen::proto::wire {

// Writes one frame, in as many writes as the stream takes; a failed write is Malformed
// "closed stream".
template <class Stream>
boost::asio::awaitable<codec::Result<void>> write_message(Stream &stream,
                                                          const control::Message &message) {
  const Bytes frame = control::encode_control(message);
  auto [ec, n] = co_await boost::asio::async_write(
      stream, boost::asio::buffer(frame), boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec || n != frame.size())
    co_return std::unexpected(codec::Error::malformed("closed stream"));
  co_return codec::Result<void>{};
}

// Reads exactly one frame and nothing beyond it. The length is checked before anything is
// allocated: above 65,536 it is Malformed "control message too large" and the body is not read.
// A stream that ends or fails inside the frame is Malformed "closed stream"; a body that is not a
// message is Malformed "control message".
template <class Stream>
boost::asio::awaitable<codec::Result<control::Message>> read_message(Stream &stream) {
  std::array<std::uint8_t, 4> head{};
  auto [ec, n] = co_await boost::asio::async_read(
      stream, boost::asio::buffer(head), boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec || n != head.size())
    co_return std::unexpected(codec::Error::malformed("closed stream"));
  const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                             (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (size > control::max_frame_body)
    co_return std::unexpected(codec::Error::malformed("control message too large"));
  Bytes body(size);
  if (size != 0) {
    auto [body_ec, got] = co_await boost::asio::async_read(
        stream, boost::asio::buffer(body), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (body_ec || got != body.size())
      co_return std::unexpected(codec::Error::malformed("closed stream"));
  }
  co_return control::decode_control(body);
}

}  // namespace dwen::proto::wire
