/*
 * Runs an HTTP and WebSocket server on loopback whose answers, failures and frames a test scripts.
 * accept_loop spawns a session for each socket, which passes its stream to serve; serve answers
 * requests in turn until an upgrade of the live path, and from then on drives that connection.
 * Calls from the test change State under its mutex or through atomics, while outgoing frames are
 * posted as Actions to the io_context, where each Live writes out its own queue. The ping and
 * close-at-once settings are read once per connection, just after its upgrade, so they must be set
 * before the client connects.
 */
#include "dwen/testing/fake_live.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>

#include "dwen/testing/test_ca.hpp"
#include "dwen/testing/wait.hpp"
#include "loopback_server.hpp"

namespace dwen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes a co_await give its error code in a tuple instead of throwing, so the loops below can end
// a connection with a plain return or break.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Text {
  std::string payload;
};
struct Binary {
  std::string payload;
};
// A protocol-level ping frame, unlike the JSON ping that ping_loop queues as Text.
struct Ping {};
// Starts the closing handshake with this code, where Drop ends the socket without a close frame.
struct Close {
  std::uint16_t code;
};
struct Drop {};
using Action = std::variant<Text, Binary, Ping, Close, Drop>;

// Hides whether a Live runs over TLS or plain TCP, so that State can keep both kinds in one list.
struct Session {
  virtual ~Session() = default;
  virtual void push(Action action) = 0;
  virtual bool is_open() const = 0;
};

// Beast has no phrase for a code it does not know: 299 comes back as "<unknown-status>" and is
// sent as "Whatever", so a test may script odd codes.
std::string reason_of(unsigned status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text == "<unknown-status>" ? std::string("Whatever") : std::string(text);
}

}  // namespace

struct FakeLive::State : std::enable_shared_from_this<State> {
  // The hint of 1 tells Asio that one thread runs the context. Live's queue and ping_unanswered
  // have no lock and rely on that.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // Empty for a plain server; session picks the stream type by it and url the scheme.
  std::optional<asio::ssl::context> tls;
  std::thread thread;
  std::uint16_t port = 0;
  std::atomic<bool> answer_pings{true};
  std::atomic<bool> close_at_once{false};

  mutable std::mutex mutex;
  FakeServer::Handler handler;
  UpgradeGate gate;
  unsigned refuse_status = 0;
  std::size_t refuse_count = 0;
  std::vector<LoggedRequest> upgrades_log;
  std::vector<std::string> received;
  // Weak, so that a Live can go once its coroutines end. Dead entries stay, which keeps the
  // indexes matching session_targets; readers filter by lock() and is_open().
  std::vector<std::weak_ptr<Session>> sessions;
  std::vector<std::string> session_targets;  // each session's upgrade target, in step
  std::atomic<std::size_t> upgraded{0};
  std::chrono::milliseconds ping_interval{0};  // under `mutex`
  std::atomic<std::size_t> pongs{0};
  FakeLive::ConnectionNote connection_note;  // under `mutex`
  struct Loss {
    std::string method;
    std::string path;
    Lost how;
  };
  std::vector<Loss> losses;                                          // under `mutex`
  std::map<std::pair<std::string, std::string>, std::size_t> taken;  // under `mutex`
  std::atomic<std::size_t> lost{0};

  // Counts the request as taken, and gives the loss armed for it, if any.
  std::optional<Lost> take(const LoggedRequest &request, bool kept_alive) {
    std::lock_guard lock(mutex);
    ++taken[{request.method, request.path()}];
    // The oldest matching loss wins and is used up, so arming the same one twice loses two
    // answers.
    for (auto it = losses.begin(); it != losses.end(); ++it) {
      // Unanswered fits a request anywhere on a connection. Reset needs an earlier answer on the
      // same connection, and another kind needs the connection's first request: on a second
      // request kept_alive is true, which equals (how == Reset) for Reset alone.
      if (it->method == request.method && it->path == request.path() &&
          (it->how == Lost::Unanswered || kept_alive == (it->how == Lost::Reset))) {
        const Lost how = it->how;
        losses.erase(it);
        return how;
      }
    }
    return std::nullopt;
  }

  std::size_t open_count() const {  // under `mutex`
    std::size_t n = 0;
    for (const auto &weak : sessions) {
      if (auto s = weak.lock(); s && s->is_open()) {
        ++n;
      }
    }
    return n;
  }
  // The callback and count are copied under the lock and the call made after it, so a note may
  // itself call open_connections without deadlock. On closing, the loops have already cleared
  // open, so the count leaves that connection out.
  void note_connection(bool opened) {
    FakeLive::ConnectionNote note;
    std::size_t open = 0;
    {
      std::lock_guard lock(mutex);
      note = connection_note;
      open = open_count();
    }
    if (note) {
      note(opened, open);
    }
  }

