// Any bytes go through the picture decoders and the thumbnail ladder without crashing; a
// thumbnail, when made, is a data URL of a JPEG within the size limit.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dwen/core/files/uploads.hpp"

namespace uploads = dwen::core::uploads;

namespace {

void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A hint for the surface reader, whose header has too many fixed fields to be found by chance:
// an input starting with 0xDD gets a well-formed header of a small size and one of the forms,
// chosen by the next bytes, in front of the rest, which becomes the pixel data.
std::vector<std::uint8_t> surface_of(const std::uint8_t *data, std::size_t size) {
  const std::uint32_t w = 1 + data[1] % 64, h = 1 + data[2] % 64;
  struct Form {
    std::uint32_t flags, fourcc, bits, r, g, b;
  };
  constexpr std::array<Form, 8> forms = {{
      {0x4, 0x31545844, 0, 0, 0, 0},  // DXT1
      {0x4, 0x33545844, 0, 0, 0, 0},  // DXT3
      {0x4, 0x35545844, 0, 0, 0, 0},  // DXT5
      {0x4, 0x30315844, 0, 0, 0, 0},  // DX10, with the extended header from the input
      {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF},
      {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF},
      {0x40, 0, 16, 0xF800, 0x7E0, 0x1F},
      {0x20000, 0, 8, 0xFF, 0, 0},
  }};
  const Form &f = forms[data[3] % forms.size()];
  std::vector<std::uint8_t> out = {'D', 'D', 'S', ' '};
  put32(out, 124);
  put32(out, 0x100F);
  put32(out, h);
  put32(out, w);
  for (int i = 0; i < 14; ++i)
    put32(out, 0);
  put32(out, 32);
  put32(out, f.flags);
  put32(out, f.fourcc);
  put32(out, f.bits);
  put32(out, f.r);
  put32(out, f.g);
  put32(out, f.b);
  for (int i = 0; i < 6; ++i)
    put32(out, 0);
  out.insert(out.end(), data + 4, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> hinted;
  if (size >= 4 && data[0] == 0xDD) {
    hinted = surface_of(data, size);
  }
  const auto info = uploads::make_thumbnail(hinted.empty() ? uploads::ByteView(data, size)
                                                           : uploads::ByteView(hinted));
  if (info.width.has_value() != info.height.has_value() || (info.thumb && !info.width)) {
    std::abort();
  }
  if (info.thumb) {
    const auto decoded = uploads::decode_data_url(*info.thumb);
    if (!decoded || decoded->first != "image/jpeg" ||
        decoded->second.size() > uploads::max_thumbnail_bytes) {
      std::abort();
    }
  }
  (void)uploads::decode_data_url(std::string_view(reinterpret_cast<const char *>(data), size));
  (void)uploads::mime_for_name(std::string_view(reinterpret_cast<const char *>(data), size));
  return 0;
}
