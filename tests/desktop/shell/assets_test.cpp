/*
 * Checks the embedded asset table against fixed expectations and against Qt's own readers. The
 * first tests cover the table itself: its order, digests, prefix listing and lookup. Later ones go
 * through load_asset, render_icon, decode_image and the font functions, using asset_lookup to
 * reach the raw entry behind a path. The expected counts and the list of icon names are written
 * out here, so a change to the embedded set has to be matched in them. Tests that need fonts
 * register them for themselves, so each can be run alone.
 */
#include "shell/assets.hpp"

#include <QColor>
#include <QCryptographicHash>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dwen::assets {
namespace {

// Shared by the listing test, which compares by index, and the drawing test, which visits each
// name. A new icon therefore needs its exact place here, and the totals 77 and 91 below move with
// it.
const std::vector<std::string_view> icon_names = {"about",
                                                  "account",
                                                  "activity",
                                                  "admin",
                                                  "alert",
                                                  "all",
                                                  "archive",
                                                  "at",
                                                  "attach",
                                                  "back",
                                                  "bell-off",
                                                  "bell",
                                                  "bold",
                                                  "bookmark-filled",
                                                  "bookmark",
                                                  "camera",
                                                  "cards",
                                                  "chevron-down",
                                                  "chevron-right",
                                                  "clock",
                                                  "close",
                                                  "code",
                                                  "codeblock",
                                                  "delete",
                                                  "devices",
                                                  "done",
                                                  "download",
                                                  "edit",
                                                  "emoji-add",
                                                  "emoji",
                                                  "external",
                                                  "file",
                                                  "hash",
                                                  "image",
                                                  "info",
                                                  "italic",
                                                  "key",
                                                  "link",
                                                  "list",
                                                  "loading",
                                                  "lock",
                                                  "menu",
                                                  "message",
                                                  "moon",
                                                  "more",
                                                  "next",
                                                  "open",
                                                  "people",
                                                  "pin",
                                                  "play",
                                                  "plus",
                                                  "quote",
                                                  "refresh",
                                                  "search",
                                                  "security",
                                                  "send",
                                                  "settings",
                                                  "shield-check",
                                                  "shield",
                                                  "sign-out",
                                                  "sliders",
                                                  "sort",
                                                  "star-filled",
                                                  "star",
                                                  "strike",
                                                  "sun",
                                                  "thread",
                                                  "tick",
                                                  "unpin",
                                                  "unread",
                                                  "upload",
                                                  "video",
                                                  "volume",
                                                  "window-close",
                                                  "window-maximize",
                                                  "window-minimize",
                                                  "window-restore"};

// Views the entry's bytes as text without copying, so the result is good only as long as those
// bytes are. The length comes from the span; no terminator is assumed.
std::string_view text_of(const EmbeddedFile &file) {
  return {reinterpret_cast<const char *>(file.contents.data()), file.contents.size()};
}

TEST(AssetTable, HoldsTheNinetyOneFilesSortedWithTheirDigests) {
  const auto entries = table();
  // 77 icons, 8 fonts and 6 images make 91. Both sizes are asserted before the loop because it
  // indexes entries and paths together.
  ASSERT_EQ(entries.size(), 91u);
  ASSERT_EQ(paths().size(), 91u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].path, paths()[i]);
    // Strictly less, not less or equal, so a duplicate path fails as well as a misplaced one.
    if (i > 0) {
      EXPECT_LT(entries[i - 1].path, entries[i].path);
    }
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(entries[i].contents.data()),
                       qsizetype(entries[i].contents.size())),
        QCryptographicHash::Sha256);
    // A SHA-256 digest is 32 raw bytes, so the stored one is compared in binary and not as hex
    // text.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(entries[i].digest.data()), 32), digest)
        << entries[i].path;
    // The modified time must be present and the same for all entries. The created time need only
    // agree with the first entry's, and two absent values count as equal.
    EXPECT_TRUE(entries[i].modified.has_value());
    EXPECT_EQ(entries[i].modified, entries.front().modified);
    EXPECT_EQ(entries[i].created, entries.front().created);
  }
}

