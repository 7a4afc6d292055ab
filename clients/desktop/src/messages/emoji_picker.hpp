// The built-in emoji catalogue and the picker that chooses from it. The catalogue is a document
// compiled into the program (made at build time from a maintained emoji data set), read once on
// first use by a strict reader; a document that does not read is a broken build and ends the
// program. The picker only announces the chosen emoji; whoever opened it decides what it does.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/proto/error.hpp"

namespace dwen::emoji_picker {

struct Item {
  std::string emoji;
  std::string name;
  std::vector<std::string> short_codes;
  std::string keywords;
};
using Group = std::vector<Item>;
using EmojiTable = std::vector<Group>;

// The compiled-in document.
std::string_view emoji_document();

// Reads a catalogue document: an object whose "groups" (required, once) is an array of
// [key, title, items] with items [emoji, name, [short codes], keywords]; other members skipped.
std::expected<EmojiTable, proto::codec::Error> read_emoji_table(std::string_view document);

// The compiled-in catalogue, read on the first call (ending the program with "emoji.json
// parses" when it does not read); every later call gives the same table.
const EmojiTable &emoji_table();

// The query as searched: white space trimmed, leading and trailing ":" removed, lower-cased.
std::string normalise_query(std::string_view query);

// The emoji whose name, one of whose short codes, or whose keywords hold the normalised query,
// in catalogue order; all of them for an empty query. References into the table.
std::vector<std::string_view> search_emoji(std::string_view query, const EmojiTable &table);
std::vector<std::string_view> search_emoji(std::string_view query);

// The eight favourites above the grid.
inline constexpr std::string_view quick_row[] = {"\U0001F44D", "\u2764\uFE0F", "\U0001F602",
                                                 "\U0001F389", "\U0001F62E",   "\U0001F622",
                                                 "\U0001F64F", "\U0001F440"};
inline constexpr int grid_columns = 9;

// The results as the grid lists them.
class EmojiResults : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { Emoji = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void set(std::vector<std::string_view> results);
  const std::vector<std::string_view> &results() const { return results_; }

 private:
  std::vector<std::string_view> results_;
};

class EmojiPicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged FINAL)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
  Q_PROPERTY(QObject *results READ results CONSTANT FINAL)
  Q_PROPERTY(int resultCount READ resultCount NOTIFY queryChanged FINAL)
  Q_PROPERTY(int rows READ rows NOTIFY queryChanged FINAL)
  Q_PROPERTY(bool showQuickRow READ showQuickRow NOTIFY queryChanged FINAL)
  Q_PROPERTY(QStringList quickRow READ quickRowTexts CONSTANT FINAL)

 public:
  explicit EmojiPicker(QObject *parent = nullptr);

  QString title() const { return title_; }
  void setTitle(const QString &title);
  QString query() const { return query_; }
  void setQuery(const QString &query);
  QObject *results() { return &results_; }
  int resultCount() const { return static_cast<int>(results_.results().size()); }
  int rows() const { return (resultCount() + grid_columns - 1) / grid_columns; }
  bool showQuickRow() const;
  static QStringList quickRowTexts();

  // A cell was clicked.
  Q_INVOKABLE void choose(const QString &emoji) { emit chosen(emoji); }
  // Enter in the search box: the first result, or nothing without one.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void dismiss() { emit dismissed(); }
  // The dialogs' close request (Escape, the header's close button).
  Q_INVOKABLE void requestClose() { dismiss(); }

 signals:
  void chosen(const QString &emoji);
  void dismissed();
  void titleChanged();
  void queryChanged();

 private:
  QString title_;
  QString query_;
  EmojiResults results_;
};

}  // namespace dwen::emoji_picker
