// The application's colour table in its light and dark variants.
#pragma once

#include <QColor>

#include <array>
#include <cstdint>
#include <string_view>

namespace dwen::palette {

// A colour as hue (a fraction of a full turn), saturation, lightness and alpha, all 0 to 1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  friend bool operator==(const Hsla &, const Hsla &) = default;
};

// sRGB 0xRRGGBB with alpha in 255ths, by the standard RGB to HSL conversion.
constexpr Hsla hex(std::uint32_t rgb, std::uint32_t alpha = 255) {
  const double r = double((rgb >> 16) & 0xff) / 255.0;
  const double g = double((rgb >> 8) & 0xff) / 255.0;
  const double b = double(rgb & 0xff) / 255.0;
  const double max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const double min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  const double l = (max + min) / 2.0;
  double h = 0;
  double s = 0;
  if (max != min) {
    const double d = max - min;
    s = l > 0.5 ? d / (2.0 - max - min) : d / (max + min);
    if (max == r) {
      h = (g - b) / d + (g < b ? 6.0 : 0.0);
    } else if (max == g) {
      h = (b - r) / d + 2.0;
    } else {
      h = (r - g) / d + 4.0;
    }
    h /= 6.0;
  }
  return {float(h), float(s), float(l), float(double(alpha) / 255.0)};
}

QColor to_qcolor(const Hsla &colour);

struct Palette {
  Hsla accent;
  Hsla accent_fill;
  Hsla on_accent;
  Hsla accent_text;
  Hsla success;
  Hsla danger;
  Hsla app_bg;
  Hsla sidebar_bg;
  Hsla surface;
  Hsla surface_muted;
  Hsla text_primary;
  Hsla text_muted;
  Hsla text_faint;
  Hsla border;
  Hsla border_strong;
  Hsla accent_tint;
  Hsla mention_bg;
  Hsla selected_bg;
  Hsla hover_bg;
  Hsla content_bg;
  Hsla message_hover_bg;
  Hsla rose;

  friend bool operator==(const Palette &, const Palette &) = default;
};

inline constexpr std::size_t role_count = 22;

// The role names in field order, and the field of a role number.
extern const std::array<std::string_view, role_count> role_names;
const Hsla &role(const Palette &palette, std::size_t index);

inline constexpr Palette light{
    hex(0x5f35f3),      // accent
    hex(0x5f35f3),      // accent_fill
    hex(0xffffff),      // on_accent
    hex(0x4b33d6),      // accent_text
    hex(0x1fa463),      // success
    hex(0xac362e),      // danger
    hex(0xf6f6f6),      // app_bg
    hex(0xefefef),      // sidebar_bg
    hex(0xffffff),      // surface
    hex(0xf3f3f3),      // surface_muted
    hex(0x191919),      // text_primary
    hex(0x555555),      // text_muted
    hex(0x616161),      // text_faint
    hex(0xe4e4e4),      // border
    hex(0xd4d4d4),      // border_strong
    hex(0x5f35f3, 26),  // accent_tint
    hex(0xffc400, 41),  // mention_bg
    hex(0xe2e2e2),      // selected_bg
    hex(0xe8e8e8),      // hover_bg
    hex(0xffffff),      // content_bg
    hex(0xf7f7f8),      // message_hover_bg
    hex(0xc7254e),      // rose
};

inline constexpr Palette dark{
    hex(0x9d84f5),      // accent
    hex(0x5f35f3),      // accent_fill
    hex(0xffffff),      // on_accent
    hex(0x9d84f5),      // accent_text
    hex(0x3dd68c),      // success
    hex(0xec7a70),      // danger
    hex(0x202020),      // app_bg
    hex(0x1a1a1a),      // sidebar_bg
    hex(0x292929),      // surface
    hex(0x222222),      // surface_muted
    hex(0xececec),      // text_primary
    hex(0xb0b0b0),      // text_muted
    hex(0x9a9a9a),      // text_faint
    hex(0x373737),      // border
    hex(0x474747),      // border_strong
    hex(0x9d84f5, 31),  // accent_tint
    hex(0xffc400, 26),  // mention_bg
    hex(0x9d84f5, 31),  // selected_bg
    hex(0x9d84f5, 31),  // hover_bg
    hex(0x222222),      // content_bg
    hex(0x282828),      // message_hover_bg
    hex(0xff9bb0),      // rose
};

}  // namespace dwen::palette
