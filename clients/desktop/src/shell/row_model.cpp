#include "shell/row_model.hpp"

#include <algorithm>

namespace dwen::ui {

int RowModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) {
    return {};
  }
  if (role == Row) {
    return view_ != nullptr ? view_(rows_[index.row()].toMap()) : rows_[index.row()];
  }
  if (role == Detail && detail_) {
    return detail_(index.row());
  }
  return {};
}

QHash<int, QByteArray> RowModel::roleNames() const {
  return {{Row, "row"}, {Detail, "detail"}};
}

void RowModel::details_changed(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, count() - 1);
  if (first <= last) {
    emit dataChanged(index(first), index(last), {Detail});
  }
}

QVariantMap RowModel::get(int index) const {
  return index >= 0 && index < count() ? rows_[index].toMap() : QVariantMap();
}

void RowModel::set(QVariantList rows) {
  const int before = count();
  const int after = static_cast<int>(rows.size());
  const int common = std::min(before, after);
  // The rows both lists begin with and, when the count changes, end with stay as they are.
  int head = 0;
  while (head < common && rows_[head] == rows[head]) {
    ++head;
  }
  int tail = 0;
  if (before != after) {
    while (tail < common - head && rows_[before - 1 - tail] == rows[after - 1 - tail]) {
      ++tail;
    }
  }
  // Between them: the rows both have are changed in place, and the rest is inserted or
  // removed after them.
  const int old_end = before - tail;
  const int new_end = after - tail;
  const int overlap = std::min(old_end, new_end) - head;
  int first = -1;
  int last = -1;
  for (int i = head; i < head + overlap; ++i) {
    if (rows_[i] != rows[i]) {
      rows_[i] = rows[i];
      first = first < 0 ? i : first;
      last = i;
    }
  }
  if (first >= 0) {
    // A row that changed may stand for another detail.
    emit dataChanged(index(first), index(last), {Row, Detail});
  }
  const int at = head + overlap;
  if (new_end > old_end) {
    beginInsertRows({}, at, at + (new_end - old_end) - 1);
    rows_.insert(at, new_end - old_end, QVariant());
    for (int i = at; i < new_end; ++i) {
      rows_[i] = rows[i];
    }
    endInsertRows();
  } else if (old_end > new_end) {
    beginRemoveRows({}, at, at + (old_end - new_end) - 1);
    rows_.remove(at, old_end - new_end);
    endRemoveRows();
  }
  if (after != before) {
    emit countChanged();
  }
}

}  // namespace dwen::ui
