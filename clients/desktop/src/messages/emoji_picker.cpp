/*
 * Turns the compiled-in JSON catalogue into a table, searches it by substring and feeds the
 * matches to a list model for the picker. The text is parsed, checked for its array layout, read
 * into private record types and then moved into the public table. Search results are views into
 * that table rather than copies, so the table must outlive them; the built-in one is a constant
 * that lasts until the program ends. A new query replaces the model's rows before the picker
 * announces the change.
 */
#include "messages/emoji_picker.hpp"

#include <boost/json/value.hpp>

#include "dwen/i18n/text.hpp"
#include "dwen/proto/json.hpp"
#include "shell/io.hpp"

namespace dwen::emoji_picker {

namespace {

// The document's shapes. Groups and items are read in their array form; a group's key and title
// are read past as any JSON value.
struct DocItem {
  std::string emoji;
  std::string name;
  std::vector<std::string> short_codes;
  std::string keywords;
};
struct DocGroup {
  // Key and title are kept as raw values so that any JSON type passes; neither reaches the
  // finished table.
  boost::json::value key;
  boost::json::value title;
  std::vector<DocItem> items;
};
struct Document {
  std::vector<DocGroup> groups;
};

}  // namespace

}  // namespace dwen::emoji_picker

namespace dwen::proto::json {
// These specialisations must stand in the template's own namespace and before the first read of a
// Document, which is why the picker's namespace is closed and opened again around them. The fields
// are listed in the order of the array positions.
template <> struct Record<emoji_picker::DocItem> {
  using T = emoji_picker::DocItem;
  static constexpr std::string_view what = "emoji";
  static constexpr auto fields =
      std::tuple{field("emoji", &T::emoji), field("name", &T::name),
                 field("short_codes", &T::short_codes), field("keywords", &T::keywords)};
};
template <> struct Record<emoji_picker::DocGroup> {
  using T = emoji_picker::DocGroup;
  static constexpr std::string_view what = "emoji group";
  static constexpr auto fields =
      std::tuple{field("key", &T::key), field("title", &T::title), field("items", &T::items)};
};
template <> struct Record<emoji_picker::Document> {
  using T = emoji_picker::Document;
  static constexpr std::string_view what = "emoji catalogue";
  static constexpr auto fields = std::tuple{field("groups", &T::groups)};
};
}  // namespace dwen::proto::json

