// Thumbnails of pictures made here, in every decoded format, through the public entry point.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>

#include "dwen/core/files/uploads.hpp"
// The decoders themselves, for checks of exact pixel values that a JPEG round trip would blur.
#include "../../libs/dwen-core/src/files/thumbnail_image.hpp"

namespace uploads = dwen::core::uploads;
using Bytes = std::vector<std::uint8_t>;

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Four quadrants of distinct colours: a swapped channel, a flipped row order or a mirrored
// row each show up at a sampled point.
constexpr std::array<Rgb, 4> quadrant_colours = {Rgb{220, 30, 30}, Rgb{30, 200, 40},
                                                 Rgb{40, 50, 210}, Rgb{128, 128, 128}};
// The channels are equal because the grey encoders here keep channel 0 alone, while the test
// compares all three channels of the thumbnail. Coloured quadrants would fail there even with a
// correct decoder.
constexpr std::array<Rgb, 4> grey_quadrants = {Rgb{30, 30, 30}, Rgb{90, 90, 90}, Rgb{160, 160, 160},
                                               Rgb{230, 230, 230}};

// Numbers the quadrants 0 top left, 1 top right, 2 bottom left and 3 bottom right. The middle
// column or row of an odd side belongs to the right or bottom half: with w = 5, x = 2 is already
// right. A 1 × 1 picture lies wholly in quadrant 3.
int quadrant(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
}

// Holds no pixels: a colour is computed from its position when asked for, so encoders can walk the
// rows bottom-up, interlaced or in blocks. Picture{w, h} without colours takes the coloured
// quadrants.
struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::array<Rgb, 4> colours = quadrant_colours;

  Rgb at(std::uint32_t x, std::uint32_t y) const { return colours[quadrant(x, y, width, height)]; }
  // Rows run from top to bottom without padding, so the stride is width × 3 bytes, which webp_of
  // relies on.
  Bytes rgb() const {
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const Rgb c = at(x, y);
        out.insert(out.end(), c.begin(), c.end());
      }
    return out;
  }
};

// Writes the low 16 bits and silently drops the rest, which put32le uses for its upper half:
// 0x1234 becomes 34 12.
void put16le(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, so 0x00010002 becomes 02 00 01 00. A negative number must be cast to
// unsigned by the caller, as dib_of does for a top-down height.
void put32le(Bytes &b, std::uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
// The high byte goes first. The shift counter is signed because the loop ends when it drops below
// 0, which an unsigned counter could not do.
void put32be(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}
// No terminating zero is added, so binary fields can be appended directly after the text.
Bytes text_bytes(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// Encoders, each the plain use of its library or of the format's definition.

Bytes png_of(const Picture &p, png_uint_32 format = PNG_FORMAT_RGB) {
  // Uses libpng's simplified writer. The pixel buffer has to match the layout named by `format`,
  // so the flags below decide how many bytes are pushed for each pixel.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = format;
  Bytes pixels;
  const bool linear = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  const bool colour = (format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) != 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      const std::size_t n = colour ? 3 : 1;
      for (std::size_t i = 0; i < n; ++i) {
        if (linear) {
          const std::uint16_t v = static_cast<std::uint16_t>(c[i] * 257);
          pixels.push_back(static_cast<std::uint8_t>(v & 0xFF));
          pixels.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
          pixels.push_back(c[i]);
        }
      }
      if (alpha)
        pixels.push_back(255);
    }
  // The writer runs twice: without a buffer it reports the size needed, then it fills a buffer of
  // that size. The row stride of 0 tells libpng that the rows are packed.
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  Bytes out(size);
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  // The second call stores the number of bytes it wrote in `size`, and the buffer is set to that
  // length so that no padding follows the PNG.
  out.resize(size);
  return out;
}

// Low-level writes for what the simplified writer cannot make: 16-bit grey without gamma
// information, and an interlaced palette picture.
Bytes png_lowlevel(const Picture &p, int depth, int colour_type, bool interlace) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands over the file piece by piece. The callback finds `out` through the io pointer and
  // appends, so `out` must outlive the write struct, which is destroyed before the return. The
  // null flush callback is enough because nothing is buffered here.
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep data, png_size_t n) {
        auto *o = static_cast<Bytes *>(png_get_io_ptr(s));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, p.width, p.height, depth, colour_type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[4];
  for (int i = 0; i < 4; ++i)
    palette[i] = {p.colours[i][0], p.colours[i][1], p.colours[i][2]};
  // The palette has to be set before png_write_info, which writes the chunks that come ahead of
  // the pixels. Entry i is the colour of quadrant i, so a pixel's index is simply its quadrant
  // number.
  if (colour_type == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette, 4);
  png_write_info(png, info);
  // All rows are kept until the image is written: png_write_image takes the whole picture at once
  // and, for Adam7, goes over the rows once per pass.
  std::vector<Bytes> rows(p.height);
  std::vector<png_bytep> pointers;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        rows[y].push_back(static_cast<std::uint8_t>(quadrant(x, y, p.width, p.height)));
      } else {
        // One channel is enough for grey. Repeating the byte scales 8 bits to 16 exactly: 90 is
        // 0x5A, and 0x5A5A is 23130 = 90 × 257.
        const std::uint8_t g = p.at(x, y)[0];
        rows[y].push_back(g), rows[y].push_back(g);  // big-endian 16-bit g * 257
      }
    }
    // The address is taken after the row is complete, because push_back may move the row's storage
    // while it grows.
    pointers.push_back(rows[y].data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}
Bytes png16_grey_of(const Picture &p) {
  return png_lowlevel(p, 16, PNG_COLOR_TYPE_GRAY, false);
}
// At depth 8 an index takes a whole byte, as png_lowlevel builds its rows, although two bits would
// do for four colours.
Bytes png_palette_interlaced_of(const Picture &p) {
  return png_lowlevel(p, 8, PNG_COLOR_TYPE_PALETTE, true);
}

