// The client of a server's JSON API: the connection context, the one request path with its status
// check and failure texts, the typed JSON calls and address discovery.
//
// Every call is an asio awaitable that runs on whatever executor it is spawned on. The HTTP client
// underneath is libcurl's multi interface, driven by an event loop: no call blocks a worker
// thread. A client takes the event loop of its first request (a strand on that executor) and
// keeps it; that loop must outlive the client, so a context must go before the io_context its
// jobs ran on. Results always come back on the caller's own executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/records.hpp"
#include "dwen/proto/codec.hpp"

// OpenSSL's SSL_CTX, named without its header.
struct ssl_ctx_st;

namespace dwen::core::api {

namespace asio = boost::asio;

// ---- Errors ------------------------------------------------------------------------------------

// The error of every API call: the sentence to show, and the HTTP status when the server answered
// outside 200..299.
struct ApiError {
  std::string message;
  std::optional<std::uint16_t> status;

  friend bool operator==(const ApiError &, const ApiError &) = default;
};

template <class T> using Result = std::expected<T, ApiError>;

// A failure of the HTTP client itself, sorted into the cases that get their own text.
struct Failure {
  enum class Kind : std::uint8_t {
    Connect,  // name lookup, TCP, TLS set-up, or a time-out
    Decode,   // a reply body that does not read as what was expected
    Build,    // the request cannot be made, above all a URL that is not valid
    Other,    // anything else: a broken connection, a reply too large, …
  };
  Kind kind = Kind::Other;
  std::string detail;  // the client's own one-line description (not translated)
  std::optional<std::uint16_t> status;
};

// "The server's answer did not make sense. Is this a Dwen server?"
std::string text_answer_nonsense();
// "That is not a Dwen server or a Dwen Connect address.", without status.
ApiError text_not_server_or_connect();
// "That is not a server address. It looks like chat.example.com."
std::string text_not_server_address();

// The ApiError of a failure of the HTTP client.
ApiError transport_error_text(Failure failure);

// A protocol-library failure as an ApiError: its own English text (not translated), no status.
ApiError codec_error(const proto::codec::Error &error);

// "{code} {reason}", or "{code}" alone for a status without a reason phrase.
std::string status_text(std::uint16_t status);

// ---- Client name -------------------------------------------------------------------------------

// Stores the process-wide client name if none is stored yet; later calls change nothing. A text
// that is not a valid header value is dropped.
void set_client_name(std::string name);
// The stored client name; empty until set.
std::string client_name();
// The User-Agent of new clients: the client name, or "dwen-core/1.0.0-beta.2" when none is set.
std::string user_agent();

// ---- HTTP client -------------------------------------------------------------------------------

// Bounds that keep a broken or hostile server from exhausting memory or hanging a job.
struct Limits {
  std::size_t json_body = std::size_t{64} << 20;  // replies read whole and parsed
  std::size_t bytes_body = std::size_t{1} << 30;  // get_bytes, read whole into memory
  // No byte moving in either direction for this long ends any transfer; it is the only bound on
  // the pace of a file transfer (get_bytes, a download, an upload).
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  // A JSON request ends when it moves fewer than `min_rate` bytes a second for `rate_window` (or
  // for `stall` when that is shorter: a reply that drips), or when it is not done within
  // `json_deadline` (one that never ends). A small JSON reply comes in well under a second; these
  // only end requests that nothing would end otherwise, with the time-out's text.
  std::size_t min_rate = 64;
  std::chrono::seconds rate_window{30};
  std::chrono::milliseconds json_deadline = std::chrono::minutes(3);
};

// What a request's reply is read as, which decides the bounds on its pace: JSON (min_rate,
// rate_window, json_deadline) or a file's bytes (stall only: a large file may take long).
enum class ReplyKind : std::uint8_t { Json, File };

class HttpClient;
struct ApiCtx;

// The settings of an HTTP client, not yet built.
class ClientBuilder {
 public:
  ClientBuilder &user_agent(std::string value);
  // A header sent with every request of the client, after the request's own.
  ClientBuilder &default_header(std::string name, std::string value);
  ClientBuilder &connect_timeout(std::chrono::milliseconds value);
  // A bound on a whole request, reply included; none when not set.
  ClientBuilder &request_timeout(std::chrono::milliseconds value);
  ClientBuilder &limits(Limits value);
  // PEM certificates trusted as roots in addition to the usual store.
  ClientBuilder &extra_roots(std::vector<std::string> pem_certificates);

  const std::vector<std::pair<std::string, std::string>> &default_headers() const {
    return headers_;
  }
  std::size_t extra_root_count() const { return roots_.size(); }

  // Fails with a description when a setting cannot be used (a header value with control bytes).
  std::expected<std::shared_ptr<HttpClient>, std::string> build() const;

