// Catalogue files, their plural rules and the placeholder fill must survive any bytes: a broken
// translation may refuse to load but never crashes a lookup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  namespace i18n = dwen::i18n;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);

  if (const auto catalogue = i18n::parse_mo(bytes)) {
    for (const auto &[key, forms] : catalogue->texts) {
      if (forms.empty()) {
        std::abort();  // every entry holds a form
      }
      for (const std::uint64_t n : {0ull, 1ull, 2ull, 5ull, 11ull, 101ull, ~0ull}) {
        (void)i18n::lookup_plural(&*catalogue, key, "other", n);
      }
    }
  }

  if (const auto rule = i18n::parse_plural_rule(bytes)) {
    for (const std::uint64_t n : {0ull, 1ull, 2ull, 3ull, 21ull, 1000ull, ~0ull}) {
      (void)i18n::plural_index(**rule, n);
    }
  }

  // The fill with the input as text and its halves as a name and a value.
  const std::string_view name = bytes.substr(0, size / 2);
  const std::string_view value = bytes.substr(size / 2);
  (void)i18n::fill_placeholders(bytes, {{name, value}, {"n", "1"}});

  // The text helpers agree with each other on any bytes.
  const auto count = i18n::scalar_count(bytes);
  if (i18n::truncate_scalars(bytes, count) != bytes ||
      i18n::scalar_count(i18n::truncate_scalars(bytes, count / 2)) != count / 2) {
    std::abort();
  }
  if (i18n::is_valid_utf8(bytes) != i18n::decode_utf8(bytes).has_value()) {
    std::abort();
  }
  const auto trimmed = i18n::trim_white_space(bytes);
  if (trimmed.size() > bytes.size() || !i18n::is_valid_utf8(i18n::to_lower(bytes))) {
    std::abort();
  }
  return 0;
}
