// The navigation's row lists as list models: setting the rows anew reports only the rows that
// changed and the rows added or taken off the end, so the views keep the delegates of the rest.
#include <QVariantMap>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/row_model.hpp"

using dwen::ui::RowModel;

namespace {

QVariantMap row(int id, const QString &title) {
  return {{"id", id}, {"title", title}};
}

// What the model told its views, one text per signal.
struct Log {
  explicit Log(RowModel &model) {
    QObject::connect(
        &model, &RowModel::dataChanged, [this](const QModelIndex &a, const QModelIndex &b) {
          seen.push_back("changed " + std::to_string(a.row()) + "-" + std::to_string(b.row()));
        });
    QObject::connect(&model, &RowModel::rowsInserted, [this](const QModelIndex &, int a, int b) {
      seen.push_back("inserted " + std::to_string(a) + "-" + std::to_string(b));
    });
    QObject::connect(&model, &RowModel::rowsRemoved, [this](const QModelIndex &, int a, int b) {
      seen.push_back("removed " + std::to_string(a) + "-" + std::to_string(b));
    });
    QObject::connect(&model, &RowModel::modelReset, [this] { seen.push_back("reset"); });
    QObject::connect(&model, &RowModel::countChanged, [this] { seen.push_back("count"); });
  }
  std::vector<std::string> seen;
};

}  // namespace

TEST(RowModel, SettingRowsReportsOnlyWhatChanged) {
  RowModel model;
  Log log(model);
  const QVariantList three{row(1, "a"), row(2, "b"), row(3, "c")};
  const struct {
    const char *what;
    QVariantList rows;
    std::vector<std::string> seen;
  } steps[] = {
      {"first rows", three, {"inserted 0-2", "count"}},
      {"the same again", three, {}},
      {"one changed, one added",
       {row(1, "a"), row(2, "B"), row(3, "c"), row(4, "d")},
       {"changed 1-1", "inserted 3-3", "count"}},
      {"the first and last changed",
       {row(9, "z"), row(2, "B"), row(3, "c"), row(5, "e")},
       {"changed 0-3"}},
      {"cut to one", {row(9, "z")}, {"removed 1-3", "count"}},
      {"emptied", {}, {"removed 0-0", "count"}},
  };
  for (const auto &step : steps) {
    log.seen.clear();
    model.set(step.rows);
    EXPECT_EQ(log.seen, step.seen) << step.what;
    EXPECT_EQ(model.rows(), step.rows) << step.what;
    ASSERT_EQ(model.rowCount(), step.rows.size()) << step.what;
    for (int i = 0; i < model.rowCount(); ++i) {
      EXPECT_EQ(model.data(model.index(i), RowModel::Row), step.rows[i]) << step.what;
      EXPECT_EQ(model.get(i), step.rows[i].toMap()) << step.what;
    }
  }
}

TEST(RowModel, OutOfRangeAsksGiveNothing) {
  RowModel model;
  model.set({row(1, "a")});
  EXPECT_EQ(model.get(-1), QVariantMap());
  EXPECT_EQ(model.get(1), QVariantMap());
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid()) << "only the row role";
  EXPECT_FALSE(model.data(model.index(5), RowModel::Row).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0) << "a list has no children";
  EXPECT_EQ(model.roleNames().value(RowModel::Row), "row");
}
