// What a home and a server being joined send: the plain server list (once opened), the sealed
// list text itself, the list key text, the passport and the passport challenge.
//
// Whatever the input, every reader gives a value or an error value. What reads must write and
// read back the same. The sealed list is bound to the home's account: a text that opens for one
// account must not open for another, and any bytes sealed here open again to the same bytes for
// their account only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/home/home.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace codec = dwen::proto::codec;
namespace json = dwen::proto::json;
namespace home = dwen::core::home;
namespace records = dwen::core::records;
namespace vault = dwen::core::vault;

const codec::SymmetricKey &list_key() {
  static const codec::SymmetricKey key = [] {
    codec::SymmetricKey made;
    made.fill(0x4c);
    return made;
  }();
  return key;
}

vault::Home account(std::string id) {
  vault::Home out;
  out.server = "https://home.test";
  out.domain = "home.test";
  out.account = std::move(id);
  return out;
}

void check_list(std::string_view text) {
  auto entries = home::read_list(text);
  if (!entries) {
    (void)entries.error().to_string();
    return;
  }
  const std::string written = home::write_list(*entries);
  auto again = home::read_list(written);
  if (!again || *again != *entries || home::write_list(*again) != written) {
    std::abort();
  }
}

void check_sealed(std::string_view text) {
  const vault::Home mine = account("acct-1");
  const vault::Home other = account("acct-2");
  if (home::open_list_text(list_key(), mine, text) &&
      home::open_list_text(list_key(), other, text)) {
    std::abort();
  }
  const std::string sealed = home::seal_list_text(list_key(), mine, codec::as_bytes(text));
  auto opened = home::open_list_text(list_key(), mine, sealed);
  if (!opened ||
      std::string_view(reinterpret_cast<const char *>(opened->data()), opened->size()) != text) {
    std::abort();
  }
  if (home::open_list_text(list_key(), other, sealed)) {
    std::abort();
  }
}

void check_list_key(std::string_view text) {
  auto key = home::decode_list_key(text);
  auto bytes = codec::b64_decode(text);
  const bool fits = bytes && bytes->size() == 32;
  if (key.has_value() != fits) {
    std::abort();
  }
  if (key && !std::equal(key->begin(), key->end(), bytes->begin())) {
    std::abort();
  }
}

void check_passport(std::string_view text) {
  auto passport = home::read_passport(text);
  if (!passport) {
    (void)passport.error().to_string();
    return;
  }
  auto from_value = json::read<home::Passport>(home::passport_value(*passport));
  auto from_text = home::read_passport(json::write(*passport));
  if (!from_value || !(*from_value == *passport) || !from_text || !(*from_text == *passport)) {
    std::abort();
  }
}

template <class T> void round_trip(std::string_view text) {
  auto read = json::read<T>(text);
  if (!read) {
    return;
  }
  const std::string written = json::write(*read);
  auto again = json::read<T>(written);
  if (!again || json::write(*again) != written) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  check_list(text);
  check_sealed(text);
  check_list_key(text);
  check_passport(text);
  round_trip<home::Issued>(text);
  round_trip<home::Challenge>(text);
  return 0;
}