TEST(AssetList, PrefixesGiveTheirPathsInTableOrder) {
  std::vector<std::string_view> icons = list_assets("icons/");
  std::vector<std::string> expected_icons;
  for (auto name : icon_names) {
    expected_icons.push_back("icons/" + std::string(name) + ".svg");
  }
  // The names above are in the byte order of their paths ("bell-off" before "bell").
  ASSERT_EQ(icons.size(), 77u);
  // The size check above keeps this index within expected_icons. "icons/bell-off.svg" precedes
  // "icons/bell.svg" because '-' (0x2D) sorts before '.' (0x2E); sorting the bare names would put
  // "bell" first.
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i], expected_icons[i]);
  }

  const auto fonts = list_assets("fonts/");
  ASSERT_EQ(fonts.size(), 8u);
  EXPECT_EQ(fonts.front(), "fonts/DwenEmoji.ttf");
  EXPECT_EQ(fonts.back(), "fonts/Inter-SemiBold.ttf");

  // The empty string is a prefix of every path, so it lists the whole table.
  EXPECT_EQ(list_assets("").size(), 91u);
  // Byte order, not numeric order: "shadow-16-15" comes before "shadow-16-6" because '1' is less
  // than '6'.
  EXPECT_EQ(list_assets("img/"),
            (std::vector<std::string_view>{"img/icon-512.png", "img/mark.png",
                                           "img/shadow-10-2.png", "img/shadow-10-3.png",
                                           "img/shadow-16-15.png", "img/shadow-16-6.png"}));
  // A prefix longer than a real path must not match it, which a comparison over just the shared
  // length would get wrong.
  EXPECT_TRUE(list_assets("icons/window-close.svg/more").empty());
  EXPECT_TRUE(list_assets("nothing/").empty());
}

// One lookup: the path asked for and the stored path expected back, which differ when the request
// uses backslashes.
struct LookupCase {
  std::string_view path;
  std::string_view found;  // empty: not in the table
};

// Backslashes are taken as slashes, but nothing else is forgiven: a missing extension, a trailing
// space, a different case, the empty path and a bare folder prefix all give null.
TEST(AssetLookup, PathsFindTheirEntries) {
  const LookupCase cases[] = {
      {"icons/window-close.svg", "icons/window-close.svg"},
      {"icons\\window-close.svg", "icons/window-close.svg"},
      {"fonts\\Inter-Regular.ttf", "fonts/Inter-Regular.ttf"},
      {"img/mark.png", "img/mark.png"},
      {"icons/window-close", ""},
      {"icons/window-close.svg ", ""},
      {"Icons/window-close.svg", ""},
      {"", ""},
      {"icons/", ""},
  };
  for (const auto &c : cases) {
    const EmbeddedFile *file = asset_lookup(c.path);
    if (c.found.empty()) {
      EXPECT_EQ(file, nullptr) << c.path;
    } else {
      // Asserted, not just expected, since the next line dereferences the pointer.
      ASSERT_NE(file, nullptr) << c.path;
      EXPECT_EQ(file->path, c.found);
    }
  }
}

