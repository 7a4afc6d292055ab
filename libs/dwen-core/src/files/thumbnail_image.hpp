#pragma once

// The decoded form every picture decoder of the thumbnails gives: 8-bit RGB, rows top to
// bottom, no padding. Grey is spread over the three channels, 16-bit and floating-point samples
// are scaled to 8 bits, and alpha is dropped, since the thumbnail JPEG has none.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "dwen/core/files/uploads.hpp"

namespace dwen::core::uploads::detail {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 3
  // The picture's own size, which is larger than width × height when the decoder scaled the
  // picture down while decoding it. decode_image always sets them; a decoder that does not scale
  // may leave them 0.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size of a width × height picture scaled to fit inside side × side with its aspect ratio
// kept, each side rounded to the nearest integer and at least 1; the picture's own size when it
// already fits (pictures are never enlarged).
Size fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// The pixel budget, checked from a header before any pixel is decoded: the image's pixels at
// `bytes_per_pixel` (at least the 3 of our RGB buffer) must fit in max_decoded_bytes.
// The decoders' own working memory is limited to what remains, where a library allows it.
bool within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
std::uint64_t remaining_budget(std::uint64_t width, std::uint64_t height,
                               std::uint64_t bytes_per_pixel);

// Library decoders.
std::optional<RgbImage> decode_png(ByteView bytes);
// With `fit` above 0, a JPEG is decoded at the smallest of the decoder's reduced scales whose
// pixels still cover fit_inside(width, height, fit) in both directions, for a caller that only
// scales it down to that size or below.
std::optional<RgbImage> decode_jpeg(ByteView bytes, std::uint32_t fit = 0);
std::optional<RgbImage> decode_gif(ByteView bytes);
std::optional<RgbImage> decode_webp(ByteView bytes);
std::optional<RgbImage> decode_tiff(ByteView bytes);

// Formats no Debian library decodes; small readers of our own.
std::optional<RgbImage> decode_bmp(ByteView bytes);
std::optional<RgbImage> decode_ico(ByteView bytes);
std::optional<RgbImage> decode_pnm(ByteView bytes);
std::optional<RgbImage> decode_farbfeld(ByteView bytes);
std::optional<RgbImage> decode_hdr(ByteView bytes);
std::optional<RgbImage> decode_dds(ByteView bytes);

// Through the OpenEXR library.
std::optional<RgbImage> decode_exr(ByteView bytes);

// The two formats recognised for thumbnails only: a picture download does not keep them, since
// nothing here shows them at full size.
bool is_dds(ByteView bytes);
bool is_exr(ByteView bytes);

// A linear floating-point sample as 8 bits: clamped to 0…1 (NaN is 0), no tone curve.
inline std::uint8_t linear_to_byte(float v) {
  if (!(v > 0.0f))
    return 0;
  if (v >= 1.0f)
    return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// One channel of a packed pixel given by its bit mask, scaled to 8 bits.
struct BitField {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit BitField(std::uint32_t m = 0) : mask(m) {
    if (m == 0) {
      return;
    }
    while (((m >> shift) & 1) == 0)
      ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1) == 1)
      ++bits;
  }
  std::uint8_t apply(std::uint32_t v) const {
    if (bits == 0) {
      return 0;
    }
    const std::uint32_t raw = (v & mask) >> shift;
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<std::uint8_t>(
        (static_cast<std::uint64_t>(std::min(raw, max)) * 255 + max / 2) / max);
  }
};

// Any recognised picture; `fit` as for decode_jpeg (the other formats ignore it).
std::optional<RgbImage> decode_image(ByteView bytes, std::uint32_t fit = 0);

// Triangle-filter resampling to exactly width × height.
RgbImage resize_triangle(const RgbImage &image, std::uint32_t width, std::uint32_t height);

// A baseline JPEG: JFIF 1:1, YCbCr sampled 1×1, the Annex K tables at the quality, the
// standard Huffman tables. None when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage &image, int quality);

}  // namespace dwen::core::uploads::detail
