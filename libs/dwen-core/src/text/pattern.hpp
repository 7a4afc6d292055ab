// One PCRE2 pattern in UTF + UCP mode, compiled once per process and shared read-only by all
// threads; every search brings its own match data, so searches never share mutable state. Used
// by the markup parser and the outgoing-text rewriter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

namespace dwen::core::text::detail {

// Steps one search of a look-around pattern may take before it gives up.
inline constexpr std::uint32_t look_around_limit = 1'000'000;

struct PatternOptions {
  // "$" matches only at the very end of the subject, never before a final line feed.
  bool dollar_end_only = false;
  // The step limit of a search; none for patterns without look-around, which backtrack at most
  // over one run of a character class and so always finish in time linear in the text.
  std::optional<std::uint32_t> match_limit;
};

class Pattern {
 public:
  // Ends the program with "valid pattern" when the source does not compile: the sources are
  // the program's own.
  Pattern(std::string_view source, PatternOptions options);
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;
  // The compiled code is never freed: patterns live as long as the process, and a search on
  // another thread may still run while static objects go at exit.

  // Limit: the search gave up (step, depth, heap or JIT stack limit, or any other failure).
  enum class Outcome { Match, NoMatch, Limit };

  class Search {
   public:
    explicit Search(const Pattern &pattern);
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;
    ~Search();

    // The next match in `subject` at or after byte `from`.
    Outcome find(std::string_view subject, std::size_t from);

    std::size_t begin(std::uint32_t group = 0) const { return ovector_[2 * group]; }
    std::size_t end(std::uint32_t group = 0) const { return ovector_[2 * group + 1]; }
    bool took_part(std::uint32_t group) const {
      return group < count_ && ovector_[2 * group] != PCRE2_UNSET;
    }
    // The text of a group of the last match; empty when the group took no part.
    std::string_view group(std::string_view subject, std::uint32_t g) const {
      return took_part(g) ? subject.substr(begin(g), end(g) - begin(g)) : std::string_view{};
    }

   private:
    const Pattern &pattern_;
    pcre2_match_data *data_;
    PCRE2_SIZE *ovector_ = nullptr;
    std::uint32_t count_ = 0;
  };

 private:
  pcre2_code *code_ = nullptr;
  pcre2_match_context *context_ = nullptr;
};

}  // namespace dwen::core::text::detail
