// Unicode helpers over UTF-8 text: validation, scalar values, White_Space trimming and full case
// mapping. Every library uses these instead of its own copy.
//
// "Scalar" means a Unicode scalar value (a code point that is not a surrogate). Where a function
// is given bytes that are not valid UTF-8, each maximal ill-formed subsequence counts as one
// scalar, U+FFFD, as in the Unicode standard's replacement practice.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dwen::i18n {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True for the characters with the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// The text without White_Space characters at its start, its end, or both. Ill-formed bytes are
// not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The number of scalars in the text.
std::size_t scalar_count(std::string_view text);

// The longest prefix of the text holding at most max_scalars scalars; never cuts inside a
// character's bytes.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

// How many characters of a text from outside (a server's error, a name) a view shows at most.
inline constexpr std::size_t shown_text_limit = 300;

// A text from outside made fit to show: ill-formed bytes become U+FFFD; control characters (C0,
// DEL, C1), the bidirectional embeddings, overrides, isolates and marks (which would let a text
// show in another order than it was written: "\u202Eevil\u202C") and the zero-width no-break
// space are dropped; a tab becomes a space; a line break (LF, CR LF, CR, U+2028, U+2029) is kept
// as one LF only where `keep_breaks` says the view wraps lines, otherwise it becomes a space.
// More than `max_scalars` characters are cut at a character boundary and "…" is put after them.
// Only the part that is kept is looked at, so a text of megabytes costs no more than a short one.
std::string bound_text(std::string_view text, std::size_t max_scalars = shown_text_limit,
                       bool keep_breaks = false);

// The scalars of a valid UTF-8 text; none when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a scalar; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string &out, char32_t scalar);

// Full Unicode case mapping, independent of any locale (so "ß" upper-cases to "SS" and "İ"
// lower-cases to "i̇", the same on every machine). Ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// An integer in plain decimal digits with a leading "-" when negative, whatever the locale: the
// form of numbers in signed texts, paths and labels.
template <std::integral T> std::string decimal(T value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace dwen::i18n
