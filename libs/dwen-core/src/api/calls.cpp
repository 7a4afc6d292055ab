// The typed calls of the program and address discovery.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <unicode/uidna.h>

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::core::api {

using namespace records;

asio::awaitable<Result<List>> get_list(ApiCtx ctx) {
  return get<List>(std::move(ctx), "/api/v1/me/servers");
}

asio::awaitable<Result<WellKnown>> get_well_known(ApiCtx ctx) {
  return get<WellKnown>(std::move(ctx), "/.well-known/dwen");
}

asio::awaitable<Result<std::vector<Device>>> get_devices(ApiCtx ctx) {
  auto reply = co_await get<DevicesReply>(std::move(ctx), "/api/v1/auth/tokens");
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return std::move(reply->tokens);
}

asio::awaitable<Result<IdentityInfo>> send_identity(ApiCtx ctx, Method method,
                                                    std::optional<boost::json::value> body) {
  return send<IdentityInfo>(std::move(ctx), method, "/api/v1/keys/identity", std::move(body));
}

asio::awaitable<Result<IdentityInfo>> put_identity(ApiCtx ctx, boost::json::value body) {
  return put<IdentityInfo>(std::move(ctx), "/api/v1/keys/identity", std::move(body));
}

asio::awaitable<Result<User>> send_me(ApiCtx ctx, Method method, std::string path,
                                      boost::json::value body) {
  auto me = co_await send<Me>(std::move(ctx), method, std::move(path), std::move(body));
  if (!me) {
    co_return std::unexpected(std::move(me.error()));
  }
  co_return std::move(me->user);
}

asio::awaitable<Result<User>> put_me(ApiCtx ctx, std::string path, boost::json::value body) {
  return send_me(std::move(ctx), Method::Put, std::move(path), std::move(body));
}

asio::awaitable<Result<Signed>> post_signed(ApiCtx ctx, std::string path, boost::json::value body) {
  return post<Signed>(std::move(ctx), std::move(path), std::move(body));
}

// ---- Discovery ---------------------------------------------------------------------------------

namespace {

// Bytes outside ASCII written as %XX, so that the URI reader takes a typed international name;
// the host is decoded again below, and path and fragment keep the escapes as a browser does.
std::string escape_non_ascii(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

// One part of a numeric host: decimal, hexadecimal after "0x", octal after a leading "0".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) {
    return 0;  // "0x" alone is zero
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return std::nullopt;
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
  }
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) {
    return false;
  }
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

// A host that ends in a number is an IPv4 address in any of its short forms ("127.1",
// "0x7f.0.0.1"), written out in four decimal parts; none when it is not a valid one.
std::optional<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = part.empty() ? std::nullopt : ipv4_number(part);
    if (!n) {
      return std::nullopt;
    }
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const unsigned rest_bits = 8U * static_cast<unsigned>(5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << rest_bits)) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8U * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) {
      out += '.';
    }
  }
  return out;
}

// An IPv6 literal written the one way: lower-case pieces, the first longest run of two or more
// zero pieces as "::".
std::optional<std::string> ipv6_host(std::string_view literal) {
  const std::string inner(literal.substr(1, literal.size() - 2));
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inner.c_str(), bytes) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  }
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  char digits[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out.append(digits, std::to_chars(digits, digits + sizeof digits, pieces[i], 16).ptr);
    if (i < 7) {
      out += ':';
    }
  }
  return out + "]";
}

// A domain in its ASCII form by Unicode's compatibility processing (UTS #46), with the options a
// browser uses for the host of a URL: non-transitional (ß and ς kept), bidi and joiner rules
// checked, any ASCII left to the host check below, and neither hyphen places nor DNS lengths
// checked. None for a name it refuses. (An IDNA2008 lookup is stricter than a browser: it refuses
// symbols, hyphens in the third and fourth places and long labels that a browser takes.)
std::optional<std::string> uts46_to_ascii(const std::string &domain) {
  static const UIDNA *const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA *made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  static constexpr std::uint32_t not_checked =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (idna == nullptr || domain.size() > std::size_t{INT32_MAX / 4}) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(domain.size());
  // Room for a name that grows, then once more with the size the first pass asked for.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int pass = 0; pass < 2; ++pass) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~not_checked) != 0) {
      return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

// The host as a browser writes it: percent escapes decoded, an international name in its ASCII
// form, IPv4 short forms written out; none for a host a browser refuses.
std::optional<std::string> web_host(std::string_view raw) {
  if (!raw.empty() && raw.front() == '[') {
    return ipv6_host(raw);
  }
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned byte = 0;
    if (raw[i] == '%' && i + 2 < raw.size() &&
        std::from_chars(raw.data() + i + 1, raw.data() + i + 3, byte, 16).ptr ==
            raw.data() + i + 3) {
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  if (decoded.empty()) {
    return std::nullopt;
  }
  // A name that is plain ASCII with no "xn--" label stands as it is, lower-cased; any other goes
  // through UTS #46, which maps it (case, full-width forms, ideographic full stops) and checks
  // that an "xn--" label decodes to a name it allows.
  const std::string lowered = i18n::to_lower(decoded);
  const bool encoded_label = lowered.starts_with("xn--") || lowered.find(".xn--") != lowered.npos;
  std::string ascii;
  if (encoded_label || std::any_of(decoded.begin(), decoded.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    auto mapped = uts46_to_ascii(decoded);
    if (!mapped) {
      return std::nullopt;
    }
    ascii = std::move(*mapped);
  } else {
    ascii = lowered;
  }
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F || forbidden.find(c) != forbidden.npos;
      })) {
    return std::nullopt;
  }
  if (ends_in_number(ascii)) {
    return ipv4_host(ascii);
  }
  return ascii;
}

}  // namespace