 private:
  friend class HttpClient;
  std::string user_agent_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::chrono::milliseconds> connect_timeout_;
  std::optional<std::chrono::milliseconds> request_timeout_;
  Limits limits_;
  std::vector<std::string> roots_;
};

// A builder with the default Accept-Language (the UI locale, "_" made "-") and the extra roots of
// the file named by DWEN_CONNECT_ROOTS (see connect_roots); a missing or unreadable file adds none.
ClientBuilder client_builder();

// The PEM certificates of the file named by DWEN_CONNECT_ROOTS, read by the same reader as the
// rendezvous's roots (proto::tls::extra_roots): every CERTIFICATE block that decodes to a
// certificate, in file order; other blocks, a private key among them, are skipped. Empty when the
// variable is unset or the file cannot be read. Read anew at every call.
std::vector<std::string> connect_roots();

// Loads into an OpenSSL context (SSL_CTX) exactly what the HTTP client of `ctx` trusts: libcurl's
// usual store plus the client's extra roots. A connection made beside the client, the live
// WebSocket, uses it so both trust the same servers. False without a client or when the store
// cannot be loaded.
bool add_client_trust(const ApiCtx &ctx, ssl_ctx_st *context);

// True for a valid header value: no control byte other than tab, no 0x7F.
bool is_header_value(std::string_view value);

// ---- Connection context ------------------------------------------------------------------------

struct ApiCtx {
  std::string server;                // the server URL made from the typed address
  std::string base;                  // the prefix of every request URL: server, or its tunnel
  std::optional<std::string> token;  // the session's bearer token
  std::shared_ptr<HttpClient> client;

  ApiCtx() = default;
  ApiCtx(std::string server, std::string base, std::optional<std::string> token,
         std::shared_ptr<HttpClient> client);
  ApiCtx(const ApiCtx &) = default;
  ApiCtx(ApiCtx &&) noexcept = default;
  ApiCtx &operator=(const ApiCtx &) = default;
  ApiCtx &operator=(ApiCtx &&) noexcept = default;
  ~ApiCtx();  // clears the token's bytes
};

// Trims Unicode white space, removes trailing '/', and puts "https://" in front of a text that
// holds no "://".
std::string server_url(std::string_view address);

// A context for a typed address, with a new HTTP client. Never fails; a client that cannot be
// built ends the program. `limits` exists for tests that need short stalls.
ApiCtx connect(std::string_view address, std::optional<std::string> token, Limits limits = {});

// The same server, base and client with another token.
ApiCtx with_token(const ApiCtx &ctx, std::optional<std::string> token);

// Percent-encodes a text for use as one path segment or query value: every byte other than
// A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string encode_segment(std::string_view text);

// The URL of a request: base followed by path. Refused (with the not-a-server-address text) when
// the joined text is not a valid http(s) URL or its origin differs from base's.
Result<std::string> join_url(std::string_view base, std::string_view path);

// ---- Requests ----------------------------------------------------------------------------------

enum class Method : std::uint8_t { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method method);

namespace detail {
struct Transfer;
}

// A reply whose status and headers have arrived; its body is read at most once.
class Reply {
 public:
  Reply(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status,
        std::vector<std::pair<std::string, std::string>> headers);
  Reply(Reply &&) noexcept;
  Reply &operator=(Reply &&) noexcept;
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply();  // ends a transfer whose body is still coming

  std::uint16_t status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>> &headers() const { return headers_; }

  // The whole body; more than `limit` bytes fails the read.
  asio::awaitable<std::expected<std::string, Failure>> read_all(std::size_t limit);
  // What read_all(limit) gives, at once, when the whole body had arrived with the head (or the
  // reply was read); none when some of it is still to come.
  std::optional<std::expected<std::string, Failure>> read_arrived(std::size_t limit);
  // The next piece of the body, or none at its end; for bodies streamed elsewhere (no bound).
  asio::awaitable<std::expected<std::optional<std::string>, Failure>> next_chunk();

  const Limits &limits() const;

  // Used by the request path: the whole body, when it had arrived with the head.
  void take_whole(std::string body);

 private:
  std::shared_ptr<detail::Transfer> transfer_;
  std::uint16_t status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string whole_;
  bool complete_ = false;
};

// Sends one request: base + path, Accept: application/json, the bearer token when the context
// holds one, the body as compact JSON with its content type. A 2xx reply is given with its body
// unread; any other status gives status_error_text of it.
asio::awaitable<Result<Reply>> request(ApiCtx ctx, Method method, std::string path,
                                       std::optional<boost::json::value> body = std::nullopt,
                                       ReplyKind kind = ReplyKind::Json);

// One request to an absolute http(s) URL on a client, outside any context: no token, no origin
// rule, and the reply given whatever its status (Accept is still application/json). For the Connect
// requests, whose refusals are read from their bodies.
asio::awaitable<std::expected<Reply, Failure>>
exchange(std::shared_ptr<HttpClient> client, Method method, std::string url,
         std::optional<std::string> body = std::nullopt);

// request, then the reply is dropped unread.
asio::awaitable<Result<void>> send_checked(ApiCtx ctx, Method method, std::string path,
                                           std::optional<boost::json::value> body = std::nullopt);

// GET of raw bytes.
asio::awaitable<Result<std::string>> get_bytes(ApiCtx ctx, std::string path);

// One part of a multipart form: a text, or a file on disk whose bytes libcurl reads while the
// request is sent, so the file is never held in memory. Without a file name the part has none
// (the local file's own name is never sent); without a content type libcurl's default applies.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::variant<std::string, std::filesystem::path> content;
};

