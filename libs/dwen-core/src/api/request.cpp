// The one request path: URL rules, sending, replies, and the failure texts.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <curl/curl.h>
#include <openssl/crypto.h>

#include "api/http.hpp"
#include "dwen/core/api/plain_http.hpp"
#include "dwen/core/api/routes.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::core::api {

namespace {

using detail::Transfer;

// The waiting coroutine's completion handler, handed its value once: by the transfer moving on,
// or by the coroutine being cancelled. Touched only on the transfer's strand.
template <class T, class Handler> struct Pending {
  explicit Pending(Handler h) : handler(std::move(h)) {}
  std::optional<Handler> handler;

  // The handler is moved out and the optional emptied before anything is posted, so when a reply
  // and a cancellation both come, the second finds no handler and returns. Both run on the strand,
  // which is why no lock is needed.
  void complete(T value, const asio::any_io_executor &strand) {
    if (!handler) {
      return;
    }
    auto h = std::move(*handler);
    handler.reset();
    // The handler's own executor is preferred and the strand is the fallback. Posting, rather than
    // calling, keeps the coroutine from resuming in the middle of whatever is running on the
    // strand now.
    auto executor = asio::get_associated_executor(h, strand);
    asio::post(executor, [h = std::move(h), value = std::move(value)]() mutable {
      std::move(h)(std::move(value));
    });
  }
};

// Runs `attempt` on the transfer's strand until it gives a value, looking again each time the
// transfer moves on; resumes the caller on its own executor with that value.
template <class T, class Attempt, class P>
void try_or_wait(Transfer &transfer, Attempt attempt, std::shared_ptr<P> pending) {
  if (!pending->handler) {
    return;  // cancelled meanwhile
  }
  // Looking comes before waiting, because what the attempt needs may already be there and no later
  // wake-up is certain to come for it.
  if (std::optional<T> value = attempt(transfer)) {
    pending->complete(std::move(*value), transfer.core->strand());
    return;
  }
  // The waiter is stored in the transfer itself, so it captures a plain reference: a shared
  // pointer would make the transfer keep itself alive. The caller must hold the transfer while it
  // waits. Each waiter serves for one call, since it moves its attempt and handler on; a look that
  // finds nothing installs a new one.
  transfer.waiter.emplace([&transfer, attempt = std::move(attempt), pending]() mutable {
    try_or_wait<T>(transfer, std::move(attempt), std::move(pending));
  });
}

// The same, after `first` has run on the strand. A caller that is cancelled while it waits
// (as the losing side of a race is) ends the transfer at once and gets `on_cancel()`.
template <class T, class First, class Attempt>
asio::awaitable<T> on_strand(std::shared_ptr<Transfer> transfer, T (*on_cancel)(), First first,
                             Attempt attempt) {
  return asio::async_initiate<const asio::use_awaitable_t<> &, void(T)>(
      [transfer = std::move(transfer), on_cancel, first = std::move(first),
       attempt = std::move(attempt)](auto handler) mutable {
        using P = Pending<T, decltype(handler)>;
        // The slot is read before the next line moves the handler into `pending`; afterwards this
        // variable no longer has it.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto pending = std::make_shared<P>(std::move(handler));
        const auto strand = transfer->core->strand();
        if (slot.is_connected()) {
          // A cancellation can be signalled from outside the strand, so the handler only passes
          // the work there, where the transfer may be touched.
          slot.assign([transfer, pending, on_cancel, strand](asio::cancellation_type) {
            asio::dispatch(strand, [transfer, pending, on_cancel] {
              // The value has already been handed over. Finishing the transfer now would cut off a
              // reply whose body the caller may still want to read.
              if (!pending->handler) {
                return;
              }
              // The waiter goes first, so that nothing finish does can run the attempt again for a
              // caller that is about to get its cancelled value.
              transfer->waiter.reset();
              transfer->core->finish(*transfer);
              pending->complete(on_cancel(), transfer->core->strand());
            });
          });
        }
        asio::dispatch(strand, [transfer = std::move(transfer), first = std::move(first),
                                attempt = std::move(attempt), pending]() mutable {
          if (!pending->handler) {
            return;  // cancelled before it started
          }
          // Runs once, ahead of the first look, and not again on later wake-ups. await_head uses
          // it to start the transfer.
          first(transfer);
          try_or_wait<T>(*transfer, std::move(attempt), std::move(pending));
        });
      },
      asio::use_awaitable);
}

// For a transfer that is already running, as when a body is read: nothing has to happen on the
// strand before the first look.
template <class T, class Attempt>
asio::awaitable<T> on_strand(std::shared_ptr<Transfer> transfer, T (*on_cancel)(),
                             Attempt attempt) {
  return on_strand<T>(
      std::move(transfer), on_cancel, [](const std::shared_ptr<Transfer> &) {}, std::move(attempt));
}

Failure cancelled_failure() {
  return {Failure::Kind::Other, "cancelled", std::nullopt};
}

// `ok` means that a head arrived, not that the server agreed: a 404 has `ok` set. When it is
// false, `failure` is the part to read.
struct Head {
  bool ok = false;
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  Failure failure;
  // A reply that was already whole when its head was taken: its body, taken with it.
  bool complete = false;
  std::string body;
};

// A piece with `end` set may still carry the last data. A failure comes with `end` set too, so
// readers check `failure` first.
struct Piece {
  std::string data;
  bool end = false;
  std::optional<Failure> failure;
};

Head head_cancelled() {
  return Head{false, 0, {}, cancelled_failure(), false, {}};
}

Piece piece_cancelled() {
  return Piece{{}, true, cancelled_failure()};
}

Failure too_large() {
  return {Failure::Kind::Other, "the reply is too large", std::nullopt};
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// Changes A to Z whatever the locale is; other bytes, such as those of UTF-8 letters, pass through
// as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::optional<UrlParts> parse_url_once(std::string_view view) {
  const std::string text(view);
  CURLU *url = curl_url();
  if (url == nullptr) {
    return std::nullopt;
  }
  std::optional<UrlParts> out;
  // All three start as null because the chain below stops at its first failure, and curl_free
  // accepts a null pointer. The strings are copied into UrlParts before they are freed.
  char *scheme = nullptr;
  char *host = nullptr;
  char *port = nullptr;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = UrlParts{ascii_lower(scheme), ascii_lower(host), port};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  return out;
}

// Every request checks its URL against its base, and a client sends most requests to a few
// addresses again and again; taking a URL apart allocates a dozen times. A URL's parts depend on
// its text alone, so each thread keeps those of the last few texts.
std::optional<UrlParts> parse_url(std::string_view text) {
  struct Entry {
    std::string text;
    std::optional<UrlParts> parts;
    // Tells a slot not yet filled from one that holds an empty text. The text of a URL that did
    // not parse is kept as well, with no parts, so a repeated bad address is not parsed again.
    bool used = false;
  };
  // The slots are filled in turn: `next` goes from 0 to 15 and back to 0, so the seventeenth
  // different text replaces the first. A hit does not move an entry, so the oldest one goes even
  // if it was used a moment ago. Being per thread, the table needs no lock.
  thread_local std::array<Entry, 16> recent;
  thread_local std::size_t next = 0;
  for (const auto &entry : recent) {
    if (entry.used && entry.text == text) {
      return entry.parts;
    }
  }
  auto parts = parse_url_once(text);
  Entry &entry = recent[next];
  next = (next + 1) % recent.size();
  entry.text = text;
  entry.parts = parts;
  entry.used = true;
  return parts;
}

ApiError not_server_address() {
  return ApiError{text_not_server_address(), std::nullopt};
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

std::string text_answer_nonsense() {
  return i18n::t("The server's answer did not make sense. Is this a Dwen server?");
}

ApiError text_not_server_or_connect() {
  return ApiError{i18n::t("That is not a Dwen server or a Dwen Connect address."), std::nullopt};
}

std::string text_not_server_address() {
  return i18n::t("That is not a server address. It looks like chat.example.com.");
}

ApiError decode_error() {
  return ApiError{text_answer_nonsense(), std::nullopt};
}

ApiError codec_error(const proto::codec::Error &error) {
  return ApiError{error.to_string(), std::nullopt};
}

// Only the Other kind shows the failure's own detail. The remaining kinds have a fixed text, so a
// detail given with them does not reach the user. The status, if there is one, is passed on for
// callers that act on it.
ApiError transport_error_text(Failure failure) {
  std::string message;
  switch (failure.kind) {
  case Failure::Kind::Connect:
    message = i18n::t("Cannot reach the server. Check the address and your connection.");
    break;
  case Failure::Kind::Decode:
    message = text_answer_nonsense();
    break;
  case Failure::Kind::Build:
    message = text_not_server_address();
    break;
  case Failure::Kind::Other:
    message = i18n::fill_placeholders(i18n::t("Something went wrong talking to the server: {err}"),
                                      {{"err", failure.detail}});
    break;
  }
  return ApiError{std::move(message), failure.status};
}

std::string status_text(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A status without a phrase of its own is told by its number alone: a placeholder in its
  // place reads as a fault of ours.
  std::string out = std::to_string(status);
  // Status 404 gives "404 Not Found", while 599, which is not in the table, gives just "599".
  for (const auto &[code, phrase] : phrases) {
    if (code == status) {
      out += ' ';
      out += phrase;
      return out;
    }
  }
  return out;
}

// ---- Contexts and URLs -------------------------------------------------------------------------

ApiCtx::ApiCtx(std::string server, std::string base, std::optional<std::string> token,
               std::shared_ptr<HttpClient> client)
    : server(std::move(server)), base(std::move(base)), token(std::move(token)),
      client(std::move(client)) {}

// Overwrites the token before its memory is given back. OPENSSL_cleanse is used because an
// ordinary memset on memory about to be freed may be optimised away.
ApiCtx::~ApiCtx() {
  if (token && !token->empty()) {
    OPENSSL_cleanse(token->data(), token->size());
  }
}

std::string server_url(std::string_view address) {
  std::string_view text = i18n::trim_white_space(address);
  // Request paths begin with a slash, so one left at the end here would be doubled when the two
  // are joined.
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  if (text.find("://") != std::string_view::npos) {
    return std::string(text);
  }
  return "https://" + std::string(text);
}

bool plain_http_allowed(std::string_view host) {
  std::string name = ascii_lower(host);
  // A URL's host has an IPv6 address in brackets, which make_address does not accept.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  while (name.ends_with('.')) {
    name.pop_back();  // the root label a name may end with
  }
  if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local")) {
    return true;
  }
  boost::system::error_code error;
  // The form with an error code is used because an ordinary host name is expected here and must
  // not throw. Whatever is no address and matched none of the names above is refused.
  auto address = asio::ip::make_address(name, error);
  if (error) {
    return false;
  }
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    // Loopback, the three private ranges and link-local. For 172 the mask keeps the upper half of
    // the second byte, which lets through 16 to 31: 20 gives 16 and passes, 32 stays 32 and fails.
    const auto bytes = address.to_v4().to_bytes();
    return bytes[0] == 127 || bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
           (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
  }
  const auto v6 = address.to_v6();
  const auto bytes = v6.to_bytes();
  // The mask drops the lowest bit of the first byte, so addresses beginning with fc and with fd
  // both count as local.
  return v6.is_loopback() || v6.is_link_local() || (bytes[0] & 0xFE) == 0xFC;
}

