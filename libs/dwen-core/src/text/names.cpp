#include "dwen/core/text/names.hpp"

#include "dwen/i18n/text.hpp"

namespace dwen::core::names {

// The same characters that `i18n::bound_text` drops.
bool is_invisible_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string shown_name(std::string_view name) {
  return i18n::bound_text(name, i18n::shown_text_limit, /*keep_breaks=*/false);
}

}  // namespace dwen::core::names