// Quality 95 keeps the loss of this first encoding small, so the tolerance in the tests is left
// mostly to the thumbnail's own encoding.
Bytes jpeg_of(const Picture &p, bool grey = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and enlarges it as needed. The memory
  // belongs to this function, which frees it after copying.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = p.width;
  info.image_height = p.height;
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The order matters: the defaults depend on in_color_space, so that is set first, and they also
  // reset the quantisation tables, so the quality is set afterwards.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  Bytes row;
  // next_scanline is advanced by jpeg_write_scanlines, so it serves as both the loop counter and
  // the row to draw.
  while (info.next_scanline < info.image_height) {
    row.clear();
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, info.next_scanline);
      if (grey)
        row.push_back(c[0]);
      else
        row.insert(row.end(), c.begin(), c.end());
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  // Finishing flushes the last bytes and updates `buffer` and `size`, so the copy below must come
  // after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Output callback for giflib, with the target vector in UserData. Returning n reports that
// everything was written; a smaller number would count as a write error.
int gif_write(GifFileType *gif, const GifByteType *data, int n) {
  auto *out = static_cast<Bytes *>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// screen: the logical screen; the picture is one frame at (left, top).
Bytes gif_of(const Picture &p, int screen_w = 0, int screen_h = 0, int left = 0, int top = 0,
             bool interlace = false) {
  Bytes out;
  int error = 0;
  GifFileType *gif = EGifOpen(&out, gif_write, &error);
  GifColorType colours[4];
  for (int i = 0; i < 4; ++i)
    colours[i] = {p.colours[i][0], p.colours[i][1], p.colours[i][2]};
  ColorMapObject *map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  // A screen side of 0 stands for the picture's own side. The colour resolution of 2 bits matches
  // the map of four entries.
  EGifPutScreenDesc(gif, screen_w ? screen_w : static_cast<int>(p.width),
                    screen_h ? screen_h : static_cast<int>(p.height), 2, 0, map);
  // Without a colour map of its own the frame uses the screen's map, in which entry i is the
  // colour of quadrant i.
  EGifPutImageDesc(gif, left, top, static_cast<int>(p.width), static_cast<int>(p.height), interlace,
                   nullptr);
  std::vector<GifPixelType> line(p.width);
  auto write_row = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < p.width; ++x)
      line[x] = static_cast<GifPixelType>(quadrant(x, y, p.width, p.height));
    EGifPutLine(gif, line.data(), static_cast<int>(p.width));
  };
  // giflib stores lines in the order it receives them, so the interlaced order must be produced
  // here. For a height of 10 the passes write rows 0 8, then 4, then 2 6, then 1 3 5 7 9. In a
  // very low picture a pass may be empty.
  if (interlace) {
    const std::uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (std::uint32_t y = start[pass]; y < p.height; y += step[pass])
        write_row(y);
  } else {
    for (std::uint32_t y = 0; y < p.height; ++y)
      write_row(y);
  }
  // Closing writes the end of the file through gif_write, so `out` is complete only after this
  // call. The colour map was made here and is freed here.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Lossless encoding keeps the colours exact, so any deviation in the test comes from the decoding
// or the thumbnail.
Bytes webp_of(const Picture &p) {
  const Bytes rgb = p.rgb();
  std::uint8_t *data = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGB(rgb.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                            static_cast<int>(p.width * 3), &data);
  // The buffer was allocated by libwebp. It is copied first and then released with the library's
  // own WebPFree.
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

// TIFFOpen works on a path, so the picture takes a detour through a temporary file. The process id
// and the bit depth in its name keep parallel test processes, and the two depths, from writing to
// the same file.
Bytes tiff_of(const Picture &p, int bits = 8) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("dwen-thumb-" + std::to_string(::getpid()) + "-" + std::to_string(bits) + ".tif");
  TIFF *t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Strips of 8 rows give the decoder several strips to join: a height of 50 makes seven, the last
  // with only 2 rows.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  Bytes row;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    row.clear();
    for (std::uint32_t x = 0; x < p.width; ++x)
      for (std::uint8_t c : p.at(x, y)) {
        if (bits == 16) {
          const std::uint16_t v = static_cast<std::uint16_t>(c * 257);
          row.push_back(static_cast<std::uint8_t>(v & 0xFF));  // native order: little-endian host
          row.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
          row.push_back(c);
        }
      }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing writes the directory that holds the tags, so the file can be read back only after
  // this.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function instead of a vector.
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

// A BMP info header and pixels: 24-bit bottom-up, 8-bit with a palette, or 32-bit with bit
// fields stored top-down.
Bytes dib_of(const Picture &p, int bpp, bool top_down, bool icon) {
  Bytes b;
  // The 32-bit form uses the longer header because it has room for the four channel masks. bmp_of
  // repeats this choice to find the start of the pixels, so both must change together.
  const std::uint32_t header = bpp == 32 ? 108 : 40;
  put32le(b, header);
  put32le(b, p.width);
  // An icon's header counts the rows of the colour picture plus those of the mask after it, so a
  // 16 × 16 entry states a height of 32.
  const std::uint32_t h = icon ? p.height * 2 : p.height;
  // A negative height marks rows stored from the top: 50 becomes -50, written as 0xFFFFFFCE.
  put32le(b, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
  put16le(b, 1);
  put16le(b, static_cast<std::uint32_t>(bpp));
  put32le(b, bpp == 32 ? 3 : 0);  // BI_BITFIELDS for 32 bits
  put32le(b, 0);
  put32le(b, 2835);
  put32le(b, 2835);
  // The number of palette entries. bmp_of depends on it: 4 entries of 4 bytes are the 16 bytes it
  // adds to the pixel offset.
  put32le(b, bpp == 8 ? 4 : 0);
  put32le(b, 0);
  if (bpp == 32) {
    // Bit fields A8 R8 G8 B8 stored as 0xRRGGBB00 in little-endian words: red in the top byte.
    put32le(b, 0xFF000000);
    put32le(b, 0x00FF0000);
    put32le(b, 0x0000FF00);
    put32le(b, 0x000000FF);
    // The masks end at byte 56, and zeros fill the rest of the 108 bytes promised by the size
    // field.
    while (b.size() < header)
      b.push_back(0);
  }
  if (bpp == 8) {
    // Palette entries are stored blue, green, red and a spare byte. Their order follows the
    // quadrant numbers, which are the pixel values.
    for (const Rgb &c : p.colours) {
      b.push_back(c[2]), b.push_back(c[1]), b.push_back(c[0]), b.push_back(0);
    }
  }
  // Rows are padded to a multiple of 4 bytes. Five 24-bit pixels have 120 bits: (120 + 31) / 32 =
  // 4 words, so 16 bytes hold the 15 used.
  const std::size_t stride = ((p.width * bpp + 31) / 32) * 4;
  for (std::uint32_t r = 0; r < p.height; ++r) {
    // Row r in the file is row height - 1 - r of the picture unless it is stored top-down, so a
    // decoder that ignores the direction swaps the upper and lower quadrants.
    const std::uint32_t y = top_down ? r : p.height - 1 - r;
    Bytes row;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      // In the 32-bit form the first byte belongs to the alpha mask and is written as 0. The test
      // still expects the full colours, so alpha must have no effect on the thumbnail.
      if (bpp == 8)
        row.push_back(static_cast<std::uint8_t>(quadrant(x, y, p.width, p.height)));
      else if (bpp == 24)
        row.push_back(c[2]), row.push_back(c[1]), row.push_back(c[0]);
      else
        row.push_back(0), row.push_back(c[2]), row.push_back(c[1]), row.push_back(c[0]);
    }
    row.resize(stride, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  if (icon) {
    // The mask has one bit per pixel, with rows padded to 4 bytes: a 16 × 16 icon gets 16 rows of
    // 4 bytes, 64 in all. Zero bits leave the colour pixels visible.
    b.resize(b.size() + ((p.width + 31) / 32) * 4 * p.height, 0);  // AND mask
  }
  return b;
}

// Puts the 14-byte file header in front of dib_of's output.
Bytes bmp_of(const Picture &p, int bpp, bool top_down = false) {
  const Bytes dib = dib_of(p, bpp, top_down, false);
  const std::uint32_t header = bpp == 32 ? 108 : 40;
  Bytes b = {'B', 'M'};
  put32le(b, static_cast<std::uint32_t>(14 + dib.size()));
  put32le(b, 0);
  // Offset of the first pixel from the start of the file: 14 + 40 = 54 for 24 bits, 14 + 40 + 16 =
  // 70 with the palette, and 14 + 108 = 122 for 32 bits.
  put32le(b, 14 + header + (bpp == 8 ? 16 : 0));
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

// Makes an icon with two entries, a 16 × 16 one first and the requested picture second. The test
// expects the size of the second, so a decoder that just takes the first entry fails.
Bytes ico_of(const Picture &p, bool png_inside) {
  const Picture small{16, 16, p.colours};
  const Bytes tiny = dib_of(small, 24, false, true);
  const Bytes big = png_inside ? png_of(p) : dib_of(p, 24, false, true);
  Bytes b;
  put16le(b, 0);
  put16le(b, 1);
  put16le(b, 2);
  auto entry = [&](std::uint32_t w, std::uint32_t h, std::size_t size, std::size_t offset) {
    // The directory has one byte per side, so 600 × 300 is stored as 88 × 44. The full size can be
    // read only from the header of the picture inside.
    b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    b.push_back(static_cast<std::uint8_t>(h & 0xFF));
    b.push_back(0), b.push_back(0);
    put16le(b, 1);
    put16le(b, 24);
    put32le(b, static_cast<std::uint32_t>(size));
    put32le(b, static_cast<std::uint32_t>(offset));
  };
  // The data starts after the 6-byte header and two 16-byte entries, at 38. The second picture
  // follows the first directly, so its offset also includes the first one's size.
  entry(16, 16, tiny.size(), 6 + 32);
  entry(p.width, p.height, big.size(), 6 + 32 + tiny.size());
  b.insert(b.end(), tiny.begin(), tiny.end());
  b.insert(b.end(), big.begin(), big.end());
  return b;
}

// `kind` is the digit after the P: '6' for binary colour and '5' for 16-bit grey; '3' gives the
// text form. The comment line in the header has to be skipped by the reader.
Bytes pnm_of(const Picture &p, char kind) {
  std::string head = std::string("P") + kind + "\n# made in a test\n" + std::to_string(p.width) +
                     " " + std::to_string(p.height) + "\n";
  // A maximum above 255 makes each binary sample two bytes wide, which matches the doubled byte
  // pushed for '5' below.
  if (kind == '5')
    head += "65535\n";
  else
    head += "255\n";
  Bytes b = text_bytes(head);
  // The text samples are collected separately and appended after the loop. For the binary kinds
  // this string stays empty and the append does nothing.
  std::string ascii;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      if (kind == '6')
        b.insert(b.end(), c.begin(), c.end());
      else if (kind == '5')
        b.push_back(c[0]), b.push_back(c[0]);  // 16-bit big-endian, c*257
      else
        ascii +=
            std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    }
  b.insert(b.end(), ascii.begin(), ascii.end());
  return b;
}

Bytes pam_of(const Picture &p) {
  Bytes b =
      text_bytes("P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                 "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      b.insert(b.end(), c.begin(), c.end());
      // The alpha is well below opaque on purpose of the check: the test expects the unchanged
      // colours, so a decoder that blended with a background would miss them.
      b.push_back(100);
    }
  return b;
}

Bytes farbfeld_of(const Picture &p) {
  Bytes b = text_bytes("farbfeld");
  put32be(b, p.width);
  put32be(b, p.height);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      // Samples are 16 bits wide, and a doubled byte reads the same in either byte order: 200
      // becomes 0xC8C8 = 51400 = 200 × 257.
      for (std::uint8_t c : p.at(x, y))
        b.push_back(c), b.push_back(c);
      b.push_back(0xFF), b.push_back(0xFF);
    }
  return b;
}

// Radiance RGBE with exponent 128 (a mantissa m stands for m / 256); run-length coded scanlines
// when `rle`, written as literal stretches of at most 128 bytes per plane.
Bytes hdr_of(const Picture &p, bool rle) {
  Bytes b = text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(p.height) +
                       " +X " + std::to_string(p.width) + "\n");
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::vector<std::array<std::uint8_t, 4>> scan;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      // A mantissa of 220 stands for 220 / 256 = 0.859, which scales to about 219 of 255. The one
      // step lost is well within the tolerance.
      scan.push_back({c[0], c[1], c[2], 128});
    }
    // Flat pixels follow each other without any line marker. No quadrant colour begins with 2, 2,
    // so a row cannot be mistaken for a run-length coded one.
    if (!rle) {
      for (const auto &px : scan)
        b.insert(b.end(), px.begin(), px.end());
      continue;
    }
    // A coded row begins with 2, 2 and the width with its high byte first: 600 is written as 2,
    // 88.
    b.push_back(2), b.push_back(2), b.push_back(static_cast<std::uint8_t>(p.width >> 8)),
        b.push_back(static_cast<std::uint8_t>(p.width & 0xFF));
    // The row is stored as four planes, one after the other: the reds, greens, blues and exponents
    // of all its pixels.
    for (int c = 0; c < 4; ++c) {
      for (std::uint32_t x = 0; x < p.width;) {
        // A run is coded as 128 + n in one byte, so it can cover at most 127 pixels, while a
        // literal stretch may have 128. The first stretch may become a run and therefore gets the
        // lower limit.
        const std::uint32_t n = std::min<std::uint32_t>(x == 0 ? 127 : 128, p.width - x);
        // A run for the first stretch, literals after: both forms get read.
        if (x == 0 && n >= 2 && scan[0][c] == scan[n - 1][c]) {
          // Comparing the two ends is enough, since a row changes colour at most once, in its
          // middle. At width 600 the first 127 pixels lie in one quadrant and form a run. At width
          // 100 the stretch spans both halves, so red is written as literals while the constant
          // exponents become a run coded as 228.
          b.push_back(static_cast<std::uint8_t>(128 + n));
          b.push_back(scan[0][c]);
        } else {
          b.push_back(static_cast<std::uint8_t>(n));
          for (std::uint32_t k = 0; k < n; ++k)
            b.push_back(scan[x + k][c]);
        }
        x += n;
      }
    }
  }
  return b;
}

