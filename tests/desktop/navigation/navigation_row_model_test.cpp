// The navigation's row lists as list models: setting the rows anew reports only the rows that
// changed and the rows added or taken off the end, so the views keep the delegates of the rest.
#include <QVariantMap>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation/row_views.hpp"
#include "shell/row_model.hpp"

using dwen::ui::RowModel;

namespace {

// Maps compare by value, so two calls with the same arguments give rows the model must treat as
// unchanged.
QVariantMap row(int id, const QString &title) {
  return {{"id", id}, {"title", title}};
}

// What the model told its views, one text per signal.
struct Log {
  // The connections capture this, so the log has to stay where it was built for as long as the
  // model can signal.
  explicit Log(RowModel &model) {
    // Both ends of the range are included: "changed 1-1" is one row.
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
    // No step below expects a reset. It is logged so that a model that resets instead of reporting
    // single rows fails the comparison.
    QObject::connect(&model, &RowModel::modelReset, [this] { seen.push_back("reset"); });
    QObject::connect(&model, &RowModel::countChanged, [this] { seen.push_back("count"); });
  }
  // Kept in the order the signals came, so the tests fix that order too: changed rows first, then
  // rows added or removed, then the count.
  std::vector<std::string> seen;
};

}  // namespace

// The steps share one model and each starts from the rows the step before left, so their order
// matters.
TEST(RowModel, SettingRowsReportsOnlyWhatChanged) {
  RowModel model;
  Log log(model);
  const QVariantList three{row(1, "a"), row(2, "b"), row(3, "c")};
  // A change is reported as one range from the first to the last differing row. Going from a, B,
  // c, d to z, B, c, e differs in rows 0 and 3 and gives "changed 0-3", with the equal rows 1 and
  // 2 inside it. The count is signalled just when the number of rows changes.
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
    // Drops the signals of the step before, so each step is compared with its own.
    log.seen.clear();
    model.set(step.rows);
    EXPECT_EQ(log.seen, step.seen) << step.what;
    EXPECT_EQ(model.rows(), step.rows) << step.what;
    ASSERT_EQ(model.rowCount(), step.rows.size()) << step.what;
    for (int i = 0; i < model.rowCount(); ++i) {
      // With no view set, the row role gives the plain map, the same as get().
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
  // Row 5 does not exist, so index() gives an invalid index, and data() must answer that with an
  // invalid value.
  EXPECT_FALSE(model.data(model.index(5), RowModel::Row).isValid());
  EXPECT_EQ(model.rowCount(model.index(0)), 0) << "a list has no children";
  // The role's name is what a QML delegate uses to reach the row.
  EXPECT_EQ(model.roleNames().value(RowModel::Row), "row");
}

// QML reads each row in the value type of its kind, the views' maps stay as they are: a key the
// row lacks reads as its property's empty value, and the defaults the views drew are the type's.
TEST(RowModel, RowsReadInTheirValueType) {
  using dwen::navigation::DirectoryRowView;
  using dwen::navigation::SidebarRowView;
  RowModel model;
  // Changes what data() gives for the row role to a SidebarRowView built from the map; the stored
  // rows stay maps.
  model.set_view(&dwen::ui::map_row_view<SidebarRowView>);
  // The id is 2^53 - 1. The view gives ids as doubles, and up to this value a double holds each
  // whole number exactly, so the id must come back unchanged.
  const QVariantMap conversation{{"type", "conversation"},
                                 {"id", QVariant::fromValue<qint64>(9007199254740991)},
                                 {"title", "general"},
                                 {"badge", QVariant::fromValue<qint64>(3)},
                                 {"open", true},
                                 {"weight", 700},
                                 {"member", QVariantMap{{"seed", 12}, {"known", true}}}};
  // A sparse row: most keys are missing, and "selected" holds a text where a bool belongs.
  const QVariantMap nav{{"type", "nav"}, {"selected", "yes"}};
  model.set({conversation, nav});
  EXPECT_EQ(model.get(0), conversation) << "get() gives the map";

  const auto first = model.data(model.index(0), RowModel::Row).value<SidebarRowView>();
  EXPECT_EQ(first.type(), "conversation");
  EXPECT_EQ(first.id(), 9007199254740991.0);
  EXPECT_EQ(first.title(), "general");
  EXPECT_EQ(first.badge(), 3.0);
  EXPECT_TRUE(first.open());
  EXPECT_EQ(first.weight(), 700);
  // The nested member map is also readable through flat properties, here its seed and known
  // values.
  EXPECT_EQ(first.memberSeed(), 12.0);
  EXPECT_TRUE(first.memberKnown());

  const auto second = model.data(model.index(1), RowModel::Row).value<SidebarRowView>();
  EXPECT_EQ(second.title(), "") << "a missing key";
  EXPECT_EQ(second.badge(), 0.0);
  // 400 is the type's own default, which the 700 set in the first row overrides.
  EXPECT_EQ(second.weight(), 400) << "the weight of a row that sets none";
  EXPECT_FALSE(second.selected()) << "only true is true, as `=== true` read it";
  EXPECT_FALSE(second.memberKnown());
  EXPECT_FALSE(second.member().isValid()) << "no member: the avatar gets nothing";

  // as_row turns a map into the value type directly, without a model. The map has just a name, so
  // the icon and joined come from the type's defaults.
  const auto channel = dwen::ui::as_row<DirectoryRowView>({{"name", "random"}});
  EXPECT_EQ(channel.icon(), "hash") << "the directory's icon when the row names none";
  EXPECT_FALSE(channel.joined());
}
