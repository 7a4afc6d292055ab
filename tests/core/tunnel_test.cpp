// Loopback tunnels against real peers: a fake Connect over HTTPS and QUIC servers on loopback.
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <future>
#include <numeric>
#include <random>
#include <pthread.h>
#include <time.h>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "dwen/core/reach/blocking.hpp"
#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_connect.hpp"
#include "dwen/testing/quic_peer.hpp"
#include "dwen/testing/wait.hpp"

namespace {

namespace asio = boost::asio;
namespace reach = dwen::core::reach;
namespace admit = dwen::proto::admit;
namespace codec = dwen::proto::codec;
using asio::ip::tcp;
using dwen::testing::FakeConnect;
using dwen::testing::HttpAnswer;
using dwen::testing::HttpExchange;
using dwen::testing::QuicPeer;
using dwen::testing::TestCert;

// A server id no other test (in this process or another) uses.
std::string fresh_id() {
  static std::mt19937_64 random{std::random_device{}()};
  std::array<std::uint8_t, 16> b{};
  for (auto &x : b) {
    x = static_cast<std::uint8_t>(random());
  }
  return codec::key_id(b);
}

TEST(ReplyUnavailable, ExactBytes) {
  struct Case {
    std::string text;
    std::string body;
  };
  std::vector<Case> cases = {
      {"The connection to the server dropped. Try again.",
       "{\"error\":\"The connection to the server dropped. Try again.\"}"},
      {"", "{\"error\":\"\"}"},
      {"say \"hi\" \\ now", "{\"error\":\"say \\\"hi\\\" \\\\ now\"}"},
      {"a\bb\tc\nd\fe\rf\x01g", "{\"error\":\"a\\bb\\tc\\nd\\fe\\rf\\u0001g\"}"},
      {"Grüße", "{\"error\":\"Grüße\"}"},
  };
  for (const auto &c : cases) {
    const std::string expect =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body;
    EXPECT_EQ(reach::reply_unavailable(c.text), expect);
  }
  EXPECT_EQ(std::string("{\"error\":\"The connection to the server dropped. Try again.\"}").size(),
            60u);
  EXPECT_NE(reach::reply_unavailable("Grüße").find("Content-Length: 19\r\n"), std::string::npos);
}

TEST(Registry, OneTunnelPerServerAndTheViaMerge) {
  const std::string id = fresh_id();
  reach::Via first;
  first.connect = "c1.example";
  first.id = id;
  first.key = "k1";
  first.name = "One";
  first.device = reach::DeviceRoute{7, "ZGV2"};
  auto base1 = reach::open_tunnel(first);
  ASSERT_TRUE(base1.has_value());
  EXPECT_TRUE(base1->starts_with("http://127.0.0.1:"));

  struct Step {
    std::optional<std::string> invite;
    std::optional<reach::DeviceRoute> device;
    std::string connect;
    std::optional<std::string> expect_invite;
    std::optional<std::int64_t> expect_device;
  };
  std::vector<Step> steps = {
      {"aW52", std::nullopt, "c2.example", "aW52", 7},        // invite added beside the device
      {std::nullopt, std::nullopt, "c2.example", "aW52", 7},  // neither: both kept
      {std::nullopt, reach::DeviceRoute{9, "eA"}, "c2.example", "aW52", 9},
  };
  for (const auto &s : steps) {
    reach::Via v;
    v.connect = s.connect;
    v.id = id;
    v.key = "k2";
    v.name = "Two";
    v.invite = s.invite;
    v.device = s.device;
    auto base = reach::open_tunnel(v);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, *base1);
    auto found = reach::find_tunnel("https://" + s.connect + "/s/" + id);
    ASSERT_TRUE(found.has_value());
    auto via = found->tunnel->via();
    EXPECT_EQ(via.invite, s.expect_invite);
    ASSERT_TRUE(via.device.has_value());
    EXPECT_EQ(via.device->id, *s.expect_device);
    EXPECT_EQ(via.key, "k2");
    EXPECT_EQ(via.name, "Two");
  }
  // Exact match first; other spellings of the same Connect-form address are found by the id.
  EXPECT_TRUE(reach::find_tunnel("https://c2.example/s/" + id).has_value());
  EXPECT_TRUE(reach::find_tunnel("https://c1.example/s/" + id).has_value());
  EXPECT_FALSE(reach::find_tunnel("https://c2.example/s/" + id + "/").has_value());
  EXPECT_FALSE(reach::find_tunnel("https://c2.example/" + id).has_value());

