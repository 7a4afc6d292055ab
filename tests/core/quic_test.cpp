// The QUIC layer against a real QUIC server peer on loopback.
#include <array>
#include <atomic>
#include <future>
#include <thread>

#include <poll.h>
#include <numeric>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "dwen/core/quic/quic.hpp"
#include "dwen/proto/tls.hpp"
#include "dwen/testing/quic_peer.hpp"
#include "dwen/testing/wait.hpp"

namespace {

namespace asio = boost::asio;
namespace quic = dwen::core::quic;
namespace tls = dwen::proto::tls;
using dwen::testing::QuicPeer;
using dwen::testing::TestCert;

// Builds a client configuration that accepts a server by the public key in `spki`, and sets
// "dwen/1" as the ALPN name. Both callbacks hold their own copy of `cfg`, so they stay valid after
// this function returns and for as long as a connection keeps the shared configuration.
std::shared_ptr<const quic::ClientConfig> pinned_config(const std::vector<std::uint8_t> &spki) {
  auto cfg = tls::tls_client_config(tls::pinned_verifier(spki), "dwen/1");
  auto out = std::make_shared<quic::ClientConfig>();
  out->tls.configure = [cfg](gnutls_session_t s, std::string_view name) {
    return cfg.configure(s, name);
  };
  out->tls.failure_text = [cfg](gnutls_session_t s, int e) { return cfg.failure_text(s, e); };
  out->settings.keep_alive = std::chrono::seconds(15);
  return out;
}

// Gives each test one client endpoint, whose io_context runs on a single background thread. Test
// bodies run on the gtest thread and reach connections mostly through run(), which moves the work
// onto the endpoint's executor. Teardown has to stop the endpoint on that executor before the
// thread ends.
class QuicTest : public ::testing::Test {
 protected:
  QuicTest() : work_(asio::make_work_guard(io_)) {
    // The work guard already exists here, so io_.run() does not return for want of work before the
    // endpoint is bound.
    thread_ = std::thread([this] { io_.run(); });
    auto bound = quic::Endpoint::bind(io_.get_executor(), {asio::ip::address_v6::any(), 0});
    EXPECT_TRUE(bound.has_value());
    endpoint_ = *bound;
  }
  ~QuicTest() override {
    // The posted handler refers to this promise on the stack, so the wait below is needed for its
    // lifetime as well as for the order: shutdown must have run before the endpoint is released
    // and the context stopped.
    std::promise<void> done;
    asio::post(endpoint_->executor(), [&] {
      endpoint_->shutdown();
      done.set_value();
    });
    done.get_future().wait();
    endpoint_.reset();
    work_.reset();
    // Makes run() return even if handlers are still queued. The join must follow, since destroying
    // a joinable std::thread ends the program and the thread still uses io_.
    io_.stop();
    thread_.join();
  }

  // Runs a coroutine on the endpoint's strand and waits for its result.
  template <class T> T run(std::function<asio::awaitable<T>()> body) {
    // The promise and `body` live in this frame while the coroutine refers to them, so the
    // function must not return before it completes. It must not be called from the io thread
    // either: that is the only thread that could finish the coroutine, and it would be blocked
    // here.
    std::promise<T> done;
    asio::co_spawn(endpoint_->executor(), body(), [&](std::exception_ptr e, T value) {
      if (e) {
        done.set_exception(e);
      } else {
        done.set_value(std::move(value));
      }
    });
    auto f = done.get_future();
    // Running past 30 s marks the test as failed, but get() still waits for the coroutine to end
    // and then returns its value or rethrows its exception.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

  asio::ip::udp::endpoint peer_at(const QuicPeer &peer) {
    return {asio::ip::make_address("127.0.0.1"), peer.port()};
  }

  // Declared first, so it is constructed before and destroyed after the guard, the thread and the
  // endpoint that use it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<quic::Endpoint> endpoint_;
};

// Byte i is (i * 31 + seed) mod 256: seed 1 gives 1, 32, 63 and so on. As 31 is odd, all 256
// values appear before the sequence repeats, so data shifted by anything but a multiple of 256
// bytes compares unequal. Different seeds tell two transfers apart.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xff);
  }
  return v;
}

