#include "api/http.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace dwen::core::api::detail {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The runtime threads are never stopped and may still hold TLS connections while the
    // program exits: OpenSSL must not free its global state under them from an exit handler.
    // Asked for before libcurl starts OpenSSL, in case nothing else started it yet (the first
    // start decides; the codec asks for the same as the program starts).
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

EasyPool::~EasyPool() {
  for (const auto &[easy, state] : idle_) {
    curl_easy_cleanup(easy);
  }
}

CURL *EasyPool::take(HandleState &state) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto [easy, kept] = idle_.back();
      idle_.pop_back();
      state = kept;
      return easy;
    }
  }
  state = HandleState{};
  global_init();
  return curl_easy_init();
}

void EasyPool::give(CURL *easy, const HandleState &state) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < 16) {
    idle_.emplace_back(easy, state);
    return;
  }
  curl_easy_cleanup(easy);
}

Transfer::Transfer(std::shared_ptr<EasyPool> from) : pool(std::move(from)) {
  easy = pool ? pool->take(handle) : (global_init(), curl_easy_init());
}

Transfer::~Transfer() {
  if (form != nullptr) {
    // The transfer is out of the multi handle; the easy handle lets go of the form first.
    if (easy != nullptr) {
      curl_easy_setopt(easy, CURLOPT_MIMEPOST, static_cast<curl_mime *>(nullptr));
      sends_body = true;  // that too chooses a POST
    }
    curl_mime_free(form);
  }
  if (easy != nullptr) {
    if (pool) {
      // What this request set for itself, back to libcurl's default; the pointers into this
      // transfer (its header lines, its error buffer) first. Those that every request sets
      // anew (the URL, the callbacks' data) are left: libcurl reads them only while a transfer
      // runs. POSTFIELDS and MIMEPOST choose a POST, so the method comes last.
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
      if (proxy_header) {
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, static_cast<curl_slist *>(nullptr));
      }
      if (custom_method) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char *>(nullptr));
      }
      if (sends_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<char *>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, static_cast<curl_mime *>(nullptr));
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      }
      pool->give(easy, handle);
    } else {
      curl_easy_cleanup(easy);
    }
  }
  if (!authorization.empty()) {
    OPENSSL_cleanse(authorization.data(), authorization.size());
  }
}

// ---- The event loop glue -----------------------------------------------------------------------

struct Watch {
  explicit Watch(const boost::asio::any_io_executor &ex) : descriptor(ex) {}
  boost::asio::posix::stream_descriptor descriptor;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool gone = false;
  // libcurl has put the socket's connection back in its pool and watches nothing on it. The
  // registration with asio is kept for the next request on that connection.
  bool idle = false;
};

// The client's strand. On an io_context it is a strand of the context's own executor, small
// enough for the any_io_executor to hold in place: its copies, made and dropped on different
// threads with every handler, then share no separately counted box.
namespace {
boost::asio::any_io_executor strand_on(boost::asio::any_io_executor executor) {
  if (const auto *io = executor.target<boost::asio::io_context::executor_type>()) {
    return boost::asio::make_strand(*io);
  }
  return boost::asio::make_strand(std::move(executor));
}
}  // namespace

struct Core::Impl {
  Impl(Core &owner, boost::asio::any_io_executor executor)
      : owner(owner), strand(strand_on(std::move(executor))), timer(strand) {}

  Core &owner;
  boost::asio::any_io_executor strand;
  CURLM *multi = nullptr;
  boost::asio::steady_timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
  // The connection sockets libcurl opened and has not closed, all through on_open and on_close.
  // Only their watches outlive a request: other sockets (its resolver's) libcurl closes itself,
  // and a registration left behind for a closed descriptor number would later be taken out of
  // asio under whatever socket came to have that number.
  std::unordered_set<curl_socket_t> connections;
  std::unordered_map<CURL *, std::shared_ptr<Transfer>> transfers;
  bool dying = false;
  bool settling = false;
  bool due_now = false;
  std::vector<std::shared_ptr<Transfer>> to_wake;
  std::vector<std::shared_ptr<Transfer>> spare_wake;
  bool timer_armed = false;
  std::uint64_t timer_generation = 0;

  std::weak_ptr<Core> self() { return owner.weak_from_this(); }

  void drop_watch(curl_socket_t fd) {
    auto it = watches.find(fd);
    if (it == watches.end()) {
      return;
    }
    it->second->gone = true;
    // libcurl owns the descriptor: take it back from asio without closing it.
    (void)it->second->descriptor.release();
    watches.erase(it);
  }

