// Base64 reading in both alphabets: nothing crashes, and whatever is accepted has exactly one
// text (the canonical one we write back), so a value cannot be re-encoded into a second form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dwen/proto/codec.hpp"

namespace codec = dwen::proto::codec;

namespace {

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const dwen::proto::ByteView bytes(data, size);

  if (const auto decoded = codec::b64_decode(text)) {
    // The URL form drops any trailing "=" and is otherwise the text itself.
    const auto end = text.find_last_not_of('=');
    const std::string_view stripped = end == std::string_view::npos ? "" : text.substr(0, end + 1);
    check(codec::b64_encode(*decoded) == stripped);
  } else {
    check(decoded.error() == codec::Error::malformed("base64"));
  }
  if (const auto decoded = codec::b64_decode(text, codec::Alphabet::Standard)) {
    check(codec::b64_encode(*decoded, codec::Alphabet::Standard) == text);
  } else {
    check(decoded.error() == codec::Error::malformed("base64"));
  }

  // Any bytes survive a round trip through either alphabet.
  for (const auto alphabet : {codec::Alphabet::Url, codec::Alphabet::Standard}) {
    const std::string encoded = codec::b64_encode(bytes, alphabet);
    const auto back = codec::b64_decode(encoded, alphabet);
    check(back.has_value() && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  }
  return 0;
}