TEST(AssetLoad, TableFirstThenTheKitsResourcesElseAnError) {
  // The result has two layers: the outer one holds a value or an error text, the inner one may
  // hold bytes or nothing. Both are checked before the bytes are touched.
  const auto close = load_asset("icons/window-close.svg");
  ASSERT_TRUE(close.has_value());
  ASSERT_TRUE(close->has_value());
  // Handed out without a copy: the bytes are the table's own.
  EXPECT_EQ(static_cast<const void *>((*close)->constData()),
            static_cast<const void *>(asset_lookup("icons/window-close.svg")->contents.data()));

  const auto backslash = load_asset("icons\\window-close.svg");
  ASSERT_TRUE(backslash.has_value() && backslash->has_value());
  EXPECT_EQ(**backslash, **close);

  const auto empty = load_asset("");
  // An empty path is a success without bytes, unlike an unknown path, which is an error further
  // down.
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  // A file of the kit's resources (this test ships one, as the kit ships its own).
  const auto kit = load_asset("kit/kit-mark.svg");
  // The message after the assertion is evaluated only when it fails, so error() is not read from a
  // result that holds a value. The table's 91 files all lie under icons/, fonts/ or img/, so this
  // path can be met only by the fallback.
  ASSERT_TRUE(kit.has_value()) << kit.error();
  ASSERT_TRUE(kit->has_value());
  EXPECT_TRUE((*kit)->contains("<svg"));

  const auto missing = load_asset("icons/window-close");
  ASSERT_FALSE(missing.has_value());
  // The error text has to name the path that was asked for.
  EXPECT_NE(missing.error().find("icons/window-close"), std::string::npos);
}

TEST(AssetIcons, LineIconsAreRestrokedAndEveryIconDraws) {
  for (auto name : icon_names) {
    const EmbeddedFile *file = asset_lookup("icons/" + std::string(name) + ".svg");
    ASSERT_NE(file, nullptr) << name;
    const std::string_view svg = text_of(*file);
    EXPECT_EQ(svg.find("currentColor"), std::string_view::npos) << name;
    // The window- icons are drawn on a 16-unit grid with a 1.5 stroke; all others on a 24-unit
    // grid with 1.7.
    if (name.starts_with("window-")) {
      EXPECT_NE(svg.find("viewBox=\"0 0 16 16\""), std::string_view::npos) << name;
      EXPECT_NE(svg.find("stroke-width=\"1.5\""), std::string_view::npos) << name;
    } else {
      EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << name;
      EXPECT_NE(svg.find("stroke-width=\"1.7\""), std::string_view::npos) << name;
      // Finding one 1.7 stroke does not show that every stroke was changed, so a leftover width of
      // 2 is looked for too. The closing quote keeps a width such as 2.5 from matching.
      EXPECT_EQ(svg.find("stroke-width=\"2\""), std::string_view::npos) << name;
    }
    const QImage image = render_icon(name, QSize(24, 24), Qt::red);
    ASSERT_FALSE(image.isNull()) << name;
    // A fully transparent image is not null, so pixels with some alpha are counted. More than 8 of
    // the 576 must be touched.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
      }
    }
    EXPECT_GT(inked, 8) << name << " draws nothing";
  }
}

TEST(AssetIcons, DrawnInTheGivenColour) {
  // The close cross passes through the centre; the corners stay empty.
  const QImage image = render_icon("window-close", QSize(32, 32), QColor(0, 0, 255));
  // At 32 pixels the 16-unit grid is doubled, so the 1.5 stroke is 3 pixels wide and covers pixel
  // (16, 16) beside the exact centre. The alpha and blue limits of 200 leave room for
  // antialiasing.
  const QColor centre = image.pixelColor(16, 16);
  EXPECT_GT(centre.alpha(), 200);
  EXPECT_EQ(centre.red(), 0);
  EXPECT_EQ(centre.green(), 0);
  EXPECT_GT(centre.blue(), 200);
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
  // An unknown name gives a null image, which callers can test for.
  EXPECT_TRUE(render_icon("no-such-icon", QSize(16, 16), Qt::red).isNull());
}

