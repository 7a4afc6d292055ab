#include "shell/assets.hpp"

#include "shell/theme.hpp"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QResource>
#include <QSvgRenderer>
#include <QTimer>

#include <png.h>

#include <algorithm>
#include <cmath>

namespace dwen::assets {

namespace {

QByteArray static_bytes(std::span<const std::byte> bytes) {
  return QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                 static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QImage decode_image(const EmbeddedFile &file) {
  // PNG goes straight to libpng: Qt's image reader loads every image format plugin to ask
  // whether one of them reads it first, which costs more than the decoding, and memory.
  if (file.path.ends_with(".png")) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, file.contents.data(), file.contents.size()) != 0) {
      png.format = PNG_FORMAT_BGRA;  // QImage::Format_ARGB32's byte order on little-endian
      QImage image(int(png.width), int(png.height), QImage::Format_ARGB32);
      if (!image.isNull() &&
          png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()),
                                nullptr) != 0) {
        return image;
      }
      png_image_free(&png);
    }
  }
  QImage image;
  image.loadFromData(static_bytes(file.contents));
  return image;
}

const EmbeddedFile *asset_lookup(std::string_view path) {
  std::string wanted(path);
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  auto entries = table();
  // std::string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp), so the
  // search order matches the byte order the table is sorted in.
  auto it = std::lower_bound(
      entries.begin(), entries.end(), wanted,
      [](const EmbeddedFile &entry, std::string_view key) { return entry.path < key; });
  if (it == entries.end() || it->path != wanted) {
    return nullptr;
  }
  return &*it;
}

std::expected<std::optional<QByteArray>, std::string> load_asset(std::string_view path) {
  if (const EmbeddedFile *file = asset_lookup(path)) {
    return static_bytes(file->contents);
  }
  if (path.empty()) {
    return std::nullopt;
  }
  // The UI kit's own files live in Qt's resource system.
  const QString kit_path =
      QStringLiteral(":/") + QString::fromUtf8(path.data(), qsizetype(path.size()));
  QResource kit(kit_path);
  if (kit.isValid() && QFileInfo(kit_path).isFile()) {
    if (kit.compressionAlgorithm() == QResource::NoCompression) {
      return QByteArray::fromRawData(reinterpret_cast<const char *>(kit.data()), kit.size());
    }
    return kit.uncompressedData();
  }
  return std::unexpected("could not find asset at path \"" + std::string(path) + "\"");
}

std::vector<std::string_view> list_assets(std::string_view prefix) {
  std::vector<std::string_view> found;
  found.reserve(4);
  for (std::string_view path : paths()) {
    if (path.size() >= prefix.size() && path.starts_with(prefix)) {
      found.push_back(path);
    }
  }
  return found;
}

namespace {

constexpr std::string_view emoji_font_path = "fonts/DwenEmoji.ttf";

bool register_font(std::string_view path) {
  const EmbeddedFile *file = asset_lookup(path);
  return file == nullptr ||
         QFontDatabase::addApplicationFontFromData(static_bytes(file->contents)) >= 0;
}

}  // namespace

bool register_text_fonts() {
  static const bool registered = [] {
    bool all = true;
    for (std::string_view path : paths()) {
      if (path.size() < 6 || !path.starts_with("fonts/") || path == emoji_font_path) {
        continue;
      }
      all = register_font(path) && all;
    }
    return all;
  }();
  return registered;
}

bool register_emoji_font() {
  static const bool registered = register_font(emoji_font_path);
  return registered;
}

bool register_fonts() {
  const bool text = register_text_fonts();
  const bool emoji = register_emoji_font();
  return text && emoji;
}

std::span<const Face> first_screen_faces() {
  // From the views: Theme.px(13.5), Theme.px(12.5) and Theme.px(11.5) for the body, the
  // sidebar and the small print; whole sizes for titles, names, badges and times; the emoji
  // glyphs of reactions and the composer.
  static constexpr Face faces[] = {
      {13.5, 400}, {13.5, 600}, {13.5, 700}, {12.5, 600}, {11.5, 400},     {7, 700},  {10, 700},
      {11, 700},   {12, 400},   {12, 700},   {13, 600},   {13, 700},       {14, 500}, {15, 400},
      {15, 700},   {16, 700},   {17, 700},   {19, 800},   {16, 400, true},
  };
  return faces;
}

QFont face_font(const Face &face) {
  QFont font(face.emoji ? theme::Theme::emojiFamily() : theme::Theme::fontFamily());
  if (face.pixels == std::floor(face.pixels)) {
    font.setPixelSize(static_cast<int>(face.pixels));
  } else {
    font.setPointSizeF(theme::points_for_pixels(face.pixels, theme::font_dpi()));
  }
  font.setWeight(static_cast<QFont::Weight>(face.weight));
  return font;
}

namespace {

void warm_from(std::span<const Face> faces, std::size_t next, QPointer<QObject> context) {
  if (next >= faces.size() || context.isNull()) {
    return;
  }
  // The engine of the common script, which a text's layout asks for first.
  (void)QFontMetricsF(face_font(faces[next])).height();
  QTimer::singleShot(0, context.data(),
                     [faces, next, context] { warm_from(faces, next + 1, context); });
}

}  // namespace

void warm_faces(std::span<const Face> faces, QObject *context) {
  QTimer::singleShot(
      0, context, [faces, context = QPointer<QObject>(context)] { warm_from(faces, 0, context); });
}

QImage render_icon(std::string_view name, QSize size, const QColor &colour) {
  const EmbeddedFile *file = asset_lookup("icons/" + std::string(name) + ".svg");
  if (file == nullptr || size.isEmpty()) {
    return {};
  }
  QSvgRenderer renderer(static_bytes(file->contents));
  if (!renderer.isValid()) {
    return {};
  }
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  // The drawings are black; keep their coverage and paint it in the wanted colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  painter.end();
  return image;
}

AssetImageProvider::AssetImageProvider(Kind kind)
    : QQuickImageProvider(QQuickImageProvider::Image), kind_(kind) {}

QImage AssetImageProvider::requestImage(const QString &id, QSize *size, const QSize &requested) {
  QImage image;
  if (kind_ == Kind::Icon) {
    // "<name>/<hex colour without #>": a "#" would start the URL's fragment.
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor colour = slash < 0 ? QColor(Qt::black) : QColor(u'#' + id.mid(slash + 1));
    const QSize wanted = requested.isValid() && !requested.isEmpty() ? requested : QSize(24, 24);
    image = render_icon(name.toStdString(), wanted, colour.isValid() ? colour : QColor(Qt::black));
  } else if (const EmbeddedFile *file = asset_lookup(id.toStdString())) {
    image = decode_image(*file);
    if (!image.isNull() && requested.isValid() && !requested.isEmpty()) {
      image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  }
  if (size != nullptr) {
    *size = image.size();
  }
  return image;
}

}  // namespace dwen::assets