  auto switched = reach::use_device_admission("https://c2.example/s/" + id, 42, "c2VjcmV0");
  ASSERT_TRUE(switched.has_value());
  EXPECT_FALSE(switched->invite.has_value());
  EXPECT_EQ(switched->device->id, 42);
  EXPECT_FALSE(
      reach::use_device_admission("https://c2.example/s/" + fresh_id(), 1, "x").has_value());
}

// A fixture with a fake Connect under a test CA and one server id.
class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() {
    dir_ = std::filesystem::temp_directory_path() / ("dwen-tunnel-" + fresh_id());
    std::filesystem::create_directories(dir_);
    setenv("DWEN_CONNECT_ROOTS", ca_.write_pem_file(dir_.string()).c_str(), 1);
    connect_ = std::make_unique<FakeConnect>(ca_, nullptr);
    id_ = fresh_id();
  }
  ~TunnelTest() override { std::filesystem::remove_all(dir_); }

  // Opens the tunnel of a server with `key`, whose Connect admits with `routes`.
  std::string open(const TestCert &key, std::vector<admit::Route> routes,
                   std::string name = "Moss") {
    server_ = key;
    connect_->set_handler([this, routes](const HttpExchange &ex) -> HttpAnswer {
      if (ex.target == "/v1/servers/" + id_ + "/admit") {
        admit::Answer answer{routes, 3, std::nullopt};
        return {200, dwen::testing::seal_admission_answer(server_, ex.body, answer)};
      }
      return {404, "{}"};
    });
    reach::Via via;
    via.connect = connect_->host();
    via.id = id_;
    via.key = key.key_text;
    via.name = std::move(name);
    via.invite = "aW52aXRl";
    auto base = reach::open_tunnel(via);
    EXPECT_TRUE(base.has_value());
    tunnel_ = reach::find_tunnel(reach::server_address(via))->tunnel;
    tunnel_->set_dialer(std::make_shared<NoNearby>());
    return *base;
  }

  // Skips the mDNS search (its 5 s would only slow these tests down).
  struct NoNearby : reach::Dialer {
    asio::awaitable<reach::Link>
    nearby(std::string, std::shared_ptr<dwen::core::quic::Endpoint>,
           std::shared_ptr<const dwen::core::quic::ClientConfig>) override {
      co_return nullptr;
    }
  };

  // The head of a request as the API client sends it to the tunnel at `base`.
  static std::string head(const std::string &base,
                          const std::string &line = "POST /echo HTTP/1.1") {
    return line + "\r\nHost: " + base.substr(std::string("http://").size()) +
           "\r\nContent-Type: text/plain\r\n\r\n";
  }

  // A raw local client: sends `request`, half-closes, reads everything.
  // `receive_buffer` (bytes, 0 for the system's) is set before connecting, so it bounds the
  // window the client offers.
  static std::string exchange(const std::string &base, const std::string &request,
                              bool half_close = true, int receive_buffer = 0) {
    asio::io_context io;
    tcp::socket s(io);
    auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    if (receive_buffer > 0) {
      s.open(tcp::v4());
      s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // A tunnel that turns the connection away may close it before the request is all written
    // or half-closed: what it sent, if anything, is still read below.
    boost::system::error_code ec;
    asio::write(s, asio::buffer(request), ec);
    if (half_close && !ec) {
      s.shutdown(tcp::socket::shutdown_send, ec);
    }
    std::string out;
    std::array<char, 65536> buf{};
    for (;;) {
      auto n = s.read_some(asio::buffer(buf), ec);
      if (ec) {
        break;
      }
      out.append(buf.data(), n);
      if (!half_close && out.find("\r\n\r\n") != std::string::npos) {
        break;
      }
    }
    return out;
  }

  dwen::testing::CertAuthority ca_;
  std::filesystem::path dir_;
  std::unique_ptr<FakeConnect> connect_;
  std::string id_;
  TestCert server_;
  std::shared_ptr<reach::Tunnel> tunnel_;
  std::string peer_address_;
};

TEST_F(TunnelTest, CarriesLargeRequestsBothWaysAndReusesTheLink) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{"127.0.0.1:1"}, admit::Route::Quic{peer.address()}});
  // Larger than both copy buffers; the echo finishes only after our half-close reached it.
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + (i * 7) % 26);
  }
  // Two local connections arriving together on a tunnel without a link share one making.
  big = head(base) + big;
  auto first = std::async(std::launch::async, [&] { return exchange(base, big); });
  auto second =
      std::async(std::launch::async, [&] { return exchange(base, head(base) + "second"); });
  EXPECT_EQ(first.get(), big);
  EXPECT_EQ(second.get(), head(base) + "second");
  EXPECT_EQ(exchange(base, head(base) + "third"), head(base) + "third");
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.streams(), 3);
  EXPECT_EQ(tunnel_->makings.load(), 1);
  auto admits = connect_->requests();
  ASSERT_EQ(admits.size(), 1u);
  EXPECT_EQ(admits[0].method, "POST");
  EXPECT_NE(admits[0].body.find("\"by\":\"invite\""), std::string::npos);
}

