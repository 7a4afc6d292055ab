/*
 * Serves chat messages to Qt views as a flat list model held in message id order. Entries arrive
 * as whole lists, older pages, refreshed pages or single inserts, and each path stamps the rows it
 * affects with new revisions before telling the views. Those revisions, part of the key a view
 * reads, decide when the row objects cached per message id must be built again. Thumbnails are
 * decoded in jobs whose results find their entry by message id and job number, since positions can
 * shift meanwhile. Load state is kept beside the entries, so a refresh can run while the old rows
 * stay on show.
 */
#include "workspace/message_list.hpp"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <limits>
#include <string_view>

#include "shell/io.hpp"
#include "shell/stable_sort.hpp"

#include <unordered_set>

namespace dwen::workspace {

using core::conversation::ChatMessage;
using core::conversation::MessageBody;

namespace {

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// An absent id becomes an invalid QVariant, which QML sees as undefined, so it can't be mistaken
// for an id of 0.
QVariant optional_id(const std::optional<std::int64_t> &id) {
  return id ? QVariant(static_cast<qint64>(*id)) : QVariant();
}

QVariant optional_text(const std::optional<std::string> &text) {
  return text ? QVariant(qs(*text)) : QVariant();
}

QVariantList ids(const std::vector<std::int64_t> &values) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(values.size()));
  for (std::int64_t id : values) {
    out.push_back(static_cast<qint64>(id));
  }
  return out;
}

}  // namespace

// Only a rich body gives blocks and pictures; with other bodies those members stay as they were
// constructed. The rich pointer looks into body, so body must not be moved into the entry until
// the files and text have been read.
MessageListEntry message_entry(ChatMessage message, MessageBody body) {
  MessageListEntry entry;
  if (const auto *rich = std::get_if<MessageBody::Rich>(&body.value)) {
    for (const auto &file : rich->files) {
      auto thumbnail = thumbnail_of(file);
      if (!thumbnail) {
        continue;
      }
      entry.thumbnails.insert_or_assign(file.id, std::move(*thumbnail));
      // A null image means not decoded yet. start_previews picks up such files, and
      // previews_decoded either fills the image in or erases the key, so a missing key means there
      // is no preview to wait for.
      entry.previews.insert_or_assign(file.id, QImage());
    }
    entry.blocks = core::markup::parse(rich->text);
  }
  entry.message = std::move(message);
  entry.body = std::move(body);
  return entry;
}

// Maps by the position of the alternative in the variant, so reordering or inserting alternatives
// there silently changes these names. Any index past 4 comes out as "retry".
const char *body_kind(const MessageBody &body) {
  switch (body.value.index()) {
  case 0:
    return "rich";
  case 1:
    return "text";
  case 2:
    return "key_pending";
  case 3:
    return "unverified";
  case 4:
    return "deleted";
  default:
    return "retry";
  }
}

MessageList::MessageList(QObject *parent) : QAbstractListModel(parent) {}

// A linear scan from the front, giving -1 for an unknown id. The overload taking a RowKey finds
// the same row by bisection and so relies on the id order.
int MessageList::index_of(std::int64_t message_id) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].message.id == message_id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Only the id of the key is compared; its revision is ignored, so a key taken before a change
// still finds its row.
int MessageList::index_of(const RowKey &key) const {
  // Entries are kept in id order.
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), key.id,
      [](const MessageListEntry &e, std::int64_t id) { return e.message.id < id; });
  return at != entries_.end() && at->message.id == key.id ? static_cast<int>(at - entries_.begin())
                                                          : -1;
}

const MessageListEntry *MessageList::find(std::int64_t message_id) const {
  const int i = index_of(message_id);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)];
}

MessageListEntry *MessageList::find(std::int64_t message_id) {
  const int i = index_of(message_id);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)];
}

