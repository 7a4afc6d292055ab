// The HTTP client: its builder, the process-wide client name, the extra roots, and the settings
// of each request's easy handle.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <variant>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "api/http.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/tls.hpp"

namespace dwen::core::api {

namespace {

constexpr std::string_view default_user_agent = "dwen-core/1.0.0-beta.2";

struct ClientNameCell {
  std::mutex mutex;
  std::optional<std::string> value;
};

ClientNameCell &client_name_cell() {
  static ClientNameCell cell;
  return cell;
}

// The extra roots of one client, parsed once, added to every TLS context libcurl makes for it.
struct RootSet {
  std::vector<X509 *> certificates;
  RootSet() = default;
  RootSet(const RootSet &) = delete;
  RootSet &operator=(const RootSet &) = delete;
  ~RootSet() {
    for (X509 *certificate : certificates) {
      X509_free(certificate);
    }
  }
};

CURLcode add_roots(CURL *, void *ssl_ctx, void *userp) {
  const auto &roots = *static_cast<const RootSet *>(userp);
  X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(ssl_ctx));
  for (X509 *certificate : roots.certificates) {
    X509_STORE_add_cert(store, certificate);  // a certificate already there is not an error
  }
  return CURLE_OK;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *userp) {
  auto &transfer = *static_cast<detail::Transfer *>(userp);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply (1xx) is followed by the final one.
    const auto space = line.find(' ');
    std::uint16_t status = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          status = 0;
          break;
        }
        status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
      }
    }
    transfer.status = status;
    transfer.headers.clear();
    transfer.headers.reserve(8);  // a reply has a few; growing one by one costs an allocation each
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (transfer.status >= 200) {
      transfer.head_done = true;
      transfer.core->defer_wake(transfer);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    transfer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return length;
}

// A reader that falls behind by this much makes libcurl hold further data until it catches up.
constexpr std::size_t pause_at = std::size_t{1} << 20;

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  if (url.size() < scheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
      return false;
    }
  }
  return true;
}

std::size_t on_body(char *data, std::size_t size, std::size_t count, void *userp) {
  auto &transfer = *static_cast<detail::Transfer *>(userp);
  const std::size_t length = size * count;
  if (transfer.body.size() >= pause_at) {
    transfer.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.head_done = true;
  transfer.body.append(data, length);
  transfer.body_total += length;
  transfer.core->defer_wake(transfer);
  return length;
}

// Called by libcurl each time it is about to send the request, on a new or a kept-alive
// connection: a second time means the first connection died under it after it was sent.
int on_prereq(void *userp, char *, char *, int, int) {
  auto &transfer = *static_cast<detail::Transfer *>(userp);
  ++transfer.starts;
  if (transfer.send_once && transfer.starts > 1) {
    transfer.refused_again = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

bool changes_state(Method method) {
  return method == Method::Post || method == Method::Patch || method == Method::Delete;
}

}  // namespace

// ---- Client name -------------------------------------------------------------------------------

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

void set_client_name(std::string name) {
  if (!is_header_value(name)) {
    return;
  }
  auto &cell = client_name_cell();
  std::lock_guard lock(cell.mutex);
  if (!cell.value) {
    cell.value = std::move(name);
  }
}

std::string client_name() {
  auto &cell = client_name_cell();
  std::lock_guard lock(cell.mutex);
  return cell.value.value_or(std::string());
}

std::string user_agent() {
  auto &cell = client_name_cell();
  std::lock_guard lock(cell.mutex);
  return cell.value ? *cell.value : std::string(default_user_agent);
}

// ---- Builder -----------------------------------------------------------------------------------

ClientBuilder &ClientBuilder::user_agent(std::string value) {
  user_agent_ = std::move(value);
  return *this;
}
ClientBuilder &ClientBuilder::default_header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}
ClientBuilder &ClientBuilder::connect_timeout(std::chrono::milliseconds value) {
  connect_timeout_ = value;
  return *this;
}
ClientBuilder &ClientBuilder::request_timeout(std::chrono::milliseconds value) {
  request_timeout_ = value;
  return *this;
}
ClientBuilder &ClientBuilder::limits(Limits value) {
  limits_ = value;
  return *this;
}
ClientBuilder &ClientBuilder::extra_roots(std::vector<std::string> pem_certificates) {
  roots_ = std::move(pem_certificates);
  return *this;
}

std::expected<std::shared_ptr<HttpClient>, std::string> ClientBuilder::build() const {
  if (!is_header_value(user_agent_)) {
    return std::unexpected("the user agent is not a valid header value");
  }
  for (const auto &[name, value] : headers_) {
    if (name.empty() || !is_header_value(name) || name.find(':') != std::string::npos ||
        !is_header_value(value)) {
      return std::unexpected("a default header is not valid");
    }
  }
  return std::make_shared<HttpClient>(*this);
}

std::vector<std::string> connect_roots() {
  // The one reader of the file, shared with the rendezvous and the live socket: each CERTIFICATE
  // block that decodes, in file order; other blocks (a private key beside the certificates) and
  // blocks OpenSSL cannot read as a certificate are left out.
  std::vector<std::string> out;
  for (const auto &der : proto::tls::extra_roots()) {
    const unsigned char *p = der.data();
    X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr) {
      continue;
    }
    X509_free(certificate);
    out.push_back(proto::tls::certificates_pem({der}));
  }
  return out;
}

