// The frame both settings windows are drawn in: a modal box over the dialog backdrop with a fixed
// navigation column on the left and, on the right, a header bar (page title and close button), an
// optional error line and a scrolling body. The decisions are plain functions; QML
// (settings/SettingsFrame.qml, SettingsNavRow.qml, SettingsHint.qml) binds to them through
// SettingsFrameRules.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace dwen::settings_frame {

// Sizes in logical pixels.
inline constexpr double box_width = 880;
inline constexpr double box_height = 620;
// The largest share of the window the box may take.
inline constexpr double box_width_share = 0.94;
inline constexpr double box_height_share = 0.92;
inline constexpr double nav_width = 232;
inline constexpr double header_height = 58;

struct BoxSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const BoxSize &, const BoxSize &) = default;
};

// 880 × 620, or less where that is more than 94 % of the window's width or 92 % of its height.
// A window of no size (or a negative one, before layout) gives an empty box.
BoxSize box_size(double window_width, double window_height);

// The right column: what the box leaves beside the navigation column (never negative).
double right_column_width(double box_width);

// The palette colours of a nav row, by their place in the palette (see shell/palette.hpp).
struct NavRowLook {
  std::size_t label = 0;
  std::optional<std::size_t> background;  // none: no fill
  std::size_t icon = 0;
  friend bool operator==(const NavRowLook &, const NavRowLook &) = default;
};

// Selected: primary text on the selected-row fill; otherwise secondary text and no fill. The
// icon stays in the secondary colour either way.
NavRowLook nav_row_look(bool selected);

// The names of the palette roles, as the QML Theme spells them.
std::string_view role_name(std::size_t role);

// QML's view: `SettingsFrameRules.boxWidth(window.width)`, `Theme[SettingsFrameRules
// .navLabelRole(selected)]`, …
class SettingsFrameRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(double navWidth READ navWidth CONSTANT FINAL)
  Q_PROPERTY(double headerHeight READ headerHeight CONSTANT FINAL)

 public:
  explicit SettingsFrameRules(QObject *parent = nullptr) : QObject(parent) {}

  static double navWidth() { return nav_width; }
  static double headerHeight() { return header_height; }
  Q_INVOKABLE static double boxWidth(double windowWidth, double windowHeight);
  Q_INVOKABLE static double boxHeight(double windowWidth, double windowHeight);
  // Role names of the Theme singleton; the background is empty for no fill.
  Q_INVOKABLE static QString navLabelRole(bool selected);
  Q_INVOKABLE static QString navBackgroundRole(bool selected);
  Q_INVOKABLE static QString navIconRole(bool selected);
};

}  // namespace dwen::settings_frame
