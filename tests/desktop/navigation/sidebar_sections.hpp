// The conversation rows of one section of a navigator's sidebar, as its one list holds them.
#pragma once

#include <QVariantList>
#include <QVariantMap>

#include "navigation/navigator.hpp"

namespace dwen::navigation::testing {

// 0: Channels, 1: Direct messages.
inline QVariantList section_rows(Navigator &nav, int section) {
  QVariantList rows;
  for (const auto &row : nav.sidebarModel()->rows()) {
    const auto map = row.toMap();
    if (map["type"].toString() == "conversation" && map["section"].toInt() == section) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace dwen::navigation::testing
