/*
 * Checks the theme from choice to screen: which variant a stored choice and a system appearance
 * give, which colours each variant holds, and what installing one does to the application's
 * palette, font and change signals. The installed palette and the Theme instance are shared by the
 * whole process, so the test that installs them sets its own choice first, and the one that needs
 * nothing installed runs its check in a child process. The last test covers the arithmetic for
 * fractional text sizes alone.
 */
#include "shell/palette.hpp"
#include "shell/theme.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dwen::theme {
namespace {

using Choice = std::optional<std::string>;

// An empty optional means no choice was stored, which is kept apart from a stored empty string;
// both end up following the appearance.
struct VariantCase {
  Choice choice;
  Appearance appearance;
  Variant expected;
};

TEST(ChooseVariant, KeysAgainstAppearances) {
  // Just the exact words "light" and "dark" override the appearance. Any other value falls back to
  // it, so "sepia" under Light gives Light and "Dark" under Dark gives Dark by way of the
  // appearance, not the word. The vibrant appearances count as their plain counterparts.
  const VariantCase cases[] = {
      {std::nullopt, Appearance::Light, Variant::Light},
      {std::nullopt, Appearance::VibrantLight, Variant::Light},
      {std::nullopt, Appearance::Dark, Variant::Dark},
      {std::nullopt, Appearance::VibrantDark, Variant::Dark},
      {"system", Appearance::Light, Variant::Light},
      {"system", Appearance::Dark, Variant::Dark},
      {"system", Appearance::VibrantDark, Variant::Dark},
      {"light", Appearance::Dark, Variant::Light},
      {"light", Appearance::VibrantDark, Variant::Light},
      {"dark", Appearance::Light, Variant::Dark},
      {"dark", Appearance::VibrantLight, Variant::Dark},
      {"Dark", Appearance::Light, Variant::Light},  // other case: as "system"
      {"Dark", Appearance::Dark, Variant::Dark},
      {"", Appearance::Dark, Variant::Dark},
      {"sepia", Appearance::Light, Variant::Light},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(choose_variant(c.choice, c.appearance), c.expected)
        << "choice " << c.choice.value_or("<none>") << ", appearance "
        << static_cast<int>(c.appearance);
  }
}

// Colours are compared as #AARRGGBB text, so opacity is checked along with the hue: "#1a5f35f3" is
// 5f35f3 at alpha 26 of 255.
struct RoleCase {
  const char *role;
  const char *light;  // QColor::name(HexArgb)
  const char *dark;
};

TEST(Palette, EveryRoleHoldsItsColourInBothVariants) {
  const RoleCase cases[] = {
      {"accent", "#ff5f35f3", "#ff9d84f5"},           {"accent_fill", "#ff5f35f3", "#ff5f35f3"},
      {"on_accent", "#ffffffff", "#ffffffff"},        {"accent_text", "#ff4b33d6", "#ff9d84f5"},
      {"success", "#ff1fa463", "#ff3dd68c"},          {"danger", "#ffac362e", "#ffec7a70"},
      {"app_bg", "#fff6f6f6", "#ff202020"},           {"sidebar_bg", "#ffefefef", "#ff1a1a1a"},
      {"surface", "#ffffffff", "#ff292929"},          {"surface_muted", "#fff3f3f3", "#ff222222"},
      {"text_primary", "#ff191919", "#ffececec"},     {"text_muted", "#ff555555", "#ffb0b0b0"},
      {"text_faint", "#ff616161", "#ff9a9a9a"},       {"border", "#ffe4e4e4", "#ff373737"},
      {"border_strong", "#ffd4d4d4", "#ff474747"},    {"accent_tint", "#1a5f35f3", "#1f9d84f5"},
      {"mention_bg", "#29ffc400", "#1affc400"},       {"selected_bg", "#ffe2e2e2", "#1f9d84f5"},
      {"hover_bg", "#ffe8e8e8", "#1f9d84f5"},         {"content_bg", "#ffffffff", "#ff222222"},
      {"message_hover_bg", "#fff7f7f8", "#ff282828"}, {"rose", "#ffc7254e", "#ffff9bb0"},
  };
  // This has to stop the test on a mismatch, because the loop indexes the table up to role_count
  // and would read past its end if a role were added without a row.
  ASSERT_EQ(std::size(cases), palette::role_count);
  for (std::size_t i = 0; i < palette::role_count; ++i) {
    // Names and colours are looked up by the same index, so the rows must stay in the palette's
    // own role order.
    EXPECT_EQ(palette::role_names[i], cases[i].role) << "role " << i;
    EXPECT_EQ(palette::to_qcolor(palette::role(palette::light, i)).name(QColor::HexArgb),
              cases[i].light)
        << cases[i].role;
    EXPECT_EQ(palette::to_qcolor(palette::role(palette::dark, i)).name(QColor::HexArgb),
              cases[i].dark)
        << cases[i].role;
  }
}

TEST(Palette, ValuesAreHueSaturationLightnessFractions) {
  const palette::Hsla accent = palette::light.accent;
  // Worked from #5f35f3, which is 95, 53, 243: lightness is (243 + 53) / 510 = 0.580392,
  // saturation is 190 / (510 - 296) = 0.887851, and hue is (4 + 42 / 190) / 6 = 0.703509, a
  // fraction of the circle and not degrees.
  EXPECT_NEAR(accent.h, 0.703509, 1e-6);
  EXPECT_NEAR(accent.s, 0.887851, 1e-6);
  EXPECT_NEAR(accent.l, 0.580392, 1e-6);
  EXPECT_EQ(accent.a, 1.0f);
  const palette::Hsla hover = palette::dark.hover_bg;
  EXPECT_NEAR(hover.h, 0.7035, 1e-4);
  EXPECT_NEAR(hover.s, 0.8496, 1e-4);
  EXPECT_NEAR(hover.l, 0.7392, 1e-4);
  // Alpha is a fraction too: 0x1f is 31 / 255 = 0.1216.
  EXPECT_NEAR(hover.a, 0.1216, 1e-4);
  const palette::Hsla danger = palette::dark.danger;
  EXPECT_NEAR(danger.h, 0.0134, 1e-4);
  EXPECT_NEAR(danger.s, 0.7654, 1e-4);
  EXPECT_NEAR(danger.l, 0.6824, 1e-4);
  EXPECT_EQ(palette::light.accent, palette::light.accent_fill);
  EXPECT_NE(palette::dark.accent, palette::dark.accent_fill);
}

TEST(SetTheme, StoresTheChoiceAndInstallsPaletteAndKitSettings) {
  Theme *theme = Theme::instance();
  // Both spies are attached before the first change, since the totals at the end count from here.
  QSignalSpy palette_changes(theme, &Theme::paletteChanged);
  QSignalSpy choice_changes(theme, &Theme::choiceChanged);

  set_theme("dark", Appearance::Light);
  EXPECT_EQ(theme_choice(), "dark");
  EXPECT_EQ(palette(), palette::dark);
  EXPECT_TRUE(theme->dark());
  EXPECT_EQ(theme->accent(), palette::to_qcolor(palette::dark.accent));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight),
            palette::to_qcolor(palette::dark.accent_tint));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Base),
            palette::to_qcolor(palette::dark.surface_muted));
  EXPECT_EQ(QGuiApplication::font().family(), "Inter");
  // QFont reports -1 as the pixel size of a font sized in points, so this also shows the size was
  // set in pixels.
  EXPECT_EQ(QGuiApplication::font().pixelSize(), 15);

  // A stored "dark" ignores the appearance; "system" follows it, live.
  apply_theme(Appearance::Light);
  EXPECT_EQ(palette(), palette::dark);
  set_theme("system", Appearance::Light);
  EXPECT_EQ(palette(), palette::light);
  apply_theme(Appearance::VibrantDark);
  EXPECT_EQ(palette(), palette::dark);
  apply_theme(Appearance::Light);
  EXPECT_EQ(palette(), palette::light);
  EXPECT_FALSE(theme->dark());

  set_theme("light", Appearance::Dark);
  EXPECT_EQ(palette(), palette::light);
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Text),
            palette::to_qcolor(palette::light.text_primary));

  // One per set_theme call; apply_theme leaves the stored choice alone.
  EXPECT_EQ(choice_changes.count(), 3);
  // Three set_theme and three apply_theme calls each announce the palette, even when it stays the
  // same, as when Light is applied over a stored "dark".
  EXPECT_EQ(palette_changes.count(), 6);
}