bool add_client_trust(const ApiCtx &ctx, ssl_ctx_st *context) {
  return ctx.client != nullptr && context != nullptr && ctx.client->add_trust(context);
}

ClientBuilder client_builder() {
  ClientBuilder builder;
  std::string language = i18n::current_locale();
  if (language.empty()) {
    language = "en";
  }
  for (char &c : language) {
    if (c == '_') {
      c = '-';
    }
  }
  if (is_header_value(language)) {
    builder.default_header("Accept-Language", std::move(language));
  }
  builder.extra_roots(connect_roots());
  return builder;
}

// ---- Client ------------------------------------------------------------------------------------

HttpClient::HttpClient(const ClientBuilder &settings)
    : settings_(settings), pool_(std::make_shared<detail::EasyPool>()) {
  auto lines = std::make_shared<detail::HeaderLines>();
  if (!settings_.user_agent_.empty()) {
    lines->user_agent = "User-Agent: " + settings_.user_agent_;
  }
  for (const auto &[name, value] : settings_.headers_) {
    lines->extra.push_back(name + ": " + value);
  }
  header_lines_ = std::move(lines);
  if (!settings_.roots_.empty()) {
    auto roots = std::make_shared<RootSet>();
    for (const auto &pem : settings_.roots_) {
      BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        roots->certificates.push_back(certificate);
      }
      BIO_free(bio);
    }
    roots_ = std::move(roots);
  }
}

HttpClient::~HttpClient() = default;

bool HttpClient::add_trust(SSL_CTX *context) const {
  // libcurl's usual store, found where libcurl finds it (its built-in bundle and folder).
  CURL *probe = curl_easy_init();
  if (probe == nullptr) {
    return false;
  }
  const char *file = nullptr;
  const char *folder = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
  const bool loaded = (file == nullptr && folder == nullptr)
                          ? SSL_CTX_set_default_verify_paths(context) == 1
                          : SSL_CTX_load_verify_locations(context, file, folder) == 1;
  curl_easy_cleanup(probe);
  if (!loaded) {
    return false;
  }
  if (roots_) {
    add_roots(nullptr, context, const_cast<void *>(roots_.get()));
  }
  return true;
}

std::shared_ptr<detail::Core> HttpClient::core(const boost::asio::any_io_executor &executor) {
  std::lock_guard lock(mutex_);
  if (!core_) {
    core_ = std::make_shared<detail::Core>(executor, 6);
  }
  return core_;
}

