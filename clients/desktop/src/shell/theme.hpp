// The theme choice, the palette in force, and the Qt Quick Controls settings that follow them.
#pragma once

#include "shell/palette.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace dwen::theme {

// How the desktop shows the window; the vibrant kinds count as their plain kind.
enum class Appearance { Light, VibrantLight, Dark, VibrantDark };

enum class Variant { Light, Dark };

// "dark" and "light" choose their variant; anything else, and no choice at all, follows the
// appearance.
Variant choose_variant(const std::optional<std::string> &choice, Appearance appearance);

// Stores the key as the theme choice (notifying observers), then applies it.
void set_theme(std::string_view key, Appearance appearance);

// Installs the palette chosen by the stored choice and the appearance, and the matching Qt
// Quick Controls palette and font.
void apply_theme(Appearance appearance);

// The palette in force. Reading it before the first apply_theme ends the program.
palette::Palette palette();

// The stored choice; none before set_theme ran.
std::optional<std::string> theme_choice();

// The point size that Qt draws at exactly `pixels` logical pixels for a font resolution of `dpi`
// dots per inch: fractional text sizes are given this way, since a font's pixel size is whole.
double points_for_pixels(double pixels, int dpi);

// The font resolution Qt turns point sizes into pixels with (the primary screen's logical
// resolution, 96 when the application asks for it).
int font_dpi();

// The theme as QML sees it: `Theme.accent`, `Theme.text_primary`, … and the kit settings. One
// object for the process, shared by every engine.
class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor accent_fill READ accent_fill NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor on_accent READ on_accent NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor accent_text READ accent_text NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor success READ success NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor danger READ danger NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor app_bg READ app_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor sidebar_bg READ sidebar_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor surface READ surface NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor surface_muted READ surface_muted NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor text_primary READ text_primary NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor text_muted READ text_muted NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor text_faint READ text_faint NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor border READ border NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor border_strong READ border_strong NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor accent_tint READ accent_tint NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor mention_bg READ mention_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor selected_bg READ selected_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor hover_bg READ hover_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor content_bg READ content_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor message_hover_bg READ message_hover_bg NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QColor rose READ rose NOTIFY paletteChanged FINAL)
  Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged FINAL)
  Q_PROPERTY(QString choice READ choice NOTIFY choiceChanged FINAL)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
  Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT FINAL)
  Q_PROPERTY(int textSize READ textSize CONSTANT FINAL)
  Q_PROPERTY(int radius READ radius CONSTANT FINAL)
  Q_PROPERTY(int smallSize READ smallSize CONSTANT FINAL)

 public:
  static Theme *instance();
  static Theme *create(QQmlEngine *, QJSEngine *engine);

  QColor accent() const { return palette::to_qcolor(palette_.accent); }
  QColor accent_fill() const { return palette::to_qcolor(palette_.accent_fill); }
  QColor on_accent() const { return palette::to_qcolor(palette_.on_accent); }
  QColor accent_text() const { return palette::to_qcolor(palette_.accent_text); }
  QColor success() const { return palette::to_qcolor(palette_.success); }
  QColor danger() const { return palette::to_qcolor(palette_.danger); }
  QColor app_bg() const { return palette::to_qcolor(palette_.app_bg); }
  QColor sidebar_bg() const { return palette::to_qcolor(palette_.sidebar_bg); }
  QColor surface() const { return palette::to_qcolor(palette_.surface); }
  QColor surface_muted() const { return palette::to_qcolor(palette_.surface_muted); }
  QColor text_primary() const { return palette::to_qcolor(palette_.text_primary); }
  QColor text_muted() const { return palette::to_qcolor(palette_.text_muted); }
  QColor text_faint() const { return palette::to_qcolor(palette_.text_faint); }
  QColor border() const { return palette::to_qcolor(palette_.border); }
  QColor border_strong() const { return palette::to_qcolor(palette_.border_strong); }
  QColor accent_tint() const { return palette::to_qcolor(palette_.accent_tint); }
  QColor mention_bg() const { return palette::to_qcolor(palette_.mention_bg); }
  QColor selected_bg() const { return palette::to_qcolor(palette_.selected_bg); }
  QColor hover_bg() const { return palette::to_qcolor(palette_.hover_bg); }
  QColor content_bg() const { return palette::to_qcolor(palette_.content_bg); }
  QColor message_hover_bg() const { return palette::to_qcolor(palette_.message_hover_bg); }
  QColor rose() const { return palette::to_qcolor(palette_.rose); }
  bool dark() const { return variant_ == Variant::Dark; }
  QString choice() const;
  static QString fontFamily() { return QStringLiteral("Inter"); }
  static QString emojiFamily() { return QStringLiteral("Dwen Emoji"); }
  static int textSize() { return 15; }
  static int radius() { return 10; }
  static int smallSize() { return 12; }
  // The point size of a text `pixels` logical pixels high on every screen: `font.pointSize:
  // Theme.px(12.5)`. Whole sizes use `font.pixelSize`.
  Q_INVOKABLE static double px(double pixels) { return points_for_pixels(pixels, font_dpi()); }

  // Used by apply_theme and set_theme.
  void install(const palette::Palette &palette, Variant variant);
  void store_choice(std::string key);
  bool installed() const { return installed_; }
  const palette::Palette &current() const { return palette_; }
  const std::optional<std::string> &stored_choice() const { return choice_; }

 signals:
  void paletteChanged();
  void choiceChanged();

 private:
  explicit Theme(QObject *parent = nullptr) : QObject(parent) {}

  palette::Palette palette_ = palette::light;
  Variant variant_ = Variant::Light;
  bool installed_ = false;
  std::optional<std::string> choice_;
};

}  // namespace dwen::theme
