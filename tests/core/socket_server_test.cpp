// The live stream against a fake server over real sockets: the URL, the items handed over, the
// pong, the keep-alive, the back-off and its jitter, the session's end, broken frames, time-outs,
// TLS trust, and the loop stopping once nobody listens.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "dwen/core/live/socket.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/test_ca.hpp"
#include "dwen/testing/test_clock.hpp"
#include "dwen/testing/wait.hpp"

namespace {

namespace asio = boost::asio;
namespace socket = dwen::core::socket;
namespace api = dwen::core::api;
using dwen::testing::FakeLive;
using dwen::testing::TestClock;
using socket::LiveItem;
using namespace std::chrono_literals;

api::ApiCtx context(std::string base, std::optional<std::string> token = "tok") {
  return api::ApiCtx(base, base, std::move(token), nullptr);
}

// Runs one live loop on its own thread and records the waits it asks for between attempts (in
// milliseconds). Without a clock of the test's own the waits are fast real ones and carry no
// jitter.
class Loop {
 public:
  explicit Loop(api::ApiCtx ctx, socket::LoopOptions options = {}) {
    auto [sender, receiver] = socket::live_channel();
    receiver_.emplace(std::move(receiver));
    auto sleep = options.sleep;
    options.wait = [this, sleep](std::chrono::milliseconds delay) -> asio::awaitable<void> {
      {
        std::lock_guard lock(mutex_);
        waits_.push_back(delay.count());
      }
      if (sleep) {
        co_await sleep(delay);
        co_return;
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
      co_await timer.async_wait(asio::use_awaitable);
    };
    if (!options.jitter) {
      options.jitter = [] { return 0.0; };
    }
    asio::co_spawn(io_, socket::live_socket_loop(std::move(ctx), std::move(sender), options),
                   [this](std::exception_ptr) { ended_ = true; });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Loop() {
    receiver_.reset();
    io_.stop();
    thread_.join();
  }

  std::optional<LiveItem> next(std::chrono::milliseconds limit = 5s) {
    return receiver_->receive_for(limit);
  }
  socket::LiveReceiver &receiver() { return *receiver_; }
  void drop_receiver() { receiver_.reset(); }
  bool ended() const { return ended_.load(); }
  std::vector<std::int64_t> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  asio::io_context io_;
  std::optional<socket::LiveReceiver> receiver_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> waits_;
};

LiveItem connected(bool again) {
  return {LiveItem::Connected{again}};
}
LiveItem event(std::string_view json) {
  return {LiveItem::Event{boost::json::parse(json)}};
}
const LiveItem disconnected{LiveItem::Disconnected{}};
const LiveItem signed_out{LiveItem::SignedOut{}};

TEST(LiveUrl, SchemeTokenAndBase) {
  struct Case {
    const char *base;
    std::optional<std::string> token;
    const char *url;
  };
  const Case cases[] = {
      {"https://chat.example.com", "abc",
       "wss://chat.example.com/api/v1/ws?client=desktop&token=abc"},
      {"http://127.0.0.1:4000", "abc", "ws://127.0.0.1:4000/api/v1/ws?client=desktop&token=abc"},
      {"https://a.example", std::nullopt, "wss://a.example/api/v1/ws?client=desktop&token="},
      // Only the first of each scheme is replaced; https is looked at first.
      {"https://a.example/x/https://b", "t",
       "wss://a.example/x/https://b/api/v1/ws?client=desktop&token=t"},
      {"https://a.example/http://b", "t",
       "wss://a.example/ws://b/api/v1/ws?client=desktop&token=t"},
      {"chat.example.com", "t", "chat.example.com/api/v1/ws?client=desktop&token=t"},
      // The token is one query value: nothing in it can add a parameter or end the query.
      {"https://a.example", "a b&c=d#e/+",
       "wss://a.example/api/v1/ws?client=desktop&token=a%20b%26c%3Dd%23e%2F%2B"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(socket::live_url(context(c.base, c.token)), c.url) << c.base;
  }
}

TEST(LiveChannel, OrderEndAndClosedReceiver) {
  auto [sender, receiver] = socket::live_channel();
  int woken = 0;
  receiver.set_notify([&] { ++woken; });
  EXPECT_TRUE(sender.send(connected(false)));
  EXPECT_TRUE(sender.send(event(R"({"type":"x"})")));
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(receiver.try_receive(), connected(false));
  EXPECT_FALSE(receiver.ended());
  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.ended());  // one item still queued
  EXPECT_EQ(receiver.try_receive(), event(R"({"type":"x"})"));
  EXPECT_TRUE(receiver.ended());
  EXPECT_EQ(receiver.receive_for(10ms), std::nullopt);

  auto [sender2, receiver2] = socket::live_channel();
  EXPECT_FALSE(sender2.receiver_closed());
  { auto gone = std::move(receiver2); }
  EXPECT_TRUE(sender2.receiver_closed());
  EXPECT_FALSE(sender2.send(disconnected));
}

// The owner of a receiver frees what its wake-up callback uses right after dropping the
// receiver; a call already under way on the sender's thread must be over by then.
TEST(LiveChannel, NoWakeUpRunsOnceTheReceiverIsGone) {
  auto [sender, receiver] = socket::live_channel();
  auto owner_alive = std::make_shared<std::atomic<bool>>(true);
  std::promise<void> entered;
  std::promise<void> go;
  auto released = go.get_future().share();
  std::atomic<int> calls_after_drop = 0;
  receiver.set_notify([&, owner_alive, released] {
    entered.set_value();
    released.wait();
    if (!owner_alive->load()) {
      ++calls_after_drop;
    }
  });
  std::thread sending([&] { sender.send(connected(false)); });
  entered.get_future().wait();  // the wake-up call is under way
  std::atomic<bool> dropped = false;
  std::thread dropping([&] {
    { auto gone = std::move(receiver); }
    owner_alive->store(false);  // the owner frees what the callback uses
    dropped = true;
  });
  // Dropping must wait for the call; give it the chance to run ahead if it does not.
  dwen::testing::poll_until([&] { return dropped.load(); }, 200ms);
  EXPECT_FALSE(dropped.load());
  go.set_value();
  sending.join();
  dropping.join();
  EXPECT_TRUE(dropped.load());
  EXPECT_EQ(calls_after_drop.load(), 0);
  // Later items find no callback.
  EXPECT_FALSE(sender.send(disconnected));
  EXPECT_EQ(calls_after_drop.load(), 0);
}

TEST(LiveSocket, FramesPingsAndEvents) {
  FakeLive server;
  Loop loop(context(server.url(), "to ken"));
  ASSERT_EQ(loop.next(), connected(false));

  const auto upgrade = server.upgrade_requests().at(0);
  EXPECT_EQ(upgrade.target, "/api/v1/ws?client=desktop&token=to%20ken");
  EXPECT_FALSE(upgrade.header("User-Agent").has_value());
  EXPECT_FALSE(upgrade.header("Authorization").has_value());

  server.send_text(R"({"type":"ping"})");
  ASSERT_TRUE(server.wait_received(1));
  EXPECT_EQ(server.received().at(0), R"({"type":"pong"})");
  EXPECT_EQ(server.received().at(0).size(), 15u);

  server.send_text("not json");
  server.send_text(R"({"a":1} x)");
  server.send_binary(R"({"type":"binary"})");
  server.send_ping();
  server.send_text(R"({"type":"PING"})");
  server.send_text(R"({"type":1})");
  server.send_text(R"([1,2])");
  server.send_text(R"({"type":"message.new","message":{"id":5}})");
  EXPECT_EQ(loop.next(), event(R"({"type":"PING"})"));
  EXPECT_EQ(loop.next(), event(R"({"type":1})"));
  EXPECT_EQ(loop.next(), event(R"([1,2])"));
  EXPECT_EQ(loop.next(), event(R"({"type":"message.new","message":{"id":5}})"));
  EXPECT_EQ(server.received().size(), 1u);  // only the one pong
  EXPECT_EQ(server.upgrades(), 1u);         // the connection stayed up throughout
}

TEST(LiveSocket, DeepFramesAreNotJson) {
  FakeLive server;
  Loop loop(context(server.url()));
  ASSERT_EQ(loop.next(), connected(false));
  server.send_text(std::string(129, '[') + std::string(129, ']'));
  server.send_text(std::string(128, '[') + std::string(128, ']'));
  const auto item = loop.next();
  ASSERT_TRUE(item.has_value());
  const auto *e = std::get_if<LiveItem::Event>(&item->value);
  ASSERT_NE(e, nullptr);
  std::size_t depth = 0;
  for (const boost::json::value *v = &e->value; v->is_array(); ++depth) {
    if (v->get_array().empty()) {
      ++depth;
      break;
    }
    v = &v->get_array()[0];
  }
  EXPECT_EQ(depth, 128u);
}

TEST(LiveSocket, RefusedUpgradesBackOffThenConnect) {
  FakeLive server;
  server.refuse_upgrades(401, 7);
  Loop loop(context(server.url()));
  ASSERT_EQ(loop.next(), connected(false));
  EXPECT_EQ(loop.waits(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(server.upgrade_requests().size(), 8u);

  // A connection that ends before it carried anything has not shown that the server works:
  // the waits go on from where they were.
  server.drop();
  EXPECT_EQ(loop.next(), disconnected);
  EXPECT_EQ(loop.next(), connected(true));
  EXPECT_EQ(loop.waits().size(), 8u);
  EXPECT_EQ(loop.waits().back(), 30000);

  // One that handed over an event starts them again at 1 s.
  server.send_text(R"({"type":"presence"})");
  EXPECT_EQ(loop.next(), event(R"({"type":"presence"})"));
  server.drop();
  EXPECT_EQ(loop.next(), disconnected);
  EXPECT_EQ(loop.next(), connected(true));
  EXPECT_EQ(loop.waits().size(), 9u);
  EXPECT_EQ(loop.waits().back(), 1000);
}

TEST(LiveSocket, WaitsCarryUpToHalfTheirBackOffAgain) {
  struct Case {
    std::uint64_t backoff;
    double jitter;
    std::int64_t ms;
  };
  const Case cases[] = {{1, 0.0, 1000},    {1, 0.5, 1250},  {1, 0.999, 1499}, {30, 0.0, 30000},
                        {30, 0.75, 41250}, {8, 1.0, 12000}, {2, -1.0, 2000},  {16, 0.25, 18000}};
  for (const auto &c : cases) {
    EXPECT_EQ(socket::jittered_wait(c.backoff, c.jitter).count(), c.ms)
        << c.backoff << " " << c.jitter;
  }
}

// A server restarted without its sessions refuses the upgrade with 401: the session's own
// request then tells whether the session is over, so a proxy's 401 alone ends nothing.
TEST(LiveSocket, UpgradeRefusedWith401EndsTheSessionWhenTheServerForgotIt) {
  struct Case {
    unsigned refused;
    unsigned bootstrap;
    bool ends;
  };
  const Case cases[] = {{401, 401, true}, {401, 200, false}, {401, 500, false}, {403, 401, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.refused) + " then " + std::to_string(c.bootstrap));
    FakeLive server;
    server.set_handler(
        [&](const dwen::testing::LoggedRequest &request) -> std::optional<dwen::testing::Scripted> {
          if (request.path() != "/api/v1/bootstrap") {
            return std::nullopt;
          }
          return dwen::testing::Scripted::json(
              c.bootstrap, c.bootstrap == 200 ? "{}" : R"({"error":"Not signed in."})");
        });
    server.refuse_upgrades(c.refused, 2);
    Loop loop(api::connect(server.url(), "tok"));
    if (c.ends) {
      EXPECT_EQ(loop.next(), signed_out);
      EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.ended(); }));
      EXPECT_TRUE(loop.receiver().ended());
      EXPECT_EQ(server.upgrade_requests().size(), 1u);
    } else {
      EXPECT_EQ(loop.next(), connected(false));
      EXPECT_EQ(loop.waits().size(), 2u);
    }
  }
}

TEST(LiveSocket, CloseStatusesAndSessionEnd) {
  struct Case {
    std::optional<std::uint16_t> close;  // none: "session.ended"
    bool signs_out;
  };
  const Case cases[] = {{4401, true}, {std::nullopt, true}, {1000, false}, {4400, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.close ? std::to_string(*c.close) : "session.ended");
    FakeLive server;
    Loop loop(context(server.url()));
    ASSERT_EQ(loop.next(), connected(false));
    if (c.close) {
      server.close(*c.close);
    } else {
      server.send_text(R"({"type":"session.ended"})");
    }
    if (c.signs_out) {
      EXPECT_EQ(loop.next(), signed_out);
      EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.ended(); }));
      EXPECT_TRUE(loop.receiver().ended());
      EXPECT_EQ(loop.next(50ms), std::nullopt);
      EXPECT_EQ(server.upgrades(), 1u);
    } else {
      EXPECT_EQ(loop.next(), disconnected);
      EXPECT_EQ(loop.next(), connected(true));
      EXPECT_EQ(loop.waits(), (std::vector<std::int64_t>{1000}));
    }
  }
}

