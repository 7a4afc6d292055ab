#include "dwen/core/reach/tunnels.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "dwen/core/api/routes.hpp"
#include "dwen/core/reach/link.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/core/reach/blocking.hpp"

namespace dwen::core::reach {

namespace {

[[noreturn]] void broken(const char *expectation) {
  std::fputs(expectation, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

// ---- Via -----------------------------------------------------------------------------------

Via::~Via() {
  if (invite) {
    proto::codec::secure_clear(invite->data(), invite->size());
  }
  if (device) {
    proto::codec::secure_clear(device->secret.data(), device->secret.size());
  }
}

std::string server_address(const Via &via) {
  return "https://" + via.connect + "/s/" + via.id;
}

Via merge_via(const Via &current, const Via &incoming) {
  Via out = incoming;
  if (!out.device) {
    out.device = current.device;
  }
  if (!out.invite) {
    out.invite = current.invite;
  }
  return out;
}

// ---- Runtime -------------------------------------------------------------------------------

namespace {
// Two threads, each running an io_context of its own, built once and never taken down: they run
// until the process ends, so they must not be destroyed at exit under them.
//
// A tunnel's work is serialised on its endpoint's strand anyway; on an io_context shared by two
// threads, every readiness event and every turn of the strand would also pass from the thread
// that saw it to the other one (a futex wake-up, a context switch and a lock handed across for
// each packet and each local read). So each tunnel lives on one thread for its whole life, and
// the tunnels are spread over the two. Each io_context is told it has one thread, so what its
// handlers post runs after them on that thread without waking anyone.
struct Runtime {
  struct Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  };
  std::array<Worker, 2> workers;
  std::atomic<std::size_t> next{0};
  Runtime() {
    for (auto &worker : workers) {
      std::thread([&worker] { run_busy_polling(worker.io, kBusyPoll); }).detach();
    }
  }
};

// A yield that took longer than this gave the processor to another thread.
constexpr auto kYieldedAway = std::chrono::microseconds(20);
}  // namespace

void run_busy_polling(asio::io_context &io, std::chrono::microseconds busy) {
  using clock = std::chrono::steady_clock;
  while (!io.stopped()) {
    if (io.run_one() == 0) {
      continue;  // stopped
    }
    auto last_work = clock::now();
    while (!io.stopped()) {
      if (io.poll() > 0) {
        last_work = clock::now();
        continue;
      }
      const auto before = clock::now();
      if (before - last_work >= busy) {
        break;
      }
      // The thread another one just woke (the reader of what was written) is often put on this
      // processor: it runs now, and this one then sleeps rather than compete with it.
      sched_yield();
      if (clock::now() - before > kYieldedAway) {
        break;
      }
    }
  }
}

asio::io_context &runtime() {
  static auto *built = new Runtime();
  return built->workers[built->next++ % built->workers.size()].io;
}

asio::thread_pool &blocking_pool() {
  static auto *pool = new asio::thread_pool(8);
  return *pool;
}

// ---- Tunnel --------------------------------------------------------------------------------

struct Tunnel::LockState {
  explicit LockState(const quic::Strand &strand) : channel(strand, 1) {}
  // A channel of one: holding the lock is having put the one value in.
  asio::experimental::channel<void(boost::system::error_code)> channel;
};

Tunnel::Tunnel(std::shared_ptr<quic::Endpoint> endpoint,
               std::shared_ptr<api::HttpClient> connect_client, Via via)
    : endpoint_(std::move(endpoint)), connect_client_(std::move(connect_client)),
      via_(std::move(via)), dialer_(std::make_shared<Dialer>()),
      lock_(std::make_unique<LockState>(endpoint_->executor())) {}

Tunnel::~Tunnel() = default;

Via Tunnel::via() const {
  std::lock_guard lock(mutex_);
  return via_;
}

void Tunnel::update_via(const std::function<void(Via &)> &change) {
  std::lock_guard lock(mutex_);
  change(via_);
}

std::string Tunnel::server_address() const {
  std::lock_guard lock(mutex_);
  return reach::server_address(via_);
}

std::shared_ptr<Dialer> Tunnel::dialer() const {
  std::lock_guard lock(mutex_);
  return dialer_;
}

void Tunnel::set_dialer(std::shared_ptr<Dialer> dialer) {
  std::lock_guard lock(mutex_);
  dialer_ = std::move(dialer);
}

asio::awaitable<Tunnel::LinkGuard> Tunnel::lock_link() {
  auto [ec] = co_await lock_->channel.async_send(boost::system::error_code{},
                                                 asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Abandoned while waiting: nothing was taken.
    throw boost::system::system_error(ec);
  }
  co_return LinkGuard(this);
}

Tunnel::LinkGuard::~LinkGuard() {
  if (t_) {
    t_->lock_->channel.try_receive([](boost::system::error_code) {});
  }
}

Link &Tunnel::LinkGuard::slot() {
  return t_->slot_;
}

// ---- Registry ------------------------------------------------------------------------------

namespace {

struct Entry {
  std::string base;
  std::shared_ptr<Tunnel> tunnel;
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

Registry &registry() {
  static Registry instance;
  return instance;
}

std::error_code to_std(const boost::system::error_code &ec) {
  return std::error_code(ec.value(), std::system_category());
}

std::expected<std::shared_ptr<quic::Endpoint>, std::error_code> make_endpoint() {
  auto &io = runtime();
  auto v6 = quic::Endpoint::bind(io.get_executor(), {asio::ip::address_v6::any(), 0});
  if (v6) {
    return v6;
  }
  return quic::Endpoint::bind(io.get_executor(), {asio::ip::address_v4::any(), 0});
}

}  // namespace

std::expected<std::string, std::error_code> open_tunnel(const Via &via) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.entries.find(via.id); it != reg.entries.end()) {
    it->second.tunnel->update_via([&](Via &current) { current = merge_via(current, via); });
    return it->second.base;
  }
  auto endpoint = make_endpoint();
  if (!endpoint) {
    return std::unexpected(endpoint.error());
  }
  // The listener lives on the strand of the tunnel's endpoint, like everything of the tunnel.
  auto listener = std::make_shared<asio::ip::tcp::acceptor>((*endpoint)->executor());
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener->open(local.protocol(), ec);
  if (!ec) {
    listener->set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    listener->bind(local, ec);
  }
  if (!ec) {
    listener->listen(128, ec);
  }
  if (!ec) {
    listener->non_blocking(true, ec);
  }
  asio::ip::tcp::endpoint bound;
  if (!ec) {
    bound = listener->local_endpoint(ec);
  }
  if (ec) {
    return std::unexpected(to_std(ec));
  }
  std::string base = "http://127.0.0.1:" + std::to_string(bound.port());
  auto client = api::client_builder().request_timeout(std::chrono::seconds(15)).build();
  if (!client) {
    broken("the HTTP client builds");
  }
  auto tunnel = std::make_shared<Tunnel>(*endpoint, *client, via);
  reg.entries.emplace(via.id, Entry{base, tunnel, listener});
  asio::co_spawn(tunnel->executor(), accept_loop(listener, tunnel, via.id), asio::detached);
  return base;
}

std::optional<std::string> connect_form_id(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) {
    return std::nullopt;
  }
  auto rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) {
    return std::nullopt;
  }
  auto path = rest.substr(slash);
  if (!path.starts_with("/s/")) {
    return std::nullopt;
  }
  auto id = path.substr(3);
  if (!proto::codec::is_key_id(id)) {
    return std::nullopt;
  }
  return std::string(id);
}