  // Every call into libcurl runs inside one of these. Work libcurl asks for meanwhile (a timeout
  // due at once, a transfer that moved on) is done when the outermost call returns, so nothing
  // is posted back to the strand and no waiter runs inside a libcurl callback.
  template <class F> void with_curl(F call) {
    if (settling) {
      call();
      return;
    }
    settling = true;
    call();
    for (;;) {
      while (due_now && !dying) {
        due_now = false;
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      collect();
      if (to_wake.empty() || dying) {
        break;
      }
      // The two lists trade places so that neither is allocated anew on every request.
      auto woken = std::move(to_wake);
      to_wake = std::move(spare_wake);
      to_wake.clear();
      for (const auto &transfer : woken) {
        wake(*transfer);
      }
      woken.clear();
      spare_wake = std::move(woken);
    }
    settling = false;
  }

  void act(curl_socket_t fd, int flags) {
    if (dying) {
      return;
    }
    with_curl([&] {
      int running = 0;
      curl_multi_socket_action(multi, fd, flags, &running);
    });
  }

  void defer_wake(Transfer &transfer) {
    if (auto it = transfers.find(transfer.easy); it != transfers.end()) {
      if (std::find(to_wake.begin(), to_wake.end(), it->second) == to_wake.end()) {
        to_wake.push_back(it->second);
      }
    }
  }

  void collect() {
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) {
        continue;
      }
      auto it = transfers.find(msg->easy_handle);
      if (it == transfers.end()) {
        continue;
      }
      auto transfer = it->second;
      transfer->result = msg->data.result;
      transfers.erase(it);
      curl_multi_remove_handle(multi, transfer->easy);
      transfer->attached = false;
      transfer->done = true;
      if (std::find(to_wake.begin(), to_wake.end(), transfer) == to_wake.end()) {
        to_wake.push_back(std::move(transfer));
      }
    }
  }

  void arm(curl_socket_t fd, const std::shared_ptr<Watch> &watch) {
    auto weak = self();
    if ((watch->want & CURL_POLL_IN) != 0 && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                   [weak, fd, watch](const boost::system::error_code &ec) {
                                     watch->reading = false;
                                     if (auto core = weak.lock(); core && !ec && !watch->gone) {
                                       core->impl_->ready(fd, watch, CURL_CSELECT_IN);
                                     }
                                   });
    }
    if ((watch->want & CURL_POLL_OUT) != 0 && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(boost::asio::posix::descriptor_base::wait_write,
                                   [weak, fd, watch](const boost::system::error_code &ec) {
                                     watch->writing = false;
                                     if (auto core = weak.lock(); core && !ec && !watch->gone) {
                                       core->impl_->ready(fd, watch, CURL_CSELECT_OUT);
                                     }
                                   });
    }
    // asio's reactor is edge-triggered, but it starts every wait on a descriptor that has none
    // pending by modifying the descriptor's registration, and the kernel then reports readiness
    // that is already there: a reply that came in before the wait was queued still wakes it, with
    // no look at the socket of our own.
  }

  void ready(curl_socket_t fd, const std::shared_ptr<Watch> &watch, int flags) {
    if (watch->idle) {
      return;  // libcurl watches nothing on it now; it looks again when it takes it back
    }
    act(fd, flags);
    if (!watch->gone && !dying) {
      arm(fd, watch);
    }
  }

  static int on_socket(CURL *, curl_socket_t fd, int what, void *userp, void *socketp) {
    auto &impl = *static_cast<Impl *>(userp);
    if (what == CURL_POLL_REMOVE) {
      if (!impl.connections.contains(fd)) {
        impl.drop_watch(fd);
        return 0;
      }
      // Usually the connection went back to libcurl's pool for the next request: the watch
      // stays registered, waiting for nothing new, until libcurl closes the socket. Taking it
      // out of asio and putting it back would cost system calls on every request.
      if (auto it = impl.watches.find(fd); it != impl.watches.end()) {
        it->second->want = 0;
        it->second->idle = true;
      }
      return 0;
    }
    if (impl.dying) {
      return 0;
    }
    std::shared_ptr<Watch> watch;
    if (auto it = impl.watches.find(fd); it != impl.watches.end()) {
      // An idle watch is still that socket's: its closing would have dropped it.
      const bool assigned = socketp != nullptr && it->second.get() == socketp;
      const bool pooled = socketp == nullptr && it->second->idle;
      if (assigned || pooled) {
        watch = it->second;
      }
    }
    if (!watch) {
      impl.drop_watch(fd);  // a stale entry for a reused descriptor number
      watch = std::make_shared<Watch>(impl.strand);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) {
        return -1;
      }
      impl.watches.emplace(fd, watch);
    }
    if (socketp != watch.get()) {
      curl_multi_assign(impl.multi, fd, watch.get());
    }
    watch->idle = false;
    watch->want = what;
    impl.arm(fd, watch);
    return 0;
  }

  static curl_socket_t on_open(void *userp, curlsocktype, curl_sockaddr *address) {
    auto &impl = *static_cast<Impl *>(userp);
    // What libcurl does without this callback, noting the socket.
    const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD) {
      impl.connections.insert(fd);
    }
    return fd;
  }

  static int on_close(void *userp, curl_socket_t fd) {
    auto &impl = *static_cast<Impl *>(userp);
    impl.connections.erase(fd);
    impl.drop_watch(fd);
    return ::close(fd);
  }

  // libcurl moves its deadline several times per request. Re-arming an asio timer costs a
  // system call each time, so the timer is only moved earlier: a wake-up that comes too soon is
  // harmless (libcurl finds nothing due and names its deadline again), and "no deadline" leaves
  // the timer as it is. A deadline of now is met when the current call into libcurl returns.
  static int on_timer(CURLM *, long timeout_ms, void *userp) {
    auto &impl = *static_cast<Impl *>(userp);
    if (impl.dying || timeout_ms < 0) {
      return 0;
    }
    if (timeout_ms == 0) {
      impl.due_now = true;  // done when the current call into libcurl returns
      return 0;
    }
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (impl.timer_armed && impl.timer.expiry() <= at) {
      return 0;
    }
    impl.timer.expires_at(at);
    impl.timer_armed = true;
    const auto generation = ++impl.timer_generation;
    impl.timer.async_wait([weak = impl.self(), generation](const boost::system::error_code &ec) {
      auto core = weak.lock();
      if (!core || ec || core->impl_->timer_generation != generation) {
        return;
      }
      core->impl_->timer_armed = false;
      core->impl_->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
};

Core::Core(boost::asio::any_io_executor executor, int max_host_connections)
    : impl_(std::make_unique<Impl>(*this, std::move(executor))) {
  global_init();
  impl_->multi = curl_multi_init();
  curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETDATA, impl_.get());
  curl_multi_setopt(impl_->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl_->multi, CURLMOPT_TIMERDATA, impl_.get());
  curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, long{max_host_connections});
}

