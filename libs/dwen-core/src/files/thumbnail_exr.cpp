// OpenEXR pictures through the OpenEXR library, read from memory.
//
// The header is parsed first by the library's core reader, which reads nothing but the headers
// and allocates nothing for the pixels; from it the pixel budget and an estimate of what the
// decoding will hold (the chunk offset table, one chunk packed and unpacked, our band of rows)
// are checked, and every chunk's leader is checked against the file, before the full decoder
// ever sees it. The decoder then reads bands of rows
// as half-float RGBA, which are clamped to 0…1 and scaled to 8 bits, as the Radiance pictures
// are: no tone curve, values above 1 are white and NaN is black.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <openexr.h>

#include "files/thumbnail_image.hpp"

namespace dwen::core::uploads::detail {
namespace {

// ---------------------------------------------------------------------------------------------
// The header check

struct Source {
  ByteView bytes;
};

int64_t core_read(exr_const_context_t, void *user, void *buffer, uint64_t size, uint64_t offset,
                  exr_stream_error_func_ptr_t) {
  const auto *source = static_cast<const Source *>(user);
  if (offset >= source->bytes.size()) {
    return 0;
  }
  const std::uint64_t n = std::min<std::uint64_t>(size, source->bytes.size() - offset);
  std::memcpy(buffer, source->bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

int64_t core_size(exr_const_context_t, void *user) {
  return static_cast<int64_t>(static_cast<const Source *>(user)->bytes.size());
}

void core_quiet(exr_const_context_t, exr_result_t, const char *) {}

struct Plan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t band_rows = 0;
};

// Closes the core context on every path.
struct CoreContext {
  exr_context_t ctx = nullptr;
  ~CoreContext() {
    if (ctx != nullptr) {
      exr_finish(&ctx);
    }
  }
};

std::optional<Plan> check_header(ByteView bytes) {
  Source source{bytes};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &source;
  init.read_fn = core_read;
  init.size_fn = core_size;
  init.error_handler_fn = core_quiet;
  init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  CoreContext core;
  if (exr_start_read(&core.ctx, "picture", &init) != EXR_ERR_SUCCESS) {
    return std::nullopt;
  }
  int parts = 0;
  exr_storage_t storage{};
  exr_attr_box2i_t window{};
  const exr_attr_chlist_t *channels = nullptr;
  int32_t chunks = 0;
  uint64_t unpacked = 0;
  if (exr_get_count(core.ctx, &parts) != EXR_ERR_SUCCESS || parts < 1 ||
      exr_get_storage(core.ctx, 0, &storage) != EXR_ERR_SUCCESS ||
      (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) ||
      exr_get_data_window(core.ctx, 0, &window) != EXR_ERR_SUCCESS ||
      exr_get_channels(core.ctx, 0, &channels) != EXR_ERR_SUCCESS || channels == nullptr ||
      channels->num_channels < 1 || exr_get_chunk_count(core.ctx, 0, &chunks) != EXR_ERR_SUCCESS ||
      chunks < 1 || exr_get_chunk_unpacked_size(core.ctx, 0, &unpacked) != EXR_ERR_SUCCESS) {
    return std::nullopt;
  }
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  // What one pixel takes in the file, every channel at full size: at least the 8 bytes of
  // the half-float RGBA the decoder gives.
  std::uint64_t native = 0;
  for (int i = 0; i < channels->num_channels; ++i) {
    native += channels->entries[i].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
  }
  native = std::max<std::uint64_t>(native, 8);
  if (!within_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     native)) {
    return std::nullopt;
  }
  // Every chunk has an eight-byte entry in the file's offset table, so a header that claims
  // more chunks than the file could list is a lie; refusing it keeps the decoder from
  // allocating a table for them.
  if (static_cast<std::uint64_t>(chunks) > bytes.size() / 8) {
    return std::nullopt;
  }
  // Rows per band: one chunk's height, so no chunk is decoded twice.
  std::uint64_t rows = 16;
  if (storage == EXR_STORAGE_TILED) {
    uint32_t tile_w = 0, tile_h = 0;
    exr_tile_level_mode_t level{};
    exr_tile_round_mode_t round{};
    if (exr_get_tile_descriptor(core.ctx, 0, &tile_w, &tile_h, &level, &round) != EXR_ERR_SUCCESS ||
        tile_w == 0 || tile_h == 0) {
      return std::nullopt;
    }
    rows = tile_h;
  } else {
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(core.ctx, 0, &lines) != EXR_ERR_SUCCESS || lines < 1) {
      return std::nullopt;
    }
    rows = static_cast<std::uint64_t>(lines);
  }
  rows = std::min(std::max<std::uint64_t>(rows, 16), static_cast<std::uint64_t>(height));
  // The decoder keeps the offset table, a chunk as read and as unpacked (and its compressor's
  // scratch of the same size) and, for tiles, a row of tiles across the picture; we keep a
  // band of RGBA rows.
  const auto w = static_cast<std::uint64_t>(width);
  const std::uint64_t working =
      static_cast<std::uint64_t>(chunks) * 8 + 3 * unpacked + rows * w * native + rows * w * 8;
  if (working > remaining_budget(w, static_cast<std::uint64_t>(height), native)) {
    return std::nullopt;
  }
  // Every chunk of the full-size picture must be where the table says, with a leader that
  // fits it and no more packed bytes than it unpacks to (a writer stores a chunk raw when
  // packing does not help; uncompressed chunks are exactly their size). A short chunk would
  // otherwise leave part of the decoder's buffer unwritten, and those stale bytes would end
  // up in a thumbnail that is sent to others.
  auto chunk_ok = [](exr_result_t result, const exr_chunk_info_t &chunk) {
    return result == EXR_ERR_SUCCESS && chunk.packed_size <= chunk.unpacked_size &&
           (chunk.compression != EXR_COMPRESSION_NONE || chunk.packed_size == chunk.unpacked_size);
  };
  if (storage == EXR_STORAGE_TILED) {
    uint32_t tile_w = 0, tile_h = 0;
    exr_tile_level_mode_t level{};
    exr_tile_round_mode_t round{};
    exr_get_tile_descriptor(core.ctx, 0, &tile_w, &tile_h, &level, &round);
    const std::uint64_t across = (w + tile_w - 1) / tile_w;
    const std::uint64_t down = (static_cast<std::uint64_t>(height) + tile_h - 1) / tile_h;
    if (across * down > static_cast<std::uint64_t>(chunks)) {
      return std::nullopt;
    }
    for (std::uint64_t ty = 0; ty < down; ++ty) {
      for (std::uint64_t tx = 0; tx < across; ++tx) {
        exr_chunk_info_t chunk{};
        if (!chunk_ok(exr_read_tile_chunk_info(core.ctx, 0, static_cast<int>(tx),
                                               static_cast<int>(ty), 0, 0, &chunk),
                      chunk)) {
          return std::nullopt;
        }
      }
    }
  } else {
    int32_t lines = 1;
    exr_get_scanlines_per_chunk(core.ctx, 0, &lines);
    for (std::int64_t y = window.min.y; y <= window.max.y; y += lines) {
      exr_chunk_info_t chunk{};
      if (!chunk_ok(exr_read_scanline_chunk_info(core.ctx, 0, static_cast<int>(y), &chunk),
                    chunk)) {
        return std::nullopt;
      }
    }
  }
  return Plan{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
              static_cast<std::uint32_t>(rows)};
}

// ---------------------------------------------------------------------------------------------
// The decoder's input: the file's bytes, never a temporary file.

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(ByteView bytes) : Imf::IStream("picture"), bytes_(bytes) {}

  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - at_) {
      throw Iex::InputExc("the picture ends early");
    }
    std::memcpy(c, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::uint64_t>(n);
    return at_ < bytes_.size();
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override {
    if (pos > bytes_.size()) {
      throw Iex::InputExc("a seek past the end of the picture");
    }
    at_ = pos;
  }
  void clear() override {}

 private:
  ByteView bytes_;
  std::uint64_t at_ = 0;
};

