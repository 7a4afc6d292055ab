// Picture decoders built on the per-format libraries. Each checks the pixel budget from the
// file's header before it asks the library for any pixel, keeps the library quiet (no output on
// standard error) and turns every library failure into "not an image".

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "files/thumbnail_image.hpp"

namespace dwen::core::uploads::detail {
namespace {

// Drops the fourth byte of each pixel, in place.
void rgba_to_rgb(std::vector<std::uint8_t> &pixels) {
  // Going forward is what makes this work in place: pixel i is written at i * 3, never beyond its
  // source at i * 4, so no unread pixel is overwritten. Pixel 1 moves from bytes 4 to 6 to bytes 3
  // to 5.
  const std::size_t count = pixels.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i * 3] = pixels[i * 4];
    pixels[i * 3 + 1] = pixels[i * 4 + 1];
    pixels[i * 3 + 2] = pixels[i * 4 + 2];
  }
  pixels.resize(count * 3);
}

// ---------------------------------------------------------------------------------------------
// JPEG

struct JpegError {
  // Must stay first, because jpeg_fail casts the libjpeg error pointer back to this struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so control leaves through the setjmp in
// jpeg_decode_into.
void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}
// Receives warnings and trace messages. Ignoring them lets a slightly damaged file decode as far
// as libjpeg can manage.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

