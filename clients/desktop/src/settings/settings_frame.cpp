/*
 * Works out the size of the settings box and the colours of its navigation rows. The plain
 * functions hold the rules, and the SettingsFrameRules methods pass QML's arguments to them and
 * turn palette places into role names. Nothing is stored, so each call depends on its arguments
 * and the constants alone.
 */
#include "settings/settings_frame.hpp"

#include "shell/palette.hpp"

#include <algorithm>

namespace dwen::settings_frame {

namespace {

// Palette places of the frame's surfaces.
constexpr std::size_t primary_text = 10;
constexpr std::size_t secondary_text = 11;
constexpr std::size_t selected_row = 17;

QString role_text(std::optional<std::size_t> role) {
  if (!role) {
    return {};
  }
  const std::string_view name = role_name(*role);
  // The size is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace

BoxSize box_size(double window_width, double window_height) {
  const double width = std::max(0.0, window_width);
  const double height = std::max(0.0, window_height);
  // An 800 × 600 window gives 752 × 552; at 1000 wide the share would be 940, so the fixed 880
  // holds.
  return {std::min(box_width, width * box_width_share),
          std::min(box_height, height * box_height_share)};
}

double right_column_width(double width) {
  return std::max(0.0, width - nav_width);
}

NavRowLook nav_row_look(bool selected) {
  if (selected) {
    return {primary_text, selected_row, secondary_text};
  }
  return {secondary_text, std::nullopt, secondary_text};
}

std::string_view role_name(std::size_t role) {
  // A place past the end of the palette gives an empty name instead of an out-of-bounds read.
  return role < palette::role_names.size() ? palette::role_names[role] : std::string_view();
}

double SettingsFrameRules::boxWidth(double windowWidth, double windowHeight) {
  return box_size(windowWidth, windowHeight).width;
}

double SettingsFrameRules::boxHeight(double windowWidth, double windowHeight) {
  return box_size(windowWidth, windowHeight).height;
}

QString SettingsFrameRules::navLabelRole(bool selected) {
  return role_text(nav_row_look(selected).label);
}

QString SettingsFrameRules::navBackgroundRole(bool selected) {
  return role_text(nav_row_look(selected).background);
}

QString SettingsFrameRules::navIconRole(bool selected) {
  return role_text(nav_row_look(selected).icon);
}

}  // namespace dwen::settings_frame