// Replaces the entry with the same id or inserts a new one, keeping ids unique and ascending. With
// ids 10, 20, 30 held, 20 overwrites row 1, while 25 goes in at row 2.
void MessageList::insert_sorted(MessageListEntry entry) {
  const std::int64_t id = entry.message.id;
  // Entries are kept in id order, so the place is found by bisection.
  auto at = std::lower_bound(
      entries_.begin(), entries_.end(), id,
      [](const MessageListEntry &e, std::int64_t key) { return e.message.id < key; });
  // Kept as a number because inserting into the vector invalidates the iterator.
  const int index = static_cast<int>(at - entries_.begin());
  if (at != entries_.end() && at->message.id == id) {
    if (entry.thumbnails == at->thumbnails) {
      // The same pictures: what was decoded, or is being decoded, stays.
      entry.previews = at->previews;
      // Carrying the job number over lets a running decode still match this entry when it
      // finishes, and makes start_previews below return without decoding the same pictures twice.
      entry.previews_job = at->previews_job;
    }
    *at = std::move(entry);
    start_previews(index);
    // The next row may group with this one, so it is measured again too.
    const int last = std::min(index + 1, count() - 1);
    for (int i = index; i <= last; ++i) {
      revise(i);
    }
    emit dataChanged(this->index(index), this->index(last));
    return;
  }
  beginInsertRows({}, index, index);
  entries_.insert(at, std::move(entry));
  start_previews(index);
  // Revisions are set before endInsertRows because views may read the rows as soon as it is
  // emitted. For an insert at row 0, the call for row -1 is dropped by the range check in revise.
  revise(index);
  // The row before is no longer the last, and the row after has a new one before it.
  revise(index - 1);
  revise(index + 1);
  endInsertRows();
  if (index > 0) {
    emit dataChanged(this->index(index - 1), this->index(index - 1));
  }
  count_changed();
  // The rows after it have moved on by one, which tells their views to build them again.
  emit countChanged();
}

// When root_counts_ is set, the first row is shown anew after the number of entries changes. This
// only refreshes row 0; the countChanged signal is emitted separately by the callers.
void MessageList::count_changed() {
  if (root_counts_ && !entries_.empty()) {
    revise(0);
    emit dataChanged(index(0), index(0), {RevisionRole, KeyRole, RowRole});
  }
}

void MessageList::set_row_source(RowSource *source) {
  source_ = source;
  for (auto &[id, held] : rows_) {
    // Entry revisions come from a pre-incremented counter, so 0 matches none of them and row_at
    // asks the new source for each held row again. The old object is still passed along to that
    // source.
    held.revision = 0;
  }
  if (!entries_.empty()) {
    emit dataChanged(index(0), index(count() - 1), {RowRole});
  }
}

// Gives the row object for an index, building it only when needed. A missing object or a changed
// revision calls for a build, with the previous object handed to the source; a slimmed but current
// row is only restored. Null is returned without a source or for an index out of range.
QObject *MessageList::row_at(int index) const {
  if (source_ == nullptr || index < 0 || index >= count()) {
    return nullptr;
  }
  const MessageListEntry &entry = entries_[static_cast<std::size_t>(index)];
  HeldRow &held = rows_[entry.message.id];
  // Building a row reads the list only; the held rows are the list's cache.
  auto &list = const_cast<MessageList &>(*this);
  if (held.row.isNull() || held.revision != entry.revision) {
    held.row = source_->row(list, index, held.row.data());
    held.revision = entry.revision;
  } else if (held.slim) {
    source_->restore(list, index, held.row.data());
  }
  held.slim = false;
  asked_for(entry.message.id, held);
  return held.row.data();
}

// Keeps row ids in order of last use, oldest at the front, and slims rows beyond kept_whole. If
// the limit were 3 and rows 1, 2, 3 had been asked for, asking for 1 and then 4 would slim 2.
// Slimmed rows stay in rows_, only without their place in the order.
void MessageList::asked_for(std::int64_t message_id, HeldRow &held) const {
  if (held.asked) {
    // Splicing within the list moves the node without invalidating the stored iterator.
    asked_.splice(asked_.end(), asked_, *held.asked);
  } else {
    held.asked = asked_.insert(asked_.end(), message_id);
  }
  while (asked_.size() > kept_whole) {
    const std::int64_t oldest = asked_.front();
    asked_.pop_front();
    const auto found = rows_.find(oldest);
    if (found == rows_.end()) {
      continue;
    }
    HeldRow &old = found->second;
    // The iterator points at the node just popped, so it must be cleared before this row is asked
    // for again; it would otherwise be spliced while dangling.
    old.asked.reset();
    if (old.row.isNull() || source_ == nullptr || !source_->slim(old.row.data())) {
      continue;
    }
    old.slim = true;
    // The row is made from the entry's text when it is made again.
    const int at = index_of(RowKey{.id = oldest, .revision = 0});
    if (at >= 0) {
      auto &blocks = const_cast<MessageListEntry &>(entries_[static_cast<std::size_t>(at)]).blocks;
      // Swapping with an empty vector gives the memory back, which clear() would not do as it
      // keeps the capacity.
      std::vector<core::markup::RichBlock>().swap(blocks);
    }
  }
}

