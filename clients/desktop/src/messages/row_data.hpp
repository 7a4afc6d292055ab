// A message row as QML reads it, typed: its parts as value types (a file, a reaction chip, a
// hover action, a replier) and the row itself as an object that a list keeps per entry and
// brings up to date in place, announcing only the parts that changed.
#pragma once

#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace dwen::messages {

// Ids are given to QML as numbers (doubles hold every message and file id exactly): the QML
// compiler of this Qt reads no 64-bit integers.

// One file of a message: a picture in its fitted box, its preview once decoded, or a card with
// its kind's icon, name and size.
struct RowFile {
  Q_GADGET
  QML_VALUE_TYPE(rowFile)
  Q_PROPERTY(double id MEMBER id CONSTANT FINAL)
  Q_PROPERTY(QString name MEMBER name CONSTANT FINAL)
  Q_PROPERTY(bool picture MEMBER picture CONSTANT FINAL)
  Q_PROPERTY(int width MEMBER width CONSTANT FINAL)
  Q_PROPERTY(int height MEMBER height CONSTANT FINAL)
  Q_PROPERTY(bool hasPreview READ hasPreview CONSTANT FINAL)
  Q_PROPERTY(QImage preview MEMBER preview CONSTANT FINAL)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT FINAL)
  Q_PROPERTY(QString size MEMBER size CONSTANT FINAL)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT FINAL)

 public:
  double id = 0;
  QString name;
  bool picture = false;
  int width = 0;
  int height = 0;
  QImage preview;  // null while a picture's thumbnail is decoded
  QString icon;
  QString size;
  QString tooltip;

  bool hasPreview() const { return !preview.isNull(); }
  // A preview is the same when it is the same decoded image (its pixels are not compared).
  friend bool operator==(const RowFile &a, const RowFile &b) {
    return a.id == b.id && a.name == b.name && a.picture == b.picture && a.width == b.width &&
           a.height == b.height && a.preview.cacheKey() == b.preview.cacheKey() &&
           a.icon == b.icon && a.size == b.size && a.tooltip == b.tooltip;
  }
};

// One reaction under a message (reactions::Chip for QML).
struct RowChip {
  Q_GADGET
  QML_VALUE_TYPE(rowChip)
  Q_PROPERTY(QString id MEMBER id CONSTANT FINAL)
  Q_PROPERTY(QString emoji MEMBER emoji CONSTANT FINAL)
  Q_PROPERTY(bool asText MEMBER asText CONSTANT FINAL)
  Q_PROPERTY(QString count MEMBER count CONSTANT FINAL)
  Q_PROPERTY(bool mine MEMBER mine CONSTANT FINAL)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT FINAL)

 public:
  QString id;
  QString emoji;
  bool asText = false;
  QString count;
  bool mine = false;
  QString tooltip;
  friend bool operator==(const RowChip &, const RowChip &) = default;
};

// One button of a row's hover bar (msgbar::Button for QML); `action` is a MessageAction.
struct RowAction {
  Q_GADGET
  QML_VALUE_TYPE(rowAction)
  Q_PROPERTY(QString id MEMBER id CONSTANT FINAL)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT FINAL)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT FINAL)
  Q_PROPERTY(int action MEMBER action CONSTANT FINAL)

 public:
  QString id;
  QString icon;
  QString tooltip;
  int action = 0;
  friend bool operator==(const RowAction &, const RowAction &) = default;
};

// One of the avatars of a thread summary: the person's id as the avatar's seed, and their record
// ({display_name}) when known, else undefined.
struct RowReplier {
  Q_GADGET
  QML_VALUE_TYPE(rowReplier)
  Q_PROPERTY(double seed MEMBER seed CONSTANT FINAL)
  Q_PROPERTY(QVariant user MEMBER user CONSTANT FINAL)

 public:
  double seed = 0;
  QVariant user;
  friend bool operator==(const RowReplier &, const RowReplier &) = default;
};

