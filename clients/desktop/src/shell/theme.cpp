/*
 * Chooses the dark or light palette and puts it in force for both QML and the Qt Quick Controls.
 * The single Theme object holds the stored choice and the current palette; apply_theme reads the
 * choice, installs the palette there and then restyles the application. set_theme stores a new
 * choice before taking the same path. Palette readers in C++ must wait for the first apply_theme,
 * while the QML properties start from the light palette.
 */
#include "shell/theme.hpp"

#include "shell/io.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include <cmath>

namespace dwen::theme {

namespace {

using palette::to_qcolor;

// The Qt Quick Controls palette and font that make the kit's own controls (text fields, menus,
// popups, tooltips) match our colours.
void apply_kit(const palette::Palette &p) {
  // Without an application object there is nothing to restyle, and only the palette held by Theme
  // changes.
  if (QGuiApplication::instance() == nullptr) {
    return;
  }
  QPalette kit;
  const auto set = [&kit](QPalette::ColorRole role, const palette::Hsla &colour) {
    kit.setColor(QPalette::All, role, to_qcolor(colour));
  };
  set(QPalette::Window, p.surface);           // popovers and menus
  set(QPalette::WindowText, p.text_primary);  // their text
  set(QPalette::Base, p.surface_muted);       // text inputs
  set(QPalette::Text, p.text_primary);
  set(QPalette::Button, p.surface);
  set(QPalette::ButtonText, p.text_primary);
  set(QPalette::Midlight, p.hover_bg);      // hover backgrounds
  set(QPalette::Mid, p.border);             // borders
  set(QPalette::Dark, p.border_strong);     // strong borders
  set(QPalette::Light, p.accent);           // the accent
  set(QPalette::Highlight, p.accent_tint);  // selection
  set(QPalette::HighlightedText, p.text_primary);
  set(QPalette::Link, p.accent_fill);      // primary fills
  set(QPalette::BrightText, p.on_accent);  // and their text
  set(QPalette::ToolTipBase, p.surface);
  set(QPalette::ToolTipText, p.text_primary);
  set(QPalette::PlaceholderText, p.text_faint);  // muted text
  kit.setColor(QPalette::All, QPalette::Shadow, Qt::transparent);
  kit.setColor(QPalette::All, QPalette::AlternateBase, Qt::transparent);
  QGuiApplication::setPalette(kit);

  // Sized in pixels, so the controls' text does not depend on the font resolution.
  QFont font(Theme::fontFamily());
  font.setPixelSize(Theme::textSize());
  QGuiApplication::setFont(font);
}

}  // namespace

Variant choose_variant(const std::optional<std::string> &choice, Appearance appearance) {
  if (choice) {
    if (*choice == "dark") {
      return Variant::Dark;
    }
    if (*choice == "light") {
      return Variant::Light;
    }
  }
  // Reached with no choice or with any other key: "system" under VibrantDark gives Dark.
  return appearance == Appearance::Dark || appearance == Appearance::VibrantDark ? Variant::Dark
                                                                                 : Variant::Light;
}

void set_theme(std::string_view key, Appearance appearance) {
  // The choice must be stored first, as apply_theme reads it back. Observers of choiceChanged
  // therefore still see the previous palette.
  Theme::instance()->store_choice(std::string(key));
  apply_theme(appearance);
}

void apply_theme(Appearance appearance) {
  Theme *theme = Theme::instance();
  const Variant variant = choose_variant(theme->stored_choice(), appearance);
  const palette::Palette &chosen = variant == Variant::Dark ? palette::dark : palette::light;
  // Theme copies the palette and emits paletteChanged here, before the application's own palette
  // and font are replaced.
  theme->install(chosen, variant);
  apply_kit(chosen);
}

// Returns a copy, which does not follow later theme changes.
palette::Palette palette() {
  const Theme *theme = Theme::instance();
  // The palette member starts as the light one, so without this check an early read would quietly
  // give light colours.
  if (!theme->installed()) {
    io::fatal("the palette is read after the theme is applied");
  }
  return theme->current();
}

std::optional<std::string> theme_choice() {
  return Theme::instance()->stored_choice();
}

double points_for_pixels(double pixels, int dpi) {
  // A point is 1/72 inch: 12.5 pixels at 96 dpi are 9.375 points. A resolution of zero or less
  // counts as 96, which also avoids dividing by zero.
  return pixels * 72.0 / (dpi > 0 ? dpi : 96);
}

int font_dpi() {
  // As Qt's own conversion of point sizes for the text it draws.
  if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) {
    return 96;
  }
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    if (const QScreen *screen = app->primaryScreen()) {
      return static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
    }
  }
  // Reached when there is no QGuiApplication or it has no primary screen.
  return 100;
}

Theme *Theme::instance() {
  // Made on first use and never deleted, so the pointer stays valid while the program exits.
  static Theme *theme = new Theme();
  return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *engine) {
  Theme *theme = instance();
  // Without this an engine would take ownership of the singleton and delete the object that other
  // engines and the C++ code share.
  engine->setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

QString Theme::choice() const {
  return choice_ ? QString::fromStdString(*choice_) : QStringLiteral("system");
}

void Theme::install(const palette::Palette &palette, Variant variant) {
  palette_ = palette;
  variant_ = variant;
  installed_ = true;
  // Emitted last, because bindings read the colours and the dark flag again as soon as they are
  // notified.
  emit paletteChanged();
}

void Theme::store_choice(std::string key) {
  choice_ = std::move(key);
  emit choiceChanged();
}

}  // namespace dwen::theme