// Takes the row out of the order of use and schedules its object for deletion. The map entry is
// left to the caller, which must erase it afterwards, as its iterator into asked_ is no longer
// valid.
void MessageList::drop_row(const HeldRow &held) const {
  if (held.asked) {
    asked_.erase(*held.asked);
  }
  if (!held.row.isNull()) {
    held.row->deleteLater();  // a delegate may still read it until it is let go
  }
}

// Out-of-range indexes are ignored, so callers may pass the neighbours of the first or last row
// unchecked. No signal is sent here; the caller announces the change.
void MessageList::revise(int index) {
  if (index >= 0 && index < count()) {
    entries_[static_cast<std::size_t>(index)].revision = ++last_revision_;
  }
}

void MessageList::revise_all() {
  for (auto &entry : entries_) {
    entry.revision = ++last_revision_;
  }
}

// Starts at most one decode for each copy of an entry: the job number stays set after the job
// ends, so later calls return early. An entry with nothing to decode keeps the number 0.
void MessageList::start_previews(int index) {
  if (index < 0 || index >= count()) {
    return;
  }
  MessageListEntry &entry = entries_[static_cast<std::size_t>(index)];
  if (entry.previews_job != 0) {
    return;
  }
  PreviewJob job;
  for (const auto &[file, image] : entry.previews) {
    const auto thumbnail = entry.thumbnails.find(file);
    if (image.isNull() && thumbnail != entry.thumbnails.end()) {
      job.emplace_back(file, thumbnail->second);
    }
  }
  if (job.empty()) {
    return;
  }
  entry.previews_job = ++last_previews_job_;
  // The job owns copies of the thumbnails, and the callback holds an id and a number instead of an
  // index or reference, since entries can move or go away while decoding runs.
  io::run_io(
      this, io::run_blocking([job = std::move(job)] { return decode_previews(job); }),
      [this, message_id = entry.message.id, number = entry.previews_job](DecodedPreviews images) {
        previews_decoded(message_id, number, std::move(images));
      });
}

void MessageList::previews_decoded(std::int64_t message_id, std::uint64_t job,
                                   DecodedPreviews images) {
  const int index = index_of(message_id);
  if (index < 0) {
    return;
  }
  MessageListEntry &entry = entries_[static_cast<std::size_t>(index)];
  if (entry.previews_job != job) {
    return;  // replaced meanwhile by a copy with other pictures, which decodes its own
  }
  for (auto &[file, image] : images) {
    if (image.isNull()) {
      // A null result is a failed decode. Erasing the key keeps it apart from a picture still
      // pending.
      entry.previews.erase(file);
    } else {
      entry.previews.insert_or_assign(file, std::move(image));
    }
  }
  touch(index);
}

void MessageList::touch_all() {
  if (entries_.empty()) {
    return;
  }
  revise_all();
  emit dataChanged(index(0), index(count() - 1), {RevisionRole, KeyRole, RowRole});
}

std::uint64_t MessageList::revision(int index) const {
  return index >= 0 && index < count() ? entries_[static_cast<std::size_t>(index)].revision : 0;
}

// Replaces the whole list. Callers pass entries already in ascending id order without duplicates,
// since nothing is sorted here and the bisections depend on it.
void MessageList::reset(std::vector<MessageListEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  revise_all();
  for (int i = 0; i < count(); ++i) {
    start_previews(i);
  }
  endResetModel();
  drop_gone_rows();
  emit countChanged();
}

// Forgets cached rows whose message is no longer listed. Rows whose id survives stay, so their
// objects can be handed to the source when they are built again.
void MessageList::drop_gone_rows() {
  std::unordered_set<std::int64_t> ids;
  ids.reserve(entries_.size());
  for (const auto &entry : entries_) {
    ids.insert(entry.message.id);
  }
  std::erase_if(rows_, [&](auto &held) {
    if (ids.contains(held.first)) {
      return false;
    }
    drop_row(held.second);
    return true;
  });
}

