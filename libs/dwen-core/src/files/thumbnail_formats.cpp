// Readers of our own for the picture formats Debian has no decoding library for: BMP (and the
// BMP pictures inside ICO files), the PNM family, farbfeld and Radiance HDR. Every read is
// bounds-checked; anything short or inconsistent is "not an image".

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "files/thumbnail_image.hpp"

namespace dwen::core::uploads::detail {
namespace {

// Turns the bytes of a picture held in memory into 8-bit RGB rows, top row first. Each decoder
// checks the signature, reads the size, holds it against the shared pixel budget and the bytes
// really present, and only then allocates its output. BMP and ICO meet in one bitmap reader,
// though an icon may instead hand its picture to the PNG decoder. The PNM reader walks its text
// header with a cursor whose final position marks where the samples begin. The small integer
// readers check no bounds themselves, so a size test must come before every call to them. No state
// outlives a call.
std::uint32_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
// Joins two little-endian halves, the low one first, so the caller must have made sure of four
// bytes from `at`.
std::uint32_t le32(ByteView b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// Farbfeld stores its numbers high byte first: 00 00 01 00 is 256. Each byte is widened before the
// shift, so a top byte of 128 or more does not run into the sign of an int.
std::uint32_t be32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// ---------------------------------------------------------------------------------------------
// BMP and ICO

// A device-independent bitmap: the info header at `dib`, pixels at `pixels` (an offset into
// `file`), or straight after the palette when none is given (ICO).
std::optional<RgbImage> decode_dib(ByteView file, std::size_t dib,
                                   std::optional<std::size_t> pixels, bool in_icon) {
  // The header's own length must be readable before it can be used to check the rest of the
  // header.
  if (dib + 4 > file.size())
    return std::nullopt;
  const std::uint32_t header = le32(file, dib);
  // With the whole header inside the file, the fixed offsets read below need no checks of their
  // own: the 12-byte form is read up to byte 12, the longer ones up to byte 36.
  if (header < 12 || dib + header > file.size())
    return std::nullopt;
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = 0, colours = 0;
  std::size_t entry = 4;
  // The oldest header has 16-bit unsigned sizes, no compression field and three-byte palette
  // entries. It can therefore not be top-down.
  if (header == 12) {
    width = le16(file, dib + 4);
    height = le16(file, dib + 6);
    bpp = le16(file, dib + 10);
    entry = 3;
  } else {
    if (header < 40)
      return std::nullopt;
    // The sizes are signed here, and a negative height means that the rows are stored top first.
    // They are kept in 64 bits so that negating the lowest 32-bit value does not overflow.
    width = static_cast<std::int32_t>(le32(file, dib + 4));
    height = static_cast<std::int32_t>(le32(file, dib + 8));
    bpp = le16(file, dib + 14);
    compression = le32(file, dib + 16);
    colours = le32(file, dib + 32);
  }
  bool top_down = height < 0;
  height = std::abs(height);
  // A 32 by 32 icon states a height of 64. The mask rows come after the colour rows and are not
  // read, so transparency has no effect on the result.
  if (in_icon) {
    height /= 2;  // the height covers the colour picture and its AND mask
  }
  if (width <= 0 || height <= 0 || !within_budget(width, height, 4))
    return std::nullopt;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);

  BitField red, green, blue;
  std::size_t after_header = dib + header;
  // Both of these modes bring their own channel masks, which make sense only for 16-bit and 32-bit
  // pixels.
  if (compression == 3 || compression == 6) {
    if (bpp != 16 && bpp != 32)
      return std::nullopt;
    // Masks live inside a v2+ header, or follow a 40-byte one.
    std::size_t at = dib + 40;
    if (header == 40) {
      // Masks behind a 40-byte header push the pixel data back by three or four 32-bit words. The
      // fourth word is skipped over but not used.
      after_header += compression == 6 ? 16 : 12;
    }
    if (at + 12 > file.size())
      return std::nullopt;
    red = BitField(le32(file, at));
    green = BitField(le32(file, at + 4));
    blue = BitField(le32(file, at + 8));
  } else if (compression == 0 && bpp == 16) {
    // Without masks in the file, 16-bit pixels are five bits per channel with the top bit unused.
    red = BitField(0x7C00), green = BitField(0x03E0), blue = BitField(0x001F);
  } else if (compression == 0 && bpp == 32) {
    red = BitField(0x00FF0000), green = BitField(0x0000FF00), blue = BitField(0x000000FF);
  } else if (compression == 1 || compression == 2) {
    // Run-length data must match its pixel depth, and is accepted only with bottom-up rows.
    if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4) || top_down)
      return std::nullopt;
  } else if (compression != 0) {
    return std::nullopt;
  }

  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    if (bpp != 1 && bpp != 4 && bpp != 8)
      return std::nullopt;
    // Zero colours means a full palette, and a count too big for the depth is cut to it: at 4 bits
    // both 0 and 300 give 16 entries.
    const std::size_t count = colours == 0 || colours > (1u << bpp) ? (1u << bpp) : colours;
    if (after_header + count * entry > file.size())
      return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = after_header + i * entry;
      // Entries are stored blue, green, red; a fourth byte, where there is one, is passed over.
      palette.push_back({file[at + 2], file[at + 1], file[at]});
    }
    after_header += count * entry;
  } else if (bpp != 16 && bpp != 24 && bpp != 32) {
    return std::nullopt;
  }
  // A BMP names its pixel offset from the start of the file. An icon's bitmap has none, so its
  // pixels start where the header, masks and palette end, which is why `after_header` must be
  // advanced past all three first.
  const std::size_t start = pixels.value_or(after_header);
  if (start > file.size())
    return std::nullopt;
  const ByteView data = file.subspan(start);

  // Rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 is 4 words, so the stride is 16 bytes for 15 bytes of pixels.
  const std::size_t stride = ((std::size_t{w} * bpp + 31) / 32) * 4;
  // Every row of an uncompressed picture is there before anything is allocated for it; a
  // run-length coded row takes at least one two-byte code.
  if (compression == 1 || compression == 2 ? data.size() / 2 < h : data.size() / stride < h) {
    return std::nullopt;
  }
  RgbImage out;
  out.width = w;
  out.height = h;
  // The picture starts black, and pixels that run-length codes skip or never reach stay so.
  out.pixels.assign(std::size_t{w} * h * 3, 0);
  auto put = [&](std::uint32_t x, std::uint32_t row, std::array<std::uint8_t, 3> rgb) {
    const std::uint32_t y = top_down ? row : h - 1 - row;
    std::memcpy(out.pixels.data() + (std::size_t{y} * w + x) * 3, rgb.data(), 3);
  };
  // A pixel may name an entry beyond a shortened palette; it becomes black instead of reading past
  // the end.
  auto colour = [&](std::size_t index) {
    return index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
  };

  if (compression == 1 || compression == 2) {
    // Run-length coded rows, bottom-up; escapes end a line, the picture, or move the pen.
    std::size_t at = 0;
    std::uint32_t x = 0, row = 0;
    // Data that stops between two codes is no error: the loop ends and the rows drawn so far are
    // returned.
    while (row < h && at + 1 < data.size()) {
      const std::uint8_t count = data[at], value = data[at + 1];
      at += 2;
      if (count > 0) {
        // A run is cut at the right edge and does not wrap into the next row. In 4-bit data the
        // two halves of the byte alternate, so a count of 3 with value 0x4A draws 4, 10, 4.
        for (std::uint32_t i = 0; i < count && x < w; ++i, ++x) {
          const std::uint8_t index =
              compression == 1 ? value : (i % 2 == 0 ? value >> 4 : value & 15);
          put(x, row, colour(index));
        }
      } else if (value == 0) {
        x = 0, ++row;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (at + 1 >= data.size())
          break;
        // The move is relative and may leave the picture. The drawing loops test x and the outer
        // loop tests row before anything is written.
        x += data[at], row += data[at + 1];
        at += 2;
      } else {
        // A count byte of zero followed by 3 or more announces that many literal pixels. Five of
        // them take 5 bytes at 8 bits and 3 bytes at 4 bits.
        const std::size_t bytes = compression == 1 ? value : (value + 1u) / 2;
        if (at + bytes > data.size())
          return std::nullopt;
        for (std::uint32_t i = 0; i < value && x < w; ++i, ++x) {
          const std::uint8_t b = compression == 1 ? data[at + i] : data[at + i / 2];
          const std::uint8_t index = compression == 1 ? b : (i % 2 == 0 ? b >> 4 : b & 15);
          put(x, row, colour(index));
        }
        // Literal stretches are padded to an even length, so 3 bytes advance by 4. The full
        // stretch is skipped even when drawing stopped at the edge, otherwise the next code would
        // be read from the middle of it.
        at += (bytes + 1) & ~std::size_t{1};
      }
    }
    return out;
  }

  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t *line = data.data() + row * stride;
    for (std::uint32_t x = 0; x < w; ++x) {
      switch (bpp) {
      case 1:
        // The leftmost pixel is in the highest bit, so x = 0 shifts by 7 and x = 7 by 0.
        put(x, row, colour((line[x / 8] >> (7 - x % 8)) & 1));
        break;
      case 4:
        put(x, row, colour((line[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15));
        break;
      case 8:
        put(x, row, colour(line[x]));
        break;
      case 24:
        put(x, row, {line[x * 3 + 2], line[x * 3 + 1], line[x * 3]});
        break;
      case 16: {
        const std::uint32_t v = line[x * 2] | line[x * 2 + 1] << 8;
        put(x, row, {red.apply(v), green.apply(v), blue.apply(v)});
        break;
      }
      default: {
        // The last byte is widened before its shift because 255 << 24 does not fit a signed int.
        // All 32 bits are kept, since a mask from the file may pick any of them.
        const std::uint32_t v = line[x * 4] | line[x * 4 + 1] << 8 | line[x * 4 + 2] << 16 |
                                static_cast<std::uint32_t>(line[x * 4 + 3]) << 24;
        put(x, row, {red.apply(v), green.apply(v), blue.apply(v)});
        break;
      }
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// PNM

class PnmHeader {
 public:
  explicit PnmHeader(ByteView bytes) : bytes_(bytes) {}

  // The next header number; white space and "#" comments come between.
  std::optional<std::uint64_t> number() {
    skip_space();
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      // Tested before each multiplication, so the value stays below about 2^44 and cannot overflow
      // 64 bits, however many digits follow.
      if (value > (std::uint64_t{1} << 40))
        return std::nullopt;
      value = value * 10 + (bytes_[at_] - '0');
      ++at_, ++digits;
    }
    if (digits == 0)
      return std::nullopt;
    return value;
  }
  // After the last header number: exactly one white-space byte.
  bool end_of_header() {
    // Only one byte is taken because a raw sample may itself have the value of a space or newline;
    // skipping more would shift the whole picture.
    if (at_ >= bytes_.size() || !is_space(bytes_[at_]))
      return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        // The newline that ends a comment is left for the next pass, which takes it as white
        // space.
        while (at_ < bytes_.size() && bytes_[at_] != '\n')
          ++at_;
      } else if (is_space(bytes_[at_])) {
        ++at_;
      } else {
        break;
      }
    }
  }
  std::optional<std::string_view> word() {
    skip_space();
    const std::size_t start = at_;
    while (at_ < bytes_.size() && !is_space(bytes_[at_]))
      ++at_;
    if (at_ == start)
      return std::nullopt;
    // The result points into the file's bytes and is valid only while they are.
    return std::string_view(reinterpret_cast<const char *>(bytes_.data()) + start, at_ - start);
  }
  std::size_t position() const { return at_; }
  void seek(std::size_t at) { at_ = at; }

 private:
  static bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  ByteView bytes_;
  std::size_t at_ = 0;
};

// Scales to 0…255, rounded to nearest: 50 of 100 is (12750 + 50) / 100 = 128. Plain-text samples
// can exceed the stated maximum, and those are held at 255.
std::uint8_t scale_sample(std::uint64_t value, std::uint64_t max) {
  if (value >= max)
    return 255;
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

}  // namespace

// The 14-byte file header holds the absolute pixel offset at byte 10 and is followed by the info
// header. Eighteen bytes cover both it and the info header's length field.
std::optional<RgbImage> decode_bmp(ByteView bytes) {
  if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M')
    return std::nullopt;
  return decode_dib(bytes, 14, le32(bytes, 10), false);
}

// Chooses one directory entry and decodes only that; if it fails, the other entries are not tried.
std::optional<RgbImage> decode_ico(ByteView bytes) {
  if (bytes.size() < 6 || le16(bytes, 0) != 0 || le16(bytes, 2) != 1)
    return std::nullopt;
  const std::uint32_t count = le16(bytes, 4);
  if (count == 0 || 6 + std::size_t{count} * 16 > bytes.size())
    return std::nullopt;
  // The biggest picture of the directory, the deepest on a tie.
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t{i} * 16;
    // The size is a single byte, in which 0 stands for 256.
    const std::uint64_t w = bytes[at] == 0 ? 256 : bytes[at];
    const std::uint64_t h = bytes[at + 1] == 0 ? 256 : bytes[at + 1];
    // The area sits above the low eight bits and the depth within them, so depth decides only
    // between equal areas. At 32 by 32, 32 bits score 262176 and 8 bits 262152. The cap at 255
    // keeps a large depth from spilling into the area.
    const std::uint64_t score = (w * h) << 8 | std::min<std::uint32_t>(le16(bytes, at + 6), 255);
    // The score is at least 256, so the first entry always replaces the initial zero and `best`
    // points at a real entry. On a full tie the earlier one stays.
    if (score > best_score)
      best = at, best_score = score;
  }
  const std::size_t size = le32(bytes, best + 8);
  const std::size_t offset = le32(bytes, best + 12);
  // Subtracting after the offset test avoids a sum that could wrap.
  if (offset > bytes.size() || size > bytes.size() - offset)
    return std::nullopt;
  const ByteView picture = bytes.subspan(offset, size);
  if (sniff_image(picture) == ImageFormat::Png) {
    return decode_png(picture);
  }
  // The offset is 0 because `picture` already begins at the bitmap's header.
  return decode_dib(picture, 0, std::nullopt, true);
}

