/*
 * Lets code reach the palette's colours by number: the name at index i in role_names belongs to
 * the field role() returns for i. Both tables must follow the field order of Palette, so a new
 * colour changes them and role_count together.
 */
#include "shell/palette.hpp"

namespace dwen::palette {

// One name too many fails to compile, but one too few leaves an empty name at the end.
const std::array<std::string_view, role_count> role_names{
    "accent",     "accent_fill", "on_accent",        "accent_text",   "success",      "danger",
    "app_bg",     "sidebar_bg",  "surface",          "surface_muted", "text_primary", "text_muted",
    "text_faint", "border",      "border_strong",    "accent_tint",   "mention_bg",   "selected_bg",
    "hover_bg",   "content_bg",  "message_hover_bg", "rose",
};

const Hsla &role(const Palette &palette, std::size_t index) {
  static constexpr std::array<Hsla Palette::*, role_count> fields{
      &Palette::accent,        &Palette::accent_fill,  &Palette::on_accent,
      &Palette::accent_text,   &Palette::success,      &Palette::danger,
      &Palette::app_bg,        &Palette::sidebar_bg,   &Palette::surface,
      &Palette::surface_muted, &Palette::text_primary, &Palette::text_muted,
      &Palette::text_faint,    &Palette::border,       &Palette::border_strong,
      &Palette::accent_tint,   &Palette::mention_bg,   &Palette::selected_bg,
      &Palette::hover_bg,      &Palette::content_bg,   &Palette::message_hover_bg,
      &Palette::rose,
  };
  // at() throws std::out_of_range from index 22 on.
  return palette.*fields.at(index);
}

QColor to_qcolor(const Hsla &colour) {
  // Hue goes in unscaled, since fromHslF also takes a fraction of a turn: 0.5 is 180 degrees.
  return QColor::fromHslF(colour.h, colour.s, colour.l, colour.a);
}

}  // namespace dwen::palette
