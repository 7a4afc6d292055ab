// The helpers behind the shared QML builders (buttons, fields, avatars, icons, tooltips).
#pragma once

#include "shell/palette.hpp"

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QQmlEngine>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dwen::ui {

// Avatar hues in degrees, picked by the user id.
inline constexpr std::array<int, 10> avatar_hues{262, 200, 160, 24, 330, 290, 120, 45, 185, 0};

// The seed's non-negative remainder modulo 10 (a seed of -3 gives 7).
std::size_t avatar_hue_index(std::int64_t seed);

// Hue from the table, saturation 0.52, lightness 0.52, opaque.
palette::Hsla avatar_colour(std::int64_t seed);

// Upper-cased first scalar of the first word and, with two words or more, of the last word;
// "?" when the name has no word. Words are split at Unicode white space; upper-casing is the full
// mapping, so one letter may give several ("ß" gives "SS").
std::string initials(std::string_view name);

// The element id of a button made at run time: "{name}-{number}" ("sign-out-device-42").
std::string dynamic_id(std::string_view name, std::int64_t number);

// QML's view of the helpers: `Ui.initials(name)`, `Ui.avatarColor(seed)`, …
class Ui : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit Ui(QObject *parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE static QString initials(const QString &name);
  // The ids come as QML's numbers (doubles, which qmlcachegen compiles), whole below 2^53.
  Q_INVOKABLE static QColor avatarColor(double seed);
  Q_INVOKABLE static QString upper(const QString &text);
  Q_INVOKABLE static QString dynamicId(const QString &name, double number);
  // "image://dwen-icon/{name}/{colour}" for an Image source.
  Q_INVOKABLE static QString iconSource(const QString &name, const QColor &colour);
  // The shown text of an English key.
  Q_INVOKABLE static QString t(const QString &key);
  // The shown text of an English key with its "{name}" placeholders filled from `values`
  // ({"name": …}), literally: a value is never read as a pattern ("$&" stays "$&").
  Q_INVOKABLE static QString fill(const QString &key, const QVariantMap &values);
};

}  // namespace dwen::ui
