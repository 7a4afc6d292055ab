// A fake server that also speaks the live stream: an HTTP/1.1 server on 127.0.0.1 (plain, or TLS
// with a test CA) that answers plain requests through a handler (FakeDwen's, or a route table of
// the test's own) and takes WebSocket upgrades at "/api/v1/ws". The test drives each open live
// connection: text and binary frames, protocol pings, close frames and dropped connections, and
// reads back every text frame the client wrote.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class TestCa;

class FakeLive {
 public:
  struct Options {
    const TestCa *tls = nullptr;
    std::uint16_t port = 0;  // 0 takes a free one
  };

  FakeLive();
  explicit FakeLive(Options options);
  ~FakeLive();
  FakeLive(const FakeLive &) = delete;
  FakeLive &operator=(const FakeLive &) = delete;

  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string url() const;

  // Answers requests that are not upgrades; without one they get 404.
  void set_handler(FakeServer::Handler handler);
  // The next `count` upgrade requests are answered with `status` and no upgrade.
  void refuse_upgrades(unsigned status, std::size_t count);
  // Looks at every upgrade request that `refuse_upgrades` lets through: a reply refuses the
  // upgrade and is sent instead (and the connection closed), none lets it be upgraded.
  using UpgradeGate = std::function<std::optional<Scripted>(const LoggedRequest &request)>;
  void set_upgrade_gate(UpgradeGate gate);
  // Connections upgraded from now on are never read, so their protocol pings go unanswered: a
  // peer that is gone while its connection still looks open.
  void ignore_pings();
  // Connections upgraded from now on are closed (status 1000) at once, before any frame.
  void close_at_once();

  // How the answer to a request is lost after the server took it (its handler ran, so what the
  // request changes is changed): the connection is reset before a byte of the answer goes out,
  // or the answer is never sent and the connection is held open until the client closes it.
  // ResetFresh is the reset on a connection's first request instead.
  enum class Lost { Reset, Unanswered, ResetFresh };
  // The next plain request of `method` to `path` (without the query) loses its answer that way;
  // a reset only on a connection which answered a request before, a kept-alive one (what a
  // client may take for a connection that died while idle), ResetFresh only on a new one. Each
  // call arms one loss; losses armed for the same request are used in the order armed.
  void lose_answer(std::string method, std::string path, Lost how);
  // The answers lost so far.
  std::size_t lost_answers() const;
  // How many plain requests of `method` to `path` the server took so far.
  std::size_t taken(const std::string &method, const std::string &path) const;

  // Upgrade requests received, refused ones included, as received.
  std::vector<LoggedRequest> upgrade_requests() const;
  // Connections upgraded so far, and those of them still open.
  std::size_t upgrades() const;
  std::size_t open_connections() const;
  // Waits until at least `count` upgrades were made.
  bool wait_upgrades(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Text frames the clients wrote, in order, as bytes.
  std::vector<std::string> received() const;
  bool wait_received(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // To every open live connection, in the order called.
  void send_text(std::string text);
  // To the open live connections whose upgrade request target ("/api/v1/ws?…") passes `to`.
  void send_text_to(std::function<bool(const std::string &target)> to, std::string text);
  // A text frame whose payload is sent as given, valid UTF-8 or not.
  void send_raw_text(std::string bytes);
  void send_binary(std::string bytes);
  void send_ping();
  void close(std::uint16_t code);
  // Ends the TCP connections without a close frame.
  void drop();

  // From now on every connection upgraded gets the application ping {"type":"ping"} each
  // `interval`, and is dropped once two pings in a row went unanswered by {"type":"pong"}.
  // Zero (the default) sends none.
  void ping_every(std::chrono::milliseconds interval);
  // Application pongs read so far, over all connections.
  std::size_t pongs() const;

  // Told on the server thread each time a live connection is upgraded (`opened`) or ends, with
  // the number of connections open after it: a log of who is connected.
  using ConnectionNote = std::function<void(bool opened, std::size_t open)>;
  void on_connection(ConnectionNote note);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dwen::testing
