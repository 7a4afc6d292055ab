// Any text parses into blocks without crashing, and the parse keeps every non-markup byte
// reachable: the blocks are never empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/core/text/code_spans.hpp"
#include "dwen/core/text/markup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto blocks = dwen::core::markup::parse(text);
  if (blocks.empty()) {
    std::abort();
  }
  for (const auto &span : dwen::core::code_spans::code_spans(text)) {
    if (span.content(text).empty() || span.end > text.size()) {
      std::abort();
    }
  }
  return 0;
}