std::optional<FoundTunnel> find_tunnel(std::string_view server_url) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  for (auto &[id, entry] : reg.entries) {
    if (entry.tunnel->server_address() == server_url) {
      return FoundTunnel{entry.base, entry.tunnel};
    }
  }
  // A server address is known to the rest of the program by its id: a session stored under
  // another spelling of the Connect host still goes through the server's tunnel.
  if (auto id = connect_form_id(server_url)) {
    if (auto it = reg.entries.find(*id); it != reg.entries.end()) {
      return FoundTunnel{it->second.base, it->second.tunnel};
    }
  }
  return std::nullopt;
}

std::optional<Via> use_device_admission(std::string_view server_url, std::int64_t device_id,
                                        std::string route_secret) {
  auto found = find_tunnel(server_url);
  if (!found) {
    proto::codec::secure_clear(route_secret.data(), route_secret.size());
    return std::nullopt;
  }
  Via updated;
  found->tunnel->update_via([&](Via &via) {
    via.device = DeviceRoute{device_id, std::move(route_secret)};
    via.invite.reset();
    updated = via;
  });
  return updated;
}

namespace {

// The API client's routes: a server's tunnel when one is open, nothing at all for a server of the
// Connect form without one, the server's own address otherwise.
class TunnelRoutes final : public api::Routes {
 public:
  std::optional<std::string> base_of(const std::string &server) const override {
    if (auto tunnel = find_tunnel(server)) {
      return std::move(tunnel->base);
    }
    if (connect_form_id(server)) {
      return std::nullopt;
    }
    return server;
  }
  std::string unreachable_text() const override {
    return local_connection_text(std::make_error_code(std::errc::connection_refused));
  }
};

// Filled at start, before any context is made: every program that can open a tunnel links this
// file, and so routes its contexts through the tunnels.
[[maybe_unused]] const bool routes_filled =
    (api::set_routes(std::make_shared<const TunnelRoutes>()), true);

}  // namespace