TEST_F(TunnelTest, AnAnswerTheClientCannotTakeAtOnceArrivesWholeAndInOrder) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  // The client reads only after sending all of it, through a small receive buffer: the echo
  // fills the local socket long before then, and the rest of each piece waits for room.
  std::string big(std::size_t{8} << 20, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + (i * 13) % 26);
  }
  big = head(base) + big;
  EXPECT_EQ(exchange(base, big, true, 4096), big);
}

TEST_F(TunnelTest, DeadLinkIsRemade) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  EXPECT_EQ(exchange(base, head(base) + "one"), head(base) + "one");
  peer.drop_connections();
  ASSERT_TRUE(dwen::testing::poll_until([&] { return peer.connections() == 1; }));
  // The link may not know yet that it died: a failed stream open answers 503 and empties the
  // slot; either way the next connection gets through on a new link.
  const std::string two = head(base) + "two";
  std::string reply;
  for (int i = 0; i < 3 && reply != two; ++i) {
    reply = exchange(base, two);
    if (reply != two) {
      EXPECT_NE(reply.find("The connection to the server dropped. Try again."), std::string::npos)
          << reply;
    }
  }
  EXPECT_EQ(reply, two);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_EQ(tunnel_->makings.load(), 2);
}

TEST_F(TunnelTest, FailedMakingsAnswerWithTheExact503) {
  TestCert key = dwen::testing::self_signed();
  TestCert impostor = dwen::testing::self_signed();
  QuicPeer wrong(impostor, "dwen/1", dwen::testing::echo_handler());
  struct Case {
    const char *name;
    std::string key;
    int status;  // 0: the sealed answer routing to the impostor
    const char *body;
    const char *text;
    bool cut = false;  // the reply's body stops short
  };
  const std::vector<Case> cases = {
      {"Moss", key.key_text, 0, "", "Cannot reach Moss from this network."},
      {"", key.key_text, 0, "", "Cannot reach The server from this network."},
      {"Moss", "not base64!", 0, "", "The server's key could not be read."},
      {"Moss", key.key_text, 403, "{\"error\":\"Banned here.\"}", "Banned here."},
      {"Moss", key.key_text, 403, "{\"error\":\"x\",\"offline\":true}", "Moss is offline."},
      {"Moss", key.key_text, 500, "not json", "Moss did not let this app in."},
      {"Moss", key.key_text, 200, "not json", "The Connect's answer could not be read."},
      {"Moss", key.key_text, 200, "{\"iv\":\"AAAAAAAAAAAAAAAA\",\"ct\":\"AAAAAAAAAAAAAAAAAAAAAA\"}",
       "The answer did not come from the server."},
      {"Moss", key.key_text, 200, "{\"iv\":", "The Connect's answer could not be read.", true},
      {"Moss", key.key_text, 403, "{\"error\":\"Banned here.\"}", "Moss did not let this app in.",
       true},
  };
  for (const auto &c : cases) {
    id_ = fresh_id();
    auto base = open(key, {admit::Route::Quic{wrong.address()}}, c.name);
    if (c.status != 0) {
      connect_->set_handler(
          [a = HttpAnswer{c.status, c.body, c.cut}](const HttpExchange &) { return a; });
    }
    tunnel_->update_via([&](reach::Via &v) { v.key = c.key; });
    EXPECT_EQ(exchange(base, head(base, "GET / HTTP/1.1"), false), reach::reply_unavailable(c.text))
        << c.text;
  }
}