std::optional<RgbImage> decode_pnm(ByteView bytes) {
  if (bytes.size() < 3 || bytes[0] != 'P')
    return std::nullopt;
  const char kind = static_cast<char>(bytes[1]);
  PnmHeader header(bytes);
  header.seek(2);
  // Bitmaps state no maximum, so `max` stays 1 for them.
  std::uint64_t width = 0, height = 0, max = 1, depth = 0;
  if (kind == '7') {
    // PAM: named header lines up to ENDHDR.
    while (true) {
      const auto key = header.word();
      if (!key)
        return std::nullopt;
      if (*key == "ENDHDR")
        break;
      // The tuple type is read and dropped; the channels are judged by DEPTH alone.
      if (*key == "TUPLTYPE") {
        (void)header.word();
        continue;
      }
      const auto value = header.number();
      if (!value)
        return std::nullopt;
      if (*key == "WIDTH")
        width = *value;
      else if (*key == "HEIGHT")
        height = *value;
      else if (*key == "DEPTH")
        depth = *value;
      else if (*key == "MAXVAL")
        max = *value;
      else
        return std::nullopt;
    }
    // The upper limit of four matters below, where the raw samples of a pixel go into an array of
    // that size.
    if (!header.end_of_header() || depth < 1 || depth > 4)
      return std::nullopt;
  } else {
    if (kind < '1' || kind > '6')
      return std::nullopt;
    const auto w = header.number();
    const auto h = header.number();
    if (!w || !h)
      return std::nullopt;
    width = *w, height = *h;
    if (kind != '1' && kind != '4') {
      const auto m = header.number();
      if (!m)
        return std::nullopt;
      max = *m;
    }
    depth = kind == '3' || kind == '6' ? 3 : 1;
    // Raw samples begin right after one white-space byte. The plain kinds skip that test because
    // their sample readers pass over white space anyway.
    if (kind != '1' && kind != '2' && kind != '3' && !header.end_of_header())
      return std::nullopt;
  }
  if (max < 1 || max > 65535)
    return std::nullopt;
  const std::uint64_t sample_bytes = max > 255 ? 2 : 1;
  if (!within_budget(width, height, depth * sample_bytes))
    return std::nullopt;

  // The samples must be there before the picture is allocated: raw ones exactly, and a plain
  // (text) sample takes at least one digit and one separator.
  const std::size_t pixels = static_cast<std::size_t>(width * height);
  const std::size_t rest = bytes.size() - header.position();
  // Raw bitmap rows fill whole bytes, so 10 pixels take 2. The last plain sample needs no
  // separator after it: three grey values take at least 3 * 2 - 1 = 5 bytes, as in "1 2 3".
  const std::size_t needed = kind == '4'   ? (static_cast<std::size_t>(width) + 7) / 8 * height
                             : kind == '1' ? pixels
                             : kind == '2' || kind == '3' ? pixels * depth * 2 - 1
                                                          : pixels * depth * sample_bytes;
  if (rest < needed)
    return std::nullopt;
  RgbImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(pixels * 3);
  const bool bitmap = kind == '1' || kind == '4';
  // Writes pixel i from its samples. One or two channels give grey from the first, three or four
  // give colour from the first three, so an alpha channel is ignored.
  auto store = [&](std::size_t i, const std::uint64_t *samples) {
    std::uint8_t *p = out.pixels.data() + i * 3;
    if (bitmap) {
      // In a bitmap 1 is black.
      p[0] = p[1] = p[2] = samples[0] ? 0 : 255;
    } else if (depth >= 3) {
      p[0] = scale_sample(samples[0], max), p[1] = scale_sample(samples[1], max),
      p[2] = scale_sample(samples[2], max);
    } else {
      p[0] = p[1] = p[2] = scale_sample(samples[0], max);
    }
  };

  if (kind == '1' || kind == '2' || kind == '3') {
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint64_t samples[3] = {};
      for (std::uint64_t c = 0; c < depth; ++c) {
        if (kind == '1') {
          // Bitmap digits need no separator.
          header.skip_space();
          const std::size_t at = header.position();
          if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1'))
            return std::nullopt;
          samples[c] = bytes[at] - '0';
          header.seek(at + 1);
        } else {
          // `number` also passes over comments, so they may stand between plain samples.
          const auto v = header.number();
          if (!v)
            return std::nullopt;
          samples[c] = *v;
        }
      }
      store(i, samples);
    }
    return out;
  }

  const ByteView data = bytes.subspan(header.position());
  if (kind == '4') {
    const std::size_t stride = (std::size_t{out.width} + 7) / 8;
    if (data.size() / stride < out.height)
      return std::nullopt;
    for (std::uint32_t y = 0; y < out.height; ++y) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        // Three samples, as `store` takes them (it reads only the first of a bitmap's).
        const std::uint64_t bit[3] = {(data[y * stride + x / 8] >> (7 - x % 8)) & 1u, 0, 0};
        store(std::size_t{y} * out.width + x, bit);
      }
    }
    return out;
  }
  const std::size_t per_pixel = depth * sample_bytes;
  if (data.size() / per_pixel < pixels)
    return std::nullopt;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint64_t samples[4] = {};
    for (std::uint64_t c = 0; c < depth; ++c) {
      const std::size_t at = i * per_pixel + c * sample_bytes;
      // Two-byte samples are stored high byte first.
      samples[c] = sample_bytes == 2 ? (std::uint64_t{data[at]} << 8 | data[at + 1]) : data[at];
    }
    store(i, samples);
  }
  return out;
}