void reset_registry_for_tests() {
  std::map<std::string, Entry> old;
  {
    auto &reg = registry();
    std::lock_guard lock(reg.mutex);
    old.swap(reg.entries);
  }
  for (auto &[id, entry] : old) {
    asio::post(entry.tunnel->executor(), [listener = entry.listener] {
      boost::system::error_code ec;
      listener->close(ec);
    });
  }
}

namespace {

// A fatal accept error takes the tunnel out of the registry, so the next opening makes a new
// listener instead of handing out a base URL nobody answers.
void forget_tunnel(const std::string &id, const std::shared_ptr<Tunnel> &tunnel) {
  auto &reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.entries.find(id); it != reg.entries.end() && it->second.tunnel == tunnel) {
    reg.entries.erase(it);
  }
}

bool transient_accept_error(const boost::system::error_code &ec) {
  switch (ec.value()) {
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
  case ECONNABORTED:
  case EINTR:
  case EPROTO:
    return ec.category() == boost::system::system_category();
  default:
    return false;
  }
}

}  // namespace

asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                  std::shared_ptr<Tunnel> tunnel, std::string id) {
  for (;;) {
    auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (transient_accept_error(ec)) {
        // Out of descriptors or memory for a moment: wait and go on rather than end
        // the tunnel for good.
        asio::steady_timer backoff(tunnel->executor(), std::chrono::milliseconds(100));
        co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      forget_tunnel(id, tunnel);
      co_return;
    }
    asio::co_spawn(tunnel->executor(), admit_local(std::move(socket), tunnel), asio::detached);
  }
}

// ---- The local peer check ------------------------------------------------------------------

namespace {

std::mutex proc_mutex;
std::string proc_root_dir = "/proc";

std::string proc_root() {
  std::lock_guard lock(proc_mutex);
  return proc_root_dir;
}

// The inode of the TCP socket whose local end is `local` and remote end `remote`, from the
// kernel's table of IPv4 TCP sockets; none when the table has no such line, an error when it
// cannot be read.
std::expected<std::optional<unsigned long>, std::string>
socket_inode(const std::string &proc, const asio::ip::tcp::endpoint &local,
             const asio::ip::tcp::endpoint &remote) {
  if (!local.address().is_v4() || !remote.address().is_v4()) {
    return std::optional<unsigned long>();
  }
  const std::string want_local = proc_net_address(local);
  const std::string want_remote = proc_net_address(remote);
  const std::string path = proc + "/net/tcp";
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {  // the header line
    return std::unexpected(path + ": " + std::strerror(errno ? errno : EIO));
  }
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, st, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (loc == want_local && rem == want_remote) {
      unsigned long value = 0;
      auto [p, e] = std::from_chars(inode.data(), inode.data() + inode.size(), value);
      if (e == std::errc()) {
        return std::optional<unsigned long>(value);
      }
    }
  }
  return std::optional<unsigned long>();
}