// The image's buffer is sized before any scanline is read; a longjmp out of libjpeg returns
// here, where only the caller-owned buffer (plain memory) has been touched.
bool jpeg_decode_into(ByteView bytes, std::uint32_t fit, RgbImage &out) {
  // Zeroed so that the failure path can destroy it even when creating the decompressor is what
  // failed.
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  error.mgr.emit_message = jpeg_quiet;
  error.mgr.output_message = jpeg_quiet_output;
  // Comes before the first call that can fail. On this path the output may be partly filled, and
  // decode_jpeg drops it.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // CMYK pixels take four bytes in the output buffer until they are converted to RGB at the end.
  const std::uint64_t native = cmyk ? 4 : 3;
  if (!within_budget(info.image_width, info.image_height, native)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // What the output leaves of the budget is given to libjpeg's own buffers; a progressive file
  // needs room for the coefficients of the whole picture. It must be set before decompression
  // starts, when those buffers are allocated.
  info.mem->max_memory_to_use =
      static_cast<long>(remaining_budget(info.image_width, info.image_height, native));
  // libjpeg turns YCCK into CMYK but does not go from CMYK to RGB, so that last step is done by
  // hand below.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (fit > 0) {
    // The decoder scales by n/8 inside its inverse DCT, far cheaper than decoding every pixel
    // and scaling afterwards; n = 8 is the full size, which always covers the wanted one.
    const Size wanted = fit_inside(info.image_width, info.image_height, fit);
    info.scale_denom = 8;
    // Takes the smallest scale that still covers the wanted size, so that later resampling only
    // shrinks. For 1000x1000 and a fit of 400, n = 3 gives 375, too small, and n = 4 gives 500,
    // which is used.
    for (unsigned n = 1; n <= 8; ++n) {
      info.scale_num = n;
      jpeg_calc_output_dimensions(&info);
      if (info.output_width >= wanted.width && info.output_height >= wanted.height) {
        break;
      }
    }
  }
  jpeg_start_decompress(&info);
  const std::size_t components = static_cast<std::size_t>(info.output_components);
  // The row stride and the CMYK conversion both rest on this component count.
  if (components != (cmyk ? 4u : 3u)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out.width = info.output_width;
  out.height = info.output_height;
  // The size from the header, before scaling, so that decode_image does not take the reduced size
  // for the original.
  out.source_width = info.image_width;
  out.source_height = info.image_height;
  out.pixels.resize(std::size_t{out.width} * out.height * components);
  const std::size_t stride = std::size_t{out.width} * components;
  // jpeg_read_scanlines advances output_scanline, which also selects the row to write next.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  const bool inverted = info.saw_Adobe_marker;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    // Files with an Adobe marker store CMYK inverted, as nearly all CMYK JPEGs do.
    const std::size_t count = out.pixels.size() / 4;
    auto &p = out.pixels;
    for (std::size_t i = 0; i < count; ++i) {
      // All four values are read before anything is written, as the RGB result goes into the same
      // buffer. From the next step on, 255 means no ink.
      unsigned c = p[i * 4], m = p[i * 4 + 1], y = p[i * 4 + 2], k = p[i * 4 + 3];
      if (!inverted) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      // Each colour is dimmed by black: c = 255 with k = 128 gives 128, and k = 0 gives black
      // whatever the colour.
      p[i * 3] = static_cast<std::uint8_t>(c * k / 255);
      p[i * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      p[i * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
    }
    p.resize(count * 3);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// GIF

struct GifSource {
  ByteView bytes;
  // Never passes the end of the bytes, so the subtraction in gif_read cannot wrap.
  std::size_t at = 0;
};

// Near the end of the data it returns fewer bytes than asked for, which giflib takes as a read
// error. A negative request counts as zero before the cast to an unsigned size.
int gif_read(GifFileType *gif, GifByteType *out, int wanted) {
  auto *source = static_cast<GifSource *>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(wanted, 0)), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// The first frame, drawn at its place on the logical screen.
bool gif_decode_into(GifFileType *gif, RgbImage &out) {
  // giflib holds the sides as signed integers; a negative one becomes 0, which within_budget
  // refuses.
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (!within_budget(width, height, 4)) {
    return false;
  }
  // No pixel index is negative, so -1 means that nothing is transparent.
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  // Walks the records up to the first image. A graphics extension ahead of it supplies the
  // transparent index, and reaching the trailer without an image is a failure.
  do {
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
      return false;
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        return false;
      }
      // The first byte is the length of the block, which must cover the fields used here. Bit 0 of
      // the flags in ext[1] says whether the index in ext[4] is valid.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4 && (ext[1] & 1)) {
        transparent = ext[4];
      }
      // The remaining sub-blocks have to be read too, or the next record type would be taken from
      // the middle of this extension. giflib sets the pointer to null after the last one.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          return false;
        }
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return false;
      }
      const GifImageDesc &desc = gif->Image;
      // The frame's own colour table takes precedence over that of the whole file; with neither,
      // the indices have no colours.
      const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
      if (map == nullptr || desc.Width <= 0 || desc.Height <= 0) {
        return false;
      }
      out.width = width;
      out.height = height;
      // Black shows wherever the frame does not reach and where its pixels are transparent.
      out.pixels.assign(std::size_t{width} * height * 3, 0);
      std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
      // Draws the current line at frame row y. The frame may lie partly outside the screen, so
      // rows and columns are clipped one by one; an index beyond the colour table leaves the pixel
      // black.
      auto put_row = [&](int y) {
        const int row = desc.Top + y;
        if (row < 0 || static_cast<std::uint32_t>(row) >= height) {
          return;
        }
        for (int x = 0; x < desc.Width; ++x) {
          const int col = desc.Left + x;
          const int index = line[static_cast<std::size_t>(x)];
          if (col < 0 || static_cast<std::uint32_t>(col) >= width || index == transparent ||
              index >= map->ColorCount) {
            continue;
          }
          const GifColorType &c = map->Colors[index];
          std::uint8_t *p =
              out.pixels.data() + (std::size_t{static_cast<std::uint32_t>(row)} * width +
                                   static_cast<std::uint32_t>(col)) *
                                      3;
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        }
      };
      if (desc.Interlace) {
        // Interlaced rows are stored in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9, so each line read has to be placed at its own row.
        constexpr int start[] = {0, 4, 2, 1};
        constexpr int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
          for (int y = start[pass]; y < desc.Height; y += step[pass]) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
              return false;
            }
            put_row(y);
          }
        }
      } else {
        for (int y = 0; y < desc.Height; ++y) {
          if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
            return false;
          }
          put_row(y);
        }
      }
      // Later frames of an animation are not read.
      return true;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  return false;
}

// ---------------------------------------------------------------------------------------------
// TIFF

struct TiffSource {
  ByteView bytes;
  // Unlike the GIF position this may lie past the end, because tiff_seek does not limit it;
  // tiff_read checks it before subtracting.
  toff_t at = 0;
};

