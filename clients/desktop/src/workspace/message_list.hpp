// The loaded messages of one conversation (or of the open thread) as a list model: entries in
// ascending message id order, each change announced as the model's own splice signals, so a view
// keeps its place when a row is inserted above what the person reads and returns to the bottom on
// a reset.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/text/markup.hpp"
#include "workspace/previews.hpp"

namespace dwen::workspace {

// One displayed message. The pane, the thread panel and the list views hold these; the message
// rows read `message`, `blocks`, `body` and, for an attachment, `previews` under its file id.
struct MessageListEntry {
  core::conversation::ChatMessage message;
  // The markup of a rich body's text; empty for every other body. A list lets it go when it
  // slims the entry's row (see RowSource::slim): the row is then made from the text again.
  std::vector<core::markup::RichBlock> blocks;
  core::conversation::MessageBody body;
  // Thumbnails of a rich body's files, by file id (shared, so rows draw them uncopied). One that
  // is still being decoded is held as a null image; one that did not decode is not held.
  std::map<std::int64_t, QImage> previews;
  // The thumbnails as the message brought them, by file id: what `previews` is decoded from, kept
  // so that a newer copy of the message with the same thumbnails takes over the decoded ones.
  std::map<std::int64_t, Thumbnail> thumbnails;
  // The decoding the null previews wait for; 0 while none was started (the list starts it).
  std::uint64_t previews_job = 0;
  // Set by the list: a new number whenever what the entry's row is made of changes (the entry,
  // the entry before it, whether it is the last), so that a view builds the row again then and
  // only then.
  std::uint64_t revision = 0;
};

// Which entry a row is built from, and which of its versions: the message's id and the entry's
// revision. A list row's `key` role; a view that builds its row from it alone builds it once per
// change, also when it takes an item the list set aside for another row (which hands it a new
// index and new data one after the other).
struct RowKey {
  Q_GADGET
  QML_VALUE_TYPE(rowKey)
  Q_PROPERTY(qint64 id MEMBER id CONSTANT FINAL)
  Q_PROPERTY(quint64 revision MEMBER revision CONSTANT FINAL)

 public:
  qint64 id = 0;
  quint64 revision = 0;
  friend bool operator==(const RowKey &, const RowKey &) = default;
};

// Makes the entry of an opened message: its text parsed and a rich body's thumbnails read from
// their data URLs ("image/png" as PNG, "image/webp" as WebP, any other type as JPEG; a malformed
// or oversized one skipped), each held as a null preview until the list has decoded it.
MessageListEntry message_entry(core::conversation::ChatMessage message,
                               core::conversation::MessageBody body);

// "rich", "text", "key_pending", "unverified", "deleted" or "retry".
const char *body_kind(const core::conversation::MessageBody &body);

class MessageList;

// Makes the objects a list's `messageRow` role gives: the messages area builds them from an entry, its
// neighbours and what the workspace knows of the people.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The row of the entry at `index`; `held` is the one made before for the same message, to be
  // brought up to date in place and returned (nullptr the first time: a new one is made, its
  // parent the list).
  virtual QObject *row(MessageList &list, int index, QObject *held) = 0;
  // Lets go of what a row is made of while the list keeps the object for its message: a row no
  // view has asked for lately. Gives whether it did (a source that does not slim rows gives
  // false, and its rows stay whole). A slimmed row is made again when next asked for: by `row`
  // when its entry changed meanwhile, else by `restore`.
  virtual bool slim(QObject *row) {
    (void)row;
    return false;
  }
  // Makes a slimmed row again in place from its entry, which did not change since it was slimmed:
  // the row is as it was, and nothing is announced.
  virtual void restore(MessageList &list, int index, QObject *held) {
    (void)row(list, index, held);
  }
};