std::expected<bool, std::string> process_holds_socket(const std::string &proc,
                                                      unsigned long inode) {
  const std::string want = "socket:[" + std::to_string(inode) + "]";
  const std::string fds = proc + "/self/fd";
  DIR *dir = opendir(fds.c_str());
  if (!dir) {
    return std::unexpected(fds + ": " + std::strerror(errno));
  }
  bool found = false;
  while (auto *ent = readdir(dir)) {
    if (ent->d_name[0] == '.') {
      continue;
    }
    char target[64];
    const std::string path = fds + "/" + ent->d_name;
    auto n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      if (want == target) {
        found = true;
        break;
      }
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::string proc_net_address(const asio::ip::tcp::endpoint &endpoint) {
  // The kernel prints the address as the 32-bit word it stores, in network byte order, read
  // as a number of this machine: the same bytes in memory give the same text.
  const auto bytes = endpoint.address().to_v4().to_bytes();
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data(), sizeof word);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X:%04X", word, endpoint.port());
  return buf;
}

PeerCheck check_peer(const asio::ip::tcp::endpoint &here, const asio::ip::tcp::endpoint &peer,
                     const std::string &proc) {
  // The client's socket is the one whose local end is our peer and whose remote end is us.
  auto inode = socket_inode(proc, peer, here);
  if (!inode) {
    return {PeerCheck::Unknown, std::move(inode.error())};
  }
  if (!*inode) {
    return {PeerCheck::Other, {}};
  }
  auto held = process_holds_socket(proc, **inode);
  if (!held) {
    return {PeerCheck::Unknown, std::move(held.error())};
  }
  return {*held ? PeerCheck::ThisProcess : PeerCheck::Other, {}};
}

void set_proc_root_for_tests(std::string root) {
  std::lock_guard lock(proc_mutex);
  proc_root_dir = std::move(root);
}

asio::awaitable<void> admit_local(asio::ip::tcp::socket local, std::shared_ptr<Tunnel> tunnel) {
  boost::system::error_code ec1, ec2;
  const auto here = local.local_endpoint(ec1);
  const auto peer = local.remote_endpoint(ec2);
  if (ec1 || ec2) {
    co_return;
  }
  // The reads of /proc go to the blocking pool: a slow file system never stalls the strand.
  // (A named function object: GCC 12 destroys a temporary closure with an init-capture twice
  // when it appears inside a co_await expression.)
  std::function<PeerCheck()> check = [here, peer, proc = proc_root()] {
    return check_peer(here, peer, proc);
  };
  auto checked = co_await run_blocking(std::move(check));
  const PeerCheck::Outcome outcome = checked ? checked->outcome : PeerCheck::Unknown;
  if (outcome == PeerCheck::ThisProcess) {
    ++tunnel->bridges;
    co_await bridge_connection(std::move(local), std::move(tunnel));
    co_return;
  }
  if (outcome == PeerCheck::Unknown) {
    debug_log("cannot tell which program made a local connection: " +
              (checked ? checked->detail : std::string("the check did not run")));
    co_await answer_and_close(
        local, reply_unavailable(i18n::t("This app could not check which program connected to "
                                         "it, so it refused the connection.")));
    co_return;
  }
  // Another program gets no byte at all.
  boost::system::error_code ignored;
  local.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  local.close(ignored);
}

// ---- Texts ---------------------------------------------------------------------------------

std::string reply_unavailable(std::string_view text) {
  std::string body = "{\"error\":\"";
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      body += "\\\"";
      break;
    case '\\':
      body += "\\\\";
      break;
    case '\b':
      body += "\\b";
      break;
    case '\t':
      body += "\\t";
      break;
    case '\n':
      body += "\\n";
      break;
    case '\f':
      body += "\\f";
      break;
    case '\r':
      body += "\\r";
      break;
    default:
      if (c < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        body += "\\u00";
        body += hex[c >> 4];
        body += hex[c & 0xf];
      } else {
        body += static_cast<char>(c);
      }
    }
  }
  body += "\"}";
  std::string out =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string local_connection_text(const std::error_code &error) {
  const std::string message = error.message();
  return i18n::fill_placeholders(i18n::t("Could not open a local connection: {err}"),
                                 {{"err", message}});
}

}  // namespace dwen::core::reach