// Joins a page with the entries already held. Within the page the last copy of an id wins, but a
// held entry wins over the page: held 5, 6 and page 3, 4, 5 give 3, 4, 5, 6 with the held 5, along
// with its decoded pictures.
void MessageList::merge_page(std::vector<MessageListEntry> page) {
  std::vector<MessageListEntry> held = std::move(entries_);
  entries_.clear();
  beginResetModel();
  // The page comes oldest first; keep id order whatever the server sent.
  ui::stable_sort_by(page, [](const MessageListEntry &a, const MessageListEntry &b) {
    return a.message.id < b.message.id;
  });
  for (auto &entry : page) {
    if (!entries_.empty() && entries_.back().message.id == entry.message.id) {
      entries_.back() = std::move(entry);
    } else {
      entries_.push_back(std::move(entry));
    }
  }
  for (auto &entry : held) {
    auto at = std::lower_bound(
        entries_.begin(), entries_.end(), entry.message.id,
        [](const MessageListEntry &e, std::int64_t key) { return e.message.id < key; });
    if (at != entries_.end() && at->message.id == entry.message.id) {
      *at = std::move(entry);
    } else {
      entries_.insert(at, std::move(entry));
    }
  }
  revise_all();
  for (int i = 0; i < count(); ++i) {
    start_previews(i);
  }
  endResetModel();
  drop_gone_rows();
  emit countChanged();
}

