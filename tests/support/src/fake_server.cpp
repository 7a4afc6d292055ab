/*
 * Runs a scripted HTTP/1.1 server on the loopback address, over plain TCP or TLS. Each accepted
 * connection gets its own coroutine, which reads a request, logs it, picks a reply from the fixed
 * routes or the handler, and writes it with whatever delay, dripping or cut the reply asks for.
 * Tests change routes and read the log from outside while this goes on, so those members share a
 * mutex. Construction starts the server and destruction stops it, through the loopback helpers.
 */
#include "dwen/testing/fake_server.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "dwen/testing/stretch_floor.hpp"
#include "dwen/testing/test_ca.hpp"
#include "loopback_server.hpp"

namespace dwen::testing {

namespace {

// Before any test: the fakes' own stretching cost is the floor here (see stretch_floor.hpp).
[[maybe_unused]] const bool floor_lowered = [] {
  // Copies the current settings first so that only min_iterations changes. This runs during static
  // initialisation, so both settings calls must work before main.
  core::session::Settings settings = core::session::settings();
  settings.min_iterations = fake_iterations;
  core::session::set_settings(settings);
  return true;
}();

}  // namespace

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Header names compare without regard to case; only ASCII letters are folded, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string reason(unsigned status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  // Beast returns this marker for codes it does not know, and a test may script such a code, so a
  // plain word stands in the status line.
  return text == "<unknown-status>" ? std::string("Whatever") : std::string(text);
}

}  // namespace

std::string LoggedRequest::path() const {
  // Without a '?' find returns npos and substr keeps the whole target. "/a?b=1" gives the path
  // "/a" and the query "b=1".
  return target.substr(0, target.find('?'));
}

std::string LoggedRequest::query() const {
  const auto at = target.find('?');
  return at == std::string::npos ? std::string() : target.substr(at + 1);
}

// When a header is repeated, the first one received wins.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto &[key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto &[key, value] : headers) {
    out.push_back(key);
  }
  return out;
}

Scripted Scripted::json(unsigned status, std::string body) {
  Scripted out;
  out.status = status;
  out.body = std::move(body);
  out.headers = {{"Content-Type", "application/json"}};
  return out;
}

// The mutex guards routes, handler and log. url() and port() read tls and port without it, so
// those two must stay fixed once the server is running.
struct FakeServer::State : std::enable_shared_from_this<State> {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Scripted> routes;
  Handler handler;
  std::vector<LoggedRequest> log;
  std::atomic<std::size_t> accepted{0};

