// The files the program draws (fonts, icons, the application images), compiled into the binary
// at build time and served from a sorted table.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QObject>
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

// A face text is drawn with: its size in logical pixels (a fractional one is asked for as a
// point size, the way Theme.px gives it), its weight, and whether it is the colour emoji family
// rather than the text one.
struct Face {
  double pixels = 0;
  int weight = 400;
  bool emoji = false;
};

// The faces the first screen of an open server draws its shown text with (the rail, the
// sidebar, the conversation's header, its message rows and the composer).
std::span<const Face> first_screen_faces();

// The font a view's text asks for with a face (what `font.family`, `font.pixelSize` or
// `font.pointSize: Theme.px(…)` and `font.weight` make of it).
QFont face_font(const Face &face);

// Makes this thread's font engine of each face, one face per turn of the event loop, while
// `context` lives. Every engine costs a font configuration match; made while the UI thread
// would wait (for the views' compile), the text of the first screen finds them made.
void warm_faces(std::span<const Face> faces, QObject *context);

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