// A POST of multipart form data to base + path, sent as request sends (Accept, token, origin
// rule, limits, status check, failure texts); the Content-Type with its boundary is libcurl's.
// A file part that cannot be opened (or is a folder) fails with the operating system's
// description of the failure and its error number, without status; a part name, file name or
// content type holding control bytes is refused before anything is sent, with the text of an
// other client failure.
asio::awaitable<Result<Reply>> post_form(ApiCtx ctx, std::string path, std::vector<FormPart> parts);

// The ApiError of a reply outside 200..299: the server's "error" string when it is a non-blank
// string member of a JSON object body, else a text chosen by status.
asio::awaitable<ApiError> status_error_text(Reply reply);

// The body of a 2xx reply read whole (bounded by the client's JSON limit), as the typed calls do.
asio::awaitable<Result<std::string>> read_json_body(Reply &reply);
// What read_json_body gives, at once, when the whole body had arrived with the head; none when
// some of it is still to come.
std::optional<Result<std::string>> arrived_json_body(Reply &reply);

// ---- Typed calls -------------------------------------------------------------------------------

// The decode failure of a 2xx reply that does not fit its record.
ApiError decode_error();

// request, the whole body read, and the body read as a T by `read` (a function from the body text
// to std::optional<T> or a std::expected<T, E>).
template <class T, class Reader>
asio::awaitable<Result<T>> send_with(ApiCtx ctx, Method method, std::string path,
                                     std::optional<boost::json::value> body, Reader read) {
  auto reply = co_await request(std::move(ctx), method, std::move(path), std::move(body));
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  // A small reply is whole by the time its head is in: it is taken without another wait.
  auto text = arrived_json_body(*reply);
  if (!text) {
    text = co_await read_json_body(*reply);
  }
  if (!*text) {
    co_return std::unexpected(std::move(text->error()));
  }
  auto value = read(**text);
  if (!value) {
    co_return std::unexpected(decode_error());
  }
  co_return std::move(*value);
}

template <class T>
asio::awaitable<Result<T>> send(ApiCtx ctx, Method method, std::string path,
                                std::optional<boost::json::value> body = std::nullopt) {
  return send_with<T>(std::move(ctx), method, std::move(path), std::move(body),
                      [](std::string_view text) { return proto::json::read<T>(text); });
}
template <class T> asio::awaitable<Result<T>> get(ApiCtx ctx, std::string path) {
  return send<T>(std::move(ctx), Method::Get, std::move(path));
}
template <class T>
asio::awaitable<Result<T>> post(ApiCtx ctx, std::string path, boost::json::value body) {
  return send<T>(std::move(ctx), Method::Post, std::move(path), std::move(body));
}
template <class T>
asio::awaitable<Result<T>> put(ApiCtx ctx, std::string path, boost::json::value body) {
  return send<T>(std::move(ctx), Method::Put, std::move(path), std::move(body));
}

// The first load, session::get_bootstrap, is declared in session/bootstrap.hpp.
asio::awaitable<Result<records::List>> get_list(ApiCtx ctx);
asio::awaitable<Result<records::WellKnown>> get_well_known(ApiCtx ctx);
asio::awaitable<Result<std::vector<records::Device>>> get_devices(ApiCtx ctx);
asio::awaitable<Result<records::IdentityInfo>>
send_identity(ApiCtx ctx, Method method, std::optional<boost::json::value> body = std::nullopt);
asio::awaitable<Result<records::IdentityInfo>> put_identity(ApiCtx ctx, boost::json::value body);
asio::awaitable<Result<records::User>> send_me(ApiCtx ctx, Method method, std::string path,
                                               boost::json::value body);
asio::awaitable<Result<records::User>> put_me(ApiCtx ctx, std::string path,
                                              boost::json::value body);
asio::awaitable<Result<records::Signed>> post_signed(ApiCtx ctx, std::string path,
                                                     boost::json::value body);

// ---- Address discovery -------------------------------------------------------------------------

struct Probed {
  std::string server;                   // the origin of the typed address
  std::string path;                     // its path without leading and trailing '/'
  std::optional<std::string> query;     // the text after '?', up to '#'
  std::optional<std::string> fragment;  // the text after '#'
  records::WellKnown well_known;
};

// A typed address taken apart for the probe: normalised by server_url, parsed as a URL whose
// scheme is http or https and which has a host; none otherwise. The origin is written with the
// scheme and host in lower case and without the scheme's default port.
struct TypedAddress {
  std::string origin;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
std::optional<TypedAddress> parse_address(std::string_view address);

// What stands at a typed address: the discovery document, or for a server without one the
// description of "/api/v1/server".
asio::awaitable<Result<Probed>> probe_server_address(std::string address);

}  // namespace dwen::core::api