// The frame buffer's base is the address the decoder would use for pixel (0, 0) of the file's
// coordinates, which may lie outside the band; it is computed as an integer so that no
// out-of-range pointer is formed here.
Imf::Rgba *band_base(std::vector<Imf::Rgba> &band, std::int64_t min_x, std::int64_t first_row,
                     std::uint32_t width) {
  const auto start = reinterpret_cast<std::uintptr_t>(band.data());
  const std::int64_t offset =
      -(min_x + first_row * std::int64_t{width}) * static_cast<std::int64_t>(sizeof(Imf::Rgba));
  return reinterpret_cast<Imf::Rgba *>(start + static_cast<std::uintptr_t>(offset));
}

bool exr_decode_into(ByteView bytes, const Plan &plan, RgbImage &out) {
  MemoryStream stream(bytes);
  // No worker threads: the thumbnail already runs on a pool thread of its own.
  Imf::RgbaInputFile file(stream, 0);
  // Only depth, masks or other data and no colour or luminance: not a picture to show.
  if ((file.channels() & (Imf::WRITE_RGB | Imf::WRITE_Y)) == 0) {
    return false;
  }
  const Imath::Box2i window = file.dataWindow();
  if (std::int64_t{window.max.x} - window.min.x + 1 != plan.width ||
      std::int64_t{window.max.y} - window.min.y + 1 != plan.height) {
    return false;
  }
  out.width = plan.width;
  out.height = plan.height;
  out.pixels.resize(std::size_t{plan.width} * plan.height * 3);
  std::vector<Imf::Rgba> band(std::size_t{plan.width} * plan.band_rows);
  for (std::uint32_t top = 0; top < plan.height; top += plan.band_rows) {
    const std::uint32_t rows = std::min(plan.band_rows, plan.height - top);
    const std::int64_t first = std::int64_t{window.min.y} + top;
    file.setFrameBuffer(band_base(band, window.min.x, first, plan.width), 1, plan.width);
    file.readPixels(static_cast<int>(first), static_cast<int>(first + rows - 1));
    std::uint8_t *dst = out.pixels.data() + std::size_t{top} * plan.width * 3;
    for (std::size_t i = 0; i < std::size_t{rows} * plan.width; ++i) {
      dst[i * 3] = linear_to_byte(band[i].r);
      dst[i * 3 + 1] = linear_to_byte(band[i].g);
      dst[i * 3 + 2] = linear_to_byte(band[i].b);
    }
  }
  return true;
}

}  // namespace

bool is_exr(ByteView bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F && bytes[2] == 0x31 &&
         bytes[3] == 0x01;
}

std::optional<RgbImage> decode_exr(ByteView bytes) {
  if (!is_exr(bytes)) {
    return std::nullopt;
  }
  const auto plan = check_header(bytes);
  if (!plan) {
    return std::nullopt;
  }
  RgbImage out;
  try {
    if (!exr_decode_into(bytes, *plan, out)) {
      return std::nullopt;
    }
  } catch (...) {
    // The library reports every damaged or unsupported file by throwing; all of them, and
    // running out of memory, mean "not an image".
    return std::nullopt;
  }
  return out;
}

}  // namespace dwen::core::uploads::detail
