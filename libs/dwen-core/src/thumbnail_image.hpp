#pragma once

// The decoded form every picture decoder of the thumbnails gives: 8-bit RGB, rows top to
// bottom, no padding. Grey is spread over the three channels, 16-bit and floating-point samples
// are scaled to 8 bits, and alpha is dropped, since the thumbnail JPEG has none.

#include <cstdint>
#include <optional>
#include <vector>

#include "dwen/core/uploads.hpp"

namespace dwen::core::uploads::detail {

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 3
};

// The pixel budget, checked from a header before any pixel is decoded: the image's pixels at
// `bytes_per_pixel` (at least the 3 of our RGB buffer) must fit in max_decoded_bytes.
// The decoders' own working memory is limited to what remains, where a library allows it.
bool within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);
std::uint64_t remaining_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// Library decoders.
std::optional<RgbImage> decode_png(ByteView bytes);
std::optional<RgbImage> decode_jpeg(ByteView bytes);
std::optional<RgbImage> decode_gif(ByteView bytes);
std::optional<RgbImage> decode_webp(ByteView bytes);
std::optional<RgbImage> decode_tiff(ByteView bytes);

// Formats no Debian library decodes; small readers of our own.
std::optional<RgbImage> decode_bmp(ByteView bytes);
std::optional<RgbImage> decode_ico(ByteView bytes);
std::optional<RgbImage> decode_pnm(ByteView bytes);
std::optional<RgbImage> decode_farbfeld(ByteView bytes);
std::optional<RgbImage> decode_hdr(ByteView bytes);

std::optional<RgbImage> decode_image(ByteView bytes);

// Triangle-filter resampling to exactly width × height.
RgbImage resize_triangle(const RgbImage &image, std::uint32_t width, std::uint32_t height);

// A baseline JPEG: JFIF 1:1, YCbCr sampled 1×1, the Annex K tables at the quality, the
// standard Huffman tables. None when the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage &image, int quality);

} // namespace dwen::core::uploads::detail
