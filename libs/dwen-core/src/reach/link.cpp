// Making the server link: admission, then the race of every route.
#include "dwen/core/reach/link.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/tls.hpp"

namespace dwen::core::reach {

namespace tls = proto::tls;
using asio::ip::udp;

namespace {
// Bounds the handshake alone: an attempt that first sits out a delay still gets the full eight
// seconds afterwards.
constexpr auto handshake_limit = std::chrono::seconds(8);
// Gap between the starts of successive address routes: the first is dialled at 0 ms, the second at
// 250 ms, the third at 500 ms.
constexpr auto route_step = std::chrono::milliseconds(250);
constexpr auto punch_start = std::chrono::milliseconds(1000);
}  // namespace

// ---- Small shared pieces -------------------------------------------------------------------

void debug_log(std::string_view message) {
  // Silent unless DWEN_DEBUG exists in the environment; an empty value counts as set, since only
  // the pointer is tested.
  if (std::getenv("DWEN_DEBUG") == nullptr) {
    return;
  }
  std::string line = "dwen-core: ";
  line.append(message);
  line += '\n';
  // One write call per line: stdio's own lock keeps lines of different threads apart.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string server_label(const Tunnel &tunnel) {
  auto name = tunnel.via().name;
  if (name.empty()) {
    return i18n::t("The server");
  }
  return name;
}

std::string cannot_reach_text(std::string_view host) {
  return i18n::fill_placeholders(i18n::t("Cannot reach {host}."), {{"host", host}});
}

// Takes numeric "host:port" text and never resolves names. A leading bracket selects IPv6,
// anything else has to be IPv4, and text that does not parse to its very end gives none.
std::optional<udp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // "[::1]" without a port is refused here. For "[::1]:443" `close` is 4, so the host is the
    // three characters from index 1 and the port text starts at index 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v6(std::string(host), ec);
    if (ec) {
      return std::nullopt;
    }
    unsigned value = 0;
    auto [p, e] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit and still reports success, so the end pointer is
    // compared too: "443x" yields 443 but is refused. The range test has to precede the narrowing
    // cast, which would turn 65537 into 1.
    if (e != std::errc() || p != port.data() + port.size() || port.empty() || value > 65535) {
      return std::nullopt;
    }
    return udp::endpoint(addr, static_cast<std::uint16_t>(value));
  }
  // An IPv6 address without brackets, such as "::1:443", splits into "::1" and "443" here and is
  // then refused as an IPv4 address.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  boost::system::error_code ec;
  auto addr = asio::ip::make_address_v4(std::string(host), ec);
  if (ec) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [p, e] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (e != std::errc() || p != port.data() + port.size() || port.empty() || value > 65535) {
    return std::nullopt;
  }
  return udp::endpoint(addr, static_cast<std::uint16_t>(value));
}

// Text for the debug log, in the form "Ok([quic A, punch via B])" or "Err(reason)". The ticket is
// left out, so it does not reach the log.
std::string render_admission(const std::expected<proto::admit::Answer, std::string> &result) {
  if (!result) {
    return "Err(" + result.error() + ")";
  }
  std::string out = "Ok([";
  bool first = true;
  for (const auto &route : result->routes) {
    if (!first) {
      out += ", ";
    }
    first = false;
    // What is neither Quic nor Relay is rendered as Punch. A new kind of route needs its own
    // branch here and in establish_link, where whatever is neither Punch nor Quic is read as a
    // Relay.
    std::visit(
        [&](const auto &r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, proto::admit::route::Quic>) {
            out += "quic " + r.addr;
          } else if constexpr (std::is_same_v<R, proto::admit::route::Relay>) {
            out += "relay " + r.addr;
          } else {
            out += "punch via " + r.via;
          }
        },
        static_cast<const std::variant<proto::admit::route::Quic, proto::admit::route::Punch,
                                       proto::admit::route::Relay> &>(route));
  }
  out += "])";
  return out;
}

// ---- Configuration -------------------------------------------------------------------------

