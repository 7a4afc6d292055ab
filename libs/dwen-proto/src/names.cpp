/*
 * Checks names, handles and domains by plain ASCII rules: upper-case letters are refused, not
 * folded, and no locale is involved. check_name returns the sentence that explains a refusal, or
 * nothing when the name passes. parse_handle splits its text in two and accepts it when
 * is_handle_name takes the first part and is_domain the second. is_domain in turn cuts the host at
 * its dots and tests each piece with is_label.
 */
#include <algorithm>
#include <array>

#include "dwen/i18n/text.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::proto::record {

namespace {

// Names the Connect keeps for its own pages and services.
constexpr std::array<std::string_view, 25> reserved_names = {
    "api",      "app",      "www",      "apps",       "dwen",    "help",    "join",
    "about",    "abuse",    "admin",    "legal",      "relay",   "terms",   "invite",
    "server",   "static",   "status",   "connect",    "privacy", "servers", "support",
    "download", "security", "settings", "well-known",
};

constexpr std::string_view length_text = "A name has 3 to 32 letters, digits or hyphens.";
constexpr std::string_view bytes_text = "A name has only lower-case letters, digits and hyphens.";
constexpr std::string_view hyphen_text =
    "A name can't start or end with a hyphen, or have two together.";
constexpr std::string_view reserved_text = "That name is kept for the Connect itself.";

bool lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The empty test comes first because front() and back() need at least one character.
bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
         std::ranges::all_of(label, [](char c) { return lower_or_digit(c) || c == '-'; });
}

// Looser than check_name: "a.b_" passes here, since just the first character must be a letter or
// digit.
bool is_handle_name(std::string_view name) {
  return !name.empty() && name.size() <= 40 && lower_or_digit(name.front()) &&
         std::ranges::all_of(
             name, [](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace

std::optional<std::string_view> check_name(std::string_view text) {
  const bool length_ok = text.size() >= 3 && text.size() <= 32;
  const bool bytes_ok =
      std::ranges::all_of(text, [](char c) { return lower_or_digit(c) || c == '-'; });
  // When both length and characters are wrong, the length is reported: "A!" gets length_text,
  // while "Ann" gets bytes_text.
  if (!bytes_ok) {
    return length_ok ? bytes_text : length_text;
  }
  if (!length_ok) {
    return length_text;
  }
  // The length check above guarantees three characters, so front() and back() are valid here.
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) {
    return hyphen_text;
  }
  if (std::ranges::find(reserved_names, text) != reserved_names.end()) {
    return reserved_text;
  }
  return std::nullopt;
}

codec::Result<Handle> parse_handle(std::string_view text) {
  text = i18n::trim_white_space(text);
  if (text.starts_with('@')) {
    text.remove_prefix(1);
  }
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) {
    return std::unexpected(codec::Error::malformed("handle"));
  }
  const std::string_view name = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (!is_handle_name(name) || !is_domain(domain)) {
    return std::unexpected(codec::Error::malformed("handle"));
  }
  return Handle{std::string(name), std::string(domain)};
}

bool is_domain(std::string_view text) {
  std::string_view host = text;
  // Splits at the last colon, so an earlier one stays in the host and fails is_label.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    host = text.substr(0, colon);
  }
  if (host.empty() || host.size() > 253) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_label(label)) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    // At most host.size(), which substr accepts: "a.b." ends with an empty label and is refused.
    start = dot + 1;
  }
}

}  // namespace dwen::proto::record
