/*
 * Turns the bytes of a picture into a small JPEG data URL together with the picture's original
 * size. The bytes are decoded once, by the decoder that their signature selects, and the result is
 * then scaled and encoded at falling sizes and qualities until one attempt is small enough.
 * Scaling runs in two passes with precomputed triangle weights, and encoding goes through libjpeg
 * with its errors turned into a false return. The budget helpers at the top bound the memory a
 * decoder may take, and must be asked before pixels are allocated.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "dwen/proto/codec.hpp"
#include "files/thumbnail_image.hpp"

namespace dwen::core::uploads {
namespace detail {

// True when a picture of this size fits the decoding budget. Zero sides and sides that do not fit
// 32 bits are refused, so callers may use the sides as divisors and store them as 32-bit values.
bool within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0 || width >= (std::uint64_t{1} << 32) ||
      height >= (std::uint64_t{1} << 32)) {
    return false;
  }
  // Fewer than 3 bytes per pixel count as 3, because the decoded result is RGB whatever the file
  // holds; a one-channel picture is therefore charged 3. This also rules out a division by zero.
  const std::uint64_t limit = max_decoded_bytes / std::max<std::uint64_t>(bytes_per_pixel, 3);
  // Both sides are at most the limit (below 2^30), so their product cannot overflow.
  if (width > limit || height > limit) {
    return false;
  }
  return width * height <= limit;
}

std::uint64_t remaining_budget(std::uint64_t width, std::uint64_t height,
                               std::uint64_t bytes_per_pixel) {
  // Call this only after within_budget accepted the same figures; that check is what keeps this
  // product from overflowing.
  const std::uint64_t used = width * height * std::max<std::uint64_t>(bytes_per_pixel, 3);
  return used >= max_decoded_bytes ? 0 : max_decoded_bytes - used;
}

// Keeps the aspect ratio and never enlarges. With a side of 400, 1000x500 has a ratio of 0.4 and
// becomes 400x200. With 4000x3 the height would round from 0.3 to 0, so it is raised to 1.
Size fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (std::max(width, height) <= side) {
    return {width, height};
  }
  const double r = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  return {static_cast<std::uint32_t>(std::max(1.0, std::round(width * r))),
          static_cast<std::uint32_t>(std::max(1.0, std::round(height * r)))};
}

namespace {

// DDS and EXR are tested first because sniff_image has no format for them. Only the JPEG decoder
// makes use of the wanted size; the others decode at full size.
std::optional<RgbImage> decode_any(ByteView bytes, std::uint32_t fit) {
  if (is_dds(bytes)) {
    return decode_dds(bytes);
  }
  if (is_exr(bytes)) {
    return decode_exr(bytes);
  }
  const auto format = sniff_image(bytes);
  if (!format) {
    return std::nullopt;
  }
  switch (*format) {
  case ImageFormat::Png:
    return decode_png(bytes);
  case ImageFormat::Jpeg:
    return decode_jpeg(bytes, fit);
  case ImageFormat::Gif:
    return decode_gif(bytes);
  case ImageFormat::Webp:
    return decode_webp(bytes);
  case ImageFormat::Tiff:
    return decode_tiff(bytes);
  case ImageFormat::Bmp:
    return decode_bmp(bytes);
  case ImageFormat::Ico:
    return decode_ico(bytes);
  case ImageFormat::Pnm:
    return decode_pnm(bytes);
  case ImageFormat::Farbfeld:
    return decode_farbfeld(bytes);
  case ImageFormat::Hdr:
    return decode_hdr(bytes);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RgbImage> decode_image(ByteView bytes, std::uint32_t fit) {
  auto image = decode_any(bytes, fit);
  // A zero source width means that the decoder did not shrink the picture, so its decoded size is
  // also the original one. The JPEG decoder fills in both itself, as it may return a reduced
  // picture.
  if (image && image->source_width == 0) {
    image->source_width = image->width;
    image->source_height = image->height;
  }
  return image;
}

namespace {

// The weights of one output sample: a triangle as wide as one output pixel measured in input
// pixels (at least one input pixel), normalised to sum to 1.
struct Taps {
  // Input index of the first weight: weights[k] belongs to input sample first + k.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Both lengths must be at least 1. Taking 4 samples to 2, the ratio is 2 and the first output
// sample is centred at 1.0. Inputs 0, 1 and 2 lie 0.5, 0.5 and 1.5 away, which gives weights of
// 0.75, 0.75 and 0.25, and after division by their sum 3/7, 3/7 and 1/7.
std::vector<Taps> triangle_taps(std::uint32_t in, std::uint32_t out) {
  const double ratio = static_cast<double>(in) / out;
  // When enlarging, the ratio is below 1 and the triangle keeps a reach of one input pixel, which
  // amounts to linear interpolation. A narrower one could fall between two samples.
  const double scale = std::max(1.0, ratio);
  std::vector<Taps> taps(out);
  for (std::uint32_t x = 0; x < out; ++x) {
    // Sample centres lie at half positions, in the output here and in the input below; without the
    // halves the picture would shift.
    const double center = (x + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - scale));
    left = std::clamp<std::int64_t>(left, 0, in - 1);
    auto right = static_cast<std::int64_t>(std::ceil(center + scale));
    // The lower bound of left + 1 guarantees at least one weight, which the fallback below and the
    // resize loops rely on. It cannot exceed the upper bound, as left is at most in - 1.
    right = std::clamp<std::int64_t>(right, left + 1, in);
    Taps &t = taps[x];
    t.first = static_cast<std::uint32_t>(left);
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      const double d = std::abs((i + 0.5 - center) / scale);
      const double w = d < 1.0 ? 1.0 - d : 0.0;
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {
      // Cannot happen with the support above, but never divide by zero.
      std::fill(t.weights.begin(), t.weights.end(), 0.0f);
      t.weights[0] = 1.0f;
      sum = 1;
    }
    // At the borders part of the triangle is cut off and the weights add up to less. Dividing by
    // their actual sum keeps the edges from turning dark.
    for (float &w : t.weights) {
      w = static_cast<float>(w / sum);
    }
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  // Rounded and clamped before the cast, since a float sum can land slightly outside the byte
  // range and would otherwise wrap.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

struct JpegError {
  // Must stay the first member: jpeg_fail gets a pointer to this part and casts it back to the
  // whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, and the library's default one ends the
// process. The jump goes to the setjmp in encode_into.
void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

// Kept apart from the C++ objects of its caller: a longjmp out of libjpeg lands here, where
// nothing with a destructor lives.
bool encode_into(const RgbImage &image, int quality, unsigned char **out, unsigned long *size) {
  // Zeroed so that the destroy call on the failure path finds no memory manager if creating the
  // compressor is what failed.
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  error.mgr.emit_message = jpeg_quiet;
  error.mgr.output_message = jpeg_quiet_output;
  // Has to be set before the first libjpeg call that can fail, or jpeg_fail would jump to an unset
  // buffer.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // With a null pointer passed in, libjpeg allocates the output with malloc and enlarges it as
  // needed. The caller owns it and frees it.
  jpeg_mem_dest(&info, out, size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space set just above, and they reset the quantisation
  // tables, so the quality has to come after them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Factors of 1 for each component keep colour at full resolution. The defaults would halve it in
  // both directions, which shows in a picture this small.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = FALSE;
  info.write_JFIF_header = TRUE;
  // Unit 0 makes the two densities a plain aspect ratio, here square pixels, and not a resolution.
  info.density_unit = 0;
  info.X_density = 1;
  info.Y_density = 1;
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{image.width} * 3;
  while (info.next_scanline < info.image_height) {
    // The cast is needed only because the libjpeg call takes non-const rows; it reads them and
    // advances next_scanline itself.
    auto *row = const_cast<JSAMPLE *>(image.pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

// The inner loops are plain multiply-adds over long rows; they are worth vectorising even in
// builds whose optimisation level leaves loops with remainders alone.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]]
#endif
RgbImage resize_triangle(const RgbImage &image, std::uint32_t width, std::uint32_t height) {
  // Vertical pass first: it works on whole rows and brings the row count down early.
  const auto rows = triangle_taps(image.height, height);
  const auto cols = triangle_taps(image.width, width);
  const std::size_t in_stride = std::size_t{image.width} * 3;

  // Starts at zero because the rows are added up in it. Keeping floats here means that each value
  // is rounded only once, after the second pass.
  std::vector<float> vertical(std::size_t{height} * in_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    float *dst = vertical.data() + y * in_stride;
    const Taps &t = rows[y];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const std::uint8_t *src = image.pixels.data() + (t.first + k) * in_stride;
      for (std::size_t i = 0; i < in_stride; ++i) {
        dst[i] += w * src[i];
      }
    }
  }

  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float *src = vertical.data() + y * in_stride;
    std::uint8_t *dst = out.pixels.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps &t = cols[x];
      float r = 0, g = 0, b = 0;
      // Reads stay within the row, because triangle_taps ends each window at the input width.
      const float *p = src + std::size_t{t.first} * 3;
      for (float w : t.weights) {
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
        p += 3;
      }
      dst[x * 3] = to_byte(r);
      dst[x * 3 + 1] = to_byte(g);
      dst[x * 3 + 2] = to_byte(b);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbImage &image, int quality) {
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  const bool ok = encode_into(image, quality, &buffer, &size);
  std::optional<std::vector<std::uint8_t>> result;
  if (ok && buffer != nullptr) {
    result.emplace(buffer, buffer + size);
  }
  // Runs after success and failure alike, once the bytes have been copied; freeing a null pointer
  // does nothing.
  std::free(buffer);
  return result;
}

}  // namespace detail

// Undecodable bytes give an empty result. If the picture decodes but no attempt fits the limit,
// its size is still returned, without a thumbnail.
ImageInfo make_thumbnail(ByteView bytes) {
  // Largest first; each side is scaled from the decoded picture itself.
  constexpr std::array<std::uint32_t, 3> sides = {400, 300, 200};
  // Decoded no larger than the first side needs, which covers the smaller ones too.
  auto decoded = detail::decode_image(bytes, sides.front());
  if (!decoded || decoded->width == 0 || decoded->height == 0) {
    return {};
  }
  // The original size is reported and also sets the target sizes. A 4000x3000 JPEG may arrive
  // decoded at 500x375, yet the first target is still worked out from 4000x3000, as 400x300.
  const std::uint32_t w = decoded->source_width;
  const std::uint32_t h = decoded->source_height;
  ImageInfo info{w, h, std::nullopt};
  for (const std::uint32_t side : sides) {
    detail::RgbImage scaled;
    const detail::RgbImage *source = &*decoded;
    // A picture already within this side is encoded as decoded, without resampling.
    if (std::max(w, h) > side) {
      const auto size = detail::fit_inside(w, h, side);
      scaled = detail::resize_triangle(*decoded, size.width, size.height);
      source = &scaled;
    }
    // Quality drops before size does: 80, 60 and 45 are tried at one side before the next smaller
    // one. The limit applies to the JPEG bytes, and the base64 text is about a third longer.
    for (const int quality : {80, 60, 45}) {
      auto jpeg = detail::encode_jpeg(*source, quality);
      if (jpeg && jpeg->size() <= max_thumbnail_bytes) {
        info.thumb = "data:image/jpeg;base64," +
                     proto::codec::b64_encode(*jpeg, proto::codec::Alphabet::Standard);
        return info;
      }
    }
  }
  return info;
}

}  // namespace dwen::core::uploads