TEST(LiveSocket, InvalidUtf8IsABrokenConnection) {
  FakeLive server;
  Loop loop(context(server.url()));
  ASSERT_EQ(loop.next(), connected(false));
  server.send_raw_text("{\"type\":\"x\xff\"}");
  EXPECT_EQ(loop.next(), disconnected);
  EXPECT_EQ(loop.next(), connected(true));
}

// The keep-alive on a test clock: 30 s of quiet bring a protocol ping, and only 20 s more
// without anything heard drop the connection.
socket::LoopOptions clocked(const TestClock &clock, std::atomic<int> *pongs = nullptr) {
  socket::LoopOptions options;
  options.ping_after = 30s;
  options.pong_timeout = 20s;
  options.sleep = clock.sleeper();
  options.now = clock.reader();
  if (pongs != nullptr) {
    options.on_pong = [pongs] { ++*pongs; };
  }
  return options;
}

// Lets the clock run through the waits the loop asks for, one after the other, until it has
// asked for `count` of them. Each wait is under way (its end fixed) before the clock moves.
void pass_wait(Loop &loop, TestClock &clock, std::size_t i) {
  ASSERT_TRUE(
      dwen::testing::poll_until([&] { return loop.waits().size() > i && clock.settled(); }));
  clock.advance(std::chrono::milliseconds(loop.waits()[i]));
}
void pass_waits(Loop &loop, TestClock &clock, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    pass_wait(loop, clock, i);
  }
}

