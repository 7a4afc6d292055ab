// Opening arbitrary bytes as a file container never crashes, whole or streamed in pieces, and
// both ways agree; whatever seals opens again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "dwen/core/files/uploads.hpp"

namespace uploads = dwen::core::uploads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  constexpr std::array<std::uint8_t, 32> key = {7};
  const uploads::ByteView input(data, size);
  const auto whole = uploads::open_file(input, key);

  uploads::ContainerReader reader(key);
  uploads::Bytes out;
  const std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += piece) {
    ok = reader.write(input.subspan(at, std::min(piece, size - at)), out).has_value();
  }
  ok = ok && reader.finish(out).has_value();
  if (ok != whole.has_value() || (ok && out != *whole)) {
    std::abort();
  }

  const auto sealed = uploads::seal_file(input, key);
  const auto reopened = uploads::open_file(sealed, key);
  if (!reopened || *reopened != uploads::Bytes(input.begin(), input.end()) ||
      sealed.size() != uploads::container_size(size)) {
    std::abort();
  }
  return 0;
}
