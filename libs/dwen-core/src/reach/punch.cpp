// One punch through a Connect's rendezvous: ask it, over QUIC from the tunnel's own socket, for
// a path to the server, then connect to the server at the address it gives.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "dwen/core/reach/link.hpp"
#include "dwen/core/reach/resolve.hpp"
#include "dwen/proto/control.hpp"
#include "dwen/proto/tls.hpp"
#include "dwen/core/reach/blocking.hpp"
#include "reach/connect_http.hpp"

namespace dwen::core::reach {

namespace control = proto::control;
using asio::ip::udp;

// Learns from a rendezvous where a server can be reached, then dials it there. punch_through
// awaits exchange, which fetches the well-known document for a QUIC port, resolves the host that
// rendezvous_host cuts out of `via`, sends one PunchAsk frame and takes one frame back through
// read_frame. Failures travel upwards as text in std::expected; punch_through logs that text and
// returns a null Link. Both QUIC connections must start from tunnel->endpoint(), because the path
// a NAT opens belongs to the local socket that used it.
std::string rendezvous_host(std::string_view via) {
  std::string_view host = via;
  // The last colon counts as a port separator only if a valid port follows. "[::1]:443" is cut to
  // "[::1]" and then loses its brackets; in "[::1]" the text after the last colon is "1]", so
  // nothing is cut and only the brackets go.
  if (auto colon = via.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = via.substr(colon + 1);
    if (port.starts_with('+')) {
      port.remove_prefix(1);
    }
    // The length limit keeps the sum meaningful: five digits reach at most 99999, which fits in
    // `value`. For longer or non-digit text the loop still runs to the end, but `digits` is false
    // and the number is ignored.
    bool digits = !port.empty() && port.size() <= 5;
    unsigned value = 0;
    for (char c : port) {
      digits = digits && c >= '0' && c <= '9';
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && value <= 65535) {
      host = via.substr(0, colon);
    }
  }
  // An IPv6 literal is written in brackets beside a port; resolution and the server name take
  // the address without them.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

namespace {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string render_address(const udp::endpoint &e) {
  // Without brackets the colon before the port could not be told from those inside an IPv6
  // address.
  if (e.address().is_v6()) {
    return "[" + e.address().to_string() + "]:" + std::to_string(e.port());
  }
  return e.address().to_string() + ":" + std::to_string(e.port());
}

// Reads exactly into `into`; false when the stream ends or fails first.
asio::awaitable<bool> read_exactly(quic::Stream &stream, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = co_await stream.read_some(into.subspan(got));
    // Zero bytes means the stream has ended; treating it as progress would make this loop spin
    // forever.
    if (!n || *n == 0) {
      co_return false;
    }
    got += *n;
  }
  co_return true;
}

// A frame is a four-byte big-endian length followed by that many bytes of body: 00 00 01 02
// announces 258 bytes. Every failure comes back as text, and a closed stream reads the same
// whether it ended in the length or in the body.
asio::awaitable<std::expected<control::Message, std::string>> read_frame(quic::Stream &stream) {
  std::array<std::uint8_t, 4> head{};
  if (!co_await read_exactly(stream, head)) {
    co_return std::unexpected(proto::codec::Error::malformed("closed stream").to_string());
  }
  const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                             (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  // The length comes from the other side, so it is checked before the vector is allocated from it.
  if (size > control::max_frame_body) {
    co_return std::unexpected(
        proto::codec::Error::malformed("control message too large").to_string());
  }
  std::vector<std::uint8_t> body(size);
  // A zero length needs no read; the empty body still goes to the decoder, which decides whether
  // it is a message.
  if (size > 0 && !co_await read_exactly(stream, body)) {
    co_return std::unexpected(proto::codec::Error::malformed("closed stream").to_string());
  }
  auto message = control::decode_control(body);
  if (!message) {
    co_return std::unexpected(message.error().to_string());
  }
  co_return std::move(*message);
}

// The exchange with the rendezvous: the address to punch to, or why there is none.
asio::awaitable<std::expected<udp::endpoint, std::string>> exchange(std::shared_ptr<Tunnel> tunnel,
                                                                    const std::string &via,
                                                                    const std::string &id,
                                                                    const std::string &ticket) {
  // `via` is pasted into a URL below, so its form is checked first. This also rules out an IPv6
  // address without brackets, whose last group rendezvous_host could take for a port.
  if (!is_connect_host(via)) {
    co_return std::unexpected("not a Connect host");
  }
  auto doc = co_await detail::fetch(tunnel->connect_client(), api::Method::Get,
                                    "https://" + via + "/.well-known/dwen", std::nullopt);
  if (!doc) {
    co_return std::unexpected(doc.error().detail);
  }
  if (!doc->body) {
    co_return std::unexpected(doc->body.error().detail);
  }
  boost::system::error_code ec;
  auto value = boost::json::parse(*doc->body, ec);
  if (ec) {
    co_return std::unexpected("the well-known document is not JSON");
  }
  // The JSON parser may store an integer as signed or unsigned, so both kinds are accepted within
  // 0 to 65535. A string, a negative number or a fraction such as 443.0 ends in "no QUIC port".
  const boost::json::value *port =
      value.is_object() ? value.as_object().if_contains("quic_port") : nullptr;
  std::uint16_t quic_port = 0;
  if (port && port->is_int64() && port->as_int64() >= 0 && port->as_int64() <= 65535) {
    quic_port = static_cast<std::uint16_t>(port->as_int64());
  } else if (port && port->is_uint64() && port->as_uint64() <= 65535) {
    quic_port = static_cast<std::uint16_t>(port->as_uint64());
  } else {
    co_return std::unexpected("no QUIC port");
  }
  const std::string host = rendezvous_host(via);
  // Name resolution blocks; it runs on the blocking pool, and a punch abandoned meanwhile
  // stops waiting for it at once.
  std::function<std::optional<udp::endpoint>()> lookup =
      [host, quic_port]() -> std::optional<udp::endpoint> {
    // This io_context only serves to construct the resolver; the synchronous resolve does not need
    // it to run. The host and port are captured by value, since the lookup may outlast the
    // coroutine that started it.
    asio::io_context io;
    udp::resolver resolver(io);
    boost::system::error_code rec;
    auto results = resolver.resolve(host, std::to_string(quic_port), rec);
    if (rec || results.empty()) {
      return std::nullopt;
    }
    // Only the first result is used; the other addresses of the host are not tried.
    return results.begin()->endpoint();
  };
  auto resolved = co_await run_blocking(std::move(lookup));
  // The outer check covers a lookup that gave no result at all, the inner one a name that did not
  // resolve.
  if (!resolved || !*resolved) {
    co_return std::unexpected("no address");
  }
  const udp::endpoint address = **resolved;
  auto config =
      quic_config(proto::tls::connect_tls_config(proto::tls::extra_roots(), "dwen-punch/1"),
                  std::chrono::milliseconds(0));
  // `host` goes along without port or brackets because it serves as the server name, while
  // `address` says where the packets go.
  auto started = tunnel->endpoint()->connect(config, address, host);
  if (!started) {
    co_return std::unexpected(started.error());
  }
  auto conn = std::move(*started);
  if (auto hs = co_await connect_within(conn, std::chrono::seconds(8)); !hs) {
    co_return std::unexpected(hs.error());
  }
  auto stream = co_await conn->open_stream();
  if (!stream) {
    co_return std::unexpected(stream.error());
  }
  const auto frame =
      control::encode_control(control::Message(control::Message::PunchAsk{id, ticket}));
  if (!co_await (*stream)->write_all(frame)) {
    co_return std::unexpected(proto::codec::Error::malformed("closed stream").to_string());
  }
  // This limit starts once the question is written and covers only the wait for the answer; the
  // handshake had its own eight seconds.
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(8));
  using namespace asio::experimental::awaitable_operators;
  // Whichever side finishes first cancels the other: index 0 is the frame, index 1 the timer.
  // as_tuple makes a cancelled wait return its error code instead of throwing.
  auto got =
      co_await (read_frame(**stream) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (got.index() == 1) {
    co_return std::unexpected("no answer");
  }
  // The answer already sits in `got`, so the stream handle can be dropped and the connection
  // closed before it is examined. The tunnel's endpoint stays open for the dial to the server.
  stream->reset();
  conn->close(0, "thanks");
  auto message = std::get<0>(std::move(got));
  if (!message) {
    co_return std::unexpected(message.error());
  }
  // Only PunchGo carries an address, and its text is parsed before use. An Error passes on the
  // rendezvous's own words, and any other message counts as out of turn.
  if (auto *go = std::get_if<control::Message::PunchGo>(&*message)) {
    auto addr = parse_socket_address(go->addr);
    if (!addr) {
      co_return std::unexpected("a malformed address");
    }
    co_return *addr;
  }
  if (auto *error = std::get_if<control::Message::Error>(&*message)) {
    co_return std::unexpected(error->error);
  }
  co_return std::unexpected(control::out_of_turn_text());
}

}  // namespace

asio::awaitable<Link> punch_through(std::shared_ptr<Tunnel> tunnel, std::string via,
                                    std::string ticket) {
  // The strings are parameters by value or locals of this coroutine, so the references exchange
  // takes stay valid across its suspensions.
  const std::string id = tunnel->via().id;
  auto outcome = co_await exchange(tunnel, via, id, ticket);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return nullptr;  // abandoned by the race: no line
  }
  debug_log("punch through " + via + ": " +
            (outcome ? "Ok(" + render_address(*outcome) + ")"
                     : "Err(" + debug_quoted(outcome.error()) + ")"));
  auto config = client_config(*tunnel);
  // A caller sees the same null Link for a missing configuration and a failed exchange; the reason
  // for the latter is only in the log line.
  if (!config || !outcome) {
    co_return nullptr;
  }
  co_return co_await connect_server(std::chrono::milliseconds(0), tunnel->endpoint(), config,
                                    *outcome);
}

}  // namespace dwen::core::reach