TEST(LiveSocket, QuietConnectionThatAnswersPingsIsNeverMadeAgain) {
  FakeLive server;
  server.refuse_upgrades(401, 3);
  TestClock clock;
  std::atomic<int> pongs = 0;
  Loop loop(context(server.url()), clocked(clock, &pongs));
  pass_waits(loop, clock, 3);
  ASSERT_EQ(loop.next(), connected(false));
  EXPECT_EQ(loop.waits(), (std::vector<std::int64_t>{1000, 2000, 4000}));
  std::size_t sleeps = 4;  // the three waits and the keep-alive's first quiet spell
  ASSERT_TRUE(clock.wait_sleeps_begun(sleeps));

  // Ten minutes of a server that sends nothing but answers every ping.
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    clock.advance(30s);
    ASSERT_TRUE(dwen::testing::poll_until([&] { return pongs.load() >= round; }));
    ASSERT_TRUE(clock.wait_sleeps_begun(++sleeps));  // waiting for the pong
    clock.advance(20s);
    ASSERT_TRUE(clock.wait_sleeps_begun(++sleeps));  // the next quiet spell
  }
  EXPECT_EQ(loop.next(50ms), std::nullopt);
  EXPECT_EQ(server.upgrades(), 1u);
  EXPECT_EQ(server.open_connections(), 1u);

  // Frames keep a connection from being pinged at all.
  server.send_text(R"({"type":"presence"})");
  EXPECT_EQ(loop.next(), event(R"({"type":"presence"})"));
  clock.advance(30s);
  ASSERT_TRUE(clock.wait_sleeps_begun(++sleeps));
  EXPECT_EQ(pongs.load(), 12);

  // Having stayed up, the connection starts the waits again at 1 s when it is lost.
  server.drop();
  EXPECT_EQ(loop.next(), disconnected);
  ASSERT_TRUE(dwen::testing::poll_until([&] { return loop.waits().size() == 4; }));
  EXPECT_EQ(loop.waits().back(), 1000);
}

