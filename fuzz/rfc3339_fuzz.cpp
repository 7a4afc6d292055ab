// Server times arrive as text; reading them must never crash, and whatever is read must write
// back to a text that reads as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/i18n/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto parsed = dwen::i18n::parse_rfc3339_local(text);
  if (!parsed) {
    return 0;
  }
  const auto again = dwen::i18n::parse_rfc3339(dwen::i18n::format_rfc3339(parsed->instant));
  if (!again || *again != parsed->instant) {
    std::abort();
  }
  return 0;
}