// The embedded images decode to the same pixels as Qt's own reader gives, and what is no image
// decodes to a null image.
TEST(AssetFiles, DecodedImagesMatchQtsReader) {
  for (const char *path : {"img/icon-512.png", "img/mark.png"}) {
    const EmbeddedFile *file = asset_lookup(path);
    ASSERT_NE(file, nullptr) << path;
    QImage expected;
    // Unwrapping both layers unchecked relies on the lookup above having found the path in the
    // table.
    ASSERT_TRUE(expected.loadFromData(*load_asset(path).value())) << path;
    const QImage decoded = decode_image(*file);
    ASSERT_FALSE(decoded.isNull()) << path;
    // Images in different pixel formats do not compare equal even when they look the same, so both
    // are brought to one format first.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32))
        << path;
  }
  // The path ends in .png but the bytes are plain text, so a name alone must not make decoding
  // succeed. The span views a string literal, which outlives the entry.
  const EmbeddedFile broken{.path = "img/broken.png",
                            .modified = std::nullopt,
                            .created = std::nullopt,
                            .digest = {},
                            .contents = std::as_bytes(std::span("not a picture"))};
  EXPECT_TRUE(decode_image(broken).isNull());
}

TEST(AssetFiles, ImagesAndFontsAreWhatTheViewsExpect) {
  QImage icon;
  ASSERT_TRUE(icon.loadFromData(*load_asset("img/icon-512.png").value()));
  EXPECT_EQ(icon.size(), QSize(512, 512));
  EXPECT_TRUE(icon.hasAlphaChannel());
  QImage mark;
  ASSERT_TRUE(mark.loadFromData(*load_asset("img/mark.png").value()));
  EXPECT_EQ(mark.size(), QSize(128, 128));

  // Registration comes before the queries, as the families are looked up in the font database. The
  // faces test calls it again, so a repeated call in one process must succeed too.
  ASSERT_TRUE(register_fonts());
  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains("Dwen Emoji"));
  EXPECT_TRUE(families.contains("Inter"));
  const QStringList styles = QFontDatabase::styles("Inter");
  // These are style names as the font database spells them, hence "Semi Bold" where the file is
  // named Inter-SemiBold.
  for (const char *style :
       {"Regular", "Italic", "Medium", "Semi Bold", "Bold", "Bold Italic", "Extra Bold"}) {
    EXPECT_TRUE(styles.contains(style)) << style << " in " << styles.join(", ").toStdString();
  }
}

// The faces warmed for the first screen are those its texts ask for: a text declared the way the
// views declare one (Theme's family, a whole pixel size or Theme.px of a fractional one, a
// weight) gets the very font of its face, so that its engine is the one made ahead.
TEST(AssetFaces, EachFirstScreenFaceIsTheFontAViewsTextGets) {
  ASSERT_TRUE(register_fonts());
  QQmlEngine engine;
  // Lets the engine find the Dwen module, and with it Theme, among the compiled-in resources.
  engine.addImportPath(QStringLiteral("qrc:/"));
  const std::span<const Face> faces = first_screen_faces();
  // Without this an empty list would pass, as the loop would check nothing.
  ASSERT_FALSE(faces.empty());
  for (const Face &face : faces) {
    // font.pixelSize takes whole numbers only, so 13 becomes "font.pixelSize: 13" while 13.5
    // becomes "font.pointSize: Theme.px(13.5)".
    const QString size = face.pixels == std::floor(face.pixels)
                             ? QStringLiteral("font.pixelSize: %1").arg(int(face.pixels))
                             : QStringLiteral("font.pointSize: Theme.px(%1)").arg(face.pixels);
    // The two-argument arg call fills %1 and %2 together, and the next one fills %3, the lowest
    // marker left.
    const QString qml = QStringLiteral("import QtQuick\nimport Dwen\nText { font.family: %1; %2;"
                                       " font.weight: %3; text: \"Ada\" }\n")
                            .arg(face.emoji ? "Theme.emojiFamily" : "Theme.fontFamily", size)
                            .arg(face.weight);
    SCOPED_TRACE(qml.toStdString());
    QQmlComponent component(&engine);
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("face.qml")));
    // create() hands ownership to the caller. Declared after the component and the engine, the
    // object is destroyed before both.
    std::unique_ptr<QObject> text(component.create());
    ASSERT_NE(text, nullptr) << component.errorString().toStdString();
    const QFont font = text->property("font").value<QFont>();
    const QFont warmed = face_font(face);
    // QFont equality compares what was requested, not which font was found. The QFontInfo check
    // below covers the latter, where a silent fallback would show.
    EXPECT_EQ(font, warmed) << font.toString().toStdString() << " against "
                            << warmed.toString().toStdString();
    EXPECT_EQ(QFontInfo(warmed).family(), face.emoji ? "Dwen Emoji" : "Inter");
  }
}