// Brings the list in line with a fresh page by removing, replacing and inserting single rows, so
// views keep their unchanged rows. The exception is a page lying wholly after the held entries,
// which replaces them.
void MessageList::refresh_page(std::vector<MessageListEntry> page, bool more_before) {
  refreshing_ = false;
  ui::stable_sort_by(page, [](const MessageListEntry &a, const MessageListEntry &b) {
    return a.message.id < b.message.id;
  });
  // The last copy of an id the page gives twice counts.
  std::vector<MessageListEntry> unique;
  for (auto &entry : page) {
    if (!unique.empty() && unique.back().message.id == entry.message.id) {
      unique.back() = std::move(entry);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  if (unique.empty()) {
    set_loaded(more_before_);  // nothing to compare with: what is shown stays
    return;
  }
  const std::int64_t oldest = unique.front().message.id;
  const std::int64_t newest = unique.back().message.id;
  // With more history before the page and no overlap, messages between the two may be unknown, and
  // joining them would hide the gap. Held 1 to 50 and a page of 80 to 100 leaves only the page.
  if (more_before && !entries_.empty() && oldest > entries_.back().message.id) {
    reset(std::move(unique));
    set_loaded(more_before);
    return;
  }
  // A page without more before it is the whole history.
  const bool reaches_back =
      !more_before || entries_.empty() || oldest <= entries_.front().message.id;
  // Absence from the page means removal only within the range the page covers. For a page of 40 to
  // 60 with more before it, a held 45 missing from it goes, while 30 and 61 stay. Without more
  // before it, the range has no lower end.
  const std::int64_t low = more_before ? oldest : std::numeric_limits<std::int64_t>::min();
  const auto in_page = [&](std::int64_t id) {
    auto at = std::lower_bound(
        unique.begin(), unique.end(), id,
        [](const MessageListEntry &e, std::int64_t key) { return e.message.id < key; });
    return at != unique.end() && at->message.id == id;
  };
  // Walking backwards keeps the indexes still to be visited valid after an erase.
  for (int i = count() - 1; i >= 0; --i) {
    const std::int64_t id = entries_[static_cast<std::size_t>(i)].message.id;
    if (id >= low && id <= newest && !in_page(id)) {
      beginRemoveRows({}, i, i);
      entries_.erase(entries_.begin() + i);
      endRemoveRows();
      if (auto held = rows_.find(id); held != rows_.end()) {
        drop_row(held->second);
        rows_.erase(held);
      }
      if (i < count()) {
        // The row after it has another before it now: it may group differently.
        revise(i);
        emit dataChanged(index(i), index(i));
      }
      count_changed();
    }
  }
  for (auto &entry : unique) {
    const MessageListEntry *held = find(entry.message.id);
    if (held != nullptr && held->message == entry.message && held->body == entry.body) {
      continue;  // unchanged: its row, its pictures and its height stay
    }
    insert_sorted(std::move(entry));
  }
  // insert_sorted signals for its own inserts; this one also covers removals.
  emit countChanged();
  // The page's flag describes what lies before its own oldest message. If older entries are still
  // held ahead of it, the flag already known for those stays in force.
  set_loaded(reaches_back ? more_before : more_before_);
}

// Emitting dataChanged without a role list marks every role as changed, so views read the whole
// row again.
void MessageList::touch(int index) {
  if (index >= 0 && index < count()) {
    revise(index);
    emit dataChanged(this->index(index), this->index(index));
  }
}

// Marks the list as not loaded but leaves the entries alone. The generation is stored for the
// request this state belongs to.
void MessageList::set_loading(std::uint64_t generation) {
  refreshing_ = false;
  generation_ = generation;
  loaded_ = false;
  failed_ = false;
  emit stateChanged();
}

// Unlike set_loading, this keeps loaded_ and emits no stateChanged, so a refresh begins without
// the views being told of a new state.
void MessageList::set_refreshing(std::uint64_t generation) {
  generation_ = generation;
  refreshing_ = true;
}

void MessageList::set_loaded(bool more_before) {
  refreshing_ = false;
  loaded_ = true;
  failed_ = false;
  more_before_ = more_before;
  emit stateChanged();
}

void MessageList::set_failed() {
  refreshing_ = false;
  loaded_ = false;
  failed_ = true;
  emit stateChanged();
}

// A valid parent is a row of this flat list, and rows have no children.
int MessageList::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : count();
}

// Returns 0 for a row out of range, so callers need to treat 0 as no message.
qint64 MessageList::messageIdAt(int row) const {
  return row >= 0 && row < count() ? entries_[static_cast<std::size_t>(row)].message.id : 0;
}

// An index that is invalid, out of range or has a parent gives an invalid QVariant. Most roles
// just convert entry fields, but RowRole goes through row_at and may build, restore or slim row
// objects even though this is a const read.
QVariant MessageList::data(const QModelIndex &index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const MessageListEntry &entry = entries_[static_cast<std::size_t>(index.row())];
  const ChatMessage &m = entry.message;
  const auto *rich = std::get_if<MessageBody::Rich>(&entry.body.value);
  switch (role) {
  case MessageIdRole:
    return static_cast<qint64>(m.id);
  case UserIdRole:
    return optional_id(m.user_id);
  case ThreadIdRole:
    return optional_id(m.thread_id);
  case KindRole:
    return qs(m.kind);
  case CreatedAtRole:
    return qs(m.created_at);
  case EditedAtRole:
    return optional_text(m.edited_at);
  case BodyKindRole:
    return QString::fromLatin1(body_kind(entry.body));
  case Qt::DisplayRole:
  case TextRole:
    if (rich) {
      return qs(rich->text);
    }
    if (const auto *text = std::get_if<MessageBody::Text>(&entry.body.value)) {
      return qs(text->text);
    }
    // Bodies without readable text give an empty string; BodyKindRole tells them apart.
    return QString();
  case MeRole:
    return rich != nullptr && rich->me;
  case BroadcastRole:
    return m.broadcast;
  case ReplyCountRole:
    return static_cast<qint64>(m.reply_count);
  case LastReplyAtRole:
    return optional_text(m.last_reply_at);
  case ReplyUserIdsRole:
    return ids(m.reply_user_ids);
  case ReactionsRole: {
    QVariantList reactions;
    for (const auto &reaction : m.reactions) {
      reactions.push_back(QVariantMap{{"emoji", qs(reaction.emoji)},
                                      {"count", static_cast<qint64>(reaction.count)},
                                      {"userIds", ids(reaction.user_ids)}});
    }
    return reactions;
  }
  case FileCountRole:
    return rich ? static_cast<int>(rich->files.size()) : 0;
  case PinnedRole:
    return m.pinned;
  case RevisionRole:
    return static_cast<qulonglong>(entry.revision);
  case KeyRole:
    // The key pairs id and revision, so it changes whenever the row is revised, even if the
    // message itself is the same.
    return QVariant::fromValue(RowKey{.id = m.id, .revision = entry.revision});
  case RowRole:
    return QVariant::fromValue(row_at(index.row()));
  default:
    return {};
  }
}

// Delegates bind to these names, so renaming one breaks the QML that uses it. The base class names
// are not merged in, which leaves Qt::DisplayRole reachable by number only, while "text" gives the
// same value.
QHash<int, QByteArray> MessageList::roleNames() const {
  return {
      {MessageIdRole, "messageId"},
      {UserIdRole, "userId"},
      {ThreadIdRole, "threadId"},
      {KindRole, "kind"},
      {CreatedAtRole, "createdAt"},
      {EditedAtRole, "editedAt"},
      {BodyKindRole, "bodyKind"},
      {TextRole, "text"},
      {MeRole, "me"},
      {BroadcastRole, "broadcast"},
      {ReplyCountRole, "replyCount"},
      {LastReplyAtRole, "lastReplyAt"},
      {ReplyUserIdsRole, "replyUserIds"},
      {ReactionsRole, "reactions"},
      {FileCountRole, "fileCount"},
      {PinnedRole, "pinned"},
      {RevisionRole, "revision"},
      {KeyRole, "key"},
      {RowRole, "messageRow"},
  };
}

}  // namespace dwen::workspace