// DirectDraw surfaces: packed pixels by bit masks, the three block forms, and the extended
// header naming a DXGI format.
enum class Dds {
  Bgra32,
  Rgbx32,
  Bgr24,
  Rgb565,
  Argb1555,
  Luminance8,
  Luminance16,
  Dxt1,
  Dxt3,
  Dxt5,
  Dx10Rgba,
  Dx10Bc1,
  Dx10Bc3
};

// The parameter type accepts exactly four characters and the terminating zero, so a code of
// another length does not compile. The first character lands in the low byte: "DXT1" becomes
// 0x31545844.
constexpr std::uint32_t dds_fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
         static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// With flag 0x4 the four-cc describes the pixels, and `bits` and `masks` stay 0; otherwise those
// two describe them. A set `dxgi` makes dds_header append the extended header.
struct DdsFormat {
  std::uint32_t flags = 0;  // pixel format flags: 0x4 four-cc, 0x40 RGB, 0x20000 luminance
  std::uint32_t fourcc = 0;
  std::uint32_t bits = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::optional<std::uint32_t> dxgi;
};

// Gives 128 bytes, or 148 with the extended header. DdsAndExrRefusals patches fields by their
// offsets in this layout: 4 header size, 12 height, 16 width, 76 pixel format size. Inserting or
// reordering a field would shift them.
Bytes dds_header(std::uint32_t w, std::uint32_t h, const DdsFormat &f) {
  Bytes b = text_bytes("DDS ");
  put32le(b, 124);
  put32le(b, 0x1 | 0x2 | 0x4 | 0x1000);  // caps, height, width, pixel format
  put32le(b, h);
  put32le(b, w);
  put32le(b, 0);  // pitch: left out, as many writers do
  put32le(b, 0);
  put32le(b, 1);
  for (int i = 0; i < 11; ++i)
    put32le(b, 0);
  put32le(b, 32);
  put32le(b, f.flags);
  put32le(b, f.fourcc);
  put32le(b, f.bits);
  for (std::uint32_t m : f.masks)
    put32le(b, m);
  put32le(b, 0x1000);  // a texture
  for (int i = 0; i < 4; ++i)
    put32le(b, 0);
  // The extension begins at byte 128, so the dimension written after the format number is at 132,
  // where the volume case of DdsAndExrRefusals puts its 4.
  if (f.dxgi) {
    put32le(b, *f.dxgi);
    put32le(b, 3);  // two-dimensional
    put32le(b, 0);
    put32le(b, 1);
    put32le(b, 0);
  }
  return b;
}

DdsFormat packed(std::uint32_t flags, std::uint32_t bits, std::array<std::uint32_t, 4> masks) {
  DdsFormat f;
  f.flags = flags, f.bits = bits, f.masks = masks;
  return f;
}
DdsFormat four_cc(const char (&code)[5], std::optional<std::uint32_t> dxgi = std::nullopt) {
  DdsFormat f;
  f.flags = 0x4, f.fourcc = dds_fourcc(code), f.dxgi = dxgi;
  return f;
}

// Masks are listed as red, green, blue, alpha, wherever they lie in the pixel. In Rgbx32 red is
// the low byte and so comes first in the file; in Bgra32 blue does. A luminance format uses the
// first mask alone.
DdsFormat dds_format(Dds form) {
  switch (form) {
  case Dds::Bgra32:
    return packed(0x41, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  case Dds::Rgbx32:
    return packed(0x40, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0});
  case Dds::Bgr24:
    return packed(0x40, 24, {0xFF0000, 0x00FF00, 0x0000FF, 0});
  case Dds::Rgb565:
    return packed(0x40, 16, {0xF800, 0x07E0, 0x001F, 0});
  case Dds::Argb1555:
    return packed(0x41, 16, {0x7C00, 0x03E0, 0x001F, 0x8000});
  case Dds::Luminance8:
    return packed(0x20000, 8, {0xFF, 0, 0, 0});
  case Dds::Luminance16:
    return packed(0x20000, 16, {0xFFFF, 0, 0, 0});
  case Dds::Dxt1:
    return four_cc("DXT1");
  case Dds::Dxt3:
    return four_cc("DXT3");
  case Dds::Dxt5:
    return four_cc("DXT5");
  case Dds::Dx10Rgba:
    return four_cc("DX10", 28);
  case Dds::Dx10Bc1:
    return four_cc("DX10", 71);
  case Dds::Dx10Bc3:
    return four_cc("DX10", 77);
  }
  // Reached only for a value outside the enumeration. Leaving out a default case lets the compiler
  // warn when a new form is not handled above.
  return {};
}

// Scales an 8-bit value to the width of the mask, rounding to nearest, and shifts it into place.
// For 200 and 0x07E0 the shift is 5 and the maximum 63: (200 × 63 + 127) / 255 = 49, giving 0x620.
// The mask's bits must be contiguous.
std::uint32_t pack_channel(std::uint8_t value, std::uint32_t mask) {
  // An absent channel contributes nothing. The check must come first, because __builtin_ctz is
  // undefined for 0.
  if (mask == 0)
    return 0;
  const int shift = __builtin_ctz(mask);
  const std::uint32_t max = mask >> shift;
  return ((value * max + 127) / 255) << shift;
}

// The first quadrant colour, 220 30 30, becomes 27, 7 and 4 in 5, 6 and 5 bits, packed as 0xD8E4.
std::uint32_t to565(const Rgb &c) {
  return pack_channel(c[0], 0xF800) | pack_channel(c[1], 0x07E0) | pack_channel(c[2], 0x001F);
}