std::shared_ptr<detail::Transfer> HttpClient::base_transfer(const std::string &url, bool loopback) {
  auto transfer = std::make_shared<detail::Transfer>(pool_);
  transfer->roots = roots_;
  transfer->limits = settings_.limits_;
  CURL *easy = transfer->easy;
  if (easy == nullptr) {
    return nullptr;
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
  if (!transfer->handle.configured) {
    apply_settings(easy);
    transfer->handle.configured = true;
  }
  transfer->lines = header_lines_;
  // No proxy between us and a loopback address (the local tunnels, a local server); libcurl's
  // own choice (the proxy variables of the environment) for any other.
  if (loopback != transfer->handle.direct) {
    curl_easy_setopt(easy, CURLOPT_PROXY, loopback ? "" : static_cast<char *>(nullptr));
    transfer->handle.direct = loopback;
  }
  if (!loopback && is_https(url) && !transfer->lines->user_agent.empty()) {
    // The User-Agent goes with the request's own lines, which a proxy's tunnel request does not
    // carry: that one has it on its own. (A plain http request through a proxy is itself what
    // the proxy reads, with its lines.)
    transfer->proxy_line =
        curl_slist{const_cast<char *>(transfer->lines->user_agent.c_str()), nullptr};
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, &transfer->proxy_line);
    transfer->proxy_header = true;
  }

  return transfer;
}

void HttpClient::apply_settings(CURL *easy) const {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  if (settings_.connect_timeout_) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connect_timeout_->count()));
  }
  if (roots_) {
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<void *>(roots_.get()));
  }
}

void HttpClient::set_pace(detail::Transfer &transfer, ReplyKind kind) const {
  if (transfer.handle.pace == kind) {
    return;  // the handle's last request was read the same way: its bounds are these
  }
  transfer.handle.pace = kind;
  CURL *easy = transfer.easy;
  const Limits &limits = settings_.limits_;
  const auto seconds = [](auto duration) {
    return std::max<long>(1, long(std::chrono::ceil<std::chrono::seconds>(duration).count()));
  };
  std::optional<std::chrono::milliseconds> deadline = settings_.request_timeout_;
  if (kind == ReplyKind::Json) {
    // libcurl's low-speed rule: below the rate for the whole window ends the transfer.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max<long>(1, long(limits.min_rate)));
    curl_easy_setopt(
        easy, CURLOPT_LOW_SPEED_TIME,
        seconds(std::min<std::chrono::milliseconds>(limits.rate_window, limits.stall)));
    deadline = deadline ? std::min(*deadline, limits.json_deadline) : limits.json_deadline;
  } else {
    // A stall: less than one byte a second for the whole stall time.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds(limits.stall));
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   deadline ? std::max<long>(1, long(deadline->count())) : 0L);
}

void HttpClient::set_headers(detail::Transfer &transfer, const std::optional<std::string> &token,
                             const char *content_type, bool sends) {
  // libcurl only reads the lines of a header list.
  auto line = [&transfer](const char *text) {
    transfer.header_nodes.push_back(curl_slist{const_cast<char *>(text), nullptr});
  };
  const auto &lines = *transfer.lines;
  auto &nodes = transfer.header_nodes;
  nodes.reserve(5 + lines.extra.size());
  // A line of ours rather than CURLOPT_USERAGENT, which libcurl formats twice for every request.
  if (!lines.user_agent.empty()) {
    line(lines.user_agent.c_str());
  }
  line("Accept: application/json");
  if (token) {
    transfer.authorization = "Authorization: Bearer " + *token;
    line(transfer.authorization.c_str());
  }
  if (content_type != nullptr) {
    line(content_type);
  }
  if (sends) {
    line("Expect:");
  }
  for (const auto &text : lines.extra) {
    line(text.c_str());
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    nodes[i].next = &nodes[i + 1];
  }
  curl_slist *list = nodes.data();
  curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, list);
}

