#include "workspace/previews.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <string_view>

#include "dwen/core/files/uploads.hpp"

namespace dwen::workspace {

namespace {

const char *image_format(std::string_view mime) {
  if (mime == "image/png") {
    return "PNG";
  }
  if (mime == "image/webp") {
    return "WEBP";
  }
  return "JPEG";
}

// The longest data URL whose bytes can fit `max_preview_bytes`: base64 takes four characters for
// every three bytes, after a media type that no thumbnail needs to be long.
constexpr std::size_t max_data_url = 64 + (max_preview_bytes + 2) / 3 * 4;

}  // namespace

bool operator==(const Thumbnail &a, const Thumbnail &b) {
  if (std::string_view(a.format) != std::string_view(b.format)) {
    return false;
  }
  if (a.bytes == b.bytes) {
    return true;
  }
  return a.bytes && b.bytes && *a.bytes == *b.bytes;
}

std::optional<Thumbnail> thumbnail_of(const core::conversation::FileEntry &file) {
  if (!file.thumb || file.thumb->size() > max_data_url) {
    return std::nullopt;
  }
  auto decoded = core::uploads::decode_data_url(*file.thumb);
  if (!decoded || decoded->second.empty() || decoded->second.size() > max_preview_bytes) {
    return std::nullopt;
  }
  const auto &bytes = decoded->second;
  return Thumbnail{image_format(decoded->first),
                   std::make_shared<const std::string>(bytes.begin(), bytes.end())};
}

QImage decode_preview(const Thumbnail &thumbnail) {
  if (!thumbnail.bytes || thumbnail.bytes->size() > max_preview_bytes) {
    return {};
  }
  QByteArray bytes = QByteArray::fromRawData(thumbnail.bytes->data(),
                                             static_cast<qsizetype>(thumbnail.bytes->size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, thumbnail.format);
  // Only the format the media type names: a mismatch is no thumbnail, never a search through
  // every decoder installed.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  // The size from the header, before any pixel is decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > max_preview_side ||
      size.height() > max_preview_side) {
    return {};
  }
  QImage image;
  if (!reader.read(&image) || image.isNull() || image.width() > max_preview_side ||
      image.height() > max_preview_side) {
    return {};
  }
  return image;
}

DecodedPreviews decode_previews(const PreviewJob &job) {
  DecodedPreviews out;
  out.reserve(job.size());
  for (const auto &[file, thumbnail] : job) {
    out.emplace_back(file, decode_preview(thumbnail));
  }
  return out;
}

}  // namespace dwen::workspace