// Each 4 × 4 block gets two end points, the colours of its first pixel and of the first pixel
// that differs, and every pixel the index of the end point it equals: exact away from the
// quadrant borders, where a block can hold more than two colours.
Bytes colour_blocks(const Picture &p, bool alpha_block) {
  Bytes out;
  // A side that is not a multiple of 4 still needs a block for the rest: 50 rows take 13 rows of
  // blocks.
  for (std::uint32_t by = 0; by < (p.height + 3) / 4; ++by)
    for (std::uint32_t bx = 0; bx < (p.width + 3) / 4; ++bx) {
      auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // Positions beyond the picture repeat its last column or row, so the padding adds no new
        // colour to an edge block. Colours are compared after packing, as the file stores them.
        return to565(p.at(std::min(bx * 4 + x, p.width - 1), std::min(by * 4 + y, p.height - 1)));
      };
      std::uint32_t c0 = pixel(0, 0), c1 = c0;
      for (std::uint32_t i = 0; i < 16 && c1 == c0; ++i)
        c1 = pixel(i % 4, i / 4);
      // Must happen before the indices are assigned, since index 0 means c0. In a block of one
      // colour the end points are equal and the pixels all take index 0, so the choice of mode
      // makes no difference.
      if (c0 < c1)
        std::swap(c0, c1);  // four-colour mode in BC1 too
      std::uint32_t indices = 0;
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Index 1 is given to whatever is not c0, including a third or fourth colour in the block
        // where the quadrants meet. The tests sample far from there.
        if (pixel(i % 4, i / 4) != c0)
          indices |= 1u << (2 * i);
      }
      if (alpha_block) {
        // Eight bytes of 0xFF mean opaque both in the explicit alpha of DXT3 and in the
        // interpolated alpha of DXT5, so one filler serves both.
        for (int i = 0; i < 8; ++i)
          out.push_back(0xFF);
      }
      put16le(out, c0);
      put16le(out, c1);
      put32le(out, indices);
    }
  return out;
}

Bytes dds_of(const Picture &p, Dds form) {
  const DdsFormat f = dds_format(form);
  Bytes b = dds_header(p.width, p.height, f);
  Bytes body;
  if (form == Dds::Dxt1 || form == Dds::Dx10Bc1) {
    body = colour_blocks(p, false);
  } else if (form == Dds::Dxt3 || form == Dds::Dxt5 || form == Dds::Dx10Bc3) {
    body = colour_blocks(p, true);
  } else {
    // The extended form carries no masks or bit count in its DdsFormat, so they are supplied here:
    // one byte per channel, red first.
    const std::array<std::uint32_t, 4> masks =
        f.dxgi ? std::array<std::uint32_t, 4>{0xFF, 0xFF00, 0xFF0000, 0xFF000000} : f.masks;
    const std::uint32_t bits = f.dxgi ? 32 : f.bits;
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const Rgb c = p.at(x, y);
        // An absent mask packs to 0, so luminance forms store channel 0 alone and forms without
        // alpha leave those bits clear.
        const std::uint32_t v = pack_channel(c[0], masks[0]) | pack_channel(c[1], masks[1]) |
                                pack_channel(c[2], masks[2]) | pack_channel(255, masks[3]);
        // The value is written low byte first, and only as many bytes as the pixel has: three for
        // the 24-bit form.
        for (std::uint32_t k = 0; k < bits / 8; ++k)
          body.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
  }
  b.insert(b.end(), body.begin(), body.end());
  // A smaller mipmap after the first surface is never read.
  b.resize(b.size() + body.size() / 4, 0x55);
  return b;
}

// OpenEXR pictures written by the library into memory.
class ExrSink final : public Imf::OStream {
 public:
  ExrSink() : Imf::OStream("memory") {}
  // Writes at the current position, not at the end: OpenEXR goes back to fill in the table of
  // offsets once it knows where the pixels went. The vector grows only when the write reaches past
  // its end.
  void write(const char c[], int n) override {
    const std::size_t count = static_cast<std::size_t>(n);
    if (at_ + count > bytes.size())
      bytes.resize(at_ + count);
    std::memcpy(bytes.data() + at_, c, count);
    at_ += count;
  }
  uint64_t tellp() override { return at_; }
  // Moving alone does not change the size. If the position lies beyond the end, the next write
  // fills the gap with zeros.
  void seekp(uint64_t pos) override { at_ = pos; }
  Bytes bytes;

 private:
  std::size_t at_ = 0;
};

// The tests fill this by position, as in {RLE_COMPRESSION, WRITE_RGBA, 0, false, 37}, so the order
// of the fields is part of its use.
struct ExrForm {
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  Imf::RgbaChannels channels = Imf::WRITE_RGBA;
  int tile = 0;         // 0: scan lines
  bool mipmap = false;  // tiles only
  int origin = 0;       // where the data window begins, inside a larger display window
};

using Sample =
    std::function<Imf::Rgba(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)>;

// The frame buffer's base is the address of pixel (0, 0) of the file's coordinates, computed as
// an integer since it lies before the buffer.
const Imf::Rgba *exr_base(const std::vector<Imf::Rgba> &pixels, int origin, std::uint32_t width) {
  // OpenEXR finds pixel (x, y) at base + x + y × width, and pixel (origin, origin) has to be
  // pixels[0]. With origin 37 and width 100 the base is 37 × 101 = 3737 pixels before the buffer.
  // For a negative origin the unsigned arithmetic wraps and the base ends up after the start, as
  // needed.
  return reinterpret_cast<const Imf::Rgba *>(reinterpret_cast<std::uintptr_t>(pixels.data()) -
                                             (static_cast<std::uintptr_t>(origin) * (width + 1)) *
                                                 sizeof(Imf::Rgba));
}

// The sampler is given the size as well as the position, so the same function can draw each mipmap
// level at that level's own size.
std::vector<Imf::Rgba> exr_pixels(std::uint32_t w, std::uint32_t h, const Sample &sample) {
  std::vector<Imf::Rgba> pixels;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      pixels.push_back(sample(x, y, w, h));
  return pixels;
}

Bytes exr_of(std::uint32_t w, std::uint32_t h, const ExrForm &form, const Sample &sample) {
  ExrSink sink;
  const int o = form.origin;
  // Both corners of an OpenEXR box are inside it, hence the - 1. For 100 × 50 at origin 37 the
  // data window is (37, 37) to (136, 86) and the display window (0, 0) to (173, 123). The test
  // expects the size of the data window.
  const Imath::Box2i data(Imath::V2i(o, o),
                          Imath::V2i(o + static_cast<int>(w) - 1, o + static_cast<int>(h) - 1));
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(2 * o + static_cast<int>(w) - 1,
                                                          2 * o + static_cast<int>(h) - 1));
  Imf::Header header(display, data, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, form.compression);
  if (form.tile == 0) {
    const auto pixels = exr_pixels(w, h, sample);
    Imf::RgbaOutputFile file(sink, header, form.channels, 0);
    // The strides of this interface count pixels, not bytes: 1 to the next column and w to the
    // next row.
    file.setFrameBuffer(exr_base(pixels, o, w), 1, w);
    file.writePixels(static_cast<int>(h));
  } else {
    Imf::TiledRgbaOutputFile file(sink, header, form.channels, form.tile, form.tile,
                                  form.mipmap ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL,
                                  Imf::ROUND_DOWN, 0);
    // Each level is drawn afresh instead of being shrunk from the one above. Rounding down, 100 ×
    // 50 has seven levels, from 100 × 50 through 50 × 25 to 1 × 1. The base must be recomputed
    // because it depends on the level's width.
    for (int level = 0; level < file.numLevels(); ++level) {
      const auto lw = static_cast<std::uint32_t>(file.levelWidth(level));
      const auto lh = static_cast<std::uint32_t>(file.levelHeight(level));
      const auto pixels = exr_pixels(lw, lh, sample);
      file.setFrameBuffer(exr_base(pixels, o, lw), 1, lw);
      // The tile ranges include their last number, hence the - 1.
      file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level, level);
    }
  }
  // The output file objects lived in the blocks above and are already destroyed. Their destruction
  // completes the offset table, so the bytes must not be taken earlier.
  return sink.bytes;
}

