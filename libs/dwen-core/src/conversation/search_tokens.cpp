/*
 * Turns message text into keyed search tokens, so that words can be matched by comparing hashes
 * instead of text. message_tokens takes the words from normalize, adds shorter prefixes of them
 * and hashes each term under one key through token; word_tokens hashes one given word under
 * several keys. The two meet only when they hash the same bytes, so a word handed to word_tokens
 * has to be in the form normalize gives.
 */
#include "dwen/core/conversation/search_tokens.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf16.h>

#include "dwen/i18n/text.hpp"

namespace dwen::core::search {
namespace {

[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// Every stored mention token ('<', one of "@#!", anything up to the next '>') becomes one space,
// so that its digits never become words and the words on its two sides stay apart.
std::string blank_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // `copied` is the first byte not yet written to `out`, `from` the place to search next.
  // "hi<@12>you" becomes "hi you", while the '<' of "a<b" is stepped over and goes out with the
  // text around it.
  std::size_t copied = 0;
  std::size_t from = 0;
  while ((from = text.find('<', from)) != std::string_view::npos) {
    if (from + 1 < text.size() &&
        (text[from + 1] == '@' || text[from + 1] == '#' || text[from + 1] == '!')) {
      const std::size_t close = text.find('>', from + 2);
      if (close == std::string_view::npos) {
        break;  // no later '<' can close either
      }
      out.append(text.substr(copied, from - copied));
      out.push_back(' ');
      copied = from = close + 1;
    } else {
      ++from;
    }
  }
  out.append(text.substr(copied));
  return out;
}

const icu::Normalizer2 &nfkd() {
  static const icu::Normalizer2 *instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || n == nullptr) {
      broken("valid");
    }
    return n;
  }();
  return *instance;
}

// Punctuation, '_' included, is no word character, so "snake_case" gives the two words "snake" and
// "case".
bool is_word_char(UChar32 c) {
  switch (u_charType(c)) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
  case U_DECIMAL_DIGIT_NUMBER:
  case U_LETTER_NUMBER:
  case U_OTHER_NUMBER:
    return true;
  default:
    return false;
  }
}

}  // namespace

std::vector<std::string> normalize(std::string_view text) {
  const std::string blanked = blank_tokens(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(blanked);
  // The root locale keeps the result the same on every machine: under Turkish rules "I" would
  // become a dotless i and hash to another token.
  s.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfkd().normalize(s, status);
  if (U_FAILURE(status)) {
    broken("valid");
  }
  std::vector<std::string> words;
  std::string word;
  const int32_t length = decomposed.length();
  for (int32_t i = 0; i < length;) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) {
      continue;  // accents go, and the letters around them stay one word
    }
    if (is_word_char(c)) {
      i18n::append_utf8(word, static_cast<char32_t>(c));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

std::string token(proto::codec::SymmetricKeyView key, std::string_view term) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto digest = proto::codec::hmac_sha256(key, proto::codec::as_bytes(term));
  std::string out;
  out.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

std::vector<std::string> word_tokens(std::string_view word,
                                     std::span<const proto::codec::SymmetricKeyView> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const auto &key : keys) {
    out.push_back(token(key, word));
  }
  // Sorting puts equal tokens side by side for unique, so a key listed twice adds its token once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A word gives itself and its prefixes from three characters up: "hello" gives "hello", "hel" and
// "hell", and "hi" only itself. Words of one character give nothing. The set removes repeats
// before any hashing is done.
std::vector<std::string> message_tokens(std::string_view text, proto::codec::SymmetricKeyView key) {
  std::unordered_set<std::string> terms;
  for (const std::string &word : normalize(text)) {
    const std::string_view cut = i18n::truncate_scalars(word, max_term_chars);
    const std::size_t n = i18n::scalar_count(cut);
    if (n < 2) {
      continue;
    }
    terms.emplace(cut);
    for (std::size_t k = 3; k < n; ++k) {
      terms.emplace(i18n::truncate_scalars(cut, k));
    }
    // Checked after a whole word, so the set may end above term_limit by the terms of the last
    // word taken; later words get no token.
    if (terms.size() > term_limit) {
      break;
    }
  }
  std::vector<std::string> out;
  out.reserve(terms.size());
  for (const auto &term : terms) {
    out.push_back(token(key, term));
  }
  // The set has no fixed order; sorting makes the list depend only on its contents.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace dwen::core::search