class MessageList : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Message lists belong to a workspace.")
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool moreBefore READ moreBefore NOTIFY stateChanged FINAL)
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

 public:
  enum Role {
    MessageIdRole = Qt::UserRole + 1,
    UserIdRole,
    ThreadIdRole,
    KindRole,
    CreatedAtRole,
    EditedAtRole,
    BodyKindRole,
    TextRole,
    MeRole,
    BroadcastRole,
    ReplyCountRole,
    LastReplyAtRole,
    ReplyUserIdsRole,
    ReactionsRole,
    FileCountRole,
    PinnedRole,
    RevisionRole,
    KeyRole,
    // The row QML draws (a messages::MessageRowData), the same object for a message as long as
    // the list lives: built when first asked for, and again when asked for after the entry's
    // revision changed.
    RowRole,
  };

  explicit MessageList(QObject *parent = nullptr);

  // ---- The list ----
  const std::vector<MessageListEntry> &entries() const { return entries_; }
  const MessageListEntry *find(std::int64_t message_id) const;
  MessageListEntry *find(std::int64_t message_id);
  int index_of(std::int64_t message_id) const;
  // The index of the entry a key names, whatever its revision now; -1 when it is gone.
  int index_of(const RowKey &key) const;

  // Puts the entry in id order; an entry of the same id is replaced in place.
  void insert_sorted(MessageListEntry entry);
  // Replaces every entry (a model reset: cached heights and scroll position are forgotten).
  void reset(std::vector<MessageListEntry> entries);
  // Merges a loaded page with entries that arrived while it loaded: the page's entries, then each
  // entry already held put in id order (a held entry is the newer copy of its message).
  void merge_page(std::vector<MessageListEntry> page);
  // Brings a loaded list up to date with the newest page after the live stream was away, without
  // a model reset, so views keep their place: held entries that the page covers but lacks are
  // removed, the page's new and changed entries put in, unchanged ones left alone, and entries
  // older than the page (loaded before) or newer (arrived live meanwhile) kept. When the page
  // does not reach back to the held entries (more arrived than one page holds) the list is the
  // page alone: what lay between is not known.
  void refresh_page(std::vector<MessageListEntry> page, bool more_before);
  // Tells views that row `index` changed (its reactions, say).
  void touch(int index);
  // Tells views that every row changed: for what the rows draw from outside their entries (the
  // people's names), so each row a view shows is built once again.
  void touch_all();
  // The revision of the entry at `index`, 0 when out of range.
  std::uint64_t revision(int index) const;
  // Puts the decoded thumbnails of decoding `job` into the entry of `message_id` while that entry
  // still waits for it (a thumbnail that did not decode is dropped, so its file shows as a card)
  // and tells views. The list calls it when a decoding it started ends.
  void previews_decoded(std::int64_t message_id, std::uint64_t job, DecodedPreviews images);

  // Where the `messageRow` role's objects come from; none gives none. Every row is built anew.
  void set_row_source(RowSource *source);
  // The first entry (a thread's root) is built again whenever the number of entries changes:
  // its divider counts the replies under it.
  void set_root_counts(bool counts) { root_counts_ = counts; }
  // The row of the entry at `index`, built or brought up to date if need be; nullptr out of
  // range or without a source. Only the rows asked for last (`kept_whole` of them) are held
  // whole: the others are slimmed (see RowSource::slim) and made again when asked for.
  QObject *row_at(int index) const;
  // Comfortably more rows than the views of a list show and keep at hand (the rows in sight, a
  // cache buffer above and below, and the items put aside for reuse) on the tallest screens.
  static constexpr std::size_t kept_whole = 128;

  // ---- Load state ----
  bool loaded() const { return loaded_; }
  bool failed() const { return failed_; }
  bool moreBefore() const { return more_before_; }
  int count() const { return static_cast<int>(entries_.size()); }
  // Which load the list waits for; a result of another generation is stale.
  std::uint64_t generation() const { return generation_; }

  void set_loading(std::uint64_t generation);
  // A loaded list waits for a page that refreshes it (refresh_page); it stays loaded meanwhile.
  void set_refreshing(std::uint64_t generation);
  bool refreshing() const { return refreshing_; }
  // The refresh failed: the list stays as it was.
  void end_refresh() { refreshing_ = false; }
  void set_loaded(bool more_before);
  void set_failed();

  // ---- QAbstractListModel ----
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The message id at a row, 0 when out of range.
  Q_INVOKABLE qint64 messageIdAt(int row) const;

 signals:
  void stateChanged();
  void countChanged();

 private:
  // Gives the entry at `index`, when there is one, a new revision.
  void revise(int index);
  void revise_all();
  // Starts decoding the entry's thumbnails off the UI thread unless that was started already.
  void start_previews(int index);

  // A new number of entries changes the root's divider.
  void count_changed();
  // Lets go of the held rows of messages the list no longer has.
  void drop_gone_rows();

  struct HeldRow {
    QPointer<QObject> row;
    std::uint64_t revision = 0;
    // Its place in `asked_` while it is held whole.
    std::optional<std::list<std::int64_t>::iterator> asked;
    bool slim = false;
  };
  // The row asked for goes last among the rows held whole; the row asked for longest ago is
  // slimmed while there are more than `kept_whole`.
  void asked_for(std::int64_t message_id, HeldRow &held) const;
  // Lets go of a held row before it is erased (its message is gone), deleting it once no view
  // reads it any more.
  void drop_row(const HeldRow &held) const;

  std::vector<MessageListEntry> entries_;
  RowSource *source_ = nullptr;
  // The rows made so far by message id. A row outlives its entry (a view may still hold it
  // while it lets its item go) and is used again should the message come back.
  mutable std::unordered_map<std::int64_t, HeldRow> rows_;
  // The message ids of the rows held whole, the one asked for longest ago first.
  mutable std::list<std::int64_t> asked_;
  bool root_counts_ = false;
  std::uint64_t last_revision_ = 0;
  std::uint64_t last_previews_job_ = 0;
  bool loaded_ = false;
  bool failed_ = false;
  bool more_before_ = false;
  bool refreshing_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace dwen::workspace

Q_DECLARE_METATYPE(dwen::workspace::RowKey)