Bytes exr_of(const Picture &p, const ExrForm &form) {
  return exr_of(p.width, p.height, form,
                [&p](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
                  // The picture is rebuilt with the size passed in, so the quadrant borders lie in
                  // the middle of every mipmap level, not only of the full size.
                  const Rgb c = Picture{w, h, p.colours}.at(x, y);
                  return Imf::Rgba(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
                });
}

// ---------------------------------------------------------------------------------------------
// Reading the thumbnail back

struct Jpeg {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Expects a valid JPEG: libjpeg's standard error handler ends the process on a fatal error, and
// the test run with it.
Jpeg read_jpeg(const Bytes &bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Has to stand between reading the header, which chooses a default colour space, and starting
  // the decompression, which fixes it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The output size is settled by jpeg_start_decompress, so the pixel buffer is allocated after
  // it.
  Jpeg out{info.output_width, info.output_height,
           Bytes(std::size_t{info.output_width} * info.output_height * 3)};
  while (info.output_scanline < info.output_height) {
    // Points straight into the result, at the row libjpeg delivers next, so no copy is needed.
    JSAMPROW row = out.rgb.data() + std::size_t{info.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// GoogleTest's ASSERT macros need a function returning void, so this helper uses EXPECT and
// returns no bytes after a failure.
Bytes thumb_bytes(const uploads::ImageInfo &info) {
  EXPECT_TRUE(info.thumb.has_value());
  if (!info.thumb)
    return {};
  EXPECT_TRUE(info.thumb->starts_with("data:image/jpeg;base64,"));
  auto decoded = uploads::decode_data_url(*info.thumb);
  EXPECT_TRUE(decoded.has_value());
  if (!decoded)
    return {};
  EXPECT_EQ(decoded->first, "image/jpeg");
  return decoded->second;
}

// The encoder settings, read from the markers: the quality from the first luminance table
// entry (16 scaled: 6 at 80, 13 at 60, 18 at 45), baseline, JFIF, every component 1×1.
struct JpegShape {
  // Stays 0 if no luminance table is found, and is negative if the table belongs to none of the
  // three known qualities.
  int quality = 0;
  bool baseline = false;
  bool jfif = false;
  bool full_chroma = false;
};

JpegShape jpeg_shape(const Bytes &b) {
  JpegShape s;
  // Starts behind the two-byte start marker. A segment is 0xFF, a marker byte, a two-byte length
  // and the body. The loop stops where this pattern breaks.
  for (std::size_t i = 2; i + 4 < b.size();) {
    if (b[i] != 0xFF)
      break;
    const std::uint8_t marker = b[i + 1];
    const std::size_t length = std::size_t{b[i + 2]} << 8 | b[i + 3];
    const std::size_t body = i + 4;
    // The length counts its own two bytes, so 7 is the least that can hold the five bytes
    // compared.
    if (marker == 0xE0 && length >= 7 && std::memcmp(&b[body], "JFIF\0", 5) == 0)
      s.jfif = true;
    // The low half of the first body byte is the table number, and 0 is the luminance table.
    if (marker == 0xDB && (b[body] & 0x0F) == 0) {
      const int dc = b[body + 1];
      // libjpeg scales the base entry 16 by 200 - 2q percent from quality 50 up: 40 % gives 6 at
      // 80, and 80 % gives 13 at 60. Below 50 the scale is 5000 / q, so 111 % gives 18 at 45. Any
      // other entry comes back negated, which shows it in the failure message.
      s.quality = dc == 6 ? 80 : dc == 13 ? 60 : dc == 18 ? 45 : -dc;
    }
    if (marker == 0xC0) {
      s.baseline = true;
      // The component count follows one byte of precision and two bytes each for height and width.
      // Three bytes per component come next, of which the second holds the sampling factors, 0x11
      // for 1 × 1.
      const int components = b[body + 5];
      s.full_chroma = components == 3;
      for (int c = 0; c < components; ++c)
        s.full_chroma &= b[body + 6 + c * 3 + 1] == 0x11;
    }
    // After the start-of-scan marker comes compressed data that cannot be walked by segment
    // lengths.
    if (marker == 0xDA)
      break;
    // The length leaves out the two marker bytes, so they are added here.
    i += 2 + length;
  }
  return s;
}

void expect_near(Rgb got, Rgb want, int tolerance, const std::string &where) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << where << " channel " << c;
  }
}

// The default tolerance covers the thumbnail's JPEG loss and the coarse formats: one step of a
// 5-bit channel is about 8 of 255. A format that keeps a single channel must set grey quadrants.
struct FormatCase {
  const char *name;
  std::function<Bytes(const Picture &)> make;
  std::array<Rgb, 4> colours = quadrant_colours;
  int tolerance = 12;
};

TEST(Thumbnail, EveryFormatDecodes) {
  const std::vector<FormatCase> formats = {
      {"png rgb", [](const Picture &p) { return png_of(p); }},
      {"png rgba", [](const Picture &p) { return png_of(p, PNG_FORMAT_RGBA); }},
      {"png grey 16-bit", [](const Picture &p) { return png16_grey_of(p); }, grey_quadrants},
      {"png palette interlaced", [](const Picture &p) { return png_palette_interlaced_of(p); }},
      {"jpeg", [](const Picture &p) { return jpeg_of(p); }},
      {"jpeg grey", [](const Picture &p) { return jpeg_of(p, true); }, grey_quadrants},
      {"gif", [](const Picture &p) { return gif_of(p); }},
      {"gif interlaced", [](const Picture &p) { return gif_of(p, 0, 0, 0, 0, true); }},
      {"webp lossless", [](const Picture &p) { return webp_of(p); }},
      {"tiff 8-bit", [](const Picture &p) { return tiff_of(p); }},
      {"tiff 16-bit", [](const Picture &p) { return tiff_of(p, 16); }},
      {"bmp 24-bit", [](const Picture &p) { return bmp_of(p, 24); }},
      {"bmp 8-bit palette", [](const Picture &p) { return bmp_of(p, 8); }},
      {"bmp 32-bit fields top-down", [](const Picture &p) { return bmp_of(p, 32, true); }},
      {"ico with bmp", [](const Picture &p) { return ico_of(p, false); }},
      {"ico with png", [](const Picture &p) { return ico_of(p, true); }},
      {"ppm binary", [](const Picture &p) { return pnm_of(p, '6'); }},
      {"ppm ascii", [](const Picture &p) { return pnm_of(p, '3'); }},
      {"pgm 16-bit", [](const Picture &p) { return pnm_of(p, '5'); }, grey_quadrants},
      {"pam rgba", [](const Picture &p) { return pam_of(p); }},
      {"farbfeld", [](const Picture &p) { return farbfeld_of(p); }},
      {"hdr flat", [](const Picture &p) { return hdr_of(p, false); }},
      {"hdr run-length", [](const Picture &p) { return hdr_of(p, true); }},
      {"dds 32-bit BGRA", [](const Picture &p) { return dds_of(p, Dds::Bgra32); }},
      {"dds 32-bit RGBX", [](const Picture &p) { return dds_of(p, Dds::Rgbx32); }},
      {"dds 24-bit", [](const Picture &p) { return dds_of(p, Dds::Bgr24); }},
      {"dds 5:6:5", [](const Picture &p) { return dds_of(p, Dds::Rgb565); }},
      {"dds 1:5:5:5", [](const Picture &p) { return dds_of(p, Dds::Argb1555); }},
      {"dds luminance 8", [](const Picture &p) { return dds_of(p, Dds::Luminance8); },
       grey_quadrants},
      {"dds luminance 16", [](const Picture &p) { return dds_of(p, Dds::Luminance16); },
       grey_quadrants},
      {"dds DXT1", [](const Picture &p) { return dds_of(p, Dds::Dxt1); }},
      {"dds DXT3", [](const Picture &p) { return dds_of(p, Dds::Dxt3); }},
      {"dds DXT5", [](const Picture &p) { return dds_of(p, Dds::Dxt5); }},
      {"dds DX10 RGBA", [](const Picture &p) { return dds_of(p, Dds::Dx10Rgba); }},
      {"dds DX10 BC1", [](const Picture &p) { return dds_of(p, Dds::Dx10Bc1); }},
      {"dds DX10 BC3", [](const Picture &p) { return dds_of(p, Dds::Dx10Bc3); }},
      {"exr zip rgba", [](const Picture &p) { return exr_of(p, {}); }},
      {"exr uncompressed rgb",
       [](const Picture &p) { return exr_of(p, {Imf::NO_COMPRESSION, Imf::WRITE_RGB}); }},
      {"exr piz", [](const Picture &p) { return exr_of(p, {Imf::PIZ_COMPRESSION}); }},
      {"exr dwab", [](const Picture &p) { return exr_of(p, {Imf::DWAB_COMPRESSION}); }},
      {"exr grey", [](const Picture &p) { return exr_of(p, {Imf::ZIP_COMPRESSION, Imf::WRITE_Y}); },
       grey_quadrants},
      {"exr luminance-chroma",
       [](const Picture &p) { return exr_of(p, {Imf::PIZ_COMPRESSION, Imf::WRITE_YC}); }},
      {"exr offset data window",
       [](const Picture &p) {
         // The window starts at 37, 37, so a decoder that reads from 0, 0 or uses the display
         // window gets the wrong size or place.
         return exr_of(p, {Imf::RLE_COMPRESSION, Imf::WRITE_RGBA, 0, false, 37});
       }},
      {"exr tiled",
       [](const Picture &p) { return exr_of(p, {Imf::ZIP_COMPRESSION, Imf::WRITE_RGBA, 32}); }},
      {"exr tiled mipmaps",
       [](const Picture &p) {
         // The negative origin puts part of the data outside the display window, and the tile size
         // of 64 leaves partial tiles at the edges of both picture sizes.
         return exr_of(p, {Imf::PIZ_COMPRESSION, Imf::WRITE_RGB, 64, true, -5});
       }},
  };
  // 100 × 50 stays as it is; 600 × 300 becomes 400 × 200.
  for (const auto [w, h, tw, th] :
       {std::array<std::uint32_t, 4>{100, 50, 100, 50}, {600, 300, 400, 200}}) {
    // The sizes are checked with ASSERT, which leaves the whole test, so the formats after a
    // failing one are not tried.
    for (const auto &f : formats) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const Picture picture{w, h, f.colours};
      const auto info = uploads::make_thumbnail(f.make(picture));
      ASSERT_EQ(info.width, w);
      ASSERT_EQ(info.height, h);
      const Bytes jpeg = thumb_bytes(info);
      ASSERT_FALSE(jpeg.empty());
      EXPECT_LE(jpeg.size(), uploads::max_thumbnail_bytes);
      const auto shape = jpeg_shape(jpeg);
      // Flat quadrants compress so well that the first attempt must already fit. A lower quality
      // would mean that the decoder produced noise.
      EXPECT_EQ(shape.quality, 80);
      EXPECT_TRUE(shape.baseline);
      EXPECT_TRUE(shape.jfif);
      EXPECT_TRUE(shape.full_chroma);
      const Jpeg thumb = read_jpeg(jpeg);
      ASSERT_EQ(thumb.width, tw);
      ASSERT_EQ(thumb.height, th);
      for (int q = 0; q < 4; ++q) {
        // Samples the centre of each quadrant, for instance x = 100 or 300 and y = 50 or 150 in a
        // 400 × 200 thumbnail, far from the borders that resampling and JPEG blur.
        const std::uint32_t x = (q % 2 == 0 ? 1 : 3) * tw / 4;
        const std::uint32_t y = (q < 2 ? 1 : 3) * th / 4;
        expect_near(thumb.at(x, y), f.colours[static_cast<std::size_t>(q)], f.tolerance,
                    "quadrant " + std::to_string(q));
      }
    }
  }
}

TEST(Thumbnail, SidesKeepTheAspectRatio) {
  struct SideCase {
    std::uint32_t w, h, tw, th;
  };
  // The longer side is limited to 400 and smaller pictures are not enlarged. For 5000 × 3 the
  // height would be 3 × 400 / 5000 = 0.24, so the row checks that a side does not fall to 0.
  const std::vector<SideCase> sides = {
      {4000, 1000, 400, 100}, {1000, 4000, 100, 400}, {401, 401, 400, 400},
      {400, 400, 400, 400},   {5000, 3, 400, 1},      {1, 1, 1, 1},
  };
  for (const auto &c : sides) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto info = uploads::make_thumbnail(png_of(Picture{c.w, c.h}));
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    const Jpeg thumb = read_jpeg(thumb_bytes(info));
    EXPECT_EQ(thumb.width, c.tw);
    EXPECT_EQ(thumb.height, c.th);
  }
}

// A large JPEG is decoded at the smallest of libjpeg's n/8 scales that still covers the first
// thumbnail side, then resampled: the decode keeps the picture's orientation and proportions,
// and the thumbnail and the reported size are those of the full picture.
TEST(Thumbnail, LargeJpegsDecodeScaledDown) {
  struct ScaledCase {
    std::uint32_t w, h;
    std::uint32_t dw, dh;  // the scaled decode: ceil(w × n / 8) × ceil(h × n / 8)
    std::uint32_t tw, th;  // the thumbnail
    bool grey = false;
  };
  // The scale chosen is the first that reaches 400: for a width of 600, 5/8 gives 375 and 6/8
  // gives 450. For 3000, 1/8 gives 375, so 2/8 is used, and the thumbnail's height is 2000 × 400 /
  // 3000 = 266.7, rounded to 267. For 401, even 7/8 gives only 351.
  const std::vector<ScaledCase> cases = {
      {4000, 1000, 500, 125, 400, 100},        // 1/8 already covers 400 × 100
      {1000, 4000, 125, 500, 100, 400},        // portrait stays portrait
      {4000, 3000, 500, 375, 400, 300},        // the benchmark's camera size
      {640, 480, 400, 300, 400, 300},          // 5/8 gives exactly the thumbnail size
      {1001, 777, 501, 389, 400, 310},         // 4/8, rounding up odd sides
      {600, 300, 450, 225, 400, 200},          // 6/8
      {401, 200, 401, 200, 400, 200},          // only the full size covers 400 × 200
      {3000, 2000, 750, 500, 400, 267, true},  // 2/8, grey
      {400, 300, 400, 300, 400, 300},          // fits: decoded whole, never scaled
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.grey ? " grey" : ""));
    const std::array<Rgb, 4> colours = c.grey ? grey_quadrants : quadrant_colours;
    const Picture picture{c.w, c.h, colours};
    const Bytes jpeg = jpeg_of(picture, c.grey);

    // The second argument is the side to cover. The decoded size may then be smaller than the
    // source size, which is reported separately so that make_thumbnail can still give the full
    // dimensions.
    const auto decoded = uploads::detail::decode_jpeg(jpeg, 400);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.dw);
    EXPECT_EQ(decoded->height, c.dh);
    EXPECT_EQ(decoded->source_width, c.w);
    EXPECT_EQ(decoded->source_height, c.h);
    // Three channels are expected for the grey case too.
    ASSERT_EQ(decoded->pixels.size(), std::size_t{c.dw} * c.dh * 3);
    for (int q = 0; q < 4; ++q) {
      const std::uint32_t x = (q % 2 == 0 ? 1 : 3) * c.dw / 4;
      const std::uint32_t y = (q < 2 ? 1 : 3) * c.dh / 4;
      const std::size_t at = (std::size_t{y} * c.dw + x) * 3;
      expect_near({decoded->pixels[at], decoded->pixels[at + 1], decoded->pixels[at + 2]},
                  colours[static_cast<std::size_t>(q)], 12,
                  "decoded quadrant " + std::to_string(q));
    }

    // The same bytes go through the public entry point, which links the scaled decode above with
    // the final thumbnail.
    const auto info = uploads::make_thumbnail(jpeg);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    const Jpeg thumb = read_jpeg(thumb_bytes(info));
    ASSERT_EQ(thumb.width, c.tw);
    ASSERT_EQ(thumb.height, c.th);
    for (int q = 0; q < 4; ++q) {
      const std::uint32_t x = (q % 2 == 0 ? 1 : 3) * c.tw / 4;
      const std::uint32_t y = (q < 2 ? 1 : 3) * c.th / 4;
      expect_near(thumb.at(x, y), colours[static_cast<std::size_t>(q)], 12,
                  "thumbnail quadrant " + std::to_string(q));
    }
  }
  // Without a size to fit, the decode is whole.
  const auto whole = uploads::detail::decode_jpeg(jpeg_of(Picture{4000, 1000}));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->width, 4000u);
  EXPECT_EQ(whole->height, 1000u);
}

