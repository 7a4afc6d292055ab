// One list of rows (conversation rows, cards, directory rows, people, members) as a
// list model: each row is the map QML binds to under the role "row". Setting the rows anew
// tells the views only what changed: rows whose map differs, and rows added or taken off
// between the rows that stayed at the start and at the end, so delegates of unchanged rows stay
// as they are. Rows are compared as values; a row kept from the last set compares at once.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace dwen::ui {

class RowModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The rows belong to a view-model.")
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { Row = Qt::UserRole + 1 };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void set(QVariantList rows);
  const QVariantList &rows() const { return rows_; }
  int count() const { return static_cast<int>(rows_.size()); }
  // The row at `index`, or an empty map.
  Q_INVOKABLE QVariantMap get(int index) const;

 signals:
  void countChanged();

 private:
  QVariantList rows_;
};

}  // namespace dwen::ui
