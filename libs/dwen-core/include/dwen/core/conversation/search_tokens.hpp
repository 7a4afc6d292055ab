// Blind search tokens: keyed digests of the normalised words of a message, so that a server can
// match searches against sealed messages without reading them. Every client must normalise the
// same way, so the Unicode steps (full lower case, NFKD, general categories) all come from ICU.
//
// Pure functions of their inputs, safe on any thread; nothing here fails.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/proto/codec.hpp"

namespace dwen::core::search {

// Longest cut of a word that becomes a term, in characters.
inline constexpr std::size_t max_term_chars = 24;
// A message stops taking words once it has more terms than this.
inline constexpr std::size_t term_limit = 399;

// The words of a text in order, duplicates kept: mention tokens ("<@…>", "<#…>", "<!…>") made
// spaces, full Unicode lower case, NFKD, non-spacing marks removed, then every maximal run of
// letters (L) and numbers (N).
std::vector<std::string> normalize(std::string_view text);

// HMAC-SHA-256 of the term's UTF-8 bytes under the key, as 64 lower-case hex digits.
std::string token(proto::codec::SymmetricKeyView key, std::string_view term);

// The token of one word (used exactly as given) under each key, sorted by bytes, duplicates
// removed. No keys give no tokens.
std::vector<std::string> word_tokens(std::string_view word,
                                     std::span<const proto::codec::SymmetricKeyView> keys);

// The sorted tokens of a message's terms: each word cut to 24 characters (words shorter than 2
// skipped) and its beginnings of 3 or more characters; at most 421 tokens.
std::vector<std::string> message_tokens(std::string_view text, proto::codec::SymmetricKeyView key);

}  // namespace dwen::core::search