TEST(LiveSocket, DeadConnectionIsDroppedWhenItsPingGoesUnansweredAndMadeOnce) {
  FakeLive server;
  server.ignore_pings();
  TestClock clock;
  Loop loop(context(server.url()), clocked(clock));
  ASSERT_EQ(loop.next(), connected(false));
  ASSERT_TRUE(clock.wait_sleeps_begun(1));
  clock.advance(30s);
  ASSERT_TRUE(clock.wait_sleeps_begun(2));  // pinged; waiting for the pong
  clock.advance(19s);
  EXPECT_EQ(loop.next(50ms), std::nullopt) << "dropped before the pong was due";
  clock.advance(1s);
  EXPECT_EQ(loop.next(), disconnected);
  pass_waits(loop, clock, 1);
  EXPECT_EQ(loop.waits(), (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(loop.next(), connected(true));
  ASSERT_TRUE(clock.wait_sleeps_begun(4));  // the new connection's keep-alive
  EXPECT_EQ(loop.next(50ms), std::nullopt);
  EXPECT_EQ(server.upgrades(), 2u);
}

TEST(LiveSocket, ServerThatClosesEveryConnectionAtOnceIsTriedLessAndLessOften) {
  FakeLive server;
  server.close_at_once();
  TestClock clock;
  auto options = clocked(clock);
  auto engine = std::make_shared<std::mt19937>(34);
  options.jitter = [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
  Loop loop(context(server.url()), options);
  // Ten minutes of the loop's own waits: the first attempt at 0 s, each next one a wait later.
  std::vector<std::int64_t> at = {0};
  for (std::size_t i = 0; at.back() < 10 * 60 * 1000; ++i) {
    pass_wait(loop, clock, i);
    at.push_back(at.back() + loop.waits().at(i));
  }
  ASSERT_TRUE(server.wait_upgrades(at.size()));
  std::vector<std::size_t> per_minute(10);
  for (std::int64_t t : at) {
    if (t < 10 * 60 * 1000) {
      ++per_minute[static_cast<std::size_t>(t / 60000)];
    }
  }
  // 1, 2, 4, 8, 16 and then 30 s apart, each up to half as long again: at most six attempts in
  // the first minute and two in every later one.
  EXPECT_LE(per_minute.front(), 6u) << ::testing::PrintToString(per_minute);
  for (std::size_t m = 1; m < per_minute.size(); ++m) {
    EXPECT_LE(per_minute[m], 2u) << m << ": " << ::testing::PrintToString(per_minute);
    EXPECT_GE(per_minute[m], 1u) << "it still tries";
  }
  // Each was a made connection, each followed by its loss.
  EXPECT_EQ(loop.next(), connected(false));
  EXPECT_EQ(loop.next(), disconnected);
  EXPECT_EQ(loop.next(), connected(true));
}

TEST(LiveSocket, StalledUpgradeHitsTheHandshakeTimeout) {
  // Takes connections (the kernel's backlog) and never answers.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = silent.local_endpoint().port();
  socket::LoopOptions options;
  options.handshake_timeout = 200ms;
  Loop loop(context("http://127.0.0.1:" + std::to_string(port)), options);
  EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.waits().size() >= 2; }));
  EXPECT_EQ(loop.next(50ms), std::nullopt);
  EXPECT_EQ(loop.waits().at(0), 1000);
  EXPECT_EQ(loop.waits().at(1), 2000);
}

