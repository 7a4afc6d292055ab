// Loopback tunnels: every server reached through a Connect gets a TCP listener on 127.0.0.1 whose
// accepted connections are carried, one QUIC stream each, over one QUIC connection (the link) to
// the server. The API client sends such a server's requests as plain HTTP to the tunnel's base
// URL; the rest of the program never sees QUIC.
//
// Tunnels live on the network runtime: two threads, each running an io_context of its own, built
// by the first tunnel opening and never shut down. One tunnel's accept loop, bridges, link making
// and QUIC endpoint all run on that tunnel's strand, on one of the two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/quic/quic.hpp"
#include "dwen/core/reach/via.hpp"
#include "dwen/proto/admit.hpp"

namespace dwen::core::reach {

namespace asio = boost::asio;

// The shared handle of an established QUIC connection to the server; the connection closes when
// its last handle goes. Live while the connection has no close reason.
using Link = std::shared_ptr<quic::Connection>;

// An io_context of the network runtime, for a new tunnel: the runtime has two, each run by one
// thread, and hands them out in turn. Built on first use.
asio::io_context &runtime();

// How long a runtime thread goes on looking for work after its last handler before it sleeps.
inline constexpr std::chrono::microseconds kBusyPoll{250};

// Runs `io` on the calling thread until it is stopped, as the runtime's threads do. Waking a
// sleeping thread (a packet in, a local read) can take tens of microseconds on a virtual
// machine, more than the rest of a small request; after a turn that ran handlers the thread
// keeps looking for more without blocking, for up to `busy` after the last one, and yields the
// processor between looks. Once another thread took the processor in such a yield, it sleeps at
// once instead of competing. Without traffic it sleeps in the reactor and takes no processor
// time.
void run_busy_polling(asio::io_context &io, std::chrono::microseconds busy);

// What link making does that takes time or leaves the machine. The tunnel uses the real one;
// tests put in their own to watch the race's timing without waiting for it.
class Dialer {
 public:
  virtual ~Dialer() = default;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds delay);
  virtual asio::awaitable<Link> connect_server(std::chrono::milliseconds delay,
                                               std::shared_ptr<quic::Endpoint> endpoint,
                                               std::shared_ptr<const quic::ClientConfig> config,
                                               asio::ip::udp::endpoint address);
  virtual asio::awaitable<Link> punch(std::shared_ptr<class Tunnel> tunnel, std::string via,
                                      std::string ticket);
  virtual asio::awaitable<Link> nearby(std::string server_id,
                                       std::shared_ptr<quic::Endpoint> endpoint,
                                       std::shared_ptr<const quic::ClientConfig> config);
};

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  Tunnel(std::shared_ptr<quic::Endpoint> endpoint, std::shared_ptr<api::HttpClient> connect_client,
         Via via);
  ~Tunnel();
  Tunnel(const Tunnel &) = delete;
  Tunnel &operator=(const Tunnel &) = delete;

  // A copy of the current Via, taken under the tunnel's plain lock.
  Via via() const;
  // Replaces the Via under the plain lock; `change` must not wait.
  void update_via(const std::function<void(Via &)> &change);
  // "https://{connect}/s/{id}" of the current Via.
  std::string server_address() const;

  const std::shared_ptr<quic::Endpoint> &endpoint() const { return endpoint_; }
  const std::shared_ptr<api::HttpClient> &connect_client() const { return connect_client_; }
  const quic::Strand &executor() const { return endpoint_->executor(); }

  // The link slot behind the asynchronous link lock (one holder; waiters yield). The guard
  // releases the lock when it goes, also when its holder is abandoned.
  class LinkGuard {
   public:
    explicit LinkGuard(Tunnel *t) : t_(t) {}
    LinkGuard(LinkGuard &&o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
    LinkGuard(const LinkGuard &) = delete;
    LinkGuard &operator=(const LinkGuard &) = delete;
    LinkGuard &operator=(LinkGuard &&) = delete;
    ~LinkGuard();
    Link &slot();

   private:
    Tunnel *t_;
  };
  asio::awaitable<LinkGuard> lock_link();

  std::shared_ptr<Dialer> dialer() const;
  // For tests: another dialer from the next link making on.
  void set_dialer(std::shared_ptr<Dialer> dialer);

  // Bridges started and link makings run, for tests and diagnostics.
  std::atomic<int> bridges{0};
  std::atomic<int> makings{0};

  struct LockState;

 private:
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::shared_ptr<api::HttpClient> connect_client_;
  mutable std::mutex mutex_;  // the plain lock: Via and dialer, never held across a wait
  Via via_;
  std::shared_ptr<Dialer> dialer_;
  std::unique_ptr<LockState> lock_;
  Link slot_;
};

