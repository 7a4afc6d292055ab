/*
 * Works out what a file or a piece of data is, from three kinds of evidence: the extension of its
 * name, the head of a data URL, or the first bytes of its content. The name route is a table
 * lookup that falls back to a generic binary type, while the content route compares signatures and
 * yields an image format, which two switches then turn into an extension or a MIME type. The
 * functions share no mutable state and can be called in any order. Strings come back as views,
 * some into constants and some into the caller's own text.
 */
#include <array>
#include <cstring>

#include "dwen/core/files/uploads.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::core::uploads {
namespace {

struct MimeEntry {
  // Lower case and without the dot, because the lookup lowers the name's extension and compares
  // for equality.
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<MimeEntry, 23> mime_table = {{
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"png", "image/png"},
    {"gif", "image/gif"},       {"webp", "image/webp"},       {"svg", "image/svg+xml"},
    {"heic", "image/heic"},     {"mp4", "video/mp4"},         {"webm", "video/webm"},
    {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},  {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},       {"opus", "audio/opus"},       {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},       {"flac", "audio/flac"},       {"pdf", "application/pdf"},
    {"zip", "application/zip"}, {"txt", "text/plain"},        {"md", "text/markdown"},
    {"csv", "text/csv"},        {"json", "application/json"},
}};

constexpr std::string_view octet_stream = "application/octet-stream";

// The size test comes first so that memcmp never reads past the end of a short file.
bool starts_with(ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// Only the part after the last dot counts: "Photo.JPG" gives "JPG", lowered to "jpg", and so
// image/jpeg. A name with no dot, with a dot at its very end, or with an extension not in the
// table gets the generic type.
std::string_view mime_for_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    return octet_stream;
  }
  const std::string_view extension = name.substr(dot + 1);
  // No extension in the table is longer than four letters.
  if (extension.size() > 4) {
    return octet_stream;
  }
  // The length check above keeps the loop inside these four bytes. A longer extension in the table
  // needs both numbers raised together.
  char lower[4];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    // Lowers ASCII letters by hand, so the result does not depend on the locale and other bytes
    // pass through unchanged.
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, extension.size());
  for (const auto &entry : mime_table) {
    if (entry.extension == key) {
      return entry.mime;
    }
  }
  return octet_stream;
}

// For the three media kinds the result is a view into the argument, so it must not outlive that
// text. The comparison is case-sensitive, and a string without a slash is taken whole: "image"
// gives "image", "application/pdf" gives "file".
std::string_view media_kind(std::string_view mime) {
  const std::string_view top = mime.substr(0, mime.find('/'));
  if (top == "image" || top == "video" || top == "audio") {
    return top;
  }
  return "file";
}

std::optional<std::pair<std::string_view, Bytes>> decode_data_url(std::string_view text) {
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (text.size() <= 4 || !text.starts_with(scheme)) {
    return std::nullopt;
  }
  // In "data:image/png;base64,AAAA" the scheme takes 5 characters and the marker is found at 14,
  // so the type is the 9 characters between them and the payload starts at 22.
  const std::size_t at = text.find(marker, scheme.size());
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  auto bytes =
      proto::codec::b64_decode(text.substr(at + marker.size()), proto::codec::Alphabet::Standard);
  if (!bytes) {
    return std::nullopt;
  }
  // The type is a view into the caller's text while the bytes are owned. Parameters ahead of the
  // marker stay in it, as in "text/plain;charset=utf-8", and it is empty when nothing stands
  // between scheme and marker.
  return std::pair{text.substr(scheme.size(), at - scheme.size()), std::move(*bytes)};
}

std::optional<ImageFormat> sniff_image(ByteView bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
    return ImageFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF"))
    return ImageFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
    return ImageFormat::Gif;
  // RIFF is a container shared with other formats such as WAV, so the form name at offset 8
  // decides; the four bytes between hold a length.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::Webp;
  }
  if (starts_with(bytes, "BM"))
    return ImageFormat::Bmp;
  // The explicit length matters: built from the bare literal, the view would end at the first zero
  // byte, be empty, and match every input.
  if (starts_with(bytes, std::string_view("\0\0\1\0", 4)))
    return ImageFormat::Ico;
  if (starts_with(bytes, "II*\0") || starts_with(bytes, std::string_view("MM\0*", 4))) {
    return ImageFormat::Tiff;
  }
  if (starts_with(bytes, "#?RADIANCE") || starts_with(bytes, "#?RGBE"))
    return ImageFormat::Hdr;
  if (starts_with(bytes, "farbfeld"))
    return ImageFormat::Farbfeld;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') {
    return ImageFormat::Pnm;
  }
  return std::nullopt;
}

std::string_view image_extension(ImageFormat format) {
  switch (format) {
  case ImageFormat::Png:
    return "png";
  case ImageFormat::Jpeg:
    return "jpg";
  case ImageFormat::Gif:
    return "gif";
  case ImageFormat::Webp:
    return "webp";
  case ImageFormat::Bmp:
    return "bmp";
  case ImageFormat::Ico:
    return "ico";
  case ImageFormat::Tiff:
    return "tiff";
  case ImageFormat::Hdr:
    return "hdr";
  case ImageFormat::Pnm:
    return "pnm";
  case ImageFormat::Farbfeld:
    return "ff";
  }
  // Reached only by a value outside the named cases. Leaving out a default label lets compilers
  // warn when a new format is not handled here.
  return "bin";
}

std::string_view image_mime(ImageFormat format) {
  switch (format) {
  case ImageFormat::Png:
    return "image/png";
  case ImageFormat::Jpeg:
    return "image/jpeg";
  case ImageFormat::Gif:
    return "image/gif";
  case ImageFormat::Webp:
    return "image/webp";
  case ImageFormat::Bmp:
    return "image/bmp";
  case ImageFormat::Ico:
    return "image/vnd.microsoft.icon";
  case ImageFormat::Tiff:
    return "image/tiff";
  case ImageFormat::Hdr:
    return "image/vnd.radiance";
  case ImageFormat::Pnm:
    return "image/x-portable-anymap";
  case ImageFormat::Farbfeld:
    return "image/x-farbfeld";
  }
  return "application/octet-stream";
}

}  // namespace dwen::core::uploads
