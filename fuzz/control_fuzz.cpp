// Control-channel frames and messages from a peer: decoding must not crash, and whatever decodes
// must encode to a frame that decodes to the same message.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dwen/proto/control.hpp"

namespace control = dwen::proto::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const dwen::proto::ByteView input(data, size);

  // The input as a stream of frames, split the way the stream reader does it.
  dwen::proto::ByteView rest = input;
  while (rest.size() >= 4) {
    const std::uint32_t n = (std::uint32_t{rest[0]} << 24) | (std::uint32_t{rest[1]} << 16) |
                            (std::uint32_t{rest[2]} << 8) | std::uint32_t{rest[3]};
    if (n > control::max_frame_body || n > rest.size() - 4)
      break;
    auto message = control::decode_control(rest.subspan(4, n));
    if (message) {
      const dwen::proto::Bytes frame = control::encode_control(*message);
      auto again = control::decode_control(dwen::proto::ByteView(frame).subspan(4));
      if (!again || !(*again == *message))
        std::abort();
    } else if (!(message.error() == dwen::proto::codec::Error::malformed("control message"))) {
      std::abort();
    }
    rest = rest.subspan(4 + n);
  }

  // And the whole input as one body, and as a route.
  if (auto message = control::decode_control(input)) {
    std::string json;
    control::serialize_message(json, *message);
    auto again = control::deserialize_message(json);
    if (!again || !(*again == *message))
      std::abort();
  }
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (auto route = control::deserialize_route(text)) {
    auto again = control::deserialize_route(dwen::proto::json::write(*route));
    if (!again || !(*again == *route))
      std::abort();
  }
  return 0;
}
