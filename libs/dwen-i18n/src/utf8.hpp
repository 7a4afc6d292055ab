// The one UTF-8 decoder of the library, with the standard's maximal-subpart rule for ill-formed
// bytes (so every count and cut agrees with what a U+FFFD-replacing reader shows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dwen::i18n::detail {

struct Step {
  std::int32_t scalar;  // the scalar, or -1 for an ill-formed subsequence
  std::size_t length;   // bytes taken, at least 1
};

// Decodes the character starting at pos (pos < bytes.size()).
inline Step decode_next(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  std::int32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      high = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;  // nothing past U+10FFFF
    }
  } else {
    return {-1, 1};
  }
  std::size_t taken = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + taken >= bytes.size()) {
      return {-1, taken};
    }
    const std::uint8_t next = byte(pos + taken);
    if (next < low || next > high) {
      return {-1, taken};
    }
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
    ++taken;
  }
  return {value, taken};
}

}  // namespace dwen::i18n::detail