// What a row is made of, in the parts a view redraws apart.
struct RowFields {
  // Where the row stands: its ids, the day separator above, a system line in its place, its
  // grouping and spacing, a thread root's divider, its clock.
  struct Layout {
    double id = 0;
    double conversation_id = 0;
    QString separator;
    bool system = false;
    bool grouped = false;
    QString divider;
    bool first = false;
    bool last = false;
    QString clock;
    QString system_before;
    QString system_name;
    QString system_after;
    friend bool operator==(const Layout &, const Layout &) = default;
  };
  // Its author, the mark by their name, "(edited)" and the mention tint.
  struct Header {
    QString author_name;
    QString trust_mark;
    bool trust_mark_changed = false;
    double author_seed = 0;
    QVariant author;
    bool edited = false;
    bool tint = false;
    friend bool operator==(const Header &, const Header &) = default;
  };
  // Its body: "rich" (blocks), "text" (plain text) or "notice" (a notice, perhaps retried).
  struct Body {
    QString kind;
    bool me = false;
    QString shown_text;
    QString plain_text;
    QString notice;
    bool can_retry = false;
    friend bool operator==(const Body &, const Body &) = default;
  };
  // The thread summary under a root in the pane.
  struct Thread {
    bool summary = false;
    QString reply_count;
    QString last_reply;
    QVariantList repliers;  // RowReplier
    friend bool operator==(const Thread &, const Thread &) = default;
  };

  Layout layout;
  Header header;
  Body body;
  QVariantList blocks;     // BodyBlock
  QVariantList files;      // RowFile
  QVariantList reactions;  // RowChip
  QVariantList actions;    // RowAction
  Thread thread;
};

// Whether two lists of body blocks draw the same (blocks of a row built again are new copies).
bool same_blocks(const QVariantList &a, const QVariantList &b);

// The row as a map, its parts as maps too, for C++ readers and views that show a message
// outside a list. A system line has only its layout's keys; a row has the keys of its body kind.
QVariantMap row_map(const RowFields &fields);

