// The HTTP engine under the API client: libcurl's multi interface driven by an asio strand.
//
// Every call into libcurl for one client happens on that client's strand. Sockets are watched
// with asio descriptors that never own the file descriptor (libcurl opens and closes them), and
// libcurl's timer is one steady_timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <functional>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <curl/curl.h>

#include "dwen/core/api/api.hpp"

namespace dwen::core::api::detail {

class Core;

// The header lines a client adds to each of its requests, made once.
struct HeaderLines {
  std::string user_agent;          // "User-Agent: …", empty for none
  std::vector<std::string> extra;  // the default headers, "Name: value"
};

// What an easy handle carries from one request of its client to the next. The options behind
// these flags are the same for every request that wants them, so a request sets only those that
// differ from what the handle already has.
struct HandleState {
  bool configured = false;        // the client's own settings (HttpClient::apply_settings)
  bool wired = false;             // the engine's socket callbacks (Core::start)
  std::optional<ReplyKind> pace;  // the bounds on the pace set last
  bool direct = false;            // no proxy: CURLOPT_PROXY is ""
};

// Easy handles of finished requests, kept for the next ones of the same client: making one
// afresh costs more than the rest of a small request. A kept handle keeps the client's settings
// (they are the same for all its requests) and what its HandleState names; everything else one
// request set for itself is cleared when the handle comes back (Transfer::~Transfer), so that
// nothing of it reaches the next.
class EasyPool {
 public:
  EasyPool() = default;
  EasyPool(const EasyPool &) = delete;
  EasyPool &operator=(const EasyPool &) = delete;
  ~EasyPool();
  // A kept handle with its state, or a new one with libcurl's defaults and a state of none.
  CURL *take(HandleState &state);
  void give(CURL *easy, const HandleState &state);

 private:
  std::mutex mutex_;
  std::vector<std::pair<CURL *, HandleState>> idle_;
};

// One request in flight. Touched only on its core's strand, except for the fields set before it
// is handed to the strand.
struct Transfer {
  explicit Transfer(std::shared_ptr<EasyPool> pool);
  ~Transfer();
  Transfer(const Transfer &) = delete;
  Transfer &operator=(const Transfer &) = delete;

  std::shared_ptr<EasyPool> pool;
  CURL *easy = nullptr;
  HandleState handle;  // what the handle had when the transfer took it, kept up to date
  // What this request set beyond its handle's state, cleared when the handle goes back: a
  // request method of its own (CURLOPT_CUSTOMREQUEST), a body (POSTFIELDS or MIMEPOST, which
  // also choose a POST), the User-Agent line of a proxy's tunnel.
  bool custom_method = false;
  bool sends_body = false;
  bool proxy_header = false;
  // A request that must reach the server at most once (one that changes something: POST,
  // PATCH, DELETE, a form): libcurl sends a request again by itself when a kept-alive connection
  // dies before any byte of the reply, though the server may have taken it. Its second start
  // is refused instead (HttpClient's pre-request check), and the request fails.
  bool send_once = false;
  int starts = 0;              // the times libcurl was about to send the request
  bool refused_again = false;  // a second start of a send-once request was refused
  // The request's header lines, linked as libcurl reads them. The nodes point into strings
  // the transfer keeps (its own lines, the client's default lines) or into literals, so
  // building them costs one allocation rather than two per line.
  std::vector<curl_slist> header_nodes;
  std::shared_ptr<const HeaderLines> lines;
  curl_slist proxy_line{};    // the User-Agent for a proxy's tunnel
  curl_mime *form = nullptr;  // a multipart body, freed with the transfer
  std::string request_body;
  std::string authorization;  // kept to clear its bytes when the transfer ends
  char error_text[CURL_ERROR_SIZE] = {};
  std::shared_ptr<Core> core;

  // The reply as it arrives.
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_done = false;  // the final status and headers are in
  std::string body;        // received, not yet taken by the reader
  std::size_t body_total = 0;
  bool paused = false;    // the reader is behind: libcurl holds further data
  bool done = false;      // libcurl finished with it
  bool attached = false;  // in the multi handle
  CURLcode result = CURLE_OK;

  // The one waiting reader: called on the strand whenever the state above moves on; it looks
  // again and either completes or waits anew.
  std::optional<std::move_only_function<void()>> waiter;

  // Shared with the client: the extra roots and the bounds.
  std::shared_ptr<const void> roots;
  Limits limits;
};

// The per-client event loop glue: the multi handle, its sockets and its timer.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(boost::asio::any_io_executor executor, int max_host_connections);
  ~Core();
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;

  const boost::asio::any_io_executor &strand() const;

  // On the strand: adds, resumes or removes a transfer.
  void start(const std::shared_ptr<Transfer> &transfer);
  void resume(Transfer &transfer);
  void finish(Transfer &transfer);
  // From inside a libcurl callback: wakes the transfer's reader once libcurl has returned.
  void defer_wake(Transfer &transfer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Wakes the transfer's waiting reader, if any. On the strand.
void wake(Transfer &transfer);

// Classifies a finished transfer's libcurl result.
Failure failure_of(const Transfer &transfer);

}  // namespace dwen::core::api::detail

namespace dwen::core::api {

class HttpClient {
 public:
  explicit HttpClient(const ClientBuilder &settings);
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  const Limits &limits() const { return settings_.limits_; }

  // Loads what this client's requests trust (libcurl's usual store and the client's extra roots)
  // into an OpenSSL context; false when the usual store cannot be loaded.
  bool add_trust(ssl_ctx_st *context) const;

  // The engine, made on the first request with that request's executor.
  std::shared_ptr<detail::Core> core(const boost::asio::any_io_executor &executor);

  // A new easy handle with the client's settings for one request to `url`.
  std::shared_ptr<detail::Transfer> make_transfer(Method method, const std::string &url,
                                                  bool loopback,
                                                  const std::optional<std::string> &token,
                                                  std::optional<std::string> body,
                                                  ReplyKind kind = ReplyKind::Json);
  // The same for a multipart POST; fails with a description when a part cannot be set.
  std::expected<std::shared_ptr<detail::Transfer>, std::string>
  make_form_transfer(const std::string &url, bool loopback, const std::optional<std::string> &token,
                     const std::vector<FormPart> &parts);

 private:
  // A transfer with every setting common to all requests, headers and body aside.
  std::shared_ptr<detail::Transfer> base_transfer(const std::string &url, bool loopback);
  // The bounds on a request's pace, by what its reply is read as (set unless the handle's last
  // request was read the same way: a kept handle may have served the other kind).
  void set_pace(detail::Transfer &transfer, ReplyKind kind) const;
  // The settings of this client, the same for all its requests, on a handle new to it.
  void apply_settings(CURL *easy) const;
  // The User-Agent, Accept, the token, `content_type` when given, no Expect for a request that
  // `sends` a body (or may: a bare POST), then the client's default headers.
  void set_headers(detail::Transfer &transfer, const std::optional<std::string> &token,
                   const char *content_type, bool sends);

  ClientBuilder settings_;
  std::shared_ptr<const detail::HeaderLines> header_lines_;
  std::shared_ptr<const void> roots_;  // the parsed extra roots, for libcurl's SSL_CTX hook
  std::shared_ptr<detail::EasyPool> pool_;
  std::mutex mutex_;
  std::shared_ptr<detail::Core> core_;
};

}  // namespace dwen::core::api
