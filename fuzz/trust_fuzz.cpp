// A session's trust file, as its text comes back from disk, and the key marks worked out on what
// it held.
//
// Whatever the bytes, reading gives a state or an error value. What reads must write and read
// back to the same state, and writing that again must give the same text. For every person the
// file pins, a fetched list equal to the pinned versions marks nothing, and a pinned version that
// comes back with another key marks the person changed. The state read has no path, so nothing
// here touches the disk.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/keys/trust_state.hpp"

namespace {

namespace trust = dwen::core::trust;
using dwen::core::keyring::KeyVersion;

std::vector<KeyVersion> pinned(const trust::TrustState &state, std::int64_t user) {
  std::vector<KeyVersion> out;
  for (const auto &[version, keys] : state.people.at(user)) {
    out.push_back(KeyVersion{version, keys.first, keys.second});
  }
  return out;
}

void check_marks(const trust::TrustState &read) {
  for (const auto &[user, versions] : read.people) {
    const std::vector<KeyVersion> same = pinned(read, user);

    trust::TrustState state = read;
    const auto seen = trust::observe_keys(state, user, same);
    if (seen.outcome != trust::Outcome::Nothing || seen.saved || !(state == read)) {
      std::abort();
    }

    if (same.empty()) {
      continue;
    }
    std::vector<KeyVersion> swapped = same;
    swapped.front().public_key += "x";
    const auto changed = trust::observe_keys(state, user, swapped);
    if (changed.outcome != trust::Outcome::Changed || !state.changed.contains(user) ||
        state.people != read.people) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto state = trust::read_pins(text);
  if (!state) {
    (void)state.error().to_string();
    return 0;
  }
  if (state->path) {
    std::abort();
  }
  const std::string written = trust::write_pins(*state);
  auto again = trust::read_pins(written);
  if (!again || !(*again == *state)) {
    std::abort();
  }
  if (trust::write_pins(*again) != written) {
    std::abort();
  }
  check_marks(*state);
  return 0;
}