std::string text_plain_http_refused(std::string_view host) {
  return i18n::fill_placeholders(
      i18n::t("Plain http:// would send your password's login secret and your session in the "
              "clear to {host}, so this app uses it only on this computer and your local "
              "network. Use https:// for it."),
      {{"host", std::string(host)}});
}

namespace {

struct RouteSlot {
  std::mutex mutex;
  std::shared_ptr<const Routes> routes;
};

// A static inside a function is made on first use, so the slot exists even when another static's
// constructor asks for it.
RouteSlot &route_slot() {
  static RouteSlot slot;
  return slot;
}

}  // namespace

// Holds for the whole process, and null takes the routes away. Contexts made earlier keep the base
// that connect gave them.
void set_routes(std::shared_ptr<const Routes> routes) {
  auto &slot = route_slot();
  std::lock_guard lock(slot.mutex);
  slot.routes = std::move(routes);
}

// The caller gets its own share of the object, so it can go on using it after another thread has
// set new routes.
std::shared_ptr<const Routes> routes() {
  auto &slot = route_slot();
  std::lock_guard lock(slot.mutex);
  return slot.routes;
}

// Each call builds a client of its own. `server` keeps the address as it was given, while `base`
// is where requests go; the two differ only when routes are set and answer otherwise.
ApiCtx connect(std::string_view address, std::optional<std::string> token, Limits limits) {
  auto builder = client_builder();
  builder.user_agent(user_agent()).connect_timeout(std::chrono::seconds(10)).limits(limits);
  auto client = builder.build();
  if (!client) {
    std::fputs("the HTTP client builds\n", stderr);
    std::abort();
  }
  std::string server = server_url(address);
  std::string base = server;
  if (const auto routed = routes()) {
    // An empty base sends nothing: the server is reached only through a tunnel that is not open
    // (its address is a Connect's web host, which must never see this session's requests).
    base = routed->base_of(server).value_or(std::string());
  }
  return ApiCtx(std::move(server), std::move(base), std::move(token), std::move(*client));
}