std::shared_ptr<detail::Transfer> HttpClient::make_transfer(Method method, const std::string &url,
                                                            bool loopback,
                                                            const std::optional<std::string> &token,
                                                            std::optional<std::string> body,
                                                            ReplyKind kind) {
  auto transfer = base_transfer(url, loopback);
  if (!transfer) {
    return nullptr;
  }
  CURL *easy = transfer->easy;
  set_pace(*transfer, kind);
  transfer->send_once = changes_state(method);
  const bool has_body = body.has_value();
  // Without a body, an empty Content-Type keeps libcurl's form type off a bare POST. A request
  // that sends nothing else gets no Content-Type or Expect from libcurl in the first place, so
  // it needs neither line (each custom line costs libcurl a look at every header it writes).
  if (has_body) {
    set_headers(*transfer, token, "Content-Type: application/json", true);
  } else if (method == Method::Post) {
    set_headers(*transfer, token, "Content-Type:", true);
  } else {
    set_headers(*transfer, token, nullptr, false);
  }

  // A handle comes new or back from its last request as a GET (Transfer::~Transfer).
  switch (method) {
  case Method::Get:
    break;
  case Method::Post:
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    transfer->sends_body = true;
    break;
  case Method::Put:
  case Method::Patch:
  case Method::Delete:
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(method)).c_str());
    transfer->custom_method = true;
    break;
  }
  if (has_body) {
    transfer->request_body = std::move(*body);
    transfer->sends_body = true;
    if (method == Method::Get) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
      transfer->custom_method = true;
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->request_body.size()));
  } else if (method == Method::Post) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  return transfer;
}

std::expected<std::shared_ptr<detail::Transfer>, std::string>
HttpClient::make_form_transfer(const std::string &url, bool loopback,
                               const std::optional<std::string> &token,
                               const std::vector<FormPart> &parts) {
  // Part names, file names and types end up inside the body's part headers: a line break there
  // would let a value forge a header or a part of its own.
  for (const auto &part : parts) {
    if (!is_header_value(part.name) || (part.filename && !is_header_value(*part.filename)) ||
        (part.content_type && !is_header_value(*part.content_type))) {
      return std::unexpected("a form part's name or type is not valid");
    }
  }
  auto transfer = base_transfer(url, loopback);
  if (!transfer) {
    return std::unexpected("the request could not be made");
  }
  CURL *easy = transfer->easy;
  set_pace(*transfer, ReplyKind::File);
  transfer->send_once = true;
  // No Content-Type of ours: libcurl writes multipart/form-data with its boundary.
  set_headers(*transfer, token, nullptr, true);
  transfer->form = curl_mime_init(easy);
  if (transfer->form == nullptr) {
    return std::unexpected("the request could not be made");
  }
  for (const auto &part : parts) {
    curl_mimepart *added = curl_mime_addpart(transfer->form);
    if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK) {
      return std::unexpected("the request could not be made");
    }
    CURLcode set = CURLE_OK;
    if (const auto *text = std::get_if<std::string>(&part.content)) {
      set = curl_mime_data(added, text->data(), text->size());
    } else {
      set = curl_mime_filedata(added, std::get<std::filesystem::path>(part.content).c_str());
    }
    if (set != CURLE_OK) {
      return std::unexpected(std::string("a form part could not be read: ") +
                             curl_easy_strerror(set));
    }
    // Given a file, libcurl takes its base name as the part's file name; only the name asked
    // for goes out, and none when none is asked for.
    set = curl_mime_filename(added, part.filename ? part.filename->c_str() : nullptr);
    if (set == CURLE_OK) {
      set = curl_mime_type(added, part.content_type ? part.content_type->c_str() : nullptr);
    }
    if (set != CURLE_OK) {
      return std::unexpected("the request could not be made");
    }
  }
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->form);
  transfer->sends_body = true;
  return transfer;
}

}  // namespace dwen::core::api
