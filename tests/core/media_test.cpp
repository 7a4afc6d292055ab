/*
 * Runs the upload helpers that classify a file: a MIME type from its name, a broad kind from a
 * MIME type, type and bytes from a base64 data URL, and an image format from leading bytes. The
 * tests share no state and can run in any order. Most feed a table of inputs through one function,
 * and a failing row prints its input. Name and content are judged apart, so the two can disagree
 * about the same file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwen/core/files/uploads.hpp"

namespace uploads = dwen::core::uploads;
using uploads::Bytes;

namespace {

TEST(Media, TypeFromName) {
  // The rows fit a whole match on what follows the last dot, with ASCII case folded.
  // "archive.tar.gz" is looked up as "gz", which has no type, and "dir.png/file" as "png/file", so
  // both fall back to application/octet-stream. A name that is all extension, ".png", still
  // counts.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Photo.JPG", "image/jpeg"},
      {"photo.Jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"drawing.svg", "image/svg+xml"},
      {"a.HEIC", "image/heic"},
      {"a.mp4", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.mov", "video/quicktime"},
      {"a.mkv", "video/x-matroska"},
      {"a.mp3", "audio/mpeg"},
      {"a.ogg", "audio/ogg"},
      {"a.opus", "audio/opus"},
      {"a.wav", "audio/wav"},
      {"track.m4a", "audio/mp4"},
      {"a.flac", "audio/flac"},
      {"report.pdf", "application/pdf"},
      {"a.zip", "application/zip"},
      {"notes.txt", "text/plain"},
      {"a.md", "text/markdown"},
      {"a.csv", "text/csv"},
      {"a.json", "application/json"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".png", "image/png"},
      {"archive.tar.gz", "application/octet-stream"},
      {"photo.png.exe", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"long.jpegx", "application/octet-stream"},
      {"", "application/octet-stream"},
      // Only ASCII letters fold: a dotless capital I stays what it is.
      {"a.\xC4\xB0PG", "application/octet-stream"},
  };
  for (const auto &[name, mime] : names) {
    EXPECT_EQ(uploads::mime_for_name(name), mime) << name;
  }
}

TEST(Media, KindOfType) {
  // The part before the slash must match whole and in lower case: "imagex/png" and "Image/png" are
  // both plain files. A missing slash does no harm, so "video" alone is still a video.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"image/svg+xml", "image"},
      {"image/png", "image"},
      {"Image/png", "file"},
      {"video", "video"},
      {"audio/ogg", "audio"},
      {"application/pdf", "file"},
      {"", "file"},
      {"/image", "file"},
      {"imagex/png", "file"},
  };
  for (const auto &[mime, kind] : kinds) {
    EXPECT_EQ(uploads::media_kind(mime), kind) << mime;
  }
}

TEST(Media, DataUrls) {
  // Four base64 characters carry 24 bits: the values 63, 61, 35 and 63 regroup into the bytes 255,
  // 216 and 255, with no padding needed.
  auto ok = uploads::decode_data_url("data:image/jpeg;base64,/9j/");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first, "image/jpeg");
  EXPECT_EQ(ok->second, (Bytes{255, 216, 255}));

  // An empty type and empty data are both accepted, and the type comes back empty rather than as
  // some default.
  auto empty = uploads::decode_data_url("data:;base64,");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->first, "");
  EXPECT_TRUE(empty->second.empty());

  // Q is 16, or 010000, so "QQ" gives 01000001, the letter A, and four leftover zero bits. "QR=="
  // below leaves 0001 instead and is refused.
  auto padded = uploads::decode_data_url("data:x;base64,QQ==");
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->second, Bytes{'A'});

  // Decoding is strict: the prefix, the base64 marker and the comma must be there, padding must be
  // complete, and spaces, line feeds and the URL-safe alphabet are refused.
  for (const char *bad : {"data:image/png,abcd", "image/png;base64,QUJD", "data",
                          "data:", "data:x;base64,QUI", "data:x;base64,QQ=", "data:x;base64,QR==",
                          "data:x;base64,QU JD", "data:x;base64,QUJD\n", "data:x;base64,-_8="}) {
    EXPECT_FALSE(uploads::decode_data_url(bad).has_value()) << bad;
  }
}

TEST(Media, SniffByMagic) {
  // A view built from a bare literal ends at its first zero byte, so rows holding zeros pass an
  // explicit length. Without it the icon row would be empty.
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  struct SniffCase {
    Bytes bytes;
    std::optional<uploads::ImageFormat> format;
  };
  using F = uploads::ImageFormat;
  // RIFF is a shared container, so the tag at offset 8 decides: WEBP is an image, WAVE is not.
  // TIFF is known in both byte orders. SVG has no format here, although its file name does give an
  // image type.
  const std::vector<SniffCase> sniff = {
      {bytes("\x89PNG\r\n\x1a\nrest"), F::Png},
      {bytes("\xFF\xD8\xFF\xE0"), F::Jpeg},
      {bytes("GIF89a"), F::Gif},
      {bytes("GIF87a"), F::Gif},
      {bytes(std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)), F::Webp},
      {bytes(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16)), std::nullopt},
      {bytes("BM"), F::Bmp},
      {bytes(std::string_view("\0\0\1\0\1\0", 6)), F::Ico},
      {bytes(std::string_view("II*\0", 4)), F::Tiff},
      {bytes(std::string_view("MM\0*", 4)), F::Tiff},
      {bytes("#?RADIANCE\n"), F::Hdr},
      {bytes("P6\n1 1\n255\n"), F::Pnm},
      {bytes("farbfeld"), F::Farbfeld},
      {bytes("<svg"), std::nullopt},
      {bytes(""), std::nullopt},
      {bytes("P9"), std::nullopt},
  };
  for (const auto &c : sniff) {
    EXPECT_EQ(uploads::sniff_image(c.bytes), c.format)
        << std::string(c.bytes.begin(), c.bytes.end());
  }
  EXPECT_EQ(uploads::image_extension(F::Jpeg), "jpg");
  EXPECT_EQ(uploads::image_mime(F::Png), "image/png");
}

}  // namespace
