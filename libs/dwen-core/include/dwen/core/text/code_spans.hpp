#pragma once

// Inline code spans of a message text: a backquote, one or more characters that are neither a
// backquote nor a line feed, and a closing backquote. The markup shows such a span as code, and
// the mention conversion leaves it alone, so both use this one scanner: a text shown as code is
// never taken for a mention.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dwen::core::code_spans {

// Byte offsets into the scanned text. The span's text without its backquotes is
// [begin + 1, end - 1); it is never empty.
struct CodeSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t content_begin() const { return begin + 1; }
  std::size_t content_end() const { return end - 1; }
  std::string_view content(std::string_view text) const {
    return text.substr(content_begin(), content_end() - content_begin());
  }
  friend bool operator==(const CodeSpan &, const CodeSpan &) = default;
};

// The leftmost span that starts at or after `from`, or none. Each byte is looked at a bounded
// number of times, so scanning a whole text span by span is linear in its length.
std::optional<CodeSpan> next_code_span(std::string_view text, std::size_t from = 0);

// Every span of the text, left to right, not overlapping.
std::vector<CodeSpan> code_spans(std::string_view text);

// A fenced block: three backquotes, an optional line feed, the shortest run of anything, three
// backquotes, an optional line feed. Byte offsets into the scanned text.
struct Fence {
  std::size_t begin = 0;       // the first opening backquote
  std::size_t code_begin = 0;  // after the opening backquotes and their optional line feed
  std::size_t code_end = 0;    // the first closing backquote
  std::size_t end = 0;         // after the closing backquotes and an optional line feed
  friend bool operator==(const Fence &, const Fence &) = default;
};

// The leftmost fenced block at or after `from`, or none. Once an opening fence finds no closing
// one, no later opening can, so scanning a whole text fence by fence is one pass.
std::optional<Fence> next_fence(std::string_view text, std::size_t from = 0);

}  // namespace dwen::core::code_spans