TEST_F(TunnelTest, LiveStreamAndAServerThatFinishesFirst) {
  // The server pushes events while the client keeps its side open, finishes, and still reads
  // what the client sends afterwards.
  auto heard = std::make_shared<std::string>();
  auto heard_mutex = std::make_shared<std::mutex>();
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(
      key, "dwen/1",
      [heard, heard_mutex](std::shared_ptr<dwen::core::quic::Stream> s) -> asio::awaitable<void> {
        for (std::string event : {"event 1\n", "event 2\n"}) {
          (void)co_await s->write_all(
              std::span(reinterpret_cast<const std::uint8_t *>(event.data()), event.size()));
          asio::steady_timer pause(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds(100));
          co_await pause.async_wait(asio::use_awaitable);
        }
        (void)s->finish();
        std::array<std::uint8_t, 256> buf{};
        for (;;) {
          auto n = co_await s->read_some(buf);
          if (!n || *n == 0) {
            break;
          }
          std::lock_guard lock(*heard_mutex);
          heard->append(reinterpret_cast<const char *>(buf.data()), *n);
        }
      });
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"),
             static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)))});
  // Like a live stream's upgrade request, the client speaks first (a QUIC stream reaches the
  // server with its first bytes).
  const std::string subscribe = head(base, "GET /events HTTP/1.1");
  asio::write(s, asio::buffer(subscribe));
  std::string got;
  std::array<char, 256> buf{};
  boost::system::error_code ec;
  std::vector<std::string> pieces;
  for (;;) {
    auto n = s.read_some(asio::buffer(buf), ec);
    if (ec) {
      break;
    }
    pieces.emplace_back(buf.data(), n);
    got.append(buf.data(), n);
  }
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got, "event 1\nevent 2\n");
  EXPECT_GE(pieces.size(), 2u);  // delivered as they came, not at the end
  asio::write(s, asio::buffer(std::string("late words")));
  s.close();
  EXPECT_TRUE(dwen::testing::poll_until([&] {
    std::lock_guard lock(*heard_mutex);
    return *heard == subscribe + "late words";
  }));
}

TEST(Admission, CredentialsAndRefusals) {
  reach::Via via;
  via.id = fresh_id();
  struct Credential {
    std::optional<reach::DeviceRoute> device;
    std::optional<std::string> invite;
    std::size_t expect;  // index in the AdmitCredential variant: invite 0, device 1, public 2
  };
  for (const auto &c : std::vector<Credential>{{reach::DeviceRoute{5, "ZGV2"}, "aW52", 1},
                                               {reach::DeviceRoute{5, "!!"}, "aW52", 0},
                                               {std::nullopt, "not base64!", 2},
                                               {std::nullopt, std::nullopt, 2}}) {
    via.device = c.device;
    via.invite = c.invite;
    auto credential = reach::choose_credential(via);
    EXPECT_EQ(credential.index(), c.expect);
    auto pending = admit::make_admit_request(via.id, credential);
    auto body = reach::admission_body(pending.request);
    if (c.expect == 2) {
      EXPECT_TRUE(body.starts_with("{\"id\":\"" + via.id + "\",\"eph\":\"")) << body;
      EXPECT_TRUE(body.ends_with("\",\"by\":\"public\"}")) << body;
    } else if (c.expect == 1) {
      EXPECT_NE(body.find("\"by\":\"device\",\"device\":5,\"proof\":\""), std::string::npos)
          << body;
    } else {
      EXPECT_NE(body.find("\"by\":\"invite\",\"proof\":\""), std::string::npos) << body;
    }
  }
  struct Refusal {
    std::string body;
    bool was_public;
    std::string text;
  };
  for (const auto &c : std::vector<Refusal>{
           {"{\"error\":\"Gone fishing\",\"offline\":true}", true, "Moss is offline."},
           {"{\"error\":\"Gone fishing\"}", true,
            "Moss takes people by invite only. Ask its admin for an invite link."},
           {"{\"error\":\"Gone fishing\"}", false, "Gone fishing"},
           {"[\"Array form\",false]", false, "Array form"},
           {"", false, "Moss did not let this app in."},
           {"{\"error\":7}", false, "Moss did not let this app in."},
           {"{\"error\":\"a\",\"error\":\"b\"}", false, "Moss did not let this app in."},
           {"{\"error\":\"\"}", false, "Moss did not let this app in."},
       }) {
    EXPECT_EQ(reach::refusal_text(c.body, c.was_public, "Moss"), c.text) << c.body;
  }
}

