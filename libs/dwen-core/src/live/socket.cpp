#include "dwen/core/live/socket.hpp"

#include <algorithm>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "dwen/core/api/plain_http.hpp"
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
  // The upgrade carries the session's token: in the clear only where plain http may go.
  if (!out.tls && !api::plain_http_allowed(out.host)) {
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

// What one connection has heard, shared by its reader, its keep-alive and its control
// callback (all on the loop's strand).
struct Link {
  std::uint64_t heard = 0;  // frames of any kind, control frames included
  bool event = false;       // an event was handed over
};

template <class Ws> asio::awaitable<Outcome> read_frames(Ws &ws, LiveSender &items, Link &link) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
    (void)size;
    ++link.heard;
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
      co_return Outcome::Lost;  // a broken connection, no pong in time, or text that is not UTF-8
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
    link.event = true;
  }
}

// A connection on which nothing arrives for a while is sent a protocol ping; when nothing
// arrives after it either (a peer that is gone, or a path that silently dropped the
// connection), the socket is closed and the reader reports the loss. A server that sends
// nothing but answers pings keeps its connection for good. Runs until cancelled.
template <class Ws>
asio::awaitable<void> keep_alive(Ws &ws, const Link &link, const LoopOptions &options) {
  for (;;) {
    const std::uint64_t heard = link.heard;
    co_await options.sleep(options.ping_after);
    if (link.heard != heard) {
      continue;
    }
    auto [ec] = co_await ws.async_ping({}, use_tuple);
    (void)ec;  // a broken connection shows at the reader
    co_await options.sleep(options.pong_timeout);
    if (link.heard == heard) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    }
  }
}

// What one attempt found out besides its outcome.
struct Found {
  bool steady = false;   // the connection, once made, stayed up long enough to count as working
  unsigned refused = 0;  // the HTTP status that answered the upgrade instead of 101
};

// Makes the upgrade on a stream whose transport is ready, then reads until the connection ends.
template <class Ws>
asio::awaitable<Outcome> upgrade_and_read(Ws &ws, const Target &target, LiveSender &items,
                                          bool &again, Found &found, const LoopOptions &options) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.handshake_timeout;
  // Dead connections are found by the keep-alive's pings instead of a time-out on quiet ones.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  // Only the standard upgrade headers: the token travels in the query.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type &request) { request.erase(beast::http::field::user_agent); }));
  Link link;
  // Protocol pings and pongs never reach the reader; they count as heard here, and the receiver
  // is looked at for them. Closing the socket ends the read that is under way, which then finds
  // the receiver gone.
  ws.control_callback(
      [&ws, &items, &link, &options](websocket::frame_type kind, beast::string_view) {
        ++link.heard;
        if (kind == websocket::frame_type::pong && options.on_pong) {
          options.on_pong();
        }
        if (items.receiver_closed()) {
          boost::system::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
        }
      });
  websocket::response_type answer;
  auto [ec] = co_await ws.async_handshake(answer, target.host_header, target.path, use_tuple);
  if (ec) {
    ws.control_callback();
    if (ec == websocket::error::upgrade_declined) {
      found.refused = answer.result_int();
    }
    co_return Outcome::Failed;
  }
  if (!items.send({LiveItem::Connected{again}})) {
    ws.control_callback();
    co_return Outcome::Ended;
  }
  again = true;
  const auto since = options.now();
  auto raced = co_await (read_frames(ws, items, link) || keep_alive(ws, link, options));
  ws.control_callback();
  found.steady = link.event || options.now() - since >= options.steady_after;
  co_return raced.index() == 0 ? std::get<0>(raced) : Outcome::Lost;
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
                                 bool &again, Found &found, const LoopOptions &options) {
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
    co_return co_await upgrade_and_read(ws, *target, items, again, found, options);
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
  co_return co_await upgrade_and_read(ws, *target, items, again, found, options);
}

asio::awaitable<void> timer_sleep(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_tuple);
}

LoopOptions with_defaults(LoopOptions options) {
  if (!options.sleep) {
    options.sleep = timer_sleep;
  }
  if (!options.now) {
    options.now = [] { return std::chrono::steady_clock::now(); };
  }
  if (!options.wait) {
    options.wait = options.sleep;
  }
  if (!options.jitter) {
    auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
    options.jitter = [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
  }
  return options;
}

// An upgrade refused with 401 may be a proxy's doing or the server's: the session's own
// request tells. A server that no longer knows the token (restarted without its sessions, say)
// has ended the session.
asio::awaitable<bool> session_forgotten(const api::ApiCtx &ctx) {
  auto answer = co_await api::request(ctx, api::Method::Get, "/api/v1/bootstrap");
  co_return !answer && answer.error().status == 401;
}

asio::awaitable<void> run_loop(api::ApiCtx ctx, LiveSender items, LoopOptions options) {
  bool again = false;
  std::uint64_t backoff = 1;
  for (;;) {
    Found found;
    const Outcome outcome = co_await attempt(ctx, live_url(ctx), items, again, found, options);
    if (outcome == Outcome::Ended) {
      co_return;
    }
    if (outcome == Outcome::Failed && found.refused == 401 && !items.receiver_closed() &&
        co_await session_forgotten(ctx)) {
      items.send({LiveItem::SignedOut{}});
      co_return;
    }
    if (outcome == Outcome::Lost && !items.send({LiveItem::Disconnected{}})) {
      co_return;
    }
    if (items.receiver_closed()) {
      co_return;
    }
    // Only a connection that worked starts the waits again: a server that takes the upgrade
    // and ends the connection at once is tried less and less often, like one that refuses.
    if (found.steady) {
      backoff = 1;
    }
    co_await options.wait(jittered_wait(backoff, options.jitter()));
    backoff = std::min<std::uint64_t>(2 * backoff, 30);
    if (items.receiver_closed()) {
      co_return;
    }
  }
}

}  // namespace

std::string live_url(const api::ApiCtx &ctx) {
  std::string base = ctx.base;
  replace_first(base, "https://", "wss://");
  replace_first(base, "http://", "ws://");
  return base + "/api/v1/ws?client=desktop&token=" + api::encode_segment(ctx.token.value_or(""));
}

std::chrono::milliseconds jittered_wait(std::uint64_t backoff, double jitter) {
  const auto base = std::chrono::milliseconds(backoff * 1000);
  const double spread = std::clamp(jitter, 0.0, 1.0) * 0.5 * static_cast<double>(base.count());
  return base + std::chrono::milliseconds(static_cast<std::int64_t>(spread));
}

asio::awaitable<void> live_socket_loop(api::ApiCtx ctx, LiveSender items, LoopOptions options) {
  // The reader and the keep-alive of a connection share its stream: one strand for both.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto loop = run_loop(std::move(ctx), std::move(items), with_defaults(std::move(options)));
  co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

}  // namespace dwen::core::socket
