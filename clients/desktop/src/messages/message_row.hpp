// One row of a message list as QML draws it, built from its entry and the one before it: the
// entry's decisions (separator, grouping, system line, divider) and its row (author, clock, body
// blocks, files, chips, hover buttons, tint, thread summary); the body blocks of a rich text and
// the preview image item.
#pragma once

#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "messages/message_files.hpp"
#include "messages/messages.hpp"
#include "messages/reactions.hpp"
#include "messages/row_data.hpp"
#include "messages/rich.hpp"
#include "workspace/pane.hpp"
#include "dwen/core/text/markup.hpp"

namespace dwen::messages {

// One block of a rich body as QML reads it: kind "paragraph", "quote" or "code", its id, the
// lines (RichLine) of a paragraph (one) or a quote with their ids, the text of a code block.
// The ids are written when they are read: a list builds the blocks of every row it asks for,
// and only the rows it shows read them.
class BodyBlock {
  Q_GADGET
  QML_VALUE_TYPE(bodyBlock)
  Q_PROPERTY(QString kind READ kind CONSTANT FINAL)
  Q_PROPERTY(QString id READ id CONSTANT FINAL)
  Q_PROPERTY(QVariantList lines READ lines CONSTANT FINAL)
  Q_PROPERTY(QStringList lineIds READ lineIds CONSTANT FINAL)
  Q_PROPERTY(QString code READ code CONSTANT FINAL)
  // About how much text the block holds (the bytes of its lines, the characters of its code):
  // what a long body is cut into pieces by.
  Q_PROPERTY(int size READ size CONSTANT FINAL)

 public:
  struct Parts {
    QString kind;
    // The id is "m{message}-{number}"; quote line i has the id of number + i.
    std::int64_t message = 0;
    std::int64_t number = 0;
    QVariantList lines;
    bool line_ids = false;  // a quote's lines have ids of their own
    QString code;
  };
  BodyBlock() = default;
  explicit BodyBlock(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {}

  QString kind() const { return parts_ ? parts_->kind : QString(); }
  QString id() const;
  QVariantList lines() const { return parts_ ? parts_->lines : QVariantList(); }
  QStringList lineIds() const;
  QString code() const { return parts_ ? parts_->code : QString(); }
  int size() const;
  // The same as a map: kind, id, lines or code, and lineIds for a quote.
  QVariantMap to_map() const;

  friend bool operator==(const BodyBlock &a, const BodyBlock &b) { return a.parts_ == b.parts_; }
  // Whether the two blocks draw the same: kind, ids, code and their lines' runs.
  bool draws_as(const BodyBlock &other) const;

 private:
  // One pointer, so that a QVariant holds a block in place: a body is a list of them.
  std::shared_ptr<const Parts> parts_;
};

// The blocks of a rich body for QML, each a BodyBlock. Identifiers "m{id}-{b}", quote lines
// "m{id}-{1000 b + i}".
QVariantList body_blocks(std::int64_t message_id, std::string_view text, bool me,
                         const rich::MentionContext &mentions, const palette::Palette &palette);
// The same from the text's parsed blocks (a list entry's).
QVariantList body_blocks(std::int64_t message_id,
                         const std::vector<core::markup::RichBlock> &blocks, bool me,
                         const rich::MentionContext &mentions, const palette::Palette &palette);
QVariantList body_blocks(std::int64_t message_id, std::vector<core::markup::RichBlock> &&blocks,
                         bool me, const rich::MentionContext &mentions,
                         const palette::Palette &palette);

// What a row reads from the workspace, borrowed for the building of one row.
struct RowContext {
  const std::map<std::int64_t, core::records::User> &users;
  const std::map<std::int64_t, core::conversation::Conversation> &conversations;
  Reader reader;
  // The people's trust marks (trust::key_flags in the program); none shows no marks.
  workspace::TrustFlags flags = {};
};

// The row of the entry at `index` of a list of `count`, as QML gets it, from the entry and the
// one before it (none at index 0). A rich body's blocks are made from `blocks`, its text's parsed
// blocks, when given, else from its text.
RowFields build_row_fields(const ChatMessage *previous, const ChatMessage &message,
                           const MessageBody &body, const std::map<std::int64_t, QImage> &previews,
                           std::size_t index, std::size_t count, bool thread_mode,
                           const RowContext &context,
                           const std::vector<core::markup::RichBlock> *blocks = nullptr);
// The same as a map (row_map).
QVariantMap build_row(const ChatMessage *previous, const ChatMessage &message,
                      const MessageBody &body, const std::map<std::int64_t, QImage> &previews,
                      std::size_t index, std::size_t count, bool thread_mode,
                      const RowContext &context,
                      const std::vector<core::markup::RichBlock> *blocks = nullptr);

// Draws a decoded preview image filling the item (QML: `PreviewImage { image: row.preview }`).
class PreviewImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged FINAL)

 public:
  explicit PreviewImage(QQuickItem *parent = nullptr) : QQuickPaintedItem(parent) {}
  QImage image() const { return image_; }
  void setImage(const QImage &image);
  void paint(QPainter *painter) override;

 signals:
  void imageChanged();

 private:
  QImage image_;
};

// Builds body blocks from a text for views that show a message outside a list.
class RichBodies : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The blocks of a marked text as message `id` with the current palette, naming nobody.
  Q_INVOKABLE QVariantList blocks(qint64 id, const QString &text, bool me) const;
  // What a shown line's document holds, run by run: {text, foreground, background} (background
  // undefined where the run has none), for checking what is drawn.
  Q_INVOKABLE QVariantList documentRuns(QQuickTextDocument *document) const;
};

}  // namespace dwen::messages

// A shared pointer moves as its bytes.
Q_DECLARE_TYPEINFO(dwen::messages::BodyBlock, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(dwen::messages::BodyBlock)