// Sends `data`, finishes, and reads until the peer's FIN.
asio::awaitable<std::vector<std::uint8_t>> exchange(std::shared_ptr<quic::Connection> conn,
                                                    std::vector<std::uint8_t> data) {
  auto stream = co_await conn->open_stream();
  // Without a stream the result is empty, so a caller that compares it with non-empty data fails
  // there.
  if (!stream) {
    co_return std::vector<std::uint8_t>{};
  }
  auto s = *stream;
  std::vector<std::uint8_t> got;
  // Writer and reader have to run at the same time. The peer echoes what it gets, so with a large
  // transfer a writer that nobody reads for would fill the flow-control windows in both directions
  // and never finish.
  auto writer = [&]() -> asio::awaitable<void> {
    auto w = co_await s->write_all(data);
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(s->finish().has_value());
  };
  auto reader = [&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> buf(8192);
    for (;;) {
      auto n = co_await s->read_some(buf);
      // A read of 0 bytes is the peer's FIN. An error leaves the loop too, but is recorded as a
      // test failure, so a transfer cut short is not taken for a complete one.
      if (!n || *n == 0) {
        EXPECT_TRUE(n.has_value());
        break;
      }
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  };
  using namespace asio::experimental::awaitable_operators;
  // Waits for both sides. The lambdas capture locals by reference, which holds because those
  // locals live in this coroutine's frame until the wait is over.
  co_await (writer() && reader());
  co_return got;
}

TEST_F(QuicTest, EchoesLargeTransfersInOrderOnSeveralConnectionsOfOneSocket) {
  TestCert key_a = dwen::testing::self_signed();
  dwen::testing::CertOptions expired;
  // The second certificate is expired and carries a name other than the "dwen" passed to
  // connect(). Its handshake is still expected to succeed, because the pinned key decides, not the
  // dates or the name.
  expired.common_name = "other";
  expired.expired = true;
  TestCert key_b = dwen::testing::self_signed(expired);
  QuicPeer a(key_a, "dwen/1", dwen::testing::echo_handler());
  QuicPeer b(key_b, "dwen/1", dwen::testing::echo_handler());
  // Bigger than the send buffer and the peer's stream window, so flow control must hold the
  // writer back while the echo drains.
  auto big_a = pattern(9 << 20, 1);
  auto big_b = pattern(3 << 20, 7);
  auto [got_a, got_b, count] =
      run<std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::size_t>>(
          [&]() -> asio::awaitable<
                    std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::size_t>> {
            auto ca = endpoint_->connect(pinned_config(key_a.spki_der), peer_at(a), "dwen");
            auto cb = endpoint_->connect(pinned_config(key_b.spki_der), peer_at(b), "dwen");
            EXPECT_TRUE(ca && cb);
            EXPECT_TRUE((co_await (*ca)->handshake()).has_value());
            EXPECT_TRUE((co_await (*cb)->handshake()).has_value());
            // Taken inside the coroutine while `ca` and `cb` are still held; once it returns,
            // those references are gone and the count may fall.
            std::size_t during = endpoint_->connection_count();
            using namespace asio::experimental::awaitable_operators;
            // Both exchanges run together, 9 MiB on one connection and 3 MiB on the other, so the
            // shared socket has to sort incoming packets to the right connection.
            auto [ra, rb] = co_await (exchange(*ca, big_a) && exchange(*cb, big_b));
            co_return std::make_tuple(std::move(ra), std::move(rb), during);
          });
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(got_a.size(), big_a.size());
  EXPECT_TRUE(got_a == big_a);
  EXPECT_TRUE(got_b == big_b);
  EXPECT_EQ(a.connections(), 1);
  EXPECT_EQ(b.connections(), 1);
}

TEST_F(QuicTest, HandshakeFailsOnAnotherKeyOrAnotherAlpn) {
  TestCert key = dwen::testing::self_signed();
  TestCert other = dwen::testing::self_signed();
  QuicPeer right_alpn(key, "dwen/1", dwen::testing::echo_handler());
  QuicPeer wrong_alpn(key, "dwen-punch/1", dwen::testing::echo_handler());
  struct Case {
    const QuicPeer *peer;
    const std::vector<std::uint8_t> *pin;
    const char *expect;
  };
  // Each case has one thing wrong. The first peer speaks the right protocol but shows a key other
  // than the pinned one, so the client rejects it; the second shows the pinned key but speaks
  // another ALPN, so the refusal comes from the peer.
  std::vector<Case> cases = {
      {&right_alpn, &other.spki_der, "not the server's pinned key"},
      {&wrong_alpn, &key.spki_der, "refused the handshake"},
  };
  for (const auto &c : cases) {
    auto result = run<std::expected<void, std::string>>(
        [&]() -> asio::awaitable<std::expected<void, std::string>> {
          auto conn = endpoint_->connect(pinned_config(*c.pin), peer_at(*c.peer), "dwen");
          EXPECT_TRUE(conn.has_value());
          co_return co_await (*conn)->handshake();
        });
    ASSERT_FALSE(result.has_value()) << c.expect;
    EXPECT_NE(result.error().find(c.expect), std::string::npos) << result.error();
  }
}

TEST_F(QuicTest, HalfCloseAndStopSending) {
  TestCert key = dwen::testing::self_signed();
  // The peer answers before reading, finishes, then asks the client to stop sending.
  QuicPeer peer(key, "dwen/1", [](std::shared_ptr<quic::Stream> s) -> asio::awaitable<void> {
    std::string hello = "early answer";
    (void)co_await s->write_all(
        std::span(reinterpret_cast<const std::uint8_t *>(hello.data()), hello.size()));
    (void)s->finish();
    // Concerns only the client-to-peer direction. The answer and its FIN are already queued in the
    // other direction and must still arrive.
    s->stop_sending(0);
    // Holds the handler, and with it the reference to the stream, for another 500 ms while the
    // client reads the answer and runs into the stop.
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await t.async_wait(asio::use_awaitable);
  });
  auto [answer, write_failed] =
      run<std::pair<std::string, bool>>([&]() -> asio::awaitable<std::pair<std::string, bool>> {
        auto conn = endpoint_->connect(pinned_config(key.spki_der), peer_at(peer), "dwen");
        EXPECT_TRUE((co_await (*conn)->handshake()).has_value());
        auto s = *(co_await (*conn)->open_stream());
        // 64 KiB. The result of the first write is ignored, because the stop request may arrive
        // before, during or after it.
        auto chunk = pattern(64 << 10, 3);
        (void)co_await s->write_all(chunk);
        std::string got;
        std::vector<std::uint8_t> buf(1024);
        for (;;) {
          auto n = co_await s->read_some(buf);
          if (!n || *n == 0) {
            break;
          }
          got.append(reinterpret_cast<char *>(buf.data()), *n);
        }
        // Writing on: the peer's STOP_SENDING must surface as a failed write, not a hang.
        bool failed = false;
        // At most 400 * 65,536 bytes, 25 MiB, are offered. The loop ends at the first failed
        // write, and `failed` stays false if every write is accepted.
        for (int i = 0; i < 400 && !failed; ++i) {
          failed = !(co_await s->write_all(chunk)).has_value();
        }
        co_return std::make_pair(got, failed);
      });
  EXPECT_EQ(answer, "early answer");
  EXPECT_TRUE(write_failed);
}

TEST_F(QuicTest, AbandonedAttemptAndDroppedConnection) {
  // A UDP socket that never answers: the handshake stalls until abandoned.
  asio::ip::udp::socket silent(io_, {asio::ip::make_address("127.0.0.1"), 0});
  TestCert key = dwen::testing::self_signed();
  auto stalled = run<int>([&]() -> asio::awaitable<int> {
    auto conn = endpoint_->connect(pinned_config(key.spki_der), silent.local_endpoint(), "dwen");
    EXPECT_TRUE(conn.has_value());
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    using namespace asio::experimental::awaitable_operators;
    // The first to finish wins and the other is cancelled: index 0 is the handshake, even one that
    // returns an error, and index 1 is the timer. The expected 1 therefore shows that the
    // handshake was still pending after 100 ms.
    auto r = co_await ((*conn)->handshake() || t.async_wait(asio::use_awaitable));
    // Abandoned at once: the connection is still trying, not ended by the handshake's own
    // time limit.
    EXPECT_TRUE((*conn)->live());
    co_return static_cast<int>(r.index());
  });
  EXPECT_EQ(stalled, 1);
  // The coroutine held the only reference the test had to the connection. Its removal from the
  // endpoint need not be immediate, so the count is polled.
  EXPECT_TRUE(dwen::testing::poll_until([&] { return endpoint_->connection_count() == 0; }));

  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  std::shared_ptr<quic::Connection> kept;
  run<bool>([&]() -> asio::awaitable<bool> {
    auto conn = endpoint_->connect(pinned_config(key.spki_der), peer_at(peer), "dwen");
    kept = *conn;
    co_return (co_await kept->handshake()).has_value();
  });
  EXPECT_TRUE(kept->live());
  peer.drop_connections();
  EXPECT_TRUE(dwen::testing::poll_until([&] { return !kept->live(); }));
  // Opening a stream on an ended connection has to return an error rather than wait for a peer
  // that is gone.
  auto opened = run<bool>(
      [&]() -> asio::awaitable<bool> { co_return (co_await kept->open_stream()).has_value(); });
  EXPECT_FALSE(opened);
  // Drops the test's last reference on the endpoint's executor, so that whatever its release sets
  // off runs there and not on the test thread.
  run<bool>([&]() -> asio::awaitable<bool> {
    kept.reset();
    co_return true;
  });
}

// A UDP relay on loopback between the client and whichever server it is pointed at: the client
// sees one address while the server behind it changes, as when a server restarts.
class Relay {
 public:
  Relay() {
    front_.open(asio::ip::udp::v4());
    front_.bind({asio::ip::make_address("127.0.0.1"), 0});
    back_.open(asio::ip::udp::v4());
    back_.bind({asio::ip::make_address("127.0.0.1"), 0});
    // Started last, once both sockets are bound, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return front_.local_endpoint().port(); }
  // May be called while the relay thread runs; the new port takes effect on that thread's next
  // pass.
  void point_at(std::uint16_t server_port) { server_port_ = server_port; }
  // Datagrams passed on each way.
  std::size_t to_server() const { return to_server_; }
  std::size_t to_client() const { return to_client_; }

 private:
  void run() {
    std::array<std::uint8_t, 65536> buf{};
    // `client` is the sender of the latest datagram on the front socket, so its port stays 0 until
    // the client has sent something.
    asio::ip::udp::endpoint client, from;
    while (!stop_) {
      pollfd fds[2] = {{front_.native_handle(), POLLIN, 0}, {back_.native_handle(), POLLIN, 0}};
      // The 20 ms limit bounds how long the destructor waits for `stop_` to be noticed. A time-out
      // and a poll error both lead back to that check.
      if (::poll(fds, 2, 20) <= 0) {
        continue;
      }
      boost::system::error_code ec;
      const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), server_port_);
      if (fds[0].revents & POLLIN) {
        auto n = front_.receive_from(asio::buffer(buf), client, 0, ec);
        if (!ec) {
          back_.send_to(asio::buffer(buf.data(), n), server, 0, ec);
          ++to_server_;
        }
      }
      if (fds[1].revents & POLLIN) {
        auto n = back_.receive_from(asio::buffer(buf), from, 0, ec);
        // Once the relay points at another server, late datagrams from the earlier one are dropped
        // here. Otherwise the client could still hear from a server that is meant to be gone.
        if (!ec && from == server && client.port() != 0) {
          front_.send_to(asio::buffer(buf.data(), n), client, 0, ec);
          ++to_client_;
        }
      }
    }
  }
  // Never run: the sockets need a context to be constructed, but they are used only through poll()
  // and blocking calls.
  asio::io_context io_;
  asio::ip::udp::socket front_{io_};
  asio::ip::udp::socket back_{io_};
  std::atomic<std::uint16_t> server_port_{0};
  std::atomic<std::size_t> to_server_{0};
  std::atomic<std::size_t> to_client_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(QuicTest, AStatelessResetFromARestartedServerEndsTheConnection) {
  TestCert key = dwen::testing::self_signed();
  const std::vector<std::uint8_t> secret(32, 0x5a);
  // Stays up until the test ends; the restart is played by pointing the relay elsewhere.
  QuicPeer first(key, "dwen/1", dwen::testing::echo_handler(), secret);
  Relay relay;
  relay.point_at(first.port());
  auto conn = run<std::shared_ptr<quic::Connection>>(
      [&]() -> asio::awaitable<std::shared_ptr<quic::Connection>> {
        auto c = endpoint_->connect(pinned_config(key.spki_der),
                                    {asio::ip::make_address("127.0.0.1"), relay.port()}, "dwen");
        EXPECT_TRUE(c.has_value());
        EXPECT_TRUE((co_await (*c)->handshake()).has_value());
        co_return *c;
      });
  const auto hello = pattern(1000, 3);
  // A full echo first shows that the connection works through the relay, so the later end comes
  // from the switch of server.
  EXPECT_EQ(run<std::vector<std::uint8_t>>([&] { return exchange(conn, hello); }), hello);
  // The server restarts: the same key for its reset tokens, no memory of the connection.
  QuicPeer restarted(key, "dwen/1", dwen::testing::echo_handler(), secret);
  relay.point_at(restarted.port());
  // The next packet the client sends draws a stateless reset, which ends the connection at
  // once (not 30 s later by the idle time-out).
  auto reason = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto stream = co_await conn->open_stream();
    if (stream) {
      (void)co_await (*stream)->write_all(hello);
      std::vector<std::uint8_t> buf(4096);
      for (;;) {
        auto n = co_await (*stream)->read_some(buf);
        if (!n || *n == 0) {
          break;
        }
      }
    }
    // An open connection has no close reason, so "live" in a failed comparison means that the
    // reset did not end it.
    co_return conn->close_reason().value_or("live");
  });
  EXPECT_EQ(reason, "reset by the peer");
  // The restarted peer answered the stray packet without taking it for a new connection.
  EXPECT_EQ(restarted.connections(), 0);
}