  // An empty `to` picks all open sessions. `to` runs with the mutex held, so it must not call a
  // FakeLive method that locks it.
  void each_session(const Action &action, const std::function<bool(const std::string &)> &to = {}) {
    std::vector<std::shared_ptr<Session>> open;
    {
      std::lock_guard lock(mutex);
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (to && !to(session_targets[i])) {
          continue;
        }
        if (auto s = sessions[i].lock(); s && s->is_open()) {
          open.push_back(std::move(s));
        }
      }
    }
    for (const auto &s : open) {
      s->push(action);
    }
  }

  // One upgraded connection. Each loop holds `self`, so the object lasts until the last of them
  // ends. Frames go through the queue to write_loop because Beast allows only one write at a time.
  // `signal` is set never to expire: cancelling it is how the writer is woken.
  template <class Ws> struct Live : Session, std::enable_shared_from_this<Live<Ws>> {
    Live(State &state, Ws ws) : state(state), ws(std::move(ws)), signal(state.io) {
      signal.expires_at(asio::steady_timer::time_point::max());
    }
    State &state;
    Ws ws;
    asio::steady_timer signal;
    std::deque<Action> queue;  // touched on the server thread only
    std::atomic<bool> open{true};
    bool ping_unanswered = false;  // server thread only

    // Posting keeps the queue on the server thread, so other threads may call this; the posted
    // handler's strong reference keeps the session alive until it has run.
    void push(Action action) override {
      asio::post(state.io, [self = this->shared_from_this(), action = std::move(action)]() mutable {
        self->queue.push_back(std::move(action));
        self->signal.cancel();
      });
    }
    bool is_open() const override { return open.load(); }

    // Reading is also what makes Beast answer protocol pings and close frames. The loop ends at
    // the first read error, be it the client leaving or a Drop closing the socket.
    asio::awaitable<void> read_loop() {
      auto self = this->shared_from_this();
      beast::flat_buffer buffer;
      for (;;) {
        buffer.clear();
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        (void)n;
        if (ec) {
          break;
        }
        // A pong is counted and still kept in `received`; binary frames are read and discarded.
        if (ws.got_text()) {
          std::string text = beast::buffers_to_string(buffer.data());
          if (is_pong(text)) {
            ping_unanswered = false;
            ++state.pongs;
          }
          std::lock_guard lock(state.mutex);
          state.received.push_back(std::move(text));
        }
      }
      // Cleared before the cancel, so that the writer finds it false when it wakes and ends.
      open = false;
      signal.cancel();
    }

    static bool is_pong(std::string_view text) {
      boost::system::error_code ec;
      const auto value = boost::json::parse(text, ec);
      const auto *o = ec ? nullptr : value.if_object();
      const auto *type = o != nullptr ? o->if_contains("type") : nullptr;
      return type != nullptr && type->is_string() && type->get_string() == "pong";
    }

    // The application ping of a live connection: one each interval; a connection that left two
    // in a row unanswered is taken for dead and dropped.
    asio::awaitable<void> ping_loop(std::chrono::milliseconds interval) {
      auto self = this->shared_from_this();
      asio::steady_timer timer(state.io);
      int missed = 0;
      while (open) {
        timer.expires_after(interval);
        (void)co_await timer.async_wait(use_tuple);
        if (!open) {
          break;
        }
        // With an interval of 100 ms and no answers, pings go out at 100 and 200 ms; missed is 1
        // at 200 and 2 at 300, when the drop is queued. A pong clears the flag, and the next tick
        // sets missed back to 0.
        if (ping_unanswered && ++missed >= 2) {
          queue.push_back(Drop{});
          signal.cancel();
          break;
        }
        if (!ping_unanswered) {
          missed = 0;
        }
        ping_unanswered = true;
        queue.push_back(Text{R"({"type":"ping"})"});
        signal.cancel();
      }
    }

    asio::awaitable<void> write_loop() {
      auto self = this->shared_from_this();
      while (open) {
        if (queue.empty()) {
          // No other handler runs between the empty check and this wait, so a push cannot slip by.
          // A cancel during a write wakes nothing, but the queue is checked again before the next
          // wait.
          signal.expires_at(asio::steady_timer::time_point::max());
          (void)co_await signal.async_wait(use_tuple);
          continue;
        }
        // The write buffers point into this local, which lives until the write is done.
        Action action = std::move(queue.front());
        queue.pop_front();
        if (auto *text = std::get_if<Text>(&action)) {
          ws.text(true);
          (void)co_await ws.async_write(asio::buffer(text->payload), use_tuple);
        } else if (auto *binary = std::get_if<Binary>(&action)) {
          ws.binary(true);
          (void)co_await ws.async_write(asio::buffer(binary->payload), use_tuple);
        } else if (std::holds_alternative<Ping>(action)) {
          (void)co_await ws.async_ping({}, use_tuple);
        } else if (auto *close = std::get_if<Close>(&action)) {
          (void)co_await ws.async_close(websocket::close_reason(close->code), use_tuple);
        } else {
          // Errors are ignored, as the client may already be gone. Closing the socket also fails
          // the pending read, which ends read_loop.
          boost::system::error_code ec;
          beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
          beast::get_lowest_layer(ws).socket().close(ec);
          open = false;
        }
      }
    }
  };

  // The stream belongs to this coroutine, so a return before the upgrade closes the connection.
  template <class Stream> asio::awaitable<void> serve(Stream stream) {
    // Kept across requests, since one read may bring in the start of the next.
    beast::flat_buffer buffer;
    for (std::size_t answered = 0;; ++answered) {
      http::request_parser<http::string_body> parser;
      // Allows 64 MiB (64 × 1048576 bytes) where Beast's default for requests is 1 MiB; a larger
      // body ends the connection as a read error.
      parser.body_limit(std::uint64_t{64} << 20);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      (void)n;
      if (ec) {
        co_return;
      }
      auto message = parser.release();
      LoggedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto &field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = message.body();

      if (websocket::is_upgrade(message) && request.path() == "/api/v1/ws") {
        std::optional<Scripted> refused;
        UpgradeGate gate_now;
        {
          std::lock_guard lock(mutex);
          // Logged before the decision, so refused upgrades are in the log but not in `upgraded`.
          upgrades_log.push_back(request);
          // Counted refusals come before the gate, which is not asked while some are left: with a
          // count of 2, the third upgrade is the first to reach it.
          if (refuse_count > 0) {
            --refuse_count;
            refused.emplace();
            refused->status = refuse_status;
          } else {
            gate_now = gate;
          }
        }
        if (gate_now) {
          // Outside the lock: the gate may look at its owner's state, which may call in here.
          refused = gate_now(request);
        }
        if (refused) {
          std::string head = "HTTP/1.1 " + std::to_string(refused->status) + " " +
                             reason_of(refused->status) + "\r\n";
          for (const auto &[name, value] : refused->headers) {
            head += name + ": " + value + "\r\n";
          }
          head += "Content-Length: " + std::to_string(refused->body.size()) +
                  "\r\nConnection: close\r\n\r\n";
          std::array<asio::const_buffer, 2> out = {asio::buffer(head), asio::buffer(refused->body)};
          (void)co_await asio::async_write(stream, out, use_tuple);
          co_return;
        }
        beast::get_lowest_layer(stream).expires_never();
        using Ws = websocket::stream<Stream>;
        auto live = std::make_shared<Live<Ws>>(*this, Ws(std::move(stream)));
        // Known before the upgrade is answered: a client that has seen its 101 may be sent
        // frames at once, and they wait in the queue until the writer starts.
        {
          std::lock_guard lock(mutex);
          sessions.push_back(live);
          session_targets.push_back(request.target);
        }
        auto [accept_ec] = co_await live->ws.async_accept(message, use_tuple);
        if (accept_ec) {
          live->open = false;
          co_return;
        }
        ++upgraded;
        if (close_at_once) {
          (void)co_await live->ws.async_close(websocket::close_code::normal, use_tuple);
          live->open = false;
          co_return;
        }
        note_connection(true);
        if (!answer_pings) {
          co_await live->write_loop();  // nothing is read, so no ping is answered
          note_connection(false);
          co_return;
        }
        // The writer is spawned and the reader awaited, so this coroutine lasts as long as the
        // connection can be read.
        asio::co_spawn(io, live->write_loop(), asio::detached);
        std::chrono::milliseconds interval{0};
        {
          std::lock_guard lock(mutex);
          interval = ping_interval;
        }
        if (interval.count() > 0) {
          asio::co_spawn(io, live->ping_loop(interval), asio::detached);
        }
        co_await live->read_loop();
        note_connection(false);
        co_return;
      }

      FakeServer::Handler h;
      {
        std::lock_guard lock(mutex);
        // Copied so that the handler runs without the lock and may call back into the server.
        h = handler;
      }
      Scripted reply;
      // Stands when there is no handler or it gives no answer.
      reply.status = 404;
      if (h) {
        if (auto answer = h(request)) {
          reply = std::move(*answer);
        }
      }
      // Decided after the handler has run, so a lost answer leaves the request's effects in place
      // and only the client is in doubt about them.
      if (const auto loss = take(request, answered > 0)) {
        ++lost;
        auto &socket = beast::get_lowest_layer(stream).socket();
        if (*loss != Lost::Unanswered) {
          // A linger of zero makes the close a reset.
          boost::system::error_code ec;
          socket.set_option(tcp::socket::linger(true, 0), ec);
          socket.close(ec);
          co_return;
        }
        // Held open, read from until the client gives up on it.
        beast::get_lowest_layer(stream).expires_never();
        // The raw socket is read even under TLS: the bytes do not matter, only the error that
        // comes when the client closes.
        std::array<char, 512> sink{};
        for (;;) {
          auto [read_ec, got] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
          (void)got;
          if (read_ec) {
            co_return;
          }
        }
      }
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
      for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
      }
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      std::array<asio::const_buffer, 2> out = {asio::buffer(head), asio::buffer(reply.body)};
      auto [write_ec, written] = co_await asio::async_write(stream, out, use_tuple);
      (void)written;
      if (write_ec || reply.close || !message.keep_alive()) {
        co_return;
      }
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream plain(std::move(socket));
    if (!tls) {
      co_await serve(std::move(plain));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(plain), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) {
      co_return;
    }
    co_await serve(std::move(stream));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        // A closed acceptor is the sign to stop; after another error accepting goes on.
        if (!acceptor.is_open()) {
          co_return;
        }
        continue;
      }
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

