#include "text/pattern.hpp"

#include <cstdio>
#include <cstdlib>

namespace dwen::core::text::detail {

namespace {

[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

}  // namespace

Pattern::Pattern(std::string_view source, PatternOptions options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Texts are expected to be UTF-8, but nothing a sender writes may stop the parse:
  // MATCH_INVALID_UTF lets matches run around ill-formed bytes instead of failing.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.dollar_end_only) {
    flags |= PCRE2_DOLLAR_ENDONLY;
  }
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), flags, &error,
                        &offset, nullptr);
  if (code_ == nullptr) {
    broken("valid pattern");
  }
  // The JIT is only a speed-up; the interpreter gives the same answers.
  (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  context_ = pcre2_match_context_create(nullptr);
  if (context_ == nullptr) {
    broken("valid pattern");
  }
  if (options.match_limit) {
    pcre2_set_match_limit(context_, *options.match_limit);
  } else {
    pcre2_set_match_limit(context_, UINT32_MAX);
    pcre2_set_depth_limit(context_, UINT32_MAX);
  }
}

Pattern::Search::Search(const Pattern &pattern)
    : pattern_(pattern), data_(pcre2_match_data_create_from_pattern(pattern.code_, nullptr)) {
  if (data_ == nullptr) {
    broken("valid pattern");
  }
}

Pattern::Search::~Search() {
  pcre2_match_data_free(data_);
}

Pattern::Outcome Pattern::Search::find(std::string_view subject, std::size_t from) {
  const int rc = pcre2_match(pattern_.code_, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), from, 0, data_, pattern_.context_);
  if (rc >= 0) {
    ovector_ = pcre2_get_ovector_pointer(data_);
    count_ = rc == 0 ? pcre2_get_ovector_count(data_) : static_cast<std::uint32_t>(rc);
    return Outcome::Match;
  }
  return rc == PCRE2_ERROR_NOMATCH ? Outcome::NoMatch : Outcome::Limit;
}

}  // namespace dwen::core::text::detail