tmsize_t tiff_read(thandle_t handle, void *out, tmsize_t wanted) {
  auto *source = static_cast<TiffSource *>(handle);
  if (wanted <= 0 || source->at >= source->bytes.size()) {
    return 0;
  }
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(wanted), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}
// The file is opened for reading only, so reporting zero bytes written is enough for the callback
// libtiff requires.
tmsize_t tiff_write(thandle_t, void *, tmsize_t) {
  return 0;
}
// The offset is unsigned, so a step backwards arrives as a very large number and the addition
// wraps round to the right position.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto *source = static_cast<TiffSource *>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) {
    base = source->at;
  } else if (whence == SEEK_END) {
    base = source->bytes.size();
  }
  source->at = base + offset;
  return source->at;
}
// Nothing to release, as the bytes belong to the caller of decode_tiff.
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t handle) {
  return static_cast<TiffSource *>(handle)->bytes.size();
}
// Zero tells libtiff that the data cannot be mapped, so it goes through tiff_read instead.
int tiff_map(thandle_t, void **, toff_t *) {
  return 0;
}
void tiff_unmap(thandle_t, void *, toff_t) {}
// Returning 1 marks the message as dealt with, which keeps libtiff from passing it on to its
// global handler.
int tiff_quiet(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngSource {
  ByteView bytes;
  std::size_t at = 0;
};

// libpng expects the full amount or an error. png_error does not return, so the copy below runs
// only when enough bytes are left.
void png_read_memory(png_structp png, png_bytep out, png_size_t wanted) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  if (wanted > source->bytes.size() - source->at) {
    png_error(png, "short file");
  }
  std::memcpy(out, source->bytes.data() + source->at, wanted);
  source->at += wanted;
}
// An error handler must not return to libpng. The jump lands at the setjmp in png_decode_into, and
// the message is dropped.
void png_fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// Plain sample scaling (no colour management): 16-bit samples scaled to 8, palettes and low
// bit depths expanded, grey spread to RGB, alpha stripped. As for JPEG, a longjmp out of libpng
// lands here, where no object with a destructor lives.
bool png_decode_into(ByteView bytes, RgbImage &out) {
  PngSource source{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Set only once both structs exist, so that the failure path can destroy them together.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, png_read_memory);
  // The pixel budget below is the limit; libpng's own default cap on sides is not needed.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Bytes per pixel as stored: 16-bit RGBA has 4 channels of 2 bytes, so 8. Low figures such as 1
  // for a palette are raised to 3 by within_budget.
  const std::uint64_t native = std::uint64_t{png_get_channels(png, info)} * (depth == 16 ? 2 : 1);
  if (!within_budget(width, height, native)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // These requests must precede png_read_update_info, which works out the row layout from them.
  // Expanding can turn a transparency chunk into an alpha channel, and the strip request then
  // removes it.
  png_set_scale_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  // Gives 7 for an interlaced file and 1 otherwise; the loop below must make that many passes over
  // the rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * 3;
  // The buffer is laid out for 3 bytes per pixel. If the conversions gave any other row size,
  // png_read_row would write over the next row or past the end.
  if (png_get_rowbytes(png, info) != stride) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(stride * height);
  // Each pass goes over all rows again, and libpng fills in only the pixels belonging to it, so
  // the buffer has to keep its content between passes.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, out.pixels.data() + y * stride, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<RgbImage> decode_png(ByteView bytes) {
  RgbImage out;
  if (!png_decode_into(bytes, out)) {
    return std::nullopt;
  }
  return out;
}

// A fit of 0 asks for the full size; otherwise the result may be smaller than the file's picture
// but still covers the wanted size.
std::optional<RgbImage> decode_jpeg(ByteView bytes, std::uint32_t fit) {
  RgbImage out;
  if (!jpeg_decode_into(bytes, fit, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<RgbImage> decode_gif(ByteView bytes) {
  GifSource source{bytes};
  int error = 0;
  // Opening already reads the header through gif_read, and giflib keeps the pointer, so the source
  // must live until the file is closed.
  GifFileType *gif = DGifOpen(&source, gif_read, &error);
  if (gif == nullptr) {
    return std::nullopt;
  }
  RgbImage out;
  const bool ok = gif_decode_into(gif, out);
  // Closed before the outcome is examined, so that a failed decode releases giflib's memory too.
  DGifCloseFile(gif, &error);
  if (!ok) {
    return std::nullopt;
  }
  return out;
}

std::optional<RgbImage> decode_webp(ByteView bytes) {
  WebPBitstreamFeatures features{};
  // Looks only at the header, which gives the size and the animation flag before any pixel is
  // decoded.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::nullopt;
  }
  const auto width = static_cast<std::uint32_t>(std::max(features.width, 0));
  const auto height = static_cast<std::uint32_t>(std::max(features.height, 0));
  // The animation decoder keeps two canvases besides the one handed out.
  if (!within_budget(width, height, features.has_animation ? 12 : 4)) {
    return std::nullopt;
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  // A still picture is decoded straight into the RGB buffer. An animation has to go through the
  // animation decoder, which yields RGBA canvases, and only its first one is used.
  if (!features.has_animation) {
    out.pixels.resize(std::size_t{width} * height * 3);
    if (WebPDecodeRGBInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                          static_cast<int>(width * 3)) == nullptr) {
      return std::nullopt;
    }
    return out;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    return std::nullopt;
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) {
    return std::nullopt;
  }
  WebPAnimInfo info{};
  std::uint8_t *frame = nullptr;
  int timestamp = 0;
  // The canvas must match the size checked against the budget, because that size decides how many
  // bytes are copied out of the frame.
  const bool ok = WebPAnimDecoderGetInfo(decoder, &info) && info.canvas_width == width &&
                  info.canvas_height == height &&
                  WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
  if (ok) {
    // The frame belongs to the decoder, so it is copied before the decoder is deleted. At this
    // point the buffer holds four bytes per pixel.
    out.pixels.assign(frame, frame + std::size_t{width} * height * 4);
  }
  WebPAnimDecoderDelete(decoder);
  if (!ok) {
    return std::nullopt;
  }
  rgba_to_rgb(out.pixels);
  return out;
}

std::optional<RgbImage> decode_tiff(ByteView bytes) {
  TiffSource source{bytes};
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    return std::nullopt;
  }
  // Set on this one handle, so the silence does not affect other users of libtiff in the process.
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  // Keeps a single allocation inside libtiff within the decoding budget, whatever sizes the file's
  // tags claim.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(max_decoded_bytes));
  // The "m" in the mode turns off memory mapping. The name is only a label for messages, as all
  // access goes through the callbacks and the source, which must outlive the handle.
  TIFF *tiff = TIFFClientOpenExt("picture", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                 tiff_close, tiff_size, tiff_map, tiff_unmap, options);
  // The options are needed only during the open call, so they are freed before its result is
  // checked.
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) {
    return std::nullopt;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // TIFFRGBAImageOK writes its reason here and expects room for 1024 characters; the text is not
  // used.
  char message[1024];
  std::optional<RgbImage> result;
  // The order matters: the size is read first, then held against the budget, and only then is
  // libtiff asked whether it can convert the picture.
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 && within_budget(width, height, 4) &&
      TIFFRGBAImageOK(tiff, message) == 1) {
    // One 32-bit value per pixel, which is the 4 bytes that the budget check counted.
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // The orientation is given because libtiff's plain call puts the bottom row first. The final 0
    // lets it carry on after a read error instead of stopping.
    if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) ==
        1) {
      RgbImage out;
      out.width = width;
      out.height = height;
      out.pixels.resize(raster.size() * 3);
      for (std::size_t i = 0; i < raster.size(); ++i) {
        // The macros take the channels out of the packed value by shifting, so this works for
        // either byte order of the machine.
        out.pixels[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        out.pixels[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        out.pixels[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
      }
      result = std::move(out);
    }
  }
  // Reached whether or not the picture was decoded, so the handle is closed on each path after a
  // successful open.
  TIFFClose(tiff);
  return result;
}

}  // namespace dwen::core::uploads::detail