FakeLive::FakeLive() : FakeLive(Options{}) {}

FakeLive::FakeLive(Options options) : state_(std::make_shared<State>()) {
  detail::start_loopback(state_, options.tls, options.port);
}

// The server is stopped before state_ is released, because its coroutines use State through plain
// references.
FakeLive::~FakeLive() {
  detail::stop_loopback(*state_);
}

std::string FakeLive::url() const {
  return std::string(state_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(state_->port);
}

void FakeLive::set_handler(FakeServer::Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

// Replaces what is left of an earlier call; a count of 0 ends the refusals.
void FakeLive::refuse_upgrades(unsigned status, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_status = status;
  state_->refuse_count = count;
}

void FakeLive::set_upgrade_gate(UpgradeGate gate) {
  std::lock_guard lock(state_->mutex);
  state_->gate = std::move(gate);
}

// Connections upgraded after this are not read at all, so what their clients send does not reach
// `received` either.
void FakeLive::ignore_pings() {
  state_->answer_pings = false;
}

void FakeLive::close_at_once() {
  state_->close_at_once = true;
}

void FakeLive::lose_answer(std::string method, std::string path, Lost how) {
  std::lock_guard lock(state_->mutex);
  state_->losses.push_back({std::move(method), std::move(path), how});
}

std::size_t FakeLive::lost_answers() const {
  return state_->lost.load();
}

// Includes requests whose answer was lost, but not upgrades of the live path, which leave serve
// before take.
std::size_t FakeLive::taken(const std::string &method, const std::string &path) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->taken.find({method, path});
  return it == state_->taken.end() ? 0 : it->second;
}

std::vector<LoggedRequest> FakeLive::upgrade_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades_log;
}