// Noise does not compress, so the first attempts are too big and the ladder goes down: to a
// lower quality, then to a smaller side, and finally to no thumbnail at all.
TEST(Thumbnail, JpegLadder) {
  auto noise = [](std::uint32_t w, std::uint32_t h, int amplitude) {
    // The engine is seeded anew for each picture, so a row of the table does not depend on the
    // rows before it.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    Bytes rgb;
    for (std::uint32_t i = 0; i < w * h * 3; ++i) {
      // With amplitude 128 the sum 128 + 128 would not fit in a byte, so that value selects the
      // two extremes by one random bit instead. Amplitude 127 gives 1 to 255.
      rgb.push_back(amplitude == 128 ? static_cast<std::uint8_t>((random() & 1) ? 255 : 0)
                                     : static_cast<std::uint8_t>(128 + d(random)));
    }
    // PNG is lossless, so the noise reaches the thumbnail encoder unchanged and its compressed
    // size depends on the amplitude alone.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
  };
  // The rows follow the ladder downwards: side 400 at quality 80, 60 and 45, side 300 at 60 and
  // 45, side 200 at 80 and 60, then nothing. Quality starts high again when the side shrinks. A
  // change to the size limit or the encoder settings moves these steps.
  struct LadderCase {
    std::uint32_t w, h;
    int amplitude;
    std::uint32_t side;  // 0: no thumbnail
    int quality;
  };
  // amplitude 128: every sample 0 or 255, the least compressible picture there is.
  const std::vector<LadderCase> ladder = {
      {400, 400, 4, 400, 80},   {400, 400, 24, 400, 60},  {400, 400, 40, 400, 45},
      {400, 400, 64, 300, 60},  {400, 400, 127, 300, 45}, {300, 300, 127, 200, 80},
      {200, 200, 127, 200, 60}, {200, 200, 128, 0, 0},
  };
  for (const auto &c : ladder) {
    SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
    const auto info = uploads::make_thumbnail(noise(c.w, c.h, c.amplitude));
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    // The picture was decoded, so its width and height are still reported. That differs from the
    // refused files of the next tests, for which the whole result is empty.
    if (c.side == 0) {
      EXPECT_FALSE(info.thumb.has_value());
      continue;
    }
    const Bytes jpeg = thumb_bytes(info);
    EXPECT_LE(jpeg.size(), uploads::max_thumbnail_bytes);
    EXPECT_EQ(jpeg_shape(jpeg).quality, c.quality);
    EXPECT_EQ(read_jpeg(jpeg).width, c.side);
  }
}