TEST_F(TunnelTest, RouteTimingWithAnInjectedClock) {
  // Records what the race asks for instead of waiting for it.
  struct Recorder : reach::Dialer {
    std::vector<std::string> log;
    asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
      log.push_back("sleep " + std::to_string(d.count()));
      co_return;
    }
    asio::awaitable<reach::Link>
    connect_server(std::chrono::milliseconds d, std::shared_ptr<dwen::core::quic::Endpoint>,
                   std::shared_ptr<const dwen::core::quic::ClientConfig>,
                   asio::ip::udp::endpoint a) override {
      log.push_back("connect " + a.address().to_string() + " after " + std::to_string(d.count()));
      co_return nullptr;
    }
    asio::awaitable<reach::Link> punch(std::shared_ptr<reach::Tunnel>, std::string via,
                                       std::string ticket) override {
      log.push_back("punch " + via + " ticket '" + ticket + "' start");
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      log.push_back("punch " + via + " end");
      co_return nullptr;
    }
    asio::awaitable<reach::Link>
    nearby(std::string, std::shared_ptr<dwen::core::quic::Endpoint>,
           std::shared_ptr<const dwen::core::quic::ClientConfig>) override {
      log.push_back("nearby");
      co_return nullptr;
    }
  };
  TestCert key = dwen::testing::self_signed();
  auto base =
      open(key, {admit::Route::Quic{"10.0.0.1:4433"}, admit::Route::Quic{"host.example:4433"},
                 admit::Route::Relay{"10.0.0.2:4433"}, admit::Route::Punch{"c1"},
                 admit::Route::Quic{"[::1]:4433"}, admit::Route::Punch{"c2"}});
  auto recorder = std::make_shared<Recorder>();
  tunnel_->set_dialer(recorder);
  EXPECT_EQ(exchange(base, head(base), false),
            reach::reply_unavailable("Cannot reach Moss from this network."));
  auto &log = recorder->log;
  auto pos = [&](const std::string &entry) {
    auto it = std::find(log.begin(), log.end(), entry);
    EXPECT_NE(it, log.end()) << entry;
    return it - log.begin();
  };
  EXPECT_EQ(log.front(), "nearby");
  pos("connect 10.0.0.1 after 0");
  pos("connect 10.0.0.2 after 250");
  pos("connect ::1 after 500");
  // Punches wait 1 s (the set is never empty: the nearby attempt is in it), then go one at a
  // time, in the answer's order, with the empty ticket of an answer that has none.
  EXPECT_LT(pos("sleep 1000"), pos("punch c1 ticket '' start"));
  EXPECT_LT(pos("punch c1 end"), pos("punch c2 ticket '' start"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto &e) { return e.starts_with("connect"); }),
            3);
}

TEST_F(TunnelTest, RefusesConnectionsFromOtherProcesses) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  const auto port = base.substr(base.rfind(':') + 1);
  // Another program on this machine: it gets no byte of the server's, only a closed or reset
  // connection.
  const std::string script =
      "/usr/bin/python3 -c \"import socket\ntry:\n s=socket.create_connection(('127.0.0.1'," +
      port +
      "));s.sendall(b'hello');s.shutdown(socket.SHUT_WR);print(repr(s.recv(100)))\nexcept "
      "OSError:\n print('reset')\"";
  FILE *p = popen(script.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[256] = {};
  auto n = std::fread(out, 1, sizeof out - 1, p);
  pclose(p);
  const std::string got(out, n);
  EXPECT_TRUE(got == "b''\n" || got == "reset\n") << got;
  EXPECT_EQ(peer.streams(), 0);
  EXPECT_EQ(exchange(base, head(base) + "hello"), head(base) + "hello");
}