std::optional<TypedAddress> parse_address(std::string_view address) {
  const std::string text = escape_non_ascii(server_url(address));
  // The authority is taken apart here, as a browser does: the URI reader stops a host at anything
  // that reads as an IPv4 address ("1.2.3.4.example" would lose its ".example").
  const auto separator = text.find("://");
  if (separator == std::string::npos) {
    return std::nullopt;
  }
  const std::string scheme = i18n::to_lower(text.substr(0, separator));
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(text).substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host_port = authority;
  if (const auto at = host_port.rfind('@'); at != std::string_view::npos) {
    host_port.remove_prefix(at + 1);
  }
  std::size_t host_end = host_port.find(':');
  if (!host_port.empty() && host_port.front() == '[') {
    host_end = host_port.find(']');
    if (host_end == std::string_view::npos) {
      return std::nullopt;
    }
    ++host_end;
    if (host_end < host_port.size() && host_port[host_end] != ':') {
      return std::nullopt;
    }
  }
  const std::string_view raw_host = host_port.substr(0, host_end);
  const std::string_view digits =
      host_end < host_port.size() ? host_port.substr(host_end + 1) : std::string_view{};
  // Path, query and fragment as the URI reader checks them.
  const std::string tail = "http://h" + std::string(rest.substr(authority.size()));
  auto parsed = boost::urls::parse_uri(tail);
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view &url = *parsed;
  const auto host = web_host(raw_host);
  if (!host) {
    return std::nullopt;
  }
  TypedAddress out;
  out.origin = scheme + "://" + *host;
  if (!digits.empty()) {
    // As a number: leading zeros go, and one beyond 65535 is no port.
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) {
      return std::nullopt;
    }
    const bool is_default = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    if (!is_default) {
      out.origin += ":" + std::to_string(port);
    }
  }
  std::string_view path = url.encoded_path();
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  out.path = std::string(path);
  if (url.has_query()) {
    out.query = std::string(url.encoded_query());
  }
  if (url.has_fragment()) {
    out.fragment = std::string(url.encoded_fragment());
  }
  return out;
}

namespace {

// Whether a failure of the discovery request is passed on as it is: the server answered, but with
// a status that says it is busy, limiting, refusing this client, or broken, not that no server is
// there.
bool passes_through(std::uint16_t status) {
  return status == 401 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

asio::awaitable<Result<Probed>> probe_server_address(std::string address) {
  const auto typed = parse_address(address);
  if (!typed) {
    co_return std::unexpected(ApiError{text_not_server_address(), std::nullopt});
  }
  ApiCtx ctx = connect(typed->origin, std::nullopt);
  Probed out{typed->origin, typed->path, typed->query, typed->fragment, {}};

  auto document = co_await get_well_known(ctx);
  if (document) {
    out.well_known = std::move(*document);
    co_return out;
  }
  const ApiError &error = document.error();
  if (error.status) {
    if (*error.status != 404) {
      if (passes_through(*error.status)) {
        co_return std::unexpected(error);
      }
      co_return std::unexpected(text_not_server_or_connect());
    }
  } else {
    if (error.message == text_answer_nonsense()) {
      co_return std::unexpected(text_not_server_or_connect());
    }
    co_return std::unexpected(error);
  }

  // No discovery document: a server that predates it describes itself at "/api/v1/server".
  auto described = co_await send<Server>(ctx, Method::Get, "/api/v1/server");
  if (!described) {
    co_return std::unexpected(text_not_server_or_connect());
  }
  WellKnownServer server;
  static_cast<ServerInfo &>(server) = std::move(described->server);
  server.kind.clear();
  out.well_known = std::move(server);
  co_return out;
}

}  // namespace dwen::core::api