// Shares the client, so the new context uses the same engine and kept handles. The base is copied
// as it is, and the routes are not asked again.
ApiCtx with_token(const ApiCtx &ctx, std::optional<std::string> token) {
  return ApiCtx(ctx.server, ctx.base, std::move(token), ctx.client);
}

// A slash is escaped too, so the text stays one segment of a path: "a/b c" gives "a%2Fb%20c".
// Other text is escaped byte by byte, so "é" in UTF-8 gives "%C3%A9".
std::string encode_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The type must be unsigned: as a negative char, a byte above 127 would index before the start
  // of `hex`.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

struct Joined {
  std::string url;
  std::string host;
};

Result<Joined> join_checked(std::string_view base, std::string_view path) {
  if (base.empty()) {
    // A server of a Connect without its tunnel: nothing may go to the Connect's own host.
    const auto routed = routes();
    return std::unexpected(
        ApiError{routed ? routed->unreachable_text() : text_not_server_address(), {}});
  }
  std::string url;
  url.reserve(base.size() + path.size());
  url.append(base).append(path);
  auto joined = parse_url(url);
  const auto origin = parse_url(base);
  if (!joined || !origin || (origin->scheme != "http" && origin->scheme != "https") ||
      joined->scheme != origin->scheme || joined->host != origin->host ||
      joined->port != origin->port) {
    return std::unexpected(not_server_address());
  }
  // The plain-http rule is applied here, before a transfer exists, so a refused address gets its
  // own text and nothing is sent.
  if (origin->scheme == "http" && !plain_http_allowed(origin->host)) {
    return std::unexpected(ApiError{text_plain_http_refused(origin->host), std::nullopt});
  }
  return Joined{std::move(url), std::move(joined->host)};
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

Result<std::string> join_url(std::string_view base, std::string_view path) {
  auto joined = join_checked(base, path);
  if (!joined) {
    return std::unexpected(std::move(joined.error()));
  }
  return std::move(joined->url);
}

std::string_view method_name(Method method) {
  switch (method) {
  case Method::Get:
    return "GET";
  case Method::Post:
    return "POST";
  case Method::Put:
    return "PUT";
  case Method::Patch:
    return "PATCH";
  case Method::Delete:
    return "DELETE";
  }
  return "GET";
}

// ---- Replies -----------------------------------------------------------------------------------

Reply::Reply(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status,
             std::vector<std::pair<std::string, std::string>> headers)
    : transfer_(std::move(transfer)), status_(status), headers_(std::move(headers)) {}

// Moving empties `transfer_`, but a plain copy of `complete_` would leave the flag set in the old
// reply, so it is exchanged for false. The destructor of the old reply then finds no transfer and
// does nothing.
Reply::Reply(Reply &&other) noexcept
    : transfer_(std::move(other.transfer_)), status_(other.status_),
      headers_(std::move(other.headers_)), whole_(std::move(other.whole_)),
      complete_(std::exchange(other.complete_, false)) {}

Reply &Reply::operator=(Reply &&other) noexcept {
  if (this != &other) {
    // What this reply held moves into `gone`, whose destructor ends an unfinished transfer in the
    // usual way. Assigning straight over `transfer_` would skip that finish.
    Reply gone(std::move(*this));
    transfer_ = std::move(other.transfer_);
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    whole_ = std::move(other.whole_);
    complete_ = std::exchange(other.complete_, false);
  }
  return *this;
}

// From here on the readers answer from `whole_` and do not go to the strand. The transfer is still
// kept, because limits() reads it.
void Reply::take_whole(std::string body) {
  whole_ = std::move(body);
  complete_ = true;
}

Reply::~Reply() {
  // A whole reply's transfer is already out of libcurl's hands.
  if (transfer_ && transfer_->core && !complete_) {
    // Held separately because `transfer_` is moved from in the same call that needs the strand.
    auto core = transfer_->core;
    // finish must run on the strand and a destructor cannot wait for it, so it is posted. The
    // posted function owns the transfer, which in turn keeps its core alive until then.
    asio::post(core->strand(),
               [transfer = std::move(transfer_)] { transfer->core->finish(*transfer); });
  }
}

const Limits &Reply::limits() const {
  static const Limits defaults;
  return transfer_ ? transfer_->limits : defaults;
}

// No value means that the body is still on its way and has to be awaited; a value is either the
// body or a failure. The body is moved out, so take it once.
std::optional<std::expected<std::string, Failure>> Reply::read_arrived(std::size_t limit) {
  if (!transfer_) {
    return std::expected<std::string, Failure>(
        std::unexpect, Failure{Failure::Kind::Other, "the reply was read", std::nullopt});
  }
  if (!complete_) {
    return std::nullopt;
  }
  if (whole_.size() > limit) {
    return std::expected<std::string, Failure>(std::unexpect, too_large());
  }
  return std::expected<std::string, Failure>(std::move(whole_));
}

asio::awaitable<std::expected<std::string, Failure>> Reply::read_all(std::size_t limit) {
  if (auto arrived = read_arrived(limit)) {
    co_return std::move(*arrived);
  }
  std::string out;
  for (;;) {
    Piece piece = co_await on_strand<Piece>(
        transfer_, &piece_cancelled, [limit](Transfer &t) -> std::optional<Piece> {
          // Tested before `done`, so a reply that is over the limit fails even when it has arrived
          // in full. finish stops libcurl from receiving the rest.
          if (t.body_total > limit) {
            t.core->finish(t);
            return Piece{{}, true, too_large()};
          }
          if (t.done) {
            if (t.result != CURLE_OK) {
              return Piece{{}, true, detail::failure_of(t)};
            }
            return Piece{std::move(t.body), true, std::nullopt};
          }
          // Small arrivals are left to gather until 1,048,576 bytes are waiting, so the coroutine
          // is not resumed for each of them. A paused transfer is taken from at any size: no more
          // data comes until it is resumed, so waiting for the full size would not end.
          if (t.paused || t.body.size() >= (std::size_t{1} << 20)) {
            Piece piece{std::move(t.body), false, std::nullopt};
            // A moved-from string has no promised content, so it is emptied explicitly, and before
            // resume, after which new data may be added to it.
            t.body.clear();
            t.core->resume(t);
            return piece;
          }
          return std::nullopt;
        });
    if (piece.failure) {
      co_return std::unexpected(std::move(*piece.failure));
    }
    // The first piece is moved in, so a body that comes as one piece is not copied.
    if (out.empty()) {
      out = std::move(piece.data);
    } else {
      out += piece.data;
    }
    if (piece.end) {
      co_return out;
    }
  }
}

// An empty optional marks the end of the body. A reply that was moved from counts as ended here,
// while read_all treats it as a failure.
asio::awaitable<std::expected<std::optional<std::string>, Failure>> Reply::next_chunk() {
  if (!transfer_) {
    co_return std::optional<std::string>{};
  }
  if (complete_) {
    if (whole_.empty()) {
      co_return std::optional<std::string>{};
    }
    // The whole body goes out as one chunk. The exchange leaves an empty string behind, so the
    // next call reports the end.
    co_return std::optional<std::string>(std::exchange(whole_, std::string()));
  }
  Piece piece = co_await on_strand<Piece>(transfer_, &piece_cancelled,
                                          [](Transfer &t) -> std::optional<Piece> {
                                            // Data is looked for before `done`, so bytes that came
                                            // in ahead of a failure are delivered first, and the
                                            // failure follows on the next call. Unlike read_all,
                                            // this takes whatever there is, however little.
                                            if (!t.body.empty()) {
                                              Piece piece{std::move(t.body), false, std::nullopt};
                                              t.body.clear();
                                              t.core->resume(t);
                                              return piece;
                                            }
                                            if (t.done) {
                                              if (t.result != CURLE_OK) {
                                                return Piece{{}, true, detail::failure_of(t)};
                                              }
                                              return Piece{{}, true, std::nullopt};
                                            }
                                            return std::nullopt;
                                          });
  if (piece.failure) {
    co_return std::unexpected(std::move(*piece.failure));
  }
  if (piece.end) {
    co_return std::optional<std::string>{};
  }
  co_return std::optional<std::string>(std::move(piece.data));
}

// ---- Requests ----------------------------------------------------------------------------------

asio::awaitable<ApiError> status_error_text(Reply reply) {
  const std::uint16_t status = reply.status();
  auto body = co_await reply.read_all(reply.limits().json_body);
  if (body) {
    boost::system::error_code ec;
    // Parsed with an error code because an error page may well be HTML; that leads to the status
    // text and not to an exception.
    const auto value = boost::json::parse(*body, ec);
    if (!ec && value.is_object()) {
      if (const auto *error = value.as_object().if_contains("error");
          error != nullptr && error->is_string()) {
        // The server's words reach a view: bounded and cleaned of what would hide or reorder
        // them. A blank "error" says nothing to a person: the status text stands in for it.
        std::string text =
            i18n::bound_text(error->as_string(), i18n::shown_text_limit, /*keep_breaks=*/true);
        if (!i18n::trim_white_space(text).empty()) {
          co_return ApiError{std::move(text), status};
        }
      }
    }
  }
  std::string message;
  switch (status) {
  case 429:
    message = i18n::t("Too many attempts. Wait a minute and try again.");
    break;
  case 404:
    message = i18n::t("That is not there, or this is not a Dwen server.");
    break;
  case 401:
    message = i18n::t("You have been signed out. Sign in again.");
    break;
  default:
    message = i18n::fill_placeholders(i18n::t("The server answered {status}."),
                                      {{"status", status_text(status)}});
    break;
  }
  co_return ApiError{std::move(message), status};
}

namespace {

// The head of a transfer's reply: the transfer is started on its client's engine (made with the
// caller's executor on the first request) and the caller resumed once the status and headers are
// in. Not a coroutine of its own, so that a caller awaits the strand directly.
asio::awaitable<Head> await_head(const std::shared_ptr<HttpClient> &client,
                                 const std::shared_ptr<Transfer> &transfer,
                                 const asio::any_io_executor &executor) {
  // Must be set before on_strand runs, since that takes the strand from the transfer's core.
  transfer->core = client->core(executor);
  return on_strand<Head>(
      transfer, &head_cancelled, [](const std::shared_ptr<Transfer> &t) { t->core->start(t); },
      [](Transfer &t) -> std::optional<Head> {
        // The reply is already complete, so its body goes along with its head and the reader is
        // spared a second trip to the strand. The headers can be moved because the transfer is
        // over. A status below 200 is interim and does not count as a reply.
        if (t.done && t.result == CURLE_OK && t.status >= 200) {
          Head whole{true, t.status, std::move(t.headers), {}, true, std::move(t.body)};
          t.body.clear();
          return whole;
        }
        // A head that came in whole stays a reply even when its body then fails: the reader
        // of the body learns of the failure.
        if (t.head_done && t.status >= 200 && (!t.done || t.result != CURLE_OK)) {
          // The headers are copied here, not moved, and `complete` stays false, which sends the
          // body's reader back to the transfer.
          return Head{true, t.status, t.headers, {}, false, {}};
        }
        // The transfer ended without a usable head: either libcurl reports success but no final
        // status came, or it failed and its result says why.
        if (t.done) {
          if (t.result == CURLE_OK) {
            return Head{false, 0,
                        {},    {Failure::Kind::Other, "the reply had no status", std::nullopt},
                        false, {}};
          }
          return Head{false, 0, {}, detail::failure_of(t), false, {}};
        }
        return std::nullopt;
      });
}

// The reply of a transfer whose head is in, or its failure.
std::expected<Reply, Failure> reply_of(Head head, std::shared_ptr<Transfer> transfer) {
  if (!head.ok) {
    return std::unexpected(std::move(head.failure));
  }
  Reply reply(std::move(transfer), head.status, std::move(head.headers));
  // Marking the reply whole also keeps its destructor from posting a finish for a transfer that is
  // already over.
  if (head.complete) {
    reply.take_whole(std::move(head.body));
  }
  return reply;
}

// The client and the transfer are parameters by value, so this frame keeps both alive during the
// wait, when the waiter has only a reference.
asio::awaitable<std::expected<Reply, Failure>> start_exchange(std::shared_ptr<HttpClient> client,
                                                              std::shared_ptr<Transfer> transfer) {
  const auto executor = co_await asio::this_coro::executor;
  Head head = co_await await_head(client, transfer, executor);
  co_return reply_of(std::move(head), std::move(transfer));
}

asio::awaitable<std::expected<Reply, Failure>>
exchange_on(std::shared_ptr<HttpClient> client, Method method, std::string url, bool loopback,
            std::optional<std::string> token, std::optional<std::string> body) {
  auto transfer = client->make_transfer(method, url, loopback, token, std::move(body));
  // The transfer has its own authorization line by now, so this copy is wiped at once and does not
  // stay in the frame for the length of the request.
  if (token && !token->empty()) {
    OPENSSL_cleanse(token->data(), token->size());
  }
  if (!transfer) {
    co_return std::unexpected(
        Failure{Failure::Kind::Other, "the request could not be made", std::nullopt});
  }
  auto started = start_exchange(std::move(client), std::move(transfer));
  co_return co_await std::move(started);
}

// A reply outside 200..299 becomes its ApiError; a failed exchange its transport text.
asio::awaitable<Result<Reply>> checked(std::expected<Reply, Failure> reply) {
  if (!reply) {
    co_return std::unexpected(transport_error_text(std::move(reply.error())));
  }
  // A redirect status that gets this far is an error too: 302 is treated like 404.
  if (reply->status() < 200 || reply->status() > 299) {
    co_return std::unexpected(co_await status_error_text(std::move(*reply)));
  }
  co_return std::move(*reply);
}

// ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

// For a full URL outside a server context. No token is sent, and any status comes back as a reply,
// so a 404 is left for the caller to judge.
asio::awaitable<std::expected<Reply, Failure>> exchange(std::shared_ptr<HttpClient> client,
                                                        Method method, std::string url,
                                                        std::optional<std::string> body) {
  const auto parts = parse_url(url);
  if (!client || !parts || (parts->scheme != "http" && parts->scheme != "https")) {
    co_return std::unexpected(Failure{Failure::Kind::Build, "not an http(s) URL", std::nullopt});
  }
  co_return co_await exchange_on(std::move(client), method, std::move(url),
                                 is_loopback_host(parts->host), std::nullopt, std::move(body));
}

asio::awaitable<Result<Reply>> request(ApiCtx ctx, Method method, std::string path,
                                       std::optional<boost::json::value> body, ReplyKind kind) {
  if (!ctx.client) {
    co_return std::unexpected(not_server_address());
  }
  auto url = join_checked(ctx.base, path);
  if (!url) {
    co_return std::unexpected(std::move(url.error()));
  }
  std::optional<std::string> text;
  // No body and a JSON null differ: the first sends nothing, the second sends the text "null".
  if (body) {
    text = boost::json::serialize(*body);
  }
  // The steps of exchange_on and checked, in this one coroutine frame: a small request spends
  // a noticeable share of its time making and resuming frames, and the token is read where it
  // is instead of being copied.
  auto transfer = ctx.client->make_transfer(method, url->url, is_loopback_host(url->host),
                                            ctx.token, std::move(text), kind);
  if (!transfer) {
    co_return std::unexpected(transport_error_text(
        Failure{Failure::Kind::Other, "the request could not be made", std::nullopt}));
  }
  const auto executor = co_await asio::this_coro::executor;
  Head head = co_await await_head(ctx.client, transfer, executor);
  auto reply = reply_of(std::move(head), std::move(transfer));
  if (!reply) {
    co_return std::unexpected(transport_error_text(std::move(reply.error())));
  }
  // The reply moves into status_error_text, which reads its body for the server's words and lets
  // go of the transfer at the end.
  if (reply->status() < 200 || reply->status() > 299) {
    co_return std::unexpected(co_await status_error_text(std::move(*reply)));
  }
  co_return std::move(*reply);
}

asio::awaitable<Result<Reply>> post_form(ApiCtx ctx, std::string path,
                                         std::vector<FormPart> parts) {
  if (!ctx.client) {
    co_return std::unexpected(not_server_address());
  }
  auto url = join_checked(ctx.base, path);
  if (!url) {
    co_return std::unexpected(std::move(url.error()));
  }
  // A file that cannot be opened is the disk's failure, told as such, not the server's.
  for (const auto &part : parts) {
    // Parts whose content is not a path need no look at the disk.
    if (const auto *file = std::get_if<std::filesystem::path>(&part.content)) {
      // Opening the file, rather than asking for its details, also finds a missing read
      // permission. O_CLOEXEC keeps the descriptor out of a program started at the same moment.
      const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        co_return std::unexpected(ApiError{os_error_text(errno), std::nullopt});
      }
      struct stat info{};
      // A folder can be opened for reading without an error, so it has to be told apart here. If
      // fstat itself fails, the part is not taken for a folder and goes on.
      const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
      ::close(fd);
      if (folder) {
        co_return std::unexpected(ApiError{os_error_text(EISDIR), std::nullopt});
      }
    }
  }
  auto transfer =
      ctx.client->make_form_transfer(url->url, is_loopback_host(url->host), ctx.token, parts);
  if (!transfer) {
    co_return std::unexpected(transport_error_text(
        Failure{Failure::Kind::Other, std::move(transfer.error()), std::nullopt}));
  }
  auto client = ctx.client;
  auto started = start_exchange(std::move(client), std::move(*transfer));
  auto reply = co_await std::move(started);
  auto result = checked(std::move(reply));
  co_return co_await std::move(result);
}

// Success means a status from 200 to 299. The body is not read: dropping the reply ends its
// transfer if that is still running.
asio::awaitable<Result<void>> send_checked(ApiCtx ctx, Method method, std::string path,
                                           std::optional<boost::json::value> body) {
  auto reply = co_await request(std::move(ctx), method, std::move(path), std::move(body));
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return Result<void>{};
}

// Lets a caller skip a coroutine when the body came along with the head. No value means it should
// await read_json_body instead; a failure is a value here, already turned into its text.
std::optional<Result<std::string>> arrived_json_body(Reply &reply) {
  auto body = reply.read_arrived(reply.limits().json_body);
  if (!body) {
    return std::nullopt;
  }
  if (!*body) {
    return Result<std::string>(std::unexpect, transport_error_text(std::move(body->error())));
  }
  // The first star opens the optional and the second the expected inside it.
  return Result<std::string>(std::move(**body));
}

// The reply is taken by reference, so it must outlive the wait.
asio::awaitable<Result<std::string>> read_json_body(Reply &reply) {
  auto body = co_await reply.read_all(reply.limits().json_body);
  if (!body) {
    co_return std::unexpected(transport_error_text(std::move(body.error())));
  }
  co_return std::move(*body);
}

// Asks for the File kind, which chooses the bounds on the request's pace, and reads up to
// `bytes_body` instead of the JSON limit.
asio::awaitable<Result<std::string>> get_bytes(ApiCtx ctx, std::string path) {
  auto reply =
      co_await request(std::move(ctx), Method::Get, std::move(path), std::nullopt, ReplyKind::File);
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  auto body = co_await reply->read_all(reply->limits().bytes_body);
  if (!body) {
    co_return std::unexpected(transport_error_text(std::move(body.error())));
  }
  co_return std::move(*body);
}

}  // namespace dwen::core::api