TEST(HostCheck, OnlyTheTunnelsOwnAddressPasses) {
  struct Case {
    const char *head;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4100\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nhOsT:  127.0.0.1:4100 \r\nAccept: */*\r\n\r\nbody", true},
      {"GET / HTTP/1.1\r\nHost: localhost:4100\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4101\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:41000\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX-Host: 127.0.0.1:4100\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4100\r\nHost: evil.example\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:4100\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4100\r\n", false},  // no end of head
      {"\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nnot a header\r\nHost: 127.0.0.1:4100\r\n\r\n", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(reach::head_names_host(c.head, "127.0.0.1:4100"), c.passes) << c.head;
  }
}

TEST_F(TunnelTest, RefusesOtherHostsBeforeTouchingTheLink) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  const std::string port = base.substr(base.rfind(':') + 1);
  const std::string other_port = std::to_string((std::stoi(port) % 60000) + 1);
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"},
      {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + other_port + "\r\n\r\n"},
      {"another name", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"no Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"},
      {"head over the limit", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                  "\r\nX-Pad: " + std::string(20 * 1024, 'p') + "\r\n\r\n"},
      {"not a request head", "hello"},
  };
  for (const auto &[name, request] : cases) {
    EXPECT_EQ(exchange(base, request), reach::kMisdirectedReply) << name;
  }
  // Nothing reached the Connect or the server: no admission, no link, no stream.
  EXPECT_EQ(tunnel_->makings.load(), 0);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_EQ(peer.streams(), 0);
  EXPECT_TRUE(connect_->requests().empty());
  // A head split over several writes, with bytes after it, still passes and arrives whole.
  const std::string request = head(base) + "after the head";
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
  for (std::size_t at = 0; at < request.size(); at += 7) {
    asio::write(s, asio::buffer(request.substr(at, 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  s.shutdown(tcp::socket::shutdown_send);
  std::string got;
  boost::system::error_code ec;
  std::array<char, 4096> buf{};
  while (!ec) {
    auto n = s.read_some(asio::buffer(buf), ec);
    got.append(buf.data(), n);
  }
  EXPECT_EQ(got, request);
  EXPECT_EQ(peer.streams(), 1);
}

TEST_F(TunnelTest, AWinningRouteIsDeliveredWhileAPunchIsStuck) {
  // The punch's well-known request gets no answer until the test lets it go; the direct route
  // completes only once the punch is stuck. The winner must not wait for the punch.
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base =
      open(key, {admit::Route::Quic{peer.address()}, admit::Route::Punch{connect_->host()}});
  struct Events {
    std::mutex mutex;
    std::vector<std::string> log;
    std::promise<void> release;
    std::atomic<bool> stuck{false};
    void add(std::string e) {
      std::lock_guard lock(mutex);
      log.push_back(std::move(e));
    }
  };
  auto events = std::make_shared<Events>();
  auto release = events->release.get_future().share();
  connect_->set_handler([this, events, release](const HttpExchange &ex) -> HttpAnswer {
    if (ex.target == "/.well-known/dwen") {
      events->add("punch stuck");
      events->stuck = true;
      // Far longer than delivery takes, and shorter than the Connect client's own 15 s bound:
      // giving up here comes first only when the winner waited for the punch.
      const bool released = release.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      events->add(released ? "punch released" : "punch gave up");
      return {200, "{\"quic_port\":1}"};
    }
    admit::Answer answer{{admit::Route::Quic{peer_address_}, admit::Route::Punch{connect_->host()}},
                         3,
                         std::nullopt};
    return {200, dwen::testing::seal_admission_answer(server_, ex.body, answer)};
  });
  peer_address_ = peer.address();
  struct Racer : NoNearby {
    std::shared_ptr<Events> events;
    asio::awaitable<void> sleep(std::chrono::milliseconds) override { co_return; }
    asio::awaitable<reach::Link>
    connect_server(std::chrono::milliseconds, std::shared_ptr<dwen::core::quic::Endpoint> ep,
                   std::shared_ptr<const dwen::core::quic::ClientConfig> cfg,
                   asio::ip::udp::endpoint address) override {
      for (int i = 0; i < 2000 && !events->stuck; ++i) {
        asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await tick.async_wait(asio::use_awaitable);
      }
      co_return co_await reach::connect_server(std::chrono::milliseconds(0), ep, cfg, address);
    }
  };
  auto racer = std::make_shared<Racer>();
  racer->events = events;
  tunnel_->set_dialer(racer);
  EXPECT_EQ(exchange(base, head(base) + "first"), head(base) + "first");
  events->add("delivered");
  // The link lock is free again: a second local request goes through at once on the same link.
  EXPECT_EQ(exchange(base, head(base) + "second"), head(base) + "second");
  events->add("second delivered");
  events->release.set_value();
  ASSERT_TRUE(dwen::testing::poll_until([&] {
    std::lock_guard lock(events->mutex);
    return events->log.size() == 4;
  }));
  std::lock_guard lock(events->mutex);
  EXPECT_EQ(events->log, (std::vector<std::string>{"punch stuck", "delivered", "second delivered",
                                                   "punch released"}));
  EXPECT_EQ(peer.connections(), 1);
}

TEST(Runtime, TwoThreadsEachRunningItsOwnContextHandedOutInTurn) {
  // Each context runs every handler on one thread, the same one each time, and the two threads
  // differ: a tunnel's work never passes between threads, and two tunnels run side by side.
  auto *first = &reach::runtime();
  auto *second = &reach::runtime();
  ASSERT_NE(first, second);
  EXPECT_EQ(&reach::runtime(), first);
  EXPECT_EQ(&reach::runtime(), second);
  auto threads_of = [](asio::io_context &io) {
    std::vector<std::future<std::thread::id>> runs;
    for (int i = 0; i < 8; ++i) {
      auto done = std::make_shared<std::promise<std::thread::id>>();
      runs.push_back(done->get_future());
      asio::post(io, [done, &io] {
        // What a handler posts runs on the same thread as well.
        asio::post(io, [done] { done->set_value(std::this_thread::get_id()); });
      });
    }
    std::set<std::thread::id> seen;
    for (auto &run : runs) {
      seen.insert(run.get());
    }
    return seen;
  };
  const auto on_first = threads_of(*first);
  const auto on_second = threads_of(*second);
  ASSERT_EQ(on_first.size(), 1u);
  ASSERT_EQ(on_second.size(), 1u);
  EXPECT_NE(*on_first.begin(), *on_second.begin());
  EXPECT_NE(*on_first.begin(), std::this_thread::get_id());
}

// A context run by run_busy_polling on a thread of its own, whose scheduling state the kernel
// shows.
class BusyLoop {
 public:
  explicit BusyLoop(std::chrono::microseconds busy) {
    std::promise<pid_t> tid;
    auto got = tid.get_future();
    thread_ = std::thread([this, busy, &tid] {
      tid.set_value(gettid());
      reach::run_busy_polling(io_, busy);
      returned_ = true;
    });
    tid_ = got.get();
  }
  ~BusyLoop() {
    io_.stop();
    thread_.join();
  }
  asio::io_context &io() { return io_; }
  // Whether the loop's thread sleeps in the kernel (state S in /proc): a loop that polls or
  // yields is running or runnable (R) whenever it is looked at.
  bool asleep() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name's closing parenthesis and a space.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
  }
  std::thread::id id() const { return thread_.get_id(); }
  // Stops the context and waits (a while at most) for the loop to return.
  bool stop_and_return() {
    io_.stop();
    return dwen::testing::poll_until([&] { return returned_.load(); });
  }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::atomic<bool> returned_{false};
  pid_t tid_{};
  std::thread thread_;
};

TEST(RunBusyPolling, RunsEverythingAndSleepsWithoutTraffic) {
  for (const auto busy :
       {std::chrono::microseconds(0), reach::kBusyPoll, std::chrono::microseconds(20000)}) {
    SCOPED_TRACE(busy.count());
    BusyLoop loop(busy);
    // Handlers posted from here, back to back (found while polling) and after pauses longer
    // than the polling (found by a sleeping loop), all run in order on the loop's thread.
    std::vector<int> order;
    std::mutex mutex;
    std::atomic<int> wrong_thread{0};
    for (int i = 0; i < 40; ++i) {
      asio::post(loop.io(), [&, i] {
        if (std::this_thread::get_id() != loop.id()) {
          ++wrong_thread;
        }
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
      if (i % 10 == 9) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    }
    ASSERT_TRUE(dwen::testing::poll_until([&] {
      std::lock_guard lock(mutex);
      return order.size() == 40;
    }));
    std::vector<int> expected(40);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(wrong_thread.load(), 0);

    // Timers armed by a handler fire, a short one while the loop still polls and a longer one
    // once it sleeps.
    std::atomic<int> fired{0};
    asio::steady_timer soon(loop.io()), later(loop.io());
    asio::post(loop.io(), [&] {
      soon.expires_after(std::chrono::microseconds(100));
      soon.async_wait([&](boost::system::error_code ec) { fired += ec ? 0 : 1; });
      later.expires_after(std::chrono::milliseconds(40));
      later.async_wait([&](boost::system::error_code ec) { fired += ec ? 0 : 1; });
    });
    EXPECT_TRUE(dwen::testing::poll_until([&] { return fired.load() == 2; }));

    // Once the polling is over, an idle loop sleeps, and stays asleep at every look while nothing
    // comes: one that kept polling would never be found asleep, one that woke on its own would be
    // found awake at some of the looks.
    ASSERT_TRUE(dwen::testing::poll_until([&] { return loop.asleep(); })) << "the polling ends";
    int awake = 0;
    for (int look = 0; look < 50; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      awake += loop.asleep() ? 0 : 1;
    }
    EXPECT_EQ(awake, 0) << "looks that found the idle loop awake";

    // Stopping ends the loop, also while it polls after a handler.
    asio::post(loop.io(), [] {});
    EXPECT_TRUE(loop.stop_and_return());
  }
}

TEST(RunBlocking, AnAbandonedWaitEndsBeforeTheWork) {
  asio::io_context io;
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::optional<int> result{-1};
  bool timer_won = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer soon(io, std::chrono::milliseconds(20));
        // Named, not a temporary of the co_await expression (which GCC 12 mishandles).
        std::function<int()> work = [go, done] {
          while (!go->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          done->store(true);
          return 7;
        };
        auto got =
            co_await (reach::run_blocking(std::move(work)) || soon.async_wait(asio::use_awaitable));
        timer_won = got.index() == 1;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(timer_won);
  EXPECT_FALSE(done->load());  // the coroutine ended while the work still blocked
  go->store(true);
  EXPECT_TRUE(dwen::testing::poll_until([&] { return done->load(); }));
  // Without a race the value comes through.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::function<int()> five = [] { return 5; };
        result = co_await reach::run_blocking(std::move(five));
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_EQ(result, std::optional<int>(5));
}

TEST(PeerCheck, AddressesAsTheKernelWritesThemAndAnUnreadableProc) {
  // The kernel's own table lists a socket of ours under the text we look for.
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(listener.local_endpoint());
  tcp::socket accepted = listener.accept();
  std::ifstream table("/proc/net/tcp");
  std::string line;
  bool listed = false;
  const auto want = reach::proc_net_address(client.local_endpoint()) + " " +
                    reach::proc_net_address(client.remote_endpoint());
  while (std::getline(table, line)) {
    listed = listed || line.find(want) != std::string::npos;
  }
  EXPECT_TRUE(listed) << want;
  EXPECT_EQ(reach::check_peer(accepted.local_endpoint(), accepted.remote_endpoint()).outcome,
            reach::PeerCheck::ThisProcess);
  // A peer no socket of this process holds.
  EXPECT_EQ(reach::check_peer(accepted.local_endpoint(), {asio::ip::make_address("127.0.0.1"), 1})
                .outcome,
            reach::PeerCheck::Other);
  // No proc file system where it is looked for: a refusal that says what could not be read.
  auto unreadable =
      reach::check_peer(accepted.local_endpoint(), accepted.remote_endpoint(), "/nonexistent-proc");
  EXPECT_EQ(unreadable.outcome, reach::PeerCheck::Unknown);
  EXPECT_NE(unreadable.detail.find("/nonexistent-proc/net/tcp"), std::string::npos);
}

TEST_F(TunnelTest, AnUnreadableProcRefusesWithAReplyAndOneLine) {
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  reach::set_proc_root_for_tests("/nonexistent-proc");
  setenv("DWEN_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  auto got = exchange(base, head(base) + "hello", false);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  unsetenv("DWEN_DEBUG");
  reach::set_proc_root_for_tests("/proc");
  EXPECT_EQ(got, reach::reply_unavailable("This app could not check which program connected to "
                                          "it, so it refused the connection."));
  // One line says what could not be read (other tunnels of this process may write their own).
  const std::string line = "dwen-core: cannot tell which program made a local connection: "
                           "/nonexistent-proc/net/tcp";
  std::size_t count = 0;
  for (auto at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << lines;
  EXPECT_EQ(peer.streams(), 0);
  EXPECT_EQ(exchange(base, head(base) + "hello"), head(base) + "hello");
}

TEST_F(TunnelTest, ThePeerCheckRunsOffTheTunnelsStrand) {
  // A /proc that answers slowly (a FIFO whose writer comes late) must not stall the tunnel:
  // work posted to its strand runs while the check still waits.
  TestCert key = dwen::testing::self_signed();
  QuicPeer peer(key, "dwen/1", dwen::testing::echo_handler());
  auto base = open(key, {admit::Route::Quic{peer.address()}});
  const auto proc = dir_ / "proc";
  std::filesystem::create_directories(proc / "net");
  const std::string fifo = (proc / "net" / "tcp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  reach::set_proc_root_for_tests(proc.string());
  auto client = std::async(std::launch::async, [&] { return exchange(base, head(base) + "x"); });
  // Wait for the check to open the FIFO; holding its writing end keeps the check reading.
  int writer = -1;
  ASSERT_TRUE(dwen::testing::poll_until([&] {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0;
  }));
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  asio::post(tunnel_->executor(), [&] { ran.set_value(); });
  const bool strand_free =
      ran_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Let the check go on: a table without our socket, so the connection is turned away.
  const std::string table = "  sl  local_address rem_address\n";
  EXPECT_EQ(::write(writer, table.data(), table.size()), static_cast<ssize_t>(table.size()));
  ::close(writer);
  reach::set_proc_root_for_tests("/proc");
  EXPECT_TRUE(strand_free);
  EXPECT_EQ(client.get(), "");
  EXPECT_EQ(peer.streams(), 0);
  if (!strand_free) {
    ran_future.wait();
  }
}

}  // namespace
