/*
 * Serves a flat list of rows to QML through one role and takes a new list by position: the
 * positions both lists share are changed in place, then the tail is inserted or removed, instead
 * of resetting the model.
 */
#include "navigation/row_model.hpp"

#include <algorithm>

namespace dwen::navigation {

int RowModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowModel::data(const QModelIndex &index, int role) const {
  if (role != Row || !index.isValid() || index.row() < 0 || index.row() >= count()) {
    return {};
  }
  return rows_[index.row()];
}

QHash<int, QByteArray> RowModel::roleNames() const {
  return {{Row, "row"}};
}

QVariantMap RowModel::get(int index) const {
  return index >= 0 && index < count() ? rows_[index].toMap() : QVariantMap();
}

void RowModel::set(QVariantList rows) {
  const int before = count();
  const int after = static_cast<int>(rows.size());
  const int common = std::min(before, after);
  // The rows both lists have: changed in place.
  int first = -1;
  int last = -1;
  for (int i = 0; i < common; ++i) {
    if (rows_[i] != rows[i]) {
      rows_[i] = rows[i];
      first = first < 0 ? i : first;
      last = i;
    }
  }
  if (first >= 0) {
    // One signal spans the first to the last changed row: changes at 1 and 4 also report 2 and 3.
    emit dataChanged(index(first), index(last), {Row});
  }
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    for (int i = before; i < after; ++i) {
      rows_.push_back(rows[i]);
    }
    endInsertRows();
  } else if (after < before) {
    // Going from 5 rows to 3 removes rows 3 to 4, as Qt takes both ends inclusive.
    beginRemoveRows({}, after, before - 1);
    rows_.erase(rows_.begin() + after, rows_.end());
    endRemoveRows();
  }
  if (after != before) {
    emit countChanged();
  }
}

}  // namespace dwen::navigation