std::optional<RgbImage> decode_farbfeld(ByteView bytes) {
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "farbfeld", 8) != 0)
    return std::nullopt;
  const std::uint32_t width = be32(bytes, 8);
  const std::uint32_t height = be32(bytes, 12);
  if (!within_budget(width, height, 8))
    return std::nullopt;
  const std::size_t pixels = std::size_t{width} * height;
  // Dividing what follows the 16-byte header avoids multiplying a pixel count taken from the file.
  if ((bytes.size() - 16) / 8 < pixels)
    return std::nullopt;
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    // A pixel is four 16-bit channels, of which the fourth, alpha, is left out.
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t at = 16 + i * 8 + c * 2;
      out.pixels[i * 3 + c] = scale_sample(std::uint64_t{bytes[at]} << 8 | bytes[at + 1], 65535);
    }
  }
  return out;
}

std::optional<RgbImage> decode_hdr(ByteView bytes) {
  // Header lines up to an empty one, then the resolution line.
  std::size_t at = 0;
  // Returns the next line without its newline and moves `at` past it. A line with no newline
  // counts as missing, so `at` never passes the end of the file.
  auto line = [&]() -> std::optional<std::string_view> {
    const auto *begin = bytes.data() + at;
    const auto *end =
        static_cast<const std::uint8_t *>(std::memchr(begin, '\n', bytes.size() - at));
    if (end == nullptr)
      return std::nullopt;
    at = static_cast<std::size_t>(end - bytes.data()) + 1;
    return std::string_view(reinterpret_cast<const char *>(begin),
                            static_cast<std::size_t>(end - begin));
  };
  const auto magic = line();
  if (!magic || (!magic->starts_with("#?RADIANCE") && !magic->starts_with("#?RGBE")))
    return std::nullopt;
  while (true) {
    const auto l = line();
    if (!l)
      return std::nullopt;
    if (l->empty())
      break;
    // Another pixel coding, such as XYZE, would give wrong colours if read as RGB. A header with
    // no FORMAT line is accepted.
    if (l->starts_with("FORMAT=") && *l != "FORMAT=32-bit_rle_rgbe")
      return std::nullopt;
  }
  const auto resolution = line();
  if (!resolution)
    return std::nullopt;
  unsigned long height = 0, width = 0;
  char y_sign = 0, x_sign = 0;
  char rest = 0;
  const std::string res(*resolution);
  // Exactly four fields must match: "-Y 480 +X 640" gives 4, while anything but white space after
  // the width fills `rest` and gives 5. Only rows from top to bottom and pixels from left to right
  // are taken, as the output is filled in that order.
  if (std::sscanf(res.c_str(), "%cY %lu %cX %lu %c", &y_sign, &height, &x_sign, &width, &rest) !=
          4 ||
      y_sign != '-' || x_sign != '+') {
    return std::nullopt;
  }
  if (!within_budget(width, height, 12))
    return std::nullopt;
  // A scanline takes at least its four-byte start and a run code per plane, or its pixels
  // when it is stored flat.
  const std::uint64_t per_line = std::min<std::uint64_t>(std::uint64_t{width} * 4, 12);
  if ((bytes.size() - at) / per_line < height)
    return std::nullopt;

  RgbImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  std::vector<std::uint8_t> scan(std::size_t{out.width} * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // The start of a coded row is 2, 2 and a width whose top bit is clear, and exists only for
    // widths from 8 to 32767. Each row is judged alone, so coded and flat rows may be mixed.
    const bool rle = out.width >= 8 && out.width < 32768 && at + 4 <= bytes.size() &&
                     bytes[at] == 2 && bytes[at + 1] == 2 && (bytes[at + 2] & 0x80) == 0;
    if (rle) {
      // The marker repeats the width, high byte first: 640 is 02 80. A mismatch means the data is
      // damaged or out of step.
      if ((std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3]) != out.width)
        return std::nullopt;
      at += 4;
      // Four planes, each as runs (count above 128) and literal stretches.
      for (std::size_t c = 0; c < 4; ++c) {
        std::size_t x = 0;
        while (x < out.width) {
          if (at >= bytes.size())
            return std::nullopt;
          // A count byte of 131 repeats the next byte 3 times, while 3 copies the next three
          // bytes. Neither may cross the end of its plane, which keeps the writes inside `scan`.
          std::size_t count = bytes[at++];
          if (count > 128) {
            count -= 128;
            if (at >= bytes.size() || x + count > out.width)
              return std::nullopt;
            for (std::size_t k = 0; k < count; ++k)
              scan[(x + k) * 4 + c] = bytes[at];
            ++at;
          } else {
            if (count == 0 || x + count > out.width || at + count > bytes.size())
              return std::nullopt;
            for (std::size_t k = 0; k < count; ++k)
              scan[(x + k) * 4 + c] = bytes[at + k];
            at += count;
          }
          x += count;
        }
      }
    } else {
      // `at` has not passed the end here, so the subtraction cannot wrap.
      if (bytes.size() - at < scan.size())
        return std::nullopt;
      std::memcpy(scan.data(), bytes.data() + at, scan.size());
      at += scan.size();
    }
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t *p = scan.data() + std::size_t{x} * 4;
      std::uint8_t *o = out.pixels.data() + (std::size_t{y} * out.width + x) * 3;
      // An exponent of zero marks black, whatever the other three bytes hold.
      if (p[3] == 0) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      // The three colours share one exponent, offset by 128, and their bytes are fractions of 256,
      // hence the further 8. Exponent 129 gives f = 2^-7, so a byte of 128 becomes 1.0.
      const float f = std::ldexp(1.0f, static_cast<int>(p[3]) - (128 + 8));
      o[0] = linear_to_byte(p[0] * f), o[1] = linear_to_byte(p[1] * f),
      o[2] = linear_to_byte(p[2] * f);
    }
  }
  return out;
}

}  // namespace dwen::core::uploads::detail