std::shared_ptr<const quic::ClientConfig> quic_config(const tls::ClientConfig &config,
                                                      std::chrono::milliseconds keep_alive) {
  auto out = std::make_shared<quic::ClientConfig>();
  // Both callbacks capture `config` by value, so the result does not depend on the caller's
  // reference staying alive.
  out->tls.configure = [config](gnutls_session_t session, std::string_view name) {
    return config.configure(session, name);
  };
  out->tls.failure_text = [config](gnutls_session_t session, int error) {
    return config.failure_text(session, error);
  };
  out->settings.keep_alive = keep_alive;
  return out;
}

// Null when the key is not valid base64, which establish_link turns into its error text. The
// decoded key goes into the verifier, so the nearby search and the address routes check the server
// against the same key.
std::shared_ptr<const quic::ClientConfig> client_config(const Tunnel &tunnel) {
  const std::string key = tunnel.via().key;
  auto der = proto::codec::b64_decode(key);
  if (!der) {
    return nullptr;
  }
  return quic_config(tls::tls_client_config(tls::pinned_verifier(std::move(*der)), "dwen/1"),
                     std::chrono::seconds(15));
}

// ---- Attempts ------------------------------------------------------------------------------

asio::awaitable<std::expected<void, std::string>>
connect_within(std::shared_ptr<quic::Connection> connection, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  using namespace asio::experimental::awaitable_operators;
  // The first of the two to finish cancels the other. A failed handshake comes back as a value, so
  // it ends the wait at once with its own text instead of running into the limit; index 1 means
  // that the timer finished first.
  auto result =
      co_await (connection->handshake() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (result.index() == 1) {
    co_return std::unexpected("timed out");
  }
  co_return std::get<0>(std::move(result));
}

// One address, one attempt: the delay, the start, then the handshake. Each failure becomes a null
// link without its reason, because the race only asks whether there is a link.
asio::awaitable<Link> connect_server(std::chrono::milliseconds delay,
                                     std::shared_ptr<quic::Endpoint> endpoint,
                                     std::shared_ptr<const quic::ClientConfig> config,
                                     udp::endpoint address) {
  if (delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // Cancellation during the delay throws out of this wait, so an attempt abandoned before its
    // turn never starts a connection.
    co_await timer.async_wait(asio::use_awaitable);
  }
  auto started = endpoint->connect(config, address, "dwen");
  if (!started) {
    co_return nullptr;
  }
  auto link = std::move(*started);
  auto done = co_await connect_within(link, handshake_limit);
  if (!done) {
    co_return nullptr;
  }
  co_return link;
}

// establish_link reaches the network attempts and the punch delay through the Dialer's methods, so
// replacing the tunnel's dialer replaces them all.
asio::awaitable<void> Dialer::sleep(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Link> Dialer::connect_server(std::chrono::milliseconds delay,
                                             std::shared_ptr<quic::Endpoint> endpoint,
                                             std::shared_ptr<const quic::ClientConfig> config,
                                             udp::endpoint address) {
  // The qualifier is needed: a plain connect_server would name this member again instead of the
  // free function.
  return reach::connect_server(delay, std::move(endpoint), std::move(config), address);
}

asio::awaitable<Link> Dialer::punch(std::shared_ptr<Tunnel> tunnel, std::string via,
                                    std::string ticket) {
  return punch_through(std::move(tunnel), std::move(via), std::move(ticket));
}

asio::awaitable<Link> Dialer::nearby(std::string server_id,
                                     std::shared_ptr<quic::Endpoint> endpoint,
                                     std::shared_ptr<const quic::ClientConfig> config) {
  return try_nearby(std::move(server_id), std::move(endpoint), std::move(config));
}

// ---- The race ------------------------------------------------------------------------------

namespace {

// The attempts of one making: tasks on the tunnel's strand, each with its own cancellation
// signal; their results arrive on one channel. Discarding the set abandons every attempt still
// running.
class AttemptSet {
 public:
  // Attempts may finish before anyone calls next(), for instance while admission is still awaited;
  // up to 64 results wait in the channel until they are taken.
  explicit AttemptSet(const quic::Strand &strand) : strand_(strand), results_(strand, 64) {}
  ~AttemptSet() {
    for (auto &signal : signals_) {
      signal->emit(asio::cancellation_type::terminal);
    }
  }
  // `shared_` points at this object's own channel, so a copy would hand out pointers into the
  // original.
  AttemptSet(const AttemptSet &) = delete;
  AttemptSet &operator=(const AttemptSet &) = delete;

  void spawn(asio::awaitable<Link> attempt) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    signals_.push_back(signal);
    // Counts results not yet taken by next(), not coroutines still executing. Each attempt posts
    // one entry, null when it failed, so the count comes back to zero.
    ++running_;
    // Held weakly because a cancelled attempt can complete after the set is gone; the lock then
    // fails and its result is dropped. The handler also holds the signal, which keeps the
    // cancellation slot valid until that completion.
    auto results = results_ptr();
    asio::co_spawn(strand_, std::move(attempt),
                   asio::bind_cancellation_slot(
                       signal->slot(), [results, signal](std::exception_ptr, Link link) {
                         // An attempt that ended abnormally yields nothing.
                         if (auto r = results.lock()) {
                           r->try_send(boost::system::error_code{}, std::move(link));
                         }
                       }));
  }
  std::size_t running() const { return running_; }

  // The next finished attempt's result; none when the set is empty.
  asio::awaitable<std::optional<Link>> next() {
    // Without this test a receive on an empty set would wait for a result that nobody sends. The
    // caller must tell none (nothing left) from a null link (one attempt failed, others may
    // follow).
    if (running_ == 0) {
      co_return std::nullopt;
    }
    auto [ec, link] = co_await results_.async_receive(asio::as_tuple(asio::use_awaitable));
    --running_;
    if (ec) {
      co_return Link{};
    }
    co_return std::move(link);
  }

 private:
  using Channel = asio::experimental::channel<void(boost::system::error_code, Link)>;
  std::weak_ptr<Channel> results_ptr() {
    if (!shared_) {
      // The deleter does nothing because the channel is a member. This pointer exists so that weak
      // references expire together with the set.
      shared_ = std::shared_ptr<Channel>(&results_, [](Channel *) {});
    }
    return shared_;
  }
  quic::Strand strand_;
  Channel results_;
  // Declared after `results_` and therefore destroyed before it, so no weak reference can be
  // locked once the channel goes away.
  std::shared_ptr<Channel> shared_;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals_;
  std::size_t running_ = 0;
};

// Takes results in the order the attempts finish and skips the failed ones; null once every
// attempt has reported without a link.
asio::awaitable<Link> attempts_branch(AttemptSet &set) {
  for (;;) {
    auto next = co_await set.next();
    if (!next) {
      co_return nullptr;
    }
    if (*next) {
      co_return std::move(*next);
    }
  }
}

asio::awaitable<Link> punch_branch(std::shared_ptr<Tunnel> tunnel, Dialer &dialer, bool wait_first,
                                   std::vector<std::string> vias, std::string ticket) {
  if (vias.empty()) {
    co_return nullptr;
  }
  if (wait_first) {
    co_await dialer.sleep(punch_start);
  }
  // Strictly one after another, in the order admission listed them: the next punch begins only
  // when the previous one has returned no link. All use the same ticket.
  for (auto &via : vias) {
    auto link = co_await dialer.punch(tunnel, via, ticket);
    if (link) {
      co_return link;
    }
  }
  co_return nullptr;
}

// Shared by the two branches of the race. The timer is set to the end of time and serves as an
// event: only its cancellation wakes the waiter. `done` counts the branches that ended without a
// link.
struct Exhaustion {
  explicit Exhaustion(const quic::Strand &strand)
      : timer(strand, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  int done = 0;
};

// The || operator ends with the first branch that returns, even with a null link, so an exhausted
// branch must not return early. The first to run out makes `done` 1 and parks on the timer; the
// second makes it 2, wakes the first and returns null, which ends the race.
asio::awaitable<Link> until_link(asio::awaitable<Link> branch, Exhaustion &exhaustion) {
  Link link = co_await std::move(branch);
  if (link) {
    co_return link;
  }
  // The 2 is the number of branches raced in establish_link and has to change with it.
  if (++exhaustion.done == 2) {
    exhaustion.timer.cancel();
    co_return nullptr;
  }
  co_await exhaustion.timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return nullptr;
}

}  // namespace

asio::awaitable<std::expected<Link, std::string>> establish_link(std::shared_ptr<Tunnel> tunnel) {
  // The lock is held for the whole making. Callers arriving meanwhile wait here and then find the
  // finished link in the slot instead of starting a second race.
  auto guard = co_await tunnel->lock_link();
  if (guard.slot() && guard.slot()->live()) {
    co_return guard.slot();
  }
  ++tunnel->makings;
  auto config = client_config(*tunnel);
  if (!config) {
    co_return std::unexpected(i18n::t("The server's key could not be read."));
  }
  // Kept alive through the making even if a test swaps it meanwhile.
  auto dialer_keep = tunnel->dialer();
  Dialer &dialer = *dialer_keep;
  // Destroyed on every way out of this function, which cancels whatever attempts have not
  // finished, the losers of a won race included.
  AttemptSet set(tunnel->executor());
  const std::string server_id = tunnel->via().id;
  auto endpoint = tunnel->endpoint();
  // Started before admission is awaited, so the local search uses that time and can still win when
  // admission fails.
  set.spawn(dialer.nearby(server_id, endpoint, config));

  auto admitted = co_await request_admission(tunnel);
  debug_log("admitted: " + render_admission(admitted));

  std::vector<std::string> punch_vias;
  std::string ticket;
  if (admitted) {
    // Counts dialled addresses only. With routes quic A, punch, relay B, A starts at 0 ms and B at
    // 250 ms; punches and unreadable addresses leave no gap.
    std::size_t n = 0;
    for (const auto &route : admitted->routes) {
      if (auto *p = std::get_if<proto::admit::route::Punch>(&route)) {
        punch_vias.push_back(p->via);
        continue;
      }
      const std::string &addr = std::holds_alternative<proto::admit::route::Quic>(route)
                                    ? std::get<proto::admit::route::Quic>(route).addr
                                    : std::get<proto::admit::route::Relay>(route).addr;
      auto parsed = parse_socket_address(addr);
      if (!parsed) {
        continue;
      }
      set.spawn(dialer.connect_server(route_step * static_cast<int>(n), endpoint, config, *parsed));
      ++n;
    }
    ticket = admitted->ticket.value_or("");
  }

  // Both branches race until one yields a link or both are exhausted; a branch that runs out
  // first waits for the other rather than ending the race.
  Exhaustion exhaustion(tunnel->executor());
  using namespace asio::experimental::awaitable_operators;
  // No result has been taken yet, so the nearby attempt counts here even if it has already
  // finished.
  const bool wait_first = set.running() > 0;
  auto both = co_await (
      until_link(attempts_branch(set), exhaustion) ||
      until_link(punch_branch(tunnel, dialer, wait_first, punch_vias, ticket), exhaustion));
  Link winner = std::visit([](auto &l) { return std::move(l); }, both);
  if (!winner) {
    // A refused or failed admission explains more than the general message, so its error is the
    // one returned. It is dropped when the nearby attempt produced a link anyway.
    if (!admitted) {
      co_return std::unexpected(admitted.error());
    }
    co_return std::unexpected(i18n::fill_placeholders(
        i18n::translate("desktop", "Cannot reach {name} from this network."),
        {{"name", server_label(*tunnel)}}));
  }
  // Stored while the lock is still held, so the next caller gets this link for as long as it is
  // live.
  guard.slot() = winner;
  co_return winner;
}

}  // namespace dwen::core::reach
