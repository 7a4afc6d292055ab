// A row held as a map, read by QML through a value type made for its kind of row: each of the
// type's properties reads one key, and a key the row lacks reads as the property's empty value
// (as `row.key || ""` read the map). The types derive from MapRow and add the getters.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <utility>

namespace dwen::ui {

struct MapRow {
  QVariantMap map;

  QVariant value(const char *key) const { return map.value(QLatin1String(key)); }
  QString text(const char *key) const { return value(key).toString(); }
  // True only for a key set to true, as `row.key === true` read it.
  bool flag(const char *key) const {
    const QVariant held = value(key);
    return held.typeId() == QMetaType::Bool && held.toBool();
  }
  double number(const char *key) const { return value(key).toDouble(); }
  // A nested map's member, or its empty value.
  QVariant member(const char *key, const char *inner) const {
    return value(key).toMap().value(QLatin1String(inner));
  }

  friend bool operator==(const MapRow &, const MapRow &) = default;
};

// A row's map in the value type T.
template <typename T> T as_row(QVariantMap map) {
  T row;
  row.map = std::move(map);
  return row;
}

// The value QML reads for a row: the row's map in the value type T.
template <typename T> QVariant map_row_view(const QVariantMap &map) {
  return QVariant::fromValue(as_row<T>(map));
}

// The values QML reads for a list of maps: each in the value type T.
template <typename T> QVariantList map_row_views(const QVariantList &maps) {
  QVariantList views;
  views.reserve(maps.size());
  for (const auto &map : maps) {
    views.push_back(map_row_view<T>(map.toMap()));
  }
  return views;
}

}  // namespace dwen::ui
