// DirectDraw surfaces: our own reader, since Debian has no library that decodes them. It reads
// the first surface (the largest mipmap, the first face or slice) of the common forms: packed
// pixels given by bit masks (RGB and luminance, 8 to 32 bits per pixel) and the BC1, BC2 and
// BC3 block forms, from the classic header or the extended one that names a DXGI format. Every
// other form (other block codecs, YUV, alpha-only, floating point) is not an image here.
//
// The alpha of the block forms is never decoded: the thumbnail has none, and BC2 and BC3 keep
// it in a block of its own.

#include <array>
#include <cstring>

#include "files/thumbnail_image.hpp"

namespace dwen::core::uploads::detail {
namespace {

constexpr std::size_t magic_size = 4;
constexpr std::size_t header_bytes = 124;
constexpr std::size_t extended_bytes = 20;

constexpr std::uint32_t pf_fourcc = 0x4;
constexpr std::uint32_t pf_rgb = 0x40;
constexpr std::uint32_t pf_luminance = 0x20000;

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

std::uint32_t le32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

enum class Layout : std::uint8_t { Packed, Bc1, Bc2, Bc3 };

struct Surface {
  Layout layout = Layout::Packed;
  std::uint32_t bits = 0;  // packed forms: bits per pixel
  BitField red, green, blue;
  bool grey = false;     // luminance: the red mask is the grey level
  std::size_t data = 0;  // where the first surface begins
};

// The DXGI formats of the extended header that the forms above cover.
std::optional<Surface> from_dxgi(std::uint32_t format) {
  Surface s;
  switch (format) {
  case 71:
  case 72:
    s.layout = Layout::Bc1;
    return s;  // BC1 (sRGB or not)
  case 74:
  case 75:
    s.layout = Layout::Bc2;
    return s;  // BC2
  case 77:
  case 78:
    s.layout = Layout::Bc3;
    return s;  // BC3
  case 28:
  case 29:  // R8G8B8A8
    s.bits = 32, s.red = BitField(0x000000FF), s.green = BitField(0x0000FF00),
    s.blue = BitField(0x00FF0000);
    return s;
  case 87:
  case 88:
  case 91:
  case 93:  // B8G8R8A8, B8G8R8X8
    s.bits = 32, s.red = BitField(0x00FF0000), s.green = BitField(0x0000FF00),
    s.blue = BitField(0x000000FF);
    return s;
  case 85:  // B5G6R5
    s.bits = 16, s.red = BitField(0xF800), s.green = BitField(0x07E0), s.blue = BitField(0x001F);
    return s;
  case 86:  // B5G5R5A1
    s.bits = 16, s.red = BitField(0x7C00), s.green = BitField(0x03E0), s.blue = BitField(0x001F);
    return s;
  case 61:  // R8 as grey
    s.bits = 8, s.grey = true, s.red = BitField(0xFF);
    return s;
  default:
    return std::nullopt;
  }
}

std::optional<Surface> read_format(ByteView bytes) {
  const std::size_t pf = magic_size + 72;
  if (le32(bytes, pf) != 32)
    return std::nullopt;
  const std::uint32_t flags = le32(bytes, pf + 4);
  if ((flags & pf_fourcc) != 0) {
    const std::uint32_t code = le32(bytes, pf + 8);
    Surface s;
    s.data = magic_size + header_bytes;
    if (code == fourcc("DXT1"))
      s.layout = Layout::Bc1;
    // DXT2 and DXT4 store colours premultiplied by alpha; with the alpha dropped they are
    // shown as stored.
    else if (code == fourcc("DXT2") || code == fourcc("DXT3"))
      s.layout = Layout::Bc2;
    else if (code == fourcc("DXT4") || code == fourcc("DXT5"))
      s.layout = Layout::Bc3;
    else if (code == fourcc("DX10")) {
      const std::size_t ext = magic_size + header_bytes;
      if (bytes.size() < ext + extended_bytes)
        return std::nullopt;
      // Only two-dimensional textures (dimension 3); an array gives its first element.
      if (le32(bytes, ext + 4) != 3 || le32(bytes, ext + 12) == 0)
        return std::nullopt;
      auto dxgi = from_dxgi(le32(bytes, ext));
      if (!dxgi)
        return std::nullopt;
      dxgi->data = ext + extended_bytes;
      return dxgi;
    } else {
      return std::nullopt;
    }
    return s;
  }
  const std::uint32_t bits = le32(bytes, pf + 12);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return std::nullopt;
  const std::uint64_t limit = bits == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << bits) - 1;
  const std::uint32_t r = le32(bytes, pf + 16), g = le32(bytes, pf + 20), b = le32(bytes, pf + 24);
  Surface s;
  s.bits = bits;
  s.data = magic_size + header_bytes;
  if ((flags & pf_rgb) != 0) {
    if (r == 0 || g == 0 || b == 0 || r > limit || g > limit || b > limit)
      return std::nullopt;
    s.red = BitField(r), s.green = BitField(g), s.blue = BitField(b);
    return s;
  }
  if ((flags & pf_luminance) != 0) {
    if (r == 0 || r > limit)
      return std::nullopt;
    s.grey = true;
    s.red = BitField(r);
    return s;
  }
  return std::nullopt;
}

using Rgb = std::array<std::uint8_t, 3>;

Rgb from565(std::uint32_t c) {
  const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
          static_cast<std::uint8_t>(b << 3 | b >> 2)};
}