// A valid PNG of 20000 × 20000 one-bit pixels is a few kilobytes, but decoded it would take far
// more than the budget; the header alone refuses it.
Bytes huge_png() {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto *o = static_cast<Bytes *>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, 20000, 20000, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 20000 one-bit pixels fit in 2500 bytes, and the same zero row is written each time, which
  // compresses to almost nothing. At three bytes per pixel the decoded picture would take 1.2
  // billion bytes.
  Bytes row(2500, 0);
  for (int y = 0; y < 20000; ++y)
    png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Thumbnail, BudgetAndBadInput) {
  const Bytes png = png_of(Picture{8, 8});
  Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  // The header claims the largest possible sides and no pixels follow. At eight bytes per pixel
  // their product exceeds 64 bits, so this also exercises the size arithmetic.
  Bytes farbfeld_huge = text_bytes("farbfeld");
  put32be(farbfeld_huge, 0xFFFFFFFF);
  put32be(farbfeld_huge, 0xFFFFFFFF);
  Bytes bmp_short = bmp_of(Picture{8, 8}, 24);
  // The picture's rows are 24 bytes each, so the cut leaves the header intact and the last stored
  // row incomplete.
  bmp_short.resize(bmp_short.size() - 10);

  struct BadCase {
    const char *name;
    Bytes bytes;
  };
  // In the GIF case the frame has just 2 × 2 pixels, so the refusal has to come from the size of
  // the screen.
  const std::vector<BadCase> bad = {
      {"huge png", huge_png()},
      {"gif with a huge screen", gif_of(Picture{2, 2}, 65535, 65535)},
      {"huge farbfeld header", farbfeld_huge},
      {"empty", {}},
      {"text", text_bytes("hello, this is not a picture")},
      {"svg", text_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>")},
      {"heic box", Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}},
      {"truncated png", truncated},
      {"png magic only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
      {"jpeg magic only", Bytes{0xFF, 0xD8, 0xFF, 0xE0}},
      {"gif header only", text_bytes("GIF89a")},
      {"short bmp", bmp_short},
      {"pnm without size", text_bytes("P6\n")},
      {"hdr without resolution", text_bytes("#?RADIANCE\n\n")},
  };
  for (const auto &c : bad) {
    // Compares with a default result, so a refused file must report neither a size nor a
    // thumbnail. EXPECT lets the remaining cases run after a failure.
    EXPECT_EQ(uploads::make_thumbnail(c.bytes), uploads::ImageInfo{}) << c.name;
  }
  // The same small GIF on a screen of its own size is fine: the refusal above is the budget's.
  EXPECT_EQ(uploads::make_thumbnail(gif_of(Picture{2, 2})).width, 2u);
}

// The block forms' palettes, read exactly from the decoder: both BC1 modes (the third colour
// halfway and the fourth black when the first end point is not above the second), and the
// four-colour palette that BC2 and BC3 always use. Each block's pixels take the indices
// (x + 2y) mod 4, so the order of the index bits shows, and a 6 × 5 picture cuts the blocks on
// its right and bottom edges.
TEST(Thumbnail, DdsBlockPalettes) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  struct PaletteCase {
    const char *name;
    Dds form;
    // The raw 5:6:5 end points, written in the order given: their order selects the mode in BC1.
    // 0xF800 is pure red and 0x001F pure blue.
    std::uint32_t c0, c1;
    // The expected colours for indices 0 to 3. In the four-colour palettes the last two lie at one
    // and two thirds: (2 × 255 + 0) / 3 = 170 and 255 / 3 = 85.
    std::array<Rgb, 4> palette;
  };
  const std::vector<PaletteCase> cases = {
      {"bc1 four colours",
       Dds::Dxt1,
       0xF800,
       0x001F,
       {red, blue, Rgb{170, 0, 85}, Rgb{85, 0, 170}}},
      {"bc1 three colours and black",
       Dds::Dxt1,
       0x001F,
       0xF800,
       {blue, red, Rgb{128, 0, 128}, Rgb{0, 0, 0}}},
      {"bc1 equal end points", Dds::Dx10Bc1, 0xF800, 0xF800, {red, red, red, Rgb{0, 0, 0}}},
      {"bc2 always four", Dds::Dxt3, 0x001F, 0xF800, {blue, red, Rgb{85, 0, 170}, Rgb{170, 0, 85}}},
      {"bc3 always four",
       Dds::Dx10Bc3,
       0x001F,
       0xF800,
       {blue, red, Rgb{85, 0, 170}, Rgb{170, 0, 85}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const bool alpha = c.form == Dds::Dxt3 || c.form == Dds::Dx10Bc3;
    Bytes b = dds_header(6, 5, dds_format(c.form));
    // Two bits per pixel, with the first pixel in the lowest bits. The rows alternate between 0 1
    // 2 3, which packs to 0xE4, and 2 3 0 1, which packs to 0x4E, so the word is 0x4EE44EE4.
    std::uint32_t indices = 0;
    for (std::uint32_t i = 0; i < 16; ++i)
      indices |= ((i % 4 + 2 * (i / 4)) % 4) << (2 * i);
    // A 6 × 5 picture needs two blocks across and two down.
    for (int block = 0; block < 4; ++block) {
      // These uneven alpha bytes come before the colours in BC2 and BC3. The expected colours take
      // no account of them, so alpha must not alter the pixels.
      if (alpha)
        b.insert(b.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
      put16le(b, c.c0);
      put16le(b, c.c1);
      put32le(b, indices);
    }
    const auto image = uploads::detail::decode_dds(b);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 6u);
    ASSERT_EQ(image->height, 5u);
    ASSERT_EQ(image->pixels.size(), 6u * 5 * 3);
    for (std::uint32_t y = 0; y < 5; ++y)
      for (std::uint32_t x = 0; x < 6; ++x) {
        const std::size_t at = (std::size_t{y} * 6 + x) * 3;
        const Rgb got{image->pixels[at], image->pixels[at + 1], image->pixels[at + 2]};
        // The index repeats with each block, hence the position modulo 4. One step of tolerance
        // allows for rounding, as halfway between 0 and 255 is 127.5.
        expect_near(got, c.palette[(x % 4 + 2 * (y % 4)) % 4], 1,
                    "pixel " + std::to_string(x) + "," + std::to_string(y));
      }
    // One byte short of the last block is not a picture.
    b.pop_back();
    // Unlike the output of dds_of, this file ends exactly with its last block, so one missing byte
    // is a missing part of the picture.
    EXPECT_FALSE(uploads::detail::decode_dds(b).has_value());
  }
}

// Floating-point samples are clamped to 0…1 and scaled linearly, as the Radiance pictures are:
// above 1 and infinity are white, below 0 and NaN are black.
TEST(Thumbnail, ExrSamplesAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::array<Imf::Rgba, 4> samples = {
      Imf::Rgba(4.0f, 1.0f, 0.5f, 1.0f), Imf::Rgba(-1.0f, 0.25f, nan, 1.0f),
      Imf::Rgba(inf, -inf, 0.0f, 0.0f), Imf::Rgba(0.75f, 0.1f, 60000.0f, 1.0f)};
  // The finite values are scaled by 255 and rounded: 0.5 gives 128, 0.25 gives 64, 0.75 gives 191
  // and 0.1 gives 26. The third sample has alpha 0 but is still expected to be red, so alpha is
  // ignored.
  const std::array<Rgb, 4> want = {Rgb{255, 255, 128}, Rgb{0, 64, 0}, Rgb{255, 0, 0},
                                   Rgb{191, 26, 255}};
  // Written without compression and with 60000 below the largest half float, 65504, so the special
  // values reach the decoder as they are.
  const Bytes exr = exr_of(8, 8, {Imf::NO_COMPRESSION},
                           [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
                             return samples[static_cast<std::size_t>(quadrant(x, y, w, h))];
                           });
  const auto image = uploads::detail::decode_exr(exr);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 8u);
  ASSERT_EQ(image->height, 8u);
  for (int q = 0; q < 4; ++q) {
    // In a side of 8 the halves are 0 to 3 and 4 to 7, so 1 and 6 lie well inside them.
    const std::uint32_t x = q % 2 == 0 ? 1 : 6, y = q < 2 ? 1 : 6;
    const std::size_t at = (std::size_t{y} * 8 + x) * 3;
    // Half floats hold 0.1 and 0.25 closely enough for one step of 8 bits.
    expect_near(Rgb{image->pixels[at], image->pixels[at + 1], image->pixels[at + 2]},
                want[static_cast<std::size_t>(q)], 1, "quadrant " + std::to_string(q));
  }
}

// The box of the data window, rewritten in place.
Bytes with_data_window(Bytes exr, std::int32_t max_x, std::int32_t max_y) {
  // The length is given because the text contains zeros, at which the plain constructor would
  // stop: 11 bytes for the name and 6 for the type, terminators included.
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = std::search(exr.begin(), exr.end(), key.begin(), key.end());
  EXPECT_NE(at, exr.end());
  if (at == exr.end())
    return exr;
  // Skips the attribute's 4-byte size. The box then holds min x, min y, max x and max y in 4 bytes
  // each, so the two maxima are at 8 and 12. The minima stay as they were.
  const auto box = static_cast<std::size_t>(at - exr.begin()) + key.size() + 4;
  for (int i = 0; i < 4; ++i) {
    exr[box + 8 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(max_x) >> (8 * i));
    exr[box + 12 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(max_y) >> (8 * i));
  }
  return exr;
}

// Cut, inconsistent and hostile DDS and OpenEXR files give no fields, never a crash, and no
// allocation for the pixels they claim.
TEST(Thumbnail, DdsAndExrRefusals) {
  const Picture small{8, 8};
  const Bytes dds = dds_of(small, Dds::Bgra32);
  const Bytes dxt1 = dds_of(small, Dds::Dxt1);
  // Overwrites four bytes in little-endian order. The file is passed by value, so the original
  // stays intact for the check at the end and calls can be nested to change two fields.
  auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  auto header_only = [](std::uint32_t w, std::uint32_t h, DdsFormat f) {
    return dds_header(w, h, f);
  };
  // The size counts from the front, since dds_of adds filler after the pixels: the 8 × 8 file has
  // 448 bytes, but its pixels end at 128 + 256 = 384. Cutting to 383 removes the filler and one
  // byte that matters.
  auto cut = [](Bytes b, std::size_t size) {
    b.resize(size);
    return b;
  };
  const DdsFormat dx10_bc7 = four_cc("DX10", 98);
  Bytes dx10_volume = dds_of(small, Dds::Dx10Rgba);
  dx10_volume = patched(dx10_volume, 128 + 4, 4);  // a three-dimensional texture

  // Both an uncompressed and a compressed file are kept, because missing data shows up at
  // different points: as absent samples in one, as a broken compressed block in the other.
  const Bytes exr = exr_of(Picture{100, 50}, {Imf::NO_COMPRESSION});
  const Bytes zip = exr_of(Picture{100, 50}, {});
  // A correct magic and version lead the reader into the header, where fixed-seed random bytes
  // follow, the same on each run.
  Bytes exr_garbage = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i)
    exr_garbage.push_back(static_cast<std::uint8_t>(random()));

  // A file of depth samples alone has pixels but no picture.
  Bytes depth_only;
  {
    ExrSink sink;
    Imf::Header header(8, 8);
    // A header starts without channels, so Z is the only one and there is nothing to make a colour
    // or a grey from.
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    std::vector<float> z(64, 0.5f);
    Imf::OutputFile file(sink, header, 0);
    Imf::FrameBuffer frame;
    // Here the strides are in bytes, unlike those of the Rgba interface used in exr_of: one float
    // to the next column and eight to the next row.
    frame.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(z.data()), sizeof(float),
                                 8 * sizeof(float)));
    file.setFrameBuffer(frame);
    file.writePixels(8);
    depth_only = sink.bytes;
  }

  struct BadCase {
    const char *name;
    Bytes bytes;
  };
  // The case with more rows than the file could list claims 1 × 4194304 pixels, few enough in
  // area. With one 8-byte offset per row the table alone would take 32 MiB, far beyond the file's
  // length. The reversed window ends at x = -10, left of its start at 0.
  const std::vector<BadCase> bad = {
      {"dds magic only", text_bytes("DDS ")},
      {"dds header cut", cut(dds, 100)},
      {"dds header size wrong", patched(dds, 4, 100)},
      {"dds pixel format size wrong", patched(dds, 76, 24)},
      {"dds pixels cut", cut(dds, 128 + 8 * 8 * 4 - 1)},
      {"dds blocks cut", cut(dxt1, 128 + 4 * 8 - 1)},
      {"dds zero width", patched(dds, 16, 0)},
      {"dds huge sides", patched(patched(dds, 12, 0xFFFFFFFF), 16, 0xFFFFFFFF)},
      {"dds over the budget", header_only(65536, 65536, dds_format(Dds::Dxt1))},
      {"dds 32-bit wider than its pixels", patched(dds, 16, 1000)},
      {"dds unknown four-cc", header_only(4, 4, four_cc("ATI2"))},
      {"dds yuv", header_only(4, 4, packed(0x200, 16, {0xFF, 0xFF00, 0, 0}))},
      {"dds alpha only", header_only(4, 4, packed(0x2, 8, {0, 0, 0, 0xFF}))},
      {"dds 12 bits", header_only(4, 4, packed(0x40, 12, {0xF00, 0xF0, 0xF, 0}))},
      {"dds mask wider than the pixel",
       header_only(4, 4, packed(0x40, 16, {0xFF0000, 0xFF00, 0xFF, 0}))},
      {"dds rgb without a mask", header_only(4, 4, packed(0x40, 32, {0xFF, 0, 0xFF0000, 0}))},
      {"dds dx10 bc7", header_only(4, 4, dx10_bc7)},
      {"dds dx10 header cut", cut(header_only(4, 4, dx10_bc7), 140)},
      {"dds dx10 volume", dx10_volume},
      {"exr magic only", Bytes{0x76, 0x2F, 0x31, 0x01}},
      {"exr header cut", cut(exr, 60)},
      {"exr pixels cut", cut(exr, exr.size() / 2)},
      {"exr compressed pixels cut", cut(zip, zip.size() - 40)},
      {"exr garbage after the magic", exr_garbage},
      {"exr wider than its pixels", with_data_window(exr, 999, 49)},
      {"exr over the budget", with_data_window(exr, 65535, 65535)},
      {"exr more rows than the file could list", with_data_window(exr, 0, (1 << 22) - 1)},
      {"exr reversed window", with_data_window(exr, -10, 49)},
      {"exr without colour", depth_only},
  };
  for (const auto &c : bad) {
    EXPECT_EQ(uploads::make_thumbnail(c.bytes), uploads::ImageInfo{}) << c.name;
  }
  // The untouched files are fine: each refusal above is the change's doing.
  for (const Bytes *good : {&dds, &dxt1, &exr, &zip}) {
    // The pointer tells which file is being read: the two OpenEXR pictures are 100 wide and the
    // two DDS ones 8.
    EXPECT_EQ(uploads::make_thumbnail(*good).width, good == &exr || good == &zip ? 100u : 8u);
  }
}

}  // namespace
