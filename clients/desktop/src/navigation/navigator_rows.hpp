// What the navigator's rows are made of, shared by the files of its jobs: texts as QML takes
// them, the desktop's translations, and the map of a user that an avatar draws.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <string_view>

#include "dwen/core/api/records.hpp"
#include "dwen/i18n/i18n.hpp"

namespace dwen::navigation::rows {

inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string t(std::string_view key) {
  return i18n::translate("desktop", key);
}

// {"seed", "display_name" (when known), "known"}.
inline QVariantMap user_map(const core::records::User *user, std::int64_t seed) {
  QVariantMap map;
  map["seed"] = QVariant::fromValue<qint64>(seed);
  if (user != nullptr) {
    map["display_name"] = q(user->display_name);
  }
  map["known"] = user != nullptr;
  return map;
}

}  // namespace dwen::navigation::rows
