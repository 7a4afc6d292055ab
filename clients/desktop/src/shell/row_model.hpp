// One list of rows (conversation rows, cards, directory rows, people, members) as a
// list model: each row is the map QML binds to under the role "row". Setting the rows anew
// tells the views only what changed: rows whose map differs, and rows added or taken off
// between the rows that stayed at the start and at the end, so delegates of unchanged rows stay
// as they are. Rows are compared as values; a row kept from the last set compares at once.
//
// QML may read each row through a value type of its kind (set_view; see map_row.hpp), so that
// its bindings read typed members; get() and rows() keep the maps.
//
// A row may have a detail (a card's entries), made only when a view reads it under the role
// "detail": only the rows a view shows make theirs.
#pragma once

#include <QAbstractListModel>

#include <functional>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace dwen::ui {

class RowModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The rows belong to a view-model.")
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

 public:
  enum Role { Row = Qt::UserRole + 1, Detail };
  // The detail of the row at an index, asked for each time a view reads it.
  using DetailMaker = std::function<QVariant(int index)>;
  // The value QML reads under "row" for a row's map.
  using RowView = QVariant (*)(const QVariantMap &row);

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void set(QVariantList rows);
  void set_detail(DetailMaker make) { detail_ = std::move(make); }
  void set_view(RowView view) { view_ = view; }
  // The details of the rows from `first` to `last` are other now: the views read them again.
  void details_changed(int first, int last);
  const QVariantList &rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }
  // The row at `index`, or an empty map.
  Q_INVOKABLE QVariantMap get(int index) const;

 signals:
  void countChanged();

 private:
  QVariantList rows_;
  DetailMaker detail_;
  RowView view_ = nullptr;
};

}  // namespace dwen::ui