  // Logs every request, even one that ends in 404, then tries the exact target, the path without
  // its query, the handler, and last a bare 404. A route for "/a" thus also answers "/a?x=1",
  // unless that full target has a route of its own.
  Scripted answer(const LoggedRequest &request) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      if (auto it = routes.find({request.method, request.target}); it != routes.end()) {
        return it->second;
      }
      if (auto it = routes.find({request.method, request.path()}); it != routes.end()) {
        return it->second;
      }
      // The handler is copied so that it runs with the mutex released; it may then call route or
      // requests on the same server without deadlock.
      h = handler;
    }
    if (h) {
      if (auto reply = h(request)) {
        return *reply;
      }
    }
    Scripted missing;
    missing.status = 404;
    return missing;
  }

  // Serves one connection until the client leaves, an error occurs or a reply ends it. Being a
  // template, it treats plain and TLS streams alike.
  template <class Stream> asio::awaitable<void> serve(Stream &stream) {
    // Kept outside the loop because a read can take in bytes of the next request, which the next
    // round must find here.
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      // A Beast parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      // 256 << 20 is 268435456 bytes, or 256 MiB; a larger body makes the read fail and ends the
      // connection.
      parser.body_limit(std::uint64_t{256} << 20);
      // redirect_error puts failures in ec instead of throwing, so a client that hangs up simply
      // ends the coroutine.
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        co_return;
      }
      const auto &message = parser.get();
      LoggedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto &field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();
      const bool keep_alive = message.keep_alive();
      Scripted reply = answer(request);

      if (reply.delay.count() > 0) {
        // Waiting on a timer suspends only this connection; the others go on being served.
        asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      bool has_length = false;
      for (const auto &[name, value] : reply.headers) {
        has_length = has_length || iequals(name, "Content-Length");
        head += name + ": " + value + "\r\n";
      }
      // A scripted Content-Length is left as given. Otherwise the full body size is announced,
      // even when cut_after will send less.
      if (!has_length) {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      }
      head += "\r\n";
      // With a 100-byte body and cut_after 10, the head promises 100 bytes but only 10 follow
      // before the connection closes, which the client sees as a truncated reply. A cut_after
      // beyond the body sends all of it.
      const std::size_t count =
          reply.cut_after ? std::min(*reply.cut_after, reply.body.size()) : reply.body.size();
      if (reply.drip_bytes > 0) {
        co_await asio::async_write(stream, asio::buffer(head),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // Each piece waits drip_every first: 10 bytes with drip_bytes 4 go out as 4, 4 and 2. A
        // failed write ends the loop through ec.
        for (std::size_t sent = 0; !ec && sent < count; sent += reply.drip_bytes) {
          asio::steady_timer timer(co_await asio::this_coro::executor, reply.drip_every);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          const std::size_t piece = std::min(reply.drip_bytes, count - sent);
          co_await asio::async_write(stream, asio::buffer(reply.body.data() + sent, piece),
                                     asio::redirect_error(asio::use_awaitable, ec));
        }
      } else {
        std::array<asio::const_buffer, 2> out = {asio::buffer(head),
                                                 asio::buffer(reply.body.data(), count)};
        co_await asio::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec) {
        co_return;
      }
      // A reply with cut_after ends the connection even if the whole body fitted; hold keeps it
      // open and silent for a while first.
      if (reply.cut_after) {
        if (reply.hold.count() > 0) {
          asio::steady_timer timer(co_await asio::this_coro::executor, reply.hold);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return;
      }
      if (reply.close || !keep_alive) {
        co_return;
      }
    }
  }

  // The socket is taken by value so that the coroutine owns it for as long as the connection
  // lasts.
  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      boost::system::error_code ec;
      socket.shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    // A failed handshake, for instance when the client rejects the certificate, ends the
    // connection with nothing logged.
    if (ec) {
      co_return;
    }
    co_await serve(stream);
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // Closing the acceptor is what ends this loop; after any other accept error it tries
        // again.
        if (!acceptor.is_open()) {
          co_return;
        }
        continue;
      }
      // Counted before any handshake or request, so connections() includes clients that never got
      // as far as sending one.
      ++accepted;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : state_(std::make_shared<State>()) {
  detail::start_loopback(state_, options.tls, options.port);
}

FakeServer::~FakeServer() {
  detail::stop_loopback(*state_);
}

std::string FakeServer::url() const {
  return std::string(state_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

std::uint16_t FakeServer::port() const {
  return state_->port;
}

// The target may carry a query, which then has to match exactly. Setting the same method and
// target again replaces the earlier reply.
void FakeServer::route(std::string method, std::string target, Scripted reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(target)}] = std::move(reply);
}

void FakeServer::set_handler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<LoggedRequest> FakeServer::requests(std::string_view method,
                                                std::string_view path) const {
  std::vector<LoggedRequest> matching;
  // requests() takes the lock and returns a copy, so the entries can be moved out here. Locking
  // the mutex in this method as well would deadlock.
  for (auto &one : requests()) {
    if (one.method == method && one.path() == path) {
      matching.push_back(std::move(one));
    }
  }
  return matching;
}

// Only the log is emptied; routes and the connection count stay.
void FakeServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::size_t FakeServer::connections() const {
  return state_->accepted.load();
}

}  // namespace dwen::testing