Core::~Core() {
  impl_->dying = true;
  for (auto &[easy, transfer] : impl_->transfers) {
    curl_multi_remove_handle(impl_->multi, easy);
    transfer->attached = false;
  }
  impl_->transfers.clear();
  curl_multi_cleanup(impl_->multi);
  for (auto &[fd, watch] : impl_->watches) {
    watch->gone = true;
    (void)watch->descriptor.release();
  }
  impl_->watches.clear();
}

const boost::asio::any_io_executor &Core::strand() const {
  return impl_->strand;
}

void Core::start(const std::shared_ptr<Transfer> &transfer) {
  // A client has one engine, and its handles serve no other client: a handle wired once stays
  // wired to this engine.
  if (!transfer->handle.wired) {
    curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open);
    curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETDATA, impl_.get());
    curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
    curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETDATA, impl_.get());
    transfer->handle.wired = true;
  }
  impl_->transfers.emplace(transfer->easy, transfer);
  transfer->attached = true;
  impl_->with_curl([&] {
    if (curl_multi_add_handle(impl_->multi, transfer->easy) != CURLM_OK) {
      impl_->transfers.erase(transfer->easy);
      transfer->attached = false;
      transfer->done = true;
      transfer->result = CURLE_FAILED_INIT;
      impl_->to_wake.push_back(transfer);
    }
  });
}

void Core::resume(Transfer &transfer) {
  if (transfer.attached && transfer.paused) {
    transfer.paused = false;
    impl_->with_curl([&] { curl_easy_pause(transfer.easy, CURLPAUSE_CONT); });
  }
}

void Core::finish(Transfer &transfer) {
  transfer.done = true;
  if (transfer.attached) {
    transfer.attached = false;
    // The map may hold the last owner: keep the transfer alive until libcurl has let it go.
    auto owner = impl_->transfers.extract(transfer.easy);
    impl_->with_curl([&] { curl_multi_remove_handle(impl_->multi, transfer.easy); });
  }
}

void Core::defer_wake(Transfer &transfer) {
  impl_->defer_wake(transfer);
}

void wake(Transfer &transfer) {
  if (transfer.waiter) {
    auto waiter = std::move(*transfer.waiter);
    transfer.waiter.reset();
    std::move(waiter)();
  }
}

Failure failure_of(const Transfer &transfer) {
  // A connection that ended (or was reset) after the request went out and before a whole answer
  // came: that is all that is known, whether the connection was new or kept alive.
  const bool cut = transfer.result == CURLE_RECV_ERROR || transfer.result == CURLE_GOT_NOTHING;
  if (transfer.refused_again || cut) {
    // The server may have taken it: the one thing known is that no answer came.
    return {Failure::Kind::Other, "the connection closed before the server answered", std::nullopt};
  }
  std::string detail = transfer.error_text[0] != '\0' ? std::string(transfer.error_text)
                                                      : curl_easy_strerror(transfer.result);
  switch (transfer.result) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
    return {Failure::Kind::Connect, std::move(detail), std::nullopt};
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL:
    return {Failure::Kind::Build, std::move(detail), std::nullopt};
  case CURLE_BAD_CONTENT_ENCODING:
    return {Failure::Kind::Decode, std::move(detail), std::nullopt};
  default:
    return {Failure::Kind::Other, std::move(detail), std::nullopt};
  }
}

}  // namespace dwen::core::api::detail