// The colour half of a block: two 5:6:5 end points and sixteen 2-bit indices, row by row.
// BC1 with the first end point not above the second has three colours and black; BC2 and BC3
// always have four.
void decode_colour_block(const std::uint8_t *block, bool four_always, RgbImage &out,
                         std::uint32_t bx, std::uint32_t by) {
  const std::uint32_t c0 = block[0] | static_cast<std::uint32_t>(block[1]) << 8;
  const std::uint32_t c1 = block[2] | static_cast<std::uint32_t>(block[3]) << 8;
  std::array<Rgb, 4> palette{from565(c0), from565(c1), Rgb{}, Rgb{}};
  for (std::size_t i = 0; i < 3; ++i) {
    const unsigned a = palette[0][i], b = palette[1][i];
    if (four_always || c0 > c1) {
      palette[2][i] = static_cast<std::uint8_t>((2 * a + b + 1) / 3);
      palette[3][i] = static_cast<std::uint8_t>((a + 2 * b + 1) / 3);
    } else {
      palette[2][i] = static_cast<std::uint8_t>((a + b + 1) / 2);
      palette[3][i] = 0;
    }
  }
  const std::uint32_t indices = le32(ByteView(block, 8), 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    const std::uint32_t py = by * 4 + y;
    if (py >= out.height)
      break;
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint32_t px = bx * 4 + x;
      if (px >= out.width)
        break;
      const Rgb &c = palette[(indices >> (2 * (y * 4 + x))) & 3];
      std::memcpy(out.pixels.data() + (std::size_t{py} * out.width + px) * 3, c.data(), 3);
    }
  }
}

}  // namespace

bool is_dds(ByteView bytes) {
  return bytes.size() >= magic_size && std::memcmp(bytes.data(), "DDS ", magic_size) == 0;
}

std::optional<RgbImage> decode_dds(ByteView bytes) {
  if (!is_dds(bytes) || bytes.size() < magic_size + header_bytes ||
      le32(bytes, magic_size) != header_bytes) {
    return std::nullopt;
  }
  const std::uint32_t height = le32(bytes, magic_size + 8);
  const std::uint32_t width = le32(bytes, magic_size + 12);
  if (!within_budget(width, height, 4))
    return std::nullopt;
  const auto surface = read_format(bytes);
  if (!surface || surface->data > bytes.size())
    return std::nullopt;
  const ByteView data = bytes.subspan(surface->data);

  // Every byte of the first surface is there before the picture is allocated. The row pitch
  // is worked out from the width; the header's own figure is often wrong in files seen about.
  const bool blocks = surface->layout != Layout::Packed;
  const std::size_t block_size = surface->layout == Layout::Bc1 ? 8 : 16;
  const std::size_t row_bytes = blocks ? (std::size_t{width} + 3) / 4 * block_size
                                       : (std::size_t{width} * surface->bits + 7) / 8;
  const std::size_t rows = blocks ? (std::size_t{height} + 3) / 4 : height;
  if (data.size() / row_bytes < rows)
    return std::nullopt;

  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  if (blocks) {
    // BC2 and BC3 keep their alpha block first, the colour block after it.
    const std::size_t colour_at = surface->layout == Layout::Bc1 ? 0 : 8;
    for (std::uint32_t by = 0; by < rows; ++by) {
      for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        const std::uint8_t *block = data.data() + by * row_bytes + bx * block_size + colour_at;
        decode_colour_block(block, surface->layout != Layout::Bc1, out, bx, by);
      }
    }
    return out;
  }
  const std::size_t pixel_bytes = surface->bits / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t *line = data.data() + y * row_bytes;
    std::uint8_t *dst = out.pixels.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < pixel_bytes; ++k) {
        v |= static_cast<std::uint32_t>(line[x * pixel_bytes + k]) << (8 * k);
      }
      if (surface->grey) {
        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = surface->red.apply(v);
      } else {
        dst[x * 3] = surface->red.apply(v);
        dst[x * 3 + 1] = surface->green.apply(v);
        dst[x * 3 + 2] = surface->blue.apply(v);
      }
    }
  }
  return out;
}

}  // namespace dwen::core::uploads::detail