struct FoundTunnel {
  std::string base;
  std::shared_ptr<Tunnel> tunnel;
};

// Makes sure the server's tunnel exists and gives its base URL. A second opening for the same
// server id refreshes the tunnel's Via (keeping its device and invite when the new one has none)
// and gives the same base URL. Binds sockets, sends nothing.
std::expected<std::string, std::error_code> open_tunnel(const Via &via);

// The tunnel whose server address equals `server_url` byte for byte; failing that, for an address
// of the Connect form "https://{connect}/s/{id}", the tunnel of that server id.
std::optional<FoundTunnel> find_tunnel(std::string_view server_url);
// The server id of an address of the Connect form "https://{host}/s/{id}" (a key id), or none.
std::optional<std::string> connect_form_id(std::string_view server_url);

// Switches the tunnel of `server_url` to admission by this device: sets the device, drops the
// invite, and gives the updated Via; none (the secret dropped) when there is no such tunnel.
std::optional<Via> use_device_admission(std::string_view server_url, std::int64_t device_id,
                                        std::string route_secret);

// The raw HTTP 503 reply carrying {"error": text}.
std::string reply_unavailable(std::string_view text);

// A bridge carries a local connection only after its first request head, read within these
// bounds, names the tunnel itself ("127.0.0.1:{port}") as its Host; anything else is answered
// with the 421 reply below and closed, without touching the link.
inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::chrono::seconds kHeadTimeout{10};
inline constexpr std::string_view kMisdirectedReply =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Whether `head` (a complete request head, up to and including its blank line) has exactly one
// Host header and its value is `host`.
bool head_names_host(std::string_view head, std::string_view host);

// The accept loop and the bridge of one accepted connection (started by open_tunnel).
asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                  std::shared_ptr<Tunnel> tunnel, std::string id);
asio::awaitable<void> bridge_connection(asio::ip::tcp::socket local,
                                        std::shared_ptr<Tunnel> tunnel);

// Whether the peer of an accepted loopback connection is a socket of this very process. The
// tunnel carries this person's admission, so other local users and other programs (a web browser
// included) are turned away. `proc` is where the proc file system is mounted.
struct PeerCheck {
  enum Outcome { ThisProcess, Other, Unknown } outcome = Unknown;
  std::string detail;  // for Unknown: what could not be read
};
PeerCheck check_peer(const asio::ip::tcp::endpoint &here, const asio::ip::tcp::endpoint &peer,
                     const std::string &proc = "/proc");
// An IPv4 socket address as the kernel's TCP table writes it: "0100007F:1F90" for
// 127.0.0.1:8080 on a little-endian machine.
std::string proc_net_address(const asio::ip::tcp::endpoint &endpoint);
// The check of one accepted connection, then its bridge: a connection of this process is
// bridged, another program's is closed without a byte, and when /proc cannot be read the
// client gets a 503 reply saying so (and a diagnostic line says what could not be read).
asio::awaitable<void> admit_local(asio::ip::tcp::socket local, std::shared_ptr<Tunnel> tunnel);
// Answers the local client with `reply` and closes: the reply is written, the sending side shut
// down, and what the client had sent drained for a moment, so that closing does not turn into a
// reset that throws the reply away before the client read it.
asio::awaitable<void> answer_and_close(asio::ip::tcp::socket &local, const std::string &reply);
// For tests: another place for the proc file system from the next check on.
void set_proc_root_for_tests(std::string root);

// "Could not open a local connection: {err}".
std::string local_connection_text(const std::error_code &error);

// Forgets every tunnel; for tests that need a clean registry. Listeners close, links drop.
void reset_registry_for_tests();

}  // namespace dwen::core::reach
