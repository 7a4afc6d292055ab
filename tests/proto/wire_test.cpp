/*
 * Checks how control messages are framed, written and read over a connected pair of local sockets.
 * A frame is a four-byte length, most significant byte first, followed by a JSON body. Pipe runs
 * one coroutine to completion per call, which keeps most tests sequential; the largest frame needs
 * its reader and writer running together, so that test drives the io_context itself.
 */
#include "dwen/proto/wire.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using dwen::proto::Bytes;
using dwen::proto::codec::Error;
using dwen::proto::codec::Result;
using dwen::proto::control::Message;
namespace wire = dwen::proto::wire;
using Socket = asio::local::stream_protocol::socket;

// A connected pair of local stream sockets; `peer` plays the other side of the stream.
struct Pipe {
  // Declared before the sockets, which are built on it and must be destroyed first.
  asio::io_context io;
  Socket ours{io};
  Socket peer{io};
  Pipe() { asio::local::connect_pair(ours, peer); }

  // Blocks until the socket has taken all the bytes, so it suits only frames that fit the socket
  // buffer.
  void send_raw(const Bytes &bytes) { asio::write(peer, asio::buffer(bytes)); }
  void send_raw(std::string_view text) {
    asio::write(peer, asio::buffer(text.data(), text.size()));
  }
  // Shuts down the sending side only: the reader still gets what was sent and then sees the end of
  // the stream.
  void end() { peer.shutdown(Socket::shutdown_send); }

  template <class T> T run(asio::awaitable<T> op) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T value) {
      // Rethrowing here makes the exception leave io.run(), so it surfaces in the test.
      if (e)
        std::rethrow_exception(e);
      out = std::move(value);
    });
    io.run();
    // Once run has finished its work the context counts as stopped, and the next run would return
    // at once without this.
    io.restart();
    return std::move(*out);
  }
  Result<Message> read() { return run(wire::read_message(ours)); }
};

// The length is given apart from the body so that a test can make them disagree. For example,
// 65537 becomes 00 01 00 01.
Bytes frame_of(std::uint32_t n, std::string_view body) {
  Bytes out(4 + body.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

// An error message whose JSON is exactly `size` bytes.
std::string error_json(std::size_t size) {
  // The head is 25 bytes and the closing quote and brace are 2, so size must be at least 27 or the
  // subtraction wraps.
  const std::string head = R"({"type":"error","error":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(Wire, WritesAndReadsFramesOneAtATime) {
  Pipe p;
  const std::vector<Message> sent = {Message::PunchAsk{"id", "ticket"},
                                     Message::PunchGo{"1.2.3.4:5"},
                                     Message::Admitted{7, std::nullopt}};
  for (const auto &m : sent) {
    // The write finishes before the read starts, which works because these frames fit the socket
    // buffer.
    auto wrote = p.run(wire::write_message(p.peer, m));
    ASSERT_TRUE(wrote.has_value());
    auto r = p.read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, m);
  }

  // Two frames sent together come out as two messages.
  Pipe q;
  // A reader that took more than one frame's bytes would lose the start of the second message.
  Bytes both = dwen::proto::control::encode_control(Message::Error{"a"});
  const Bytes second = dwen::proto::control::encode_control(Message::PunchGo{"b"});
  both.insert(both.end(), second.begin(), second.end());
  q.send_raw(both);
  EXPECT_EQ(q.read().value(), Message(Message::Error{"a"}));
  EXPECT_EQ(q.read().value(), Message(Message::PunchGo{"b"}));
}

TEST(Wire, LengthLimit) {
  {
    Pipe p;
    // The largest body the reader accepts; one byte more is refused below.
    const std::string json = error_json(65536);
    ASSERT_EQ(json.size(), 65536u);
    // Sent from a second task: the frame is larger than the socket buffer.
    std::optional<Result<Message>> got;
    asio::co_spawn(p.io, wire::read_message(p.ours),
                   [&](std::exception_ptr, Result<Message> r) { got = r; });
    asio::co_spawn(
        p.io,
        [&]() -> asio::awaitable<void> {
          // The frame is a local of the coroutine, so its bytes stay alive while the write is
          // suspended.
          const Bytes frame = frame_of(65536, json);
          co_await asio::async_write(p.peer, asio::buffer(frame), asio::use_awaitable);
        },
        asio::detached);
    p.io.run();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(std::get<Message::Error>(**got).error.size(), 65536u - 27u);
  }
  {
    // 65,537 is refused from the length alone: the bytes after it are left on the stream.
    Pipe p;
    p.send_raw(frame_of(65537, ""));
    p.send_raw(dwen::proto::control::encode_control(Message::PunchGo{"next"}));
    EXPECT_EQ(p.read().error(), Error::malformed("control message too large"));
    EXPECT_EQ(p.read().value(), Message(Message::PunchGo{"next"}));
  }
  {
    Pipe p;
    // The largest 32-bit length. Adding the four header bytes in 32 bits would wrap to 3 and slip
    // under the limit.
    p.send_raw(Bytes{0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(p.read().error(), Error::malformed("control message too large"));
  }
}

TEST(Wire, ShortAndBadFrames) {
  struct Case {
    Bytes bytes;
    std::optional<Error> error;  // none: the frame reads
  };
  const std::string ok = R"({"type":"error","error":"no"})";
  // Input that ends early, in the header or the body, reports a closed stream, while a complete
  // frame with a bad body reports a bad control message. The third row announces 29 bytes and
  // sends 10.
  const Case cases[] = {
      {{}, Error::malformed("closed stream")},
      {{0x00, 0x00}, Error::malformed("closed stream")},
      {frame_of(static_cast<std::uint32_t>(ok.size()), ok.substr(0, 10)),
       Error::malformed("closed stream")},
      {frame_of(0, ""), Error::malformed("control message")},
      {frame_of(3, "{x}"), Error::malformed("control message")},
      {frame_of(static_cast<std::uint32_t>(ok.size()), ok), std::nullopt},
  };
  for (const auto &c : cases) {
    Pipe p;
    p.send_raw(c.bytes);
    // Without the end of stream, the reads of cut-off frames would wait forever.
    p.end();
    auto r = p.read();
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error) << c.bytes.size();
    }
  }
}

TEST(Wire, WriteOnAClosedStream) {
  Pipe p;
  // The writing socket itself is closed, and the failure has to come back as an error value, not
  // as an exception.
  p.peer.close();
  auto r = p.run(wire::write_message(p.peer, Message::Error{"no"}));
  EXPECT_EQ(r.error(), Error::malformed("closed stream"));
}

}  // namespace
