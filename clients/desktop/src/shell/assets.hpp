// The files the program draws (fonts, icons, the application images), compiled into the binary
// at build time and served from a sorted table.
#pragma once

#include <QByteArray>
#include <QQuickImageProvider>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dwen::assets {

struct EmbeddedFile {
  std::string_view path;                  // relative, forward slashes
  std::optional<std::uint64_t> modified;  // seconds since 1970, set when the table was made
  std::optional<std::uint64_t> created;
  std::array<std::uint8_t, 32> digest;  // SHA-256 of the contents
  std::span<const std::byte> contents;  // static bytes, never copied
};

// The whole table, sorted by path in byte order, and the same paths as a list.
std::span<const EmbeddedFile> table();
std::span<const std::string_view> paths();

// The entry of a path; backslashes count as forward slashes.
const EmbeddedFile *asset_lookup(std::string_view path);

// Contents of a path: the embedded file first, then the Qt resources the UI kit ships (a path
// under ":/"), nothing for an empty path, an error naming the path otherwise. Embedded contents
// are handed out without a copy.
std::expected<std::optional<QByteArray>, std::string> load_asset(std::string_view path);

// An embedded image decoded (PNG without Qt's image plugins); a null image when it is none.
QImage decode_image(const EmbeddedFile &file);

// The embedded paths that begin with a prefix, in table order.
std::vector<std::string_view> list_assets(std::string_view prefix);

// Registers every embedded "fonts/" file with Qt's font database in table order. False when the
// font database refused one of them.
bool register_fonts();

// The same in two steps: the text faces (every embedded font but the colour emoji one) and the
// colour emoji font (11 MB). Each registers its fonts once; later calls answer the first outcome.
bool register_text_fonts();
bool register_emoji_font();

// Serves "image://dwen-asset/<path>" from the embedded table and
// "image://dwen-icon/<name>/<colour>" as icons/<name>.svg drawn at the requested size in that
// colour, written as hex without "#" ("rrggbb" or "aarrggbb").
class AssetImageProvider : public QQuickImageProvider {
 public:
  enum class Kind { File, Icon };
  explicit AssetImageProvider(Kind kind);
  QImage requestImage(const QString &id, QSize *size, const QSize &requested) override;

 private:
  Kind kind_;
};

// The image an icon name draws as at a size in a colour; a null image for an unknown name.
QImage render_icon(std::string_view name, QSize size, const QColor &colour);

}  // namespace dwen::assets