namespace dwen::emoji_picker {

namespace {

// The record reader also takes a record written as an object; the catalogue allows only the
// array forms, so their shape is checked first.
bool array_shapes(const boost::json::value &document) {
  const auto *object = document.if_object();
  if (object == nullptr) {
    return false;
  }
  const auto groups = object->find("groups");
  if (groups == object->end()) {
    return true;  // the reader reports the missing member
  }
  const auto *list = groups->value().if_array();
  if (list == nullptr) {
    return false;
  }
  for (const auto &group : *list) {
    const auto *tuple = group.if_array();
    // The size is tested before the third element is touched, as a shorter array has none.
    if (tuple == nullptr || tuple->size() != 3 || !(*tuple)[2].is_array()) {
      return false;
    }
    for (const auto &item : (*tuple)[2].get_array()) {
      const auto *fields = item.if_array();
      // Only the number of fields is checked here: an item of five is refused at once, while four
      // of a wrong type are left to the reader.
      if (fields == nullptr || fields->size() != 4) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::expected<EmojiTable, proto::codec::Error> read_emoji_table(std::string_view document) {
  const auto malformed = proto::codec::Error::malformed("emoji catalogue");
  auto tree = proto::json::parse(document);
  // A syntax error, a wrong shape and a failed read all end in the same error, so callers cannot
  // tell them apart.
  if (!tree || !array_shapes(*tree)) {
    return std::unexpected(malformed);
  }
  auto read = proto::json::read<Document>(*tree);
  if (!read) {
    return std::unexpected(malformed);
  }
  EmojiTable table;
  table.reserve(read->groups.size());
  for (auto &group : read->groups) {
    Group items;
    items.reserve(group.items.size());
    for (auto &item : group.items) {
      // The strings are moved, since the records are thrown away afterwards. A group without items
      // still gets its place in the table.
      items.push_back({std::move(item.emoji), std::move(item.name), std::move(item.short_codes),
                       std::move(item.keywords)});
    }
    table.push_back(std::move(items));
  }
  return table;
}

const EmojiTable &emoji_table() {
  // The initialiser runs on the first call only, and other threads calling meanwhile wait for it.
  // The table never changes afterwards, which keeps views into it valid.
  static const EmojiTable table = [] {
    auto read = read_emoji_table(emoji_document());
    if (!read) {
      io::fatal("emoji.json parses");
    }
    return std::move(*read);
  }();
  return table;
}

std::string normalise_query(std::string_view query) {
  // White space goes first, because a colon behind a space would not be seen as leading: "
  // :Smile: " becomes ":Smile:" and then "smile". A query of colons alone becomes empty and
  // matches everything.
  std::string_view text = i18n::trim_white_space(query);
  while (!text.empty() && text.front() == ':') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ':') {
    text.remove_suffix(1);
  }
  return i18n::to_lower(text);
}

std::vector<std::string_view> search_emoji(std::string_view query, const EmojiTable &table) {
  const std::string needle = normalise_query(query);
  std::vector<std::string_view> found;
  for (const auto &group : table) {
    for (const auto &item : group) {
      // The comparison is exact and only the query is lower-cased, so capital letters in the
      // catalogue's text would not be found.
      bool match = needle.empty() || item.name.find(needle) != std::string::npos ||
                   item.keywords.find(needle) != std::string::npos;
      // The loop stops at the first hit, and an item is added at most once however many of its
      // texts match.
      for (std::size_t i = 0; !match && i < item.short_codes.size(); ++i) {
        match = item.short_codes[i].find(needle) != std::string::npos;
      }
      if (match) {
        found.push_back(item.emoji);
      }
    }
  }
  return found;
}

std::vector<std::string_view> search_emoji(std::string_view query) {
  return search_emoji(query, emoji_table());
}

int EmojiResults::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

QVariant EmojiResults::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Emoji) {
    return {};
  }
  // A view need not end in a null byte, so its length is passed along.
  const auto text = results_[static_cast<std::size_t>(index.row())];
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QHash<int, QByteArray> EmojiResults::roleNames() const {
  return {{Emoji, "emoji"}};
}

void EmojiResults::set(std::vector<std::string_view> results) {
  // The rows are swapped between the two calls so that no view pairs the old row count with the
  // new contents. The text behind the views must outlive the model's use of them.
  beginResetModel();
  results_ = std::move(results);
  endResetModel();
}

EmojiPicker::EmojiPicker(QObject *parent) : QObject(parent) {
  // Starts with the whole catalogue, matching the empty query; the first picker made may therefore
  // be what triggers the parsing.
  results_.set(search_emoji(""));
}

void EmojiPicker::setTitle(const QString &title) {
  if (title_ != title) {
    title_ = title;
    emit titleChanged();
  }
}

void EmojiPicker::setQuery(const QString &query) {
  if (query_ == query) {
    return;
  }
  query_ = query;
  // The results come before the signal because the result count and the row count are read again
  // on it. With 10 results in 9 columns, rows gives (10 + 8) / 9 = 2.
  results_.set(search_emoji(query_.toStdString()));
  emit queryChanged();
}

bool EmojiPicker::showQuickRow() const {
  // Only white space counts as empty here: a lone ":" hides the quick row although the search
  // still lists everything.
  return i18n::trim_white_space(query_.toStdString()).empty();
}

QStringList EmojiPicker::quickRowTexts() {
  QStringList texts;
  for (const auto emoji : quick_row) {
    texts.push_back(QString::fromUtf8(emoji.data(), static_cast<qsizetype>(emoji.size())));
  }
  return texts;
}

void EmojiPicker::submit() {
  // Searches again with the current query, which gives the same order as the grid. With an empty
  // query the first emoji of the catalogue is chosen.
  const auto found = search_emoji(query_.toStdString());
  if (!found.empty()) {
    emit chosen(
        QString::fromUtf8(found.front().data(), static_cast<qsizetype>(found.front().size())));
  }
}

}  // namespace dwen::emoji_picker
