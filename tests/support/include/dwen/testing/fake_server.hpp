// A fake Dwen server for tests: an HTTP/1.1 server on 127.0.0.1 (plain, or TLS with a test CA)
// running on its own thread.
//
// Scripted mode: a route table of replies, matched by method and target (the whole target
// first, then the path without its query), and a log of every request as it was received.
// Stateful mode: requests no route answers go to a handler, such as FakeDwen's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dwen::testing {

class TestCa;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as received: method, target, header fields in their order and spelling, body.
struct LoggedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;

  // The path of the target, without its query.
  std::string path() const;
  // The query of the target (after '?'), empty when none.
  std::string query() const;
  // The value of the first field of that name (any case), none when absent.
  std::optional<std::string> header(std::string_view name) const;
  // The field names in order.
  std::vector<std::string> header_names() const;
};

// A reply of the route table. The head is written as "HTTP/1.1 {status} {reason}", then the
// headers given, then Content-Length of the whole body (unless the headers give one).
struct Scripted {
  unsigned status = 200;
  std::string body;
  Headers headers;
  std::chrono::milliseconds delay{0};    // before anything is written
  std::optional<std::size_t> cut_after;  // write only this many body bytes, then…
  std::chrono::milliseconds hold{0};     // …wait this long, then close the connection
  bool close = false;                    // close the connection after this reply
  // A reply that drips: after the head, the body goes out `drip_bytes` at a time with
  // `drip_every` between the pieces (0: all at once).
  std::size_t drip_bytes = 0;
  std::chrono::milliseconds drip_every{0};

  static Scripted json(unsigned status, std::string body);
};

class FakeServer {
 public:
  struct Options {
    const TestCa *tls = nullptr;  // serve TLS with this CA's server certificate
    std::uint16_t port = 0;       // 0: any free port
  };
  using Handler = std::function<std::optional<Scripted>(const LoggedRequest &)>;

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer &) = delete;
  FakeServer &operator=(const FakeServer &) = delete;

  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string url() const;
  std::uint16_t port() const;

  // Adds or replaces the reply of a method and target.
  void route(std::string method, std::string target, Scripted reply);
  // The handler of requests that no route answers; without one they get 404 with no body.
  void set_handler(Handler handler);

  std::vector<LoggedRequest> requests() const;
  // The logged requests of that method whose path (without the query) is `path`, in order.
  std::vector<LoggedRequest> requests(std::string_view method, std::string_view path) const;
  void clear_requests();
  // How many connections were accepted so far.
  std::size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dwen::testing