TEST(PaletteDeath, ReadingBeforeTheFirstApplyEndsTheProgram) {
  // The threadsafe style starts the test program afresh for the child and runs just this test
  // there, so a palette installed earlier in this process cannot keep the read from failing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(palette(), "the palette is read after the theme is applied");
}

}  // namespace
}  // namespace dwen::theme

namespace dwen::theme {
namespace {

// A fractional text size becomes the point size that Qt turns back into exactly that many
// pixels, at every font resolution: the size does not grow with the screen's DPI.
TEST(FractionalTextSizes, PointSizesGiveThePixelsBackAtEveryResolution) {
  struct Case {
    double pixels;
    int dpi;
    double points;
  } cases[] = {
      {12.5, 96, 9.375}, {13.5, 96, 10.125}, {14.5, 96, 10.875},
      {12.5, 144, 6.25}, {13.5, 72, 13.5},   {14.5, 192, 5.4375},
  };
  for (const auto &c : cases) {
    // Points are pixels * 72 / dpi: 12.5 at 96 gives 9.375, and the same 12.5 at 144 gives 6.25.
    EXPECT_DOUBLE_EQ(points_for_pixels(c.pixels, c.dpi), c.points) << c.pixels << " at " << c.dpi;
    EXPECT_DOUBLE_EQ(points_for_pixels(c.pixels, c.dpi) * c.dpi / 72.0, c.pixels);
  }
  // A resolution of zero would otherwise be a division by zero; it gives the same result as the
  // first row.
  EXPECT_DOUBLE_EQ(points_for_pixels(12.5, 0), 9.375) << "no resolution: 96";
}

}  // namespace
}  // namespace dwen::theme