TEST(LiveSocket, UnreachableServerHandsOverNothing) {
  asio::io_context io;
  // Bound but not listening: connecting is refused, and the port stays ours, so a server that
  // another test starts meanwhile cannot be given it.
  asio::ip::tcp::socket closed(io);
  closed.open(asio::ip::tcp::v4());
  closed.bind({asio::ip::make_address("127.0.0.1"), 0});
  const auto port = closed.local_endpoint().port();
  Loop loop(context("http://127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.waits().size() >= 3; }));
  EXPECT_EQ(loop.next(50ms), std::nullopt);
  Loop bad_url(context("nonsense"));
  EXPECT_TRUE(dwen::testing::poll_until([&] { return bad_url.waits().size() >= 2; }));
  EXPECT_EQ(bad_url.next(50ms), std::nullopt);
}

TEST(LiveSocket, StopsOnceTheReceiverIsGone) {
  // A protocol ping, an answered application ping and an ordinary event each wake the loop;
  // after any of them it must end instead of reading on.
  const std::function<void(FakeLive &)> frames[] = {
      [](FakeLive &s) { s.send_ping(); },
      [](FakeLive &s) { s.send_text(R"({"type":"ping"})"); },
      [](FakeLive &s) { s.send_text(R"({"type":"presence"})"); },
  };
  for (const auto &frame : frames) {
    FakeLive server;
    Loop loop(context(server.url()));
    ASSERT_EQ(loop.next(), connected(false));
    loop.drop_receiver();
    frame(server);
    EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.ended(); }));
    EXPECT_TRUE(dwen::testing::poll_until([&] { return server.open_connections() == 0; }));
    EXPECT_EQ(server.upgrades(), 1u);
  }
}