class MessageRowData : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Message rows are made by their lists.")
  Q_PROPERTY(double id READ id NOTIFY layoutChanged FINAL)
  Q_PROPERTY(double conversationId READ conversationId NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString separator READ separator NOTIFY layoutChanged FINAL)
  Q_PROPERTY(bool system READ system NOTIFY layoutChanged FINAL)
  Q_PROPERTY(bool grouped READ grouped NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString divider READ divider NOTIFY layoutChanged FINAL)
  Q_PROPERTY(bool first READ first NOTIFY layoutChanged FINAL)
  Q_PROPERTY(bool last READ last NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString clock READ clock NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString systemBefore READ systemBefore NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString systemName READ systemName NOTIFY layoutChanged FINAL)
  Q_PROPERTY(QString systemAfter READ systemAfter NOTIFY layoutChanged FINAL)

  Q_PROPERTY(QString authorName READ authorName NOTIFY headerChanged FINAL)
  Q_PROPERTY(QString trustMark READ trustMark NOTIFY headerChanged FINAL)
  Q_PROPERTY(bool trustMarkChanged READ trustMarkChanged NOTIFY headerChanged FINAL)
  Q_PROPERTY(double authorSeed READ authorSeed NOTIFY headerChanged FINAL)
  Q_PROPERTY(QVariant author READ author NOTIFY headerChanged FINAL)
  Q_PROPERTY(bool edited READ edited NOTIFY headerChanged FINAL)
  Q_PROPERTY(bool tint READ tint NOTIFY headerChanged FINAL)

  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY bodyChanged FINAL)
  Q_PROPERTY(bool me READ me NOTIFY bodyChanged FINAL)
  Q_PROPERTY(QString shownText READ shownText NOTIFY bodyChanged FINAL)
  Q_PROPERTY(QString plainText READ plainText NOTIFY bodyChanged FINAL)
  Q_PROPERTY(QString notice READ notice NOTIFY bodyChanged FINAL)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY bodyChanged FINAL)

  Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged FINAL)
  Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged FINAL)
  Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged FINAL)
  Q_PROPERTY(QVariantList reactions READ reactions NOTIFY reactionsChanged FINAL)
  Q_PROPERTY(int reactionCount READ reactionCount NOTIFY reactionsChanged FINAL)
  Q_PROPERTY(QVariantList actions READ actions NOTIFY actionsChanged FINAL)
  Q_PROPERTY(int actionCount READ actionCount NOTIFY actionsChanged FINAL)

  Q_PROPERTY(bool threadSummary READ threadSummary NOTIFY threadChanged FINAL)
  Q_PROPERTY(QString replyCount READ replyCount NOTIFY threadChanged FINAL)
  Q_PROPERTY(QString lastReply READ lastReply NOTIFY threadChanged FINAL)
  Q_PROPERTY(QVariantList repliers READ repliers NOTIFY threadChanged FINAL)

 public:
  explicit MessageRowData(RowFields fields, QObject *parent = nullptr);

  // Takes the fields of the row built again, announcing the parts that differ; blocks that draw
  // the same are kept, so that their lines are not made again. A slimmed row announces every
  // part: what a view read before may have changed.
  void set(RowFields fields);
  const RowFields &fields() const { return f(); }

  // Lets go of the fields while the row's list keeps it for its message (a row far out of
  // view). Read again without its list's asking (by a view that kept it), the row has its list
  // make it again first; its list makes it again when asked for it.
  void slim();
  bool slimmed() const { return !f_; }
  // Takes the fields of a slimmed row made again from an unchanged entry: the row is as it was
  // before, and nothing is announced.
  void restore(RowFields fields);

  double id() const { return id_; }
  double conversationId() const { return f().layout.conversation_id; }
  QString separator() const { return f().layout.separator; }
  bool system() const { return f().layout.system; }
  bool grouped() const { return f().layout.grouped; }
  QString divider() const { return f().layout.divider; }
  bool first() const { return f().layout.first; }
  bool last() const { return f().layout.last; }
  QString clock() const { return f().layout.clock; }
  QString systemBefore() const { return f().layout.system_before; }
  QString systemName() const { return f().layout.system_name; }
  QString systemAfter() const { return f().layout.system_after; }

  QString authorName() const { return f().header.author_name; }
  QString trustMark() const { return f().header.trust_mark; }
  bool trustMarkChanged() const { return f().header.trust_mark_changed; }
  double authorSeed() const { return f().header.author_seed; }
  QVariant author() const { return f().header.author; }
  bool edited() const { return f().header.edited; }
  bool tint() const { return f().header.tint; }

  QString bodyKind() const { return f().body.kind; }
  bool me() const { return f().body.me; }
  QString shownText() const { return f().body.shown_text; }
  QString plainText() const { return f().body.plain_text; }
  QString notice() const { return f().body.notice; }
  bool canRetry() const { return f().body.can_retry; }

  QVariantList blocks() const { return f().blocks; }
  QVariantList files() const { return f().files; }
  int fileCount() const { return static_cast<int>(f().files.size()); }
  QVariantList reactions() const { return f().reactions; }
  int reactionCount() const { return static_cast<int>(f().reactions.size()); }
  QVariantList actions() const { return f().actions; }
  int actionCount() const { return static_cast<int>(f().actions.size()); }

  bool threadSummary() const { return f().thread.summary; }
  QString replyCount() const { return f().thread.reply_count; }
  QString lastReply() const { return f().thread.last_reply; }
  QVariantList repliers() const { return f().thread.repliers; }

 signals:
  void layoutChanged();
  void headerChanged();
  void bodyChanged();
  void blocksChanged();
  void filesChanged();
  void reactionsChanged();
  void actionsChanged();
  void threadChanged();

 private:
  // The fields, made again first when the row was slimmed.
  const RowFields &f() const;

  double id_ = 0;  // the message's, kept while slimmed
  std::unique_ptr<RowFields> f_;
};

}  // namespace dwen::messages

Q_DECLARE_METATYPE(dwen::messages::RowFile)
Q_DECLARE_METATYPE(dwen::messages::RowChip)
Q_DECLARE_METATYPE(dwen::messages::RowAction)
Q_DECLARE_METATYPE(dwen::messages::RowReplier)
