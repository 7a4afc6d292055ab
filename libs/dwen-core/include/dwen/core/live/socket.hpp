// The live stream of one server: a WebSocket to "{base}/api/v1/ws" that carries the server's live
// events as JSON text frames, kept up with reconnection and handed to the workspace as items
// through an unbounded channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"

namespace dwen::core::socket {

namespace asio = boost::asio;

// An item of the live channel. `SignedOut` is always the last.
struct LiveItem {
  // A connection was just made; `again` is true for every connection after the first, so events
  // may have been missed.
  struct Connected {
    bool again = false;
    friend bool operator==(const Connected &, const Connected &) = default;
  };
  // One text frame holding JSON that was neither a ping nor the end of the session, as parsed.
  struct Event {
    boost::json::value value;
    friend bool operator==(const Event &, const Event &) = default;
  };
  // A connection that was made has ended.
  struct Disconnected {
    friend bool operator==(const Disconnected &, const Disconnected &) = default;
  };
  // The server ended the session.
  struct SignedOut {
    friend bool operator==(const SignedOut &, const SignedOut &) = default;
  };

  std::variant<Connected, Event, Disconnected, SignedOut> value;
  friend bool operator==(const LiveItem &, const LiveItem &) = default;
};

namespace detail {
struct Channel;
}

// The sending end of the live channel; handing over never waits. Dropping it ends the channel.
class LiveSender {
 public:
  explicit LiveSender(std::shared_ptr<detail::Channel> channel);
  LiveSender(LiveSender &&) noexcept = default;
  LiveSender &operator=(LiveSender &&) noexcept;
  LiveSender(const LiveSender &) = delete;
  LiveSender &operator=(const LiveSender &) = delete;
  ~LiveSender();

  // Hands the item over; false (and the item dropped) when the receiving end is gone.
  bool send(LiveItem item);
  // True once the receiving end is gone.
  bool receiver_closed() const;

 private:
  void close();
  std::shared_ptr<detail::Channel> channel_;
};

// The receiving end. Dropping it tells the sender to stop.
class LiveReceiver {
 public:
  explicit LiveReceiver(std::shared_ptr<detail::Channel> channel);
  LiveReceiver(LiveReceiver &&) noexcept = default;
  LiveReceiver &operator=(LiveReceiver &&) noexcept;
  LiveReceiver(const LiveReceiver &) = delete;
  LiveReceiver &operator=(const LiveReceiver &) = delete;
  ~LiveReceiver();

  // The next item, without waiting; none when nothing is queued.
  std::optional<LiveItem> try_receive();
  // The next item, waiting at most `limit`; none on time-out or once the channel has ended.
  std::optional<LiveItem> receive_for(std::chrono::milliseconds limit);
  // True when the sender is gone and every item has been taken.
  bool ended() const;
  // Called on the sender's thread after each item is queued and when the sender goes; a UI
  // receiver posts a wake-up to its own thread from here. Never called once the receiver is
  // gone: destroying or replacing the receiver waits for a call in progress, so the callback may
  // use what the receiver's owner holds. The callback may read from this receiver.
  void set_notify(std::function<void()> notify);

 private:
  void close();
  std::shared_ptr<detail::Channel> channel_;
};

// A new unbounded channel of live items.
std::pair<LiveSender, LiveReceiver> live_channel();

// The live stream's URL: the context's base with its first "https://" made "wss://" and then its
// first "http://" made "ws://", then "/api/v1/ws?client=desktop&token=" and the token
// percent-encoded (empty without a token). The URL carries the token: never print it.
std::string live_url(const api::ApiCtx &ctx);

struct LoopOptions {
  // Bounds name resolution, TCP connect, TLS handshake and the upgrade, each.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
  // A connection on which nothing has arrived for this long is sent a protocol ping…
  std::chrono::milliseconds ping_after = std::chrono::seconds(30);
  // …and is dropped when nothing at all (its pong, or any frame) arrives within this.
  std::chrono::milliseconds pong_timeout = std::chrono::seconds(20);
  // A connection that handed over an event, or stayed up this long, starts the waits again at
  // 1 s when it ends; one that a server ends at once keeps doubling them.
  std::chrono::milliseconds steady_after = std::chrono::minutes(1);

  // The clock of the keep-alive, of the waits and of the time a connection stayed up; the I/O
  // runtime's steady clock and timers when empty. A sleep must end early when its coroutine is
  // cancelled.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The wait between attempts, given its length (the back-off and its jitter); `sleep` when
  // empty.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> wait;
  // A number in [0, 1) that spreads each wait over up to half its back-off again, so that
  // clients dropped together do not come back together; random when empty.
  std::function<double()> jitter;
  // Called on the loop's strand for each protocol pong that arrives (tests watch the
  // keep-alive through it).
  std::function<void()> on_pong;
};

// The wait before the next attempt: the back-off (whole seconds) and up to half of it again, by
// `jitter` in [0, 1).
std::chrono::milliseconds jittered_wait(std::uint64_t backoff, double jitter);

// Keeps the live stream up until the session ends or the receiving end is gone (noticed after
// every frame and at every attempt). The session ends with "session.ended", a close with status
// 4401, or an upgrade refused with 401 while the session's own GET of the bootstrap is refused
// with 401 too; `SignedOut` is handed over then. Waits 1, 2, 4, 8, 16, 30, 30, … seconds (each
// with its jitter) between attempts; a connection that stayed up (see `steady_after`) starts
// them again at 1 s. A quiet connection is pinged, and dropped only when no pong comes. "wss"
// trusts the same roots as the HTTP client.
asio::awaitable<void> live_socket_loop(api::ApiCtx ctx, LiveSender items, LoopOptions options = {});

}  // namespace dwen::core::socket