std::size_t FakeLive::upgrades() const {
  return state_->upgraded.load();
}

std::size_t FakeLive::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_count();
}

// `count` is the total since the server started, not a number of further upgrades.
bool FakeLive::wait_upgrades(std::size_t count, std::chrono::milliseconds limit) const {
  return poll_until([&] { return upgrades() >= count; }, limit);
}

std::vector<std::string> FakeLive::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool FakeLive::wait_received(std::size_t count, std::chrono::milliseconds limit) const {
  return poll_until([&] { return received().size() >= count; }, limit);
}

// Returns once the frame is posted, not when it is sent; connections upgraded later do not get it.
void FakeLive::send_text(std::string text) {
  state_->each_session(Text{std::move(text)});
}
void FakeLive::send_text_to(std::function<bool(const std::string &target)> to, std::string text) {
  state_->each_session(Text{std::move(text)}, to);
}
// Nothing here checks the bytes, so a text frame can carry broken JSON or invalid UTF-8.
void FakeLive::send_raw_text(std::string bytes) {
  state_->each_session(Text{std::move(bytes)});
}
void FakeLive::send_binary(std::string bytes) {
  state_->each_session(Binary{std::move(bytes)});
}
void FakeLive::send_ping() {
  state_->each_session(Ping{});
}
void FakeLive::close(std::uint16_t code) {
  state_->each_session(Close{code});
}
void FakeLive::drop() {
  state_->each_session(Drop{});
}
// Zero, the default, sends none. Connections already upgraded keep the interval they started with.
void FakeLive::ping_every(std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->ping_interval = interval;
}
std::size_t FakeLive::pongs() const {
  return state_->pongs.load();
}
void FakeLive::on_connection(ConnectionNote note) {
  std::lock_guard lock(state_->mutex);
  state_->connection_note = std::move(note);
}

}  // namespace dwen::testing
