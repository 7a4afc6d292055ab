/*
 * Works out avatar colours, initials, element ids, icon sources and translated text for QML. The
 * free functions work on UTF-8 strings and 64-bit integers; the Ui methods convert QML's strings
 * and doubles to those and back, with numbers passing through whole. No state is kept between
 * calls.
 */
#include "shell/ui.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dwen::ui {

std::size_t avatar_hue_index(std::int64_t seed) {
  std::int64_t rest = seed % 10;
  // The remainder takes the sign of the seed, so a negative one is shifted into the table's range:
  // -13 leaves -3 and then 7.
  if (rest < 0) {
    rest += 10;
  }
  return static_cast<std::size_t>(rest);
}

palette::Hsla avatar_colour(std::int64_t seed) {
  float hue = float(avatar_hues[avatar_hue_index(seed)]) / 360.0f;
  // The table's hues all lie within 0 to 360, so this changes a value only if an entry outside
  // that range is added.
  hue = hue < 0.0f ? 0.0f : (hue > 1.0f ? 1.0f : hue);
  return {hue, 0.52f, 0.52f, 1.0f};
}

std::string initials(std::string_view name) {
  // Decoding first makes the loop step over whole scalars, not bytes; a name that does not decode
  // gives "?".
  const std::optional<std::u32string> scalars = i18n::decode_utf8(name);
  if (!scalars) {
    return "?";
  }
  std::optional<char32_t> first;
  std::optional<char32_t> last_word_start;
  int words = 0;
  bool in_word = false;
  for (char32_t c : *scalars) {
    if (i18n::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      ++words;
      if (!first) {
        first = c;
      }
      // Overwritten at each word, so after the loop it holds the start of the last one. "red green
      // blue" counts three words and ends as "RB".
      last_word_start = c;
    }
  }
  if (!first) {
    return "?";
  }
  std::string letters;
  i18n::append_utf8(letters, *first);
  // With a single word both variables hold the same letter, which must not appear twice.
  if (words >= 2) {
    i18n::append_utf8(letters, *last_word_start);
  }
  return i18n::to_upper(letters);
}

std::string dynamic_id(std::string_view name, std::int64_t number) {
  std::array<char, 24> digits{};
  // 24 characters hold any 64-bit number with its sign, so the conversion cannot fail.
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  std::string id(name);
  id += '-';
  id.append(digits.data(), end);
  return id;
}

QString Ui::initials(const QString &name) {
  return QString::fromStdString(ui::initials(name.toStdString()));
}

namespace {

// A number from QML as the whole number it stands for: its fraction dropped, NaN as 0, and one
// beyond the 64-bit range held at its end.
std::int64_t whole(double number) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  // NaN compares false with everything, so it would pass both range checks and reach the cast.
  if (std::isnan(number)) {
    return 0;
  }
  // The largest 64-bit integer has no exact double, so the bound is 2^63 itself and excluded. The
  // lower bound, -2^63, does fit and passes. Casting a double outside the range is undefined
  // behaviour.
  if (number >= limit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (number < -limit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(number);
}

}  // namespace

QColor Ui::avatarColor(double seed) {
  return palette::to_qcolor(avatar_colour(whole(seed)));
}

QString Ui::upper(const QString &text) {
  return QString::fromStdString(i18n::to_upper(text.toStdString()));
}

QString Ui::dynamicId(const QString &name, double number) {
  return QString::fromStdString(dynamic_id(name.toStdString(), whole(number)));
}

QString Ui::iconSource(const QString &name, const QColor &colour) {
  return QStringLiteral("image://dwen-icon/") + name + u'/' + colour.name(QColor::HexArgb).mid(1);
}

QString Ui::t(const QString &key) {
  return QString::fromStdString(i18n::t(key.toStdString()));
}

QString Ui::fill(const QString &key, const QVariantMap &values) {
  // Both vectors are filled before args is built and outlive the call that uses it, so an argument
  // may refer to their strings without one moving.
  std::vector<std::string> names;
  std::vector<std::string> texts;
  names.reserve(static_cast<std::size_t>(values.size()));
  texts.reserve(static_cast<std::size_t>(values.size()));
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    names.push_back(it.key().toStdString());
    // Values are turned into text by QVariant: the number 3 becomes "3", and a type with no text
    // form becomes an empty string.
    texts.push_back(it.value().toString().toStdString());
  }
  std::vector<i18n::PlaceholderArg> args;
  args.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    args.push_back({names[i], texts[i]});
  }
  // The key is translated with its placeholders still in place and filled afterwards, so the
  // lookup does not depend on the values.
  return QString::fromStdString(i18n::fill_placeholders(i18n::t(key.toStdString()), args));
}

}  // namespace dwen::ui
