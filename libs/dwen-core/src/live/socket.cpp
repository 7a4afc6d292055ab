#include "dwen/core/live/socket.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "dwen/proto/json.hpp"

namespace dwen::core::socket {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint16_t signed_out_status = 4401;
// Deeper values count as not JSON.
constexpr std::size_t frame_depth = 128;
constexpr std::string_view pong = R"({"type":"pong"})";

void replace_first(std::string &text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
}

struct Target {
  bool tls = false;
  std::string host;  // for name resolution, TLS name checks and SNI
  std::string port;
  std::string host_header;  // host[:port] as written
  std::string path;         // path and query
};

std::optional<Target> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return std::nullopt;
  }
  const auto &u = *parsed;
  Target out;
  if (u.scheme() == "wss") {
    out.tls = true;
  } else if (u.scheme() != "ws") {
    return std::nullopt;
  }
  out.host = u.host_address();
  if (out.host.empty()) {
    return std::nullopt;
  }
  out.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (out.tls ? "443" : "80");
  out.host_header = u.encoded_host_and_port();
  out.path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) {
    out.path += "?";
    out.path += u.encoded_query();
  }
  return out;
}

enum class Outcome { Failed, Lost, Ended };

// Whether the type of a frame's value is this text; only a string "type" of a top-level object.
bool has_type(const boost::json::value &value, std::string_view type) {
  const auto *object = value.if_object();
  if (object == nullptr) {
    return false;
  }
  const auto *member = object->if_contains("type");
  return member != nullptr && member->is_string() && member->get_string() == type;
}

template <class Ws> asio::awaitable<Outcome> read_frames(Ws &ws, LiveSender &items) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
    (void)size;
    if (items.receiver_closed()) {
      co_return Outcome::Ended;
    }
    if (ec == websocket::error::closed) {
      if (ws.reason().code == signed_out_status) {
        items.send({LiveItem::SignedOut{}});
        co_return Outcome::Ended;
      }
      co_return Outcome::Lost;
    }
    if (ec) {
      co_return Outcome::Lost;  // a broken connection, a time-out, or text that is not UTF-8
    }
    if (!ws.got_text()) {
      continue;
    }
    const std::string_view text(static_cast<const char *>(buffer.data().data()),
                                buffer.data().size());
    auto value = proto::json::parse(text, {.max_depth = frame_depth});
    if (!value) {
      continue;
    }
    if (has_type(*value, "ping")) {
      ws.text(true);
      auto [write_ec, written] = co_await ws.async_write(asio::buffer(pong), use_tuple);
      (void)write_ec;  // a broken connection shows at the next read
      (void)written;
      if (items.receiver_closed()) {
        co_return Outcome::Ended;
      }
      continue;
    }
    if (has_type(*value, "session.ended")) {
      items.send({LiveItem::SignedOut{}});
      co_return Outcome::Ended;
    }
    if (!items.send({LiveItem::Event{std::move(*value)}})) {
      co_return Outcome::Ended;
    }
  }
}

// Makes the upgrade on a stream whose transport is ready, then reads until the connection ends.
template <class Ws>
asio::awaitable<Outcome> upgrade_and_read(Ws &ws, const Target &target, LiveSender &items,
                                          bool &again, std::uint64_t &backoff,
                                          const LoopOptions &options) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.handshake_timeout;
  timeouts.idle_timeout = options.idle_timeout;
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  // Only the standard upgrade headers: the token travels in the query.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type &request) { request.erase(beast::http::field::user_agent); }));
  // Protocol pings and pongs never reach the reader; the receiver is looked at for them here.
  // Closing the socket ends the read that is under way, which then finds the receiver gone.
  ws.control_callback([&ws, &items](websocket::frame_type, beast::string_view) {
    if (items.receiver_closed()) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    }
  });
  auto [ec] = co_await ws.async_handshake(target.host_header, target.path, use_tuple);
  if (ec) {
    co_return Outcome::Failed;
  }
  backoff = 1;
  if (!items.send({LiveItem::Connected{again}})) {
    co_return Outcome::Ended;
  }
  again = true;
  const Outcome outcome = co_await read_frames(ws, items);
  ws.control_callback();
  co_return outcome;
}

asio::awaitable<bool> connect_tcp(beast::tcp_stream &stream, const Target &target,
                                  const LoopOptions &options) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, options.handshake_timeout);
  auto raced = co_await (resolver.async_resolve(target.host, target.port, use_tuple) ||
                         timer.async_wait(use_tuple));
  if (raced.index() != 0) {
    co_return false;
  }
  auto [ec, endpoints] = std::get<0>(std::move(raced));
  if (ec) {
    co_return false;
  }
  stream.expires_after(options.handshake_timeout);
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  (void)endpoint;
  co_return !connect_ec;
}

asio::awaitable<Outcome> attempt(const api::ApiCtx &ctx, const std::string &url, LiveSender &items,
                                 bool &again, std::uint64_t &backoff, const LoopOptions &options) {
  const auto target = parse_target(url);
  if (!target) {
    co_return Outcome::Failed;
  }
  auto executor = co_await asio::this_coro::executor;
  if (!target->tls) {
    websocket::stream<beast::tcp_stream> ws(executor);
    if (!co_await connect_tcp(beast::get_lowest_layer(ws), *target, options)) {
      co_return Outcome::Failed;
    }
    co_return co_await upgrade_and_read(ws, *target, items, again, backoff, options);
  }

  // Exactly what the session's HTTP client trusts: its usual store and the extra roots it read.
  ssl::context context(ssl::context::tls_client);
  context.set_verify_mode(ssl::verify_peer);
  if (!api::add_client_trust(ctx, context.native_handle())) {
    co_return Outcome::Failed;
  }
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, context);
  auto &tls = ws.next_layer();
  tls.set_verify_callback(ssl::host_name_verification(target->host));
  boost::system::error_code address_ec;
  (void)asio::ip::make_address(target->host, address_ec);
  if (address_ec && !SSL_set_tlsext_host_name(tls.native_handle(), target->host.c_str())) {
    co_return Outcome::Failed;
  }
  if (!co_await connect_tcp(beast::get_lowest_layer(ws), *target, options)) {
    co_return Outcome::Failed;
  }
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (ec) {
    co_return Outcome::Failed;
  }
  co_return co_await upgrade_and_read(ws, *target, items, again, backoff, options);
}

asio::awaitable<void> timer_wait(std::chrono::seconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_tuple);
}

}  // namespace

std::string live_url(const api::ApiCtx &ctx) {
  std::string base = ctx.base;
  replace_first(base, "https://", "wss://");
  replace_first(base, "http://", "ws://");
  return base + "/api/v1/ws?client=desktop&token=" + api::encode_segment(ctx.token.value_or(""));
}

asio::awaitable<void> live_socket_loop(api::ApiCtx ctx, LiveSender items, LoopOptions options) {
  bool again = false;
  std::uint64_t backoff = 1;
  auto wait = options.wait ? options.wait : timer_wait;
  for (;;) {
    const Outcome outcome = co_await attempt(ctx, live_url(ctx), items, again, backoff, options);
    if (outcome == Outcome::Ended) {
      co_return;
    }
    if (outcome == Outcome::Lost && !items.send({LiveItem::Disconnected{}})) {
      co_return;
    }
    if (items.receiver_closed()) {
      co_return;
    }
    co_await wait(std::chrono::seconds(backoff));
    backoff = std::min<std::uint64_t>(2 * backoff, 30);
    if (items.receiver_closed()) {
      co_return;
    }
  }
}

}  // namespace dwen::core::socket