TEST_F(QuicTest, SmallRequestsAndTheirAnswersCarryEachOthersAcknowledgements) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  Relay relay;
  relay.point_at(peer.port());
  // pinned_config() returns a pointer to a const configuration, so a copy is made to change its
  // acknowledgement setting.
  auto config = std::make_shared<quic::ClientConfig>(*pinned_config(key.spki_der));
  // Longer than the echo can take on a loaded machine; the peer holds its own for 5 ms.
  config->settings.ack_hold = std::chrono::milliseconds(20);
  const std::size_t rounds = 60;
  auto counts =
      run<std::array<std::size_t, 4>>([&]() -> asio::awaitable<std::array<std::size_t, 4>> {
        std::array<std::size_t, 4> out{};
        auto c =
            endpoint_->connect(config, {asio::ip::make_address("127.0.0.1"), relay.port()}, "dwen");
        EXPECT_TRUE(c.has_value());
        EXPECT_TRUE((co_await (*c)->handshake()).has_value());
        auto stream = co_await (*c)->open_stream();
        EXPECT_TRUE(stream.has_value());
        auto s = *stream;
        // 300 bytes fit in one QUIC datagram, so a round needs only one each way when the
        // acknowledgement travels with the data.
        const auto message = pattern(300, 9);
        std::vector<std::uint8_t> buf(4096);
        // A few requests and answers before counting: the handshake's last packets (new
        // connection ids, their acknowledgements) are behind.
        const std::size_t warm_up = 3;
        for (std::size_t round = 0; round < warm_up + rounds; ++round) {
          // The counters are read before the fourth round starts, so the difference from the final
          // reading covers exactly the 60 counted rounds.
          if (round == warm_up) {
            out[0] = relay.to_server();
            out[1] = relay.to_client();
          }
          EXPECT_TRUE((co_await s->write_all(message)).has_value());
          std::size_t got = 0;
          // A stream keeps no message boundaries, so the echo is summed until all 300 bytes are
          // back before the next request goes out.
          while (got < message.size()) {
            auto n = co_await s->read_some(buf);
            if (!n || *n == 0) {
              ADD_FAILURE() << "the echo ended early";
              co_return out;
            }
            got += *n;
          }
        }
        out[2] = relay.to_server();
        out[3] = relay.to_client();
        co_return out;
      });
  // One datagram each way per round; a lone acknowledgement now and then is no fault, one per
  // round (each side acknowledging alone before answering) is.
  const std::size_t sent = counts[2] - counts[0];
  const std::size_t answered = counts[3] - counts[1];
  EXPECT_GE(sent, rounds);
  EXPECT_GE(answered, rounds);
  // The limit is 60 + 15 = 75 datagrams each way, while a separate acknowledgement in every round
  // would make it about 120.
  EXPECT_LE(sent, rounds + rounds / 4);
  EXPECT_LE(answered, rounds + rounds / 4);
}

}  // namespace
