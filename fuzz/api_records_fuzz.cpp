// The account and server records of the JSON API, as a server sends them. The first input byte
// picks the record, the rest is its text.
//
// Whatever the text, reading gives a record or an error value. When the text is JSON the parser
// takes, reading the parsed value must agree with reading the text. What reads must write, read
// back and write again to the same text (and compare equal where the record can be compared).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace json = dwen::proto::json;
namespace records = dwen::core::records;

template <class T> constexpr bool comparable = requires(const T &a) { a == a; };

// `reader` is the library's own reader of the record's text; the record is written with
// json::write and read back through the same reader.
template <class T, class Reader>
void check(std::string_view text, Reader reader, const json::Options &options = {}) {
  const codec::Result<T> direct = reader(text);
  if (!direct) {
    (void)direct.error().to_string();
  }
  if (auto value = json::parse(text, options)) {
    const auto via_value = json::read<T>(*value, options);
    if (direct.has_value() != via_value.has_value()) {
      std::abort();
    }
    if (direct && json::write(*direct) != json::write(*via_value)) {
      std::abort();
    }
  }
  if (!direct) {
    return;
  }
  const std::string written = json::write(*direct);
  const codec::Result<T> again = reader(written);
  if (!again || json::write(*again) != written) {
    std::abort();
  }
  if constexpr (comparable<T>) {
    if (!(*again == *direct)) {
      std::abort();
    }
  }
}

template <class T> void check_plain(std::string_view text, const json::Options &options = {}) {
  check<T>(text, [&](std::string_view t) { return json::read<T>(t, options); }, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 16) {
  case 0:
    check<records::ServerInfo>(text, records::read_server_info);
    break;
  case 1:
    check<records::Server>(text, records::read_server);
    break;
  case 2: {
    check<records::WellKnown>(text, records::read_well_known);
    if (auto known = records::read_well_known(text)) {
      // Exactly one of the two forms.
      if ((known->server() == nullptr) == (known->connect() == nullptr)) {
        std::abort();
      }
    }
    break;
  }
  case 3:
    check<records::User>(text, records::read_user);
    break;
  case 4:
    check<std::vector<records::User>>(text, records::read_users, {.what = "users"});
    break;
  case 5:
    check<records::Status>(text, records::read_status);
    break;
  case 6:
    check<records::Presence>(text, records::read_presence);
    break;
  case 7:
    check_plain<records::Me>(text);
    break;
  case 8:
    check_plain<records::Signed>(text);
    break;
  case 9:
    check_plain<records::IdentityInfo>(text);
    break;
  case 10:
    check_plain<records::Device>(text);
    break;
  case 11:
    check_plain<records::DevicesReply>(text);
    break;
  case 12:
    check_plain<records::List>(text);
    break;
  case 13:
    check<dwen::core::session::Bootstrap>(text, dwen::core::session::read_bootstrap);
    break;
  case 14:
    check<std::map<std::string, std::int64_t>>(text, dwen::core::session::read_thread_unreads,
                                               {.what = "thread unreads"});
    break;
  default: {
    check_plain<records::AccountsFrom>(text);
    if (auto from = json::read<records::AccountsFrom>(text)) {
      // "any" takes every home; "list" only the homes it names; anything else none.
      std::string unlisted = "x";
      for (const auto &home : from->homes) {
        unlisted += home;
        if (from->takes(home) != (from->policy == "any" || from->policy == "list")) {
          std::abort();
        }
      }
      if (from->takes(unlisted) != (from->policy == "any")) {
        std::abort();
      }
    }
    break;
  }
  }
  return 0;
}