TEST(LiveSocket, SecureStreamTrustsWhatTheHttpClientTrusts) {
  dwen::testing::TestCa ca;
  dwen::testing::TempDir dir;
  const auto roots = ca.write_ca(dir.path() / "roots.pem").string();
  // The roots file may also hold a key block; the socket and the HTTP client both skip it.
  const auto with_key = (dir.path() / "with-key.pem").string();
  { std::ofstream(with_key) << ca.server_key_pem() << ca.ca_pem(); }
  FakeLive server({.tls = &ca});
  // The socket trusts what the context's HTTP client read when it was built.
  const auto secure_context = [&] {
    const auto ctx = api::connect(server.url(), "tok");
    EXPECT_NE(ctx.client, nullptr);
    return ctx;
  };
  for (const std::string &file : {roots, with_key}) {
    SCOPED_TRACE(file);
    dwen::testing::ScopedEnv env("DWEN_CONNECT_ROOTS", file);
    Loop loop(secure_context());
    ASSERT_EQ(loop.next(), connected(false));
    server.send_text(R"({"type":"presence"})");
    EXPECT_EQ(loop.next(), event(R"({"type":"presence"})"));
  }
  {
    dwen::testing::ScopedEnv env("DWEN_CONNECT_ROOTS", nullptr);
    Loop loop(secure_context());
    EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.waits().size() >= 2; }));
    EXPECT_EQ(loop.next(50ms), std::nullopt);
  }
  {
    // A context without an HTTP client has no trust to share: the secure stream is not tried.
    dwen::testing::ScopedEnv env("DWEN_CONNECT_ROOTS", roots);
    Loop loop(context(server.url()));
    EXPECT_TRUE(dwen::testing::poll_until([&] { return loop.waits().size() >= 2; }));
    EXPECT_EQ(loop.next(50ms), std::nullopt);
  }
  EXPECT_EQ(server.upgrades(), 2u);
}

}  // namespace

// The fake server tells each connection made and ended, with how many stay open: the demo
// server's log of who is connected.
TEST(LiveSocket, FakeServerTellsEachConnectionMadeAndEnded) {
  std::mutex mutex;
  std::vector<std::pair<bool, std::size_t>> notes;
  const auto noted = [&] {
    std::lock_guard lock(mutex);
    return notes;
  };
  FakeLive server;
  server.on_connection([&](bool opened, std::size_t open) {
    std::lock_guard lock(mutex);
    notes.emplace_back(opened, open);
  });
  using Notes = std::vector<std::pair<bool, std::size_t>>;
  auto first = std::make_unique<Loop>(context(server.url()));
  ASSERT_EQ(first->next(), connected(false));
  ASSERT_TRUE(dwen::testing::poll_until([&] { return noted().size() == 1; }));
  Loop second(context(server.url()));
  ASSERT_EQ(second.next(), connected(false));
  ASSERT_TRUE(dwen::testing::poll_until([&] { return noted().size() == 2; }));
  EXPECT_EQ(noted(), (Notes{{true, 1}, {true, 2}}));

  first.reset();
  ASSERT_TRUE(dwen::testing::poll_until([&] { return noted().size() == 3; }));
  EXPECT_EQ(noted().back(), (std::pair<bool, std::size_t>{false, 1}));
  EXPECT_EQ(server.open_connections(), 1u);
  EXPECT_EQ(second.next(50ms), std::nullopt) << "the other connection stays";
}
