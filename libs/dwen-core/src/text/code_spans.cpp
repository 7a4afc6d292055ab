#include "dwen/core/text/code_spans.hpp"

namespace dwen::core::code_spans {

std::optional<CodeSpan> next_code_span(std::string_view text, std::size_t from) {
  std::size_t open = text.find('`', from);
  while (open != std::string_view::npos) {
    // The content runs to the next backquote or line feed. A line feed (or the end) means no
    // span opens here; an immediately following backquote means an empty content, and that
    // backquote is the next candidate opener.
    const std::size_t stop = text.find_first_of("`\n", open + 1);
    if (stop == std::string_view::npos) {
      return std::nullopt;
    }
    if (text[stop] == '`' && stop > open + 1) {
      return CodeSpan{open, stop + 1};
    }
    open = text[stop] == '`' ? stop : text.find('`', stop + 1);
  }
  return std::nullopt;
}

std::vector<CodeSpan> code_spans(std::string_view text) {
  std::vector<CodeSpan> spans;
  std::size_t from = 0;
  while (auto span = next_code_span(text, from)) {
    spans.push_back(*span);
    from = span->end;
  }
  return spans;
}

std::optional<Fence> next_fence(std::string_view text, std::size_t from) {
  const std::size_t open = text.find("```", from);
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t code_begin = open + 3;
  if (code_begin < text.size() && text[code_begin] == '\n') {
    ++code_begin;
  }
  const std::size_t close = text.find("```", code_begin);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t end = close + 3;
  if (end < text.size() && text[end] == '\n') {
    ++end;
  }
  return Fence{open, code_begin, close, end};
}

}  // namespace dwen::core::code_spans