// One shadow image with its corner radius and blur in pixels, the same two numbers its file name
// carries.
struct ShadowCase {
  const char *path;
  int corner;
  int blur;
};

// A shadow is the blur of a rounded rectangle, laid out for stretching: the blur's reach, the
// corner and the reach again from each side to the middle row and column, which stand for the
// straight edges. Outside the rectangle it fades to nothing at the image's edge; inside, beyond
// the blur, it is solid.
TEST(AssetFiles, ShadowsAreTheirRoundedRectanglesBlurredForStretching) {
  const ShadowCase cases[] = {
      {"img/shadow-16-15.png", 16, 15},
      {"img/shadow-16-6.png", 16, 6},
      {"img/shadow-10-3.png", 10, 3},
      {"img/shadow-10-2.png", 10, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const EmbeddedFile *file = asset_lookup(c.path);
    ASSERT_NE(file, nullptr);
    const QImage image = decode_image(*file);
    const int reach = c.blur + 1;
    const int border = c.corner + 2 * reach;
    // Each side takes a border and one pixel remains for the middle. For corner 16 and blur 15,
    // reach is 16, border 48 and the side 97; for corner 10 and blur 2 they are 3, 16 and 33.
    ASSERT_EQ(image.size(), QSize(2 * border + 1, 2 * border + 1));
    const int last = image.width() - 1;
    const int middle = border;
    const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    EXPECT_EQ(qRed(image.pixel(middle, middle)), 0) << "black";
    EXPECT_EQ(alpha(middle, middle), 255);
    // Nothing along the image's edges; symmetric all round.
    for (int i = 0; i <= last; ++i) {
      // Only the top row is tested for zero directly. The comparisons below mirror the middle row
      // left to right, match the middle column to it, and match row 1 to column 1.
      EXPECT_EQ(alpha(i, 0), 0) << i;
      EXPECT_EQ(alpha(i, middle), alpha(last - i, middle)) << i;
      EXPECT_EQ(alpha(middle, i), alpha(i, middle)) << i;
      EXPECT_EQ(alpha(i, 1), alpha(1, i)) << i;
    }
    // Rising from the edge to the rectangle, whose edge lies between the pixels `reach` - 1
    // and `reach`, and solid beyond the blur.
    for (int x = 1; x <= middle; ++x) {
      // Walks the left half only, since the mirror check above covers the right. Equal neighbours
      // are allowed because the ends are flat.
      EXPECT_GE(alpha(x, middle), alpha(x - 1, middle)) << x;
    }
    // On a straight edge the blur gives half coverage, about 127.5 of 255, exactly at the
    // rectangle's edge. With blur 15 that lies between pixels 15 and 16, so one falls below 128
    // and the other above.
    EXPECT_LT(alpha(reach - 1, middle), 128);
    EXPECT_GT(alpha(reach, middle), 128);
    // This is twice the reach: pixel 32 for blur 15, pixel 6 for blur 2. From there to the middle
    // the corner's width remains, all solid.
    EXPECT_EQ(alpha(reach + c.blur + 1, middle), 255);
    // A round corner: the sharp corner's point lies outside it, far fainter than a quarter.
    EXPECT_LT(alpha(reach, reach), 40);
  }
}

}  // namespace
}  // namespace dwen::assets
