// The parts of io.hpp that the first frame uses too (the window shell posts to the UI thread,
// the theme ends the program on a misuse), apart from the I/O runtime and its core set-up.
#include "shell/io.hpp"

#include <cstdio>
#include <cstdlib>

namespace dwen::io {

std::recursive_mutex &detail::ui_handoff() {
  // Never destroyed: runtime threads may still queue calls while the program exits.
  static auto *handoff = new std::recursive_mutex;
  return *handoff;
}

[[noreturn]] void fatal(std::string_view expectation) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(expectation.size()), expectation.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace dwen::io
