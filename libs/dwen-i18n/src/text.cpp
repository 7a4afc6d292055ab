/*
 * Checks, trims, counts, cuts, decodes and re-cases UTF-8 text. The scanning loops share one
 * pattern: detail::decode_next() reads a step at a position, a negative scalar marks ill-formed
 * bytes, and the position moves on by the step's length, so cuts fall between steps and not inside
 * a character. The functions keep no state between calls. Trimming and truncating return views
 * into the caller's text, which must outlive them, while the others that produce text build new
 * strings. Case mapping goes through ICU with the root locale.
 */
#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <climits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "utf8.hpp"

namespace dwen::i18n {

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto step = detail::decode_next(bytes, pos);
    if (step.scalar < 0) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// Ill-formed bytes are not white space, so they end the trimming and stay in the result.
std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = detail::decode_next(text, pos);
    if (step.scalar < 0 || !is_white_space(static_cast<char32_t>(step.scalar))) {
      break;
    }
    pos += step.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walk forward, remembering where the last run of white space began; decoding backwards would
  // need its own rules for ill-formed bytes.
  std::size_t end = 0;
  // For "a b  " end becomes 1 after "a" and 3 after "b", and the trailing spaces leave it there.
  // Text that is all white space leaves it at 0 and gives an empty view.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = detail::decode_next(text, pos);
    pos += step.length;
    if (step.scalar < 0 || !is_white_space(static_cast<char32_t>(step.scalar))) {
      end = pos;
    }
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    pos += detail::decode_next(text, pos).length;
  }
  return count;
}

std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < max_scalars; ++count) {
    pos += detail::decode_next(text, pos).length;
  }
  return text.substr(0, pos);
}

namespace {

// Characters that change how the text around them is drawn without showing themselves: the
// bidirectional marks, embeddings, overrides and isolates, and the zero-width no-break space.
bool is_invisible_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string bound_text(std::string_view text, std::size_t max_scalars, bool keep_breaks) {
  std::string out;
  out.reserve(std::min(text.size(), max_scalars * 4 + 3));
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = detail::decode_next(text, pos);
    // Kept so that a character over the limit can be handed back, which leaves pos short of the
    // end and triggers the ellipsis even for the last character.
    const std::size_t start = pos;
    pos += step.length;
    char32_t c = step.scalar < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(step.scalar);
    if (c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029) {
      if (c == '\r' && pos < text.size() && text[pos] == '\n') {
        ++pos;  // CR LF is one break
      }
      c = keep_breaks ? U'\n' : U' ';
    } else if (c == '\t') {
      // Tabs must be handled before the control test below, which would drop them.
      c = U' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_invisible_control(c)) {
      // Dropped characters do not count towards max_scalars, and if nothing but these follows a
      // full result, no ellipsis is added.
      continue;
    }
    // With a limit of 2, "ab" comes back unchanged and "abc" becomes "ab…": the ellipsis is added
    // on top of the limit.
    if (kept == max_scalars) {
      pos = start;
      break;
    }
    append_utf8(out, c);
    ++kept;
  }
  if (pos < text.size()) {
    // Something that would show was left out: say so.
    out += "\u2026";
  }
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto step = detail::decode_next(bytes, pos);
    if (step.scalar < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char32_t>(step.scalar));
    pos += step.length;
  }
  return out;
}

void append_utf8(std::string &out, char32_t scalar) {
  // Surrogates and values beyond Unicode's range have no UTF-8 form, so the replacement character
  // is written instead.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    scalar = 0xFFFD;
  }
  const auto c = static_cast<std::uint32_t>(scalar);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 shows the split: the top bits, 3, give 0xC3 and the low six, 0x29, give 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

enum class Case { Lower, Upper };

// The piece must fit a 32-bit length, which map_case() ensures. The root locale keeps "i" and "I"
// a pair whatever the machine's language, as the locale names built with to_upper() need.
void map_piece(std::string &out, std::string_view piece, Case which) {
  auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  if (which == Case::Lower) {
    text.toLower(icu::Locale::getRoot());
  } else {
    text.toUpper(icu::Locale::getRoot());
  }
  text.toUTF8String(out);
}

std::string map_case(std::string_view text, Case which) {
  // ICU measures text in 32-bit lengths; a longer text is mapped in pieces cut between scalars.
  constexpr std::size_t piece_limit = std::size_t{1} << 28;
  std::string out;
  out.reserve(text.size());
  while (text.size() > piece_limit) {
    std::size_t cut = 0;
    // The cut may pass the limit by a few bytes to finish a character; 2^28 is far enough below
    // the 32-bit maximum for that.
    while (cut < piece_limit) {
      cut += detail::decode_next(text, cut).length;
    }
    map_piece(out, text.substr(0, cut), which);
    text.remove_prefix(cut);
  }
  map_piece(out, text, which);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_case(text, Case::Lower);
}
std::string to_upper(std::string_view text) {
  return map_case(text, Case::Upper);
}

}  // namespace dwen::i18n
