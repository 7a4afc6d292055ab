// Texts as the settings' QML takes them, and the translations, for the files of the settings.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "dwen/i18n/i18n.hpp"

namespace dwen::settings::texts {

inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline std::string t(std::string_view key) {
  return i18n::t(key);
}

}  // namespace dwen::settings::texts
