/*
 * Turns one chat message into the values a QML message row draws. build_row_fields takes the
 * placement from entry_layout, returns early for a system entry, and otherwise adds the header, a
 * body of one of three kinds (rich, text or notice), files, reaction chips, hover actions and the
 * thread summary. Rich text goes through body_blocks, which moves the lines out of parsed blocks
 * and into BodyBlock values as display runs. Copies of a BodyBlock share their constant parts, and
 * a block without parts answers with empty values. PreviewImage and RichBodies are used from QML
 * directly.
 */
#include "messages/message_row.hpp"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "dwen/core/text/markup.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/core/text/names.hpp"
#include "dwen/i18n/i18n.hpp"
#include "messages/msgbar.hpp"
#include "shell/theme.hpp"

namespace dwen::messages {

namespace {

using core::conversation::FileEntry;
using core::conversation::OpenedMessage;

// The length is passed along because a string_view need not end in a null byte. fromUtf8 puts the
// replacement character where bytes are not valid UTF-8.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "<prefix><a>-<b>", written into one buffer and made a QString in one piece: a body asks for
// one of these per block and quote line.
QString id_text(std::string_view prefix, std::int64_t a, std::int64_t b) {
  // Room for a short prefix, two 64-bit numbers with their signs and the dash.
  std::array<char, 64> buffer{};
  // A longer prefix is cut to 16 characters, which keeps the sum within the buffer: 16 + 20 + 1 +
  // 20 = 57 of 64.
  const std::size_t size = std::min(prefix.size(), std::size_t{16});
  prefix.copy(buffer.data(), size);
  char *const end = buffer.data() + buffer.size();
  // The limit end - 24 keeps room for the dash and b, which takes at most 20 characters with its
  // sign. to_chars writes no null at the end; the pointer it returns is where the next part goes.
  // Prefix "m", a = 12 and b = 3 give m12-3.
  char *at = std::to_chars(buffer.data() + size, end - 24, a).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, b).ptr;
  return QString::fromLatin1(buffer.data(), at - buffer.data());
}

// An absent id and an id that is not in users both give an invalid QVariant, which QML sees as
// undefined.
QVariant user_value(const std::map<std::int64_t, User> &users, std::optional<std::int64_t> id) {
  if (id) {
    if (const auto found = users.find(*id); found != users.end()) {
      return QVariantMap{{"display_name", q(found->second.display_name)}};
    }
  }
  return {};
}

// The lines' runs are moved out: the parsed body is dropped once its blocks are made.
QVariantList rich_lines(std::span<core::markup::Line> lines, const rich::MentionContext &mentions,
                        const palette::Palette &palette, const rich::BodyStyle &style) {
  QVariantList out;
  out.reserve(static_cast<qsizetype>(lines.size()));
  for (auto &line : lines) {
    out.push_back(QVariant::fromValue(
        rich::RichLine(rich::rich_text_runs(std::move(line), mentions, palette, style))));
  }
  return out;
}

// The text a rich body shows, its lines one under another, as assistive technology reads it.
QString shown_text(const QVariantList &blocks) {
  // The text is put together from the finished blocks, not from the marked source. A code block
  // goes in whole, with its own line breaks; other blocks add one entry per line, so a paragraph
  // and a two-line quote give three lines.
  QStringList lines;
  for (const QVariant &value : blocks) {
    const auto block = value.value<BodyBlock>();
    if (block.kind() == QLatin1String("code")) {
      lines.push_back(block.code());
      continue;
    }
    for (const QVariant &line : block.lines()) {
      lines.push_back(line.value<rich::RichLine>().plainText());
    }
  }
  return lines.join(u'\n');
}

// build_row_fields asks for this once a body has proved to be neither rich nor plain text. A kind
// that is not named here gives an empty notice.
QString notice(const MessageBody &body) {
  if (std::holds_alternative<MessageBody::Retry>(body.value)) {
    return q(i18n::t("The sender's keys could not be read."));
  }
  if (std::holds_alternative<MessageBody::KeyPending>(body.value)) {
    return q(
        i18n::t("This message will appear when another member's app is online to share its key."));
  }
  if (std::holds_alternative<MessageBody::Unverified>(body.value)) {
    return q(i18n::t("This message could not be verified, so it is not shown."));
  }
  if (std::holds_alternative<MessageBody::Deleted>(body.value)) {
    return q(i18n::t("This message was deleted."));
  }
  return {};
}

}  // namespace

QVariantMap BodyBlock::to_map() const {
  QVariantMap out;
  if (!parts_) {
    return out;
  }
  out.insert(QStringLiteral("kind"), kind());
  out.insert(QStringLiteral("id"), id());
  if (parts_->kind == QLatin1String("code")) {
    out.insert(QStringLiteral("code"), parts_->code);
  } else {
    out.insert(QStringLiteral("lines"), parts_->lines);
  }
  if (parts_->line_ids) {
    out.insert(QStringLiteral("lineIds"), lineIds());
  }
  return out;
}

// operator== compares the shared pointers, so two blocks built separately from one text are
// unequal there and can still be alike here.
bool BodyBlock::draws_as(const BodyBlock &other) const {
  if (parts_ == other.parts_) {
    return true;
  }
  if (!parts_ || !other.parts_) {
    return false;
  }
  const Parts &a = *parts_;
  const Parts &b = *other.parts_;
  // The ids are worked out from message and number, so comparing these two spares building the
  // strings. The line counts must match before the loop below, which reads both lists with one
  // index.
  if (a.kind != b.kind || a.message != b.message || a.number != b.number ||
      a.line_ids != b.line_ids || a.code != b.code || a.lines.size() != b.lines.size()) {
    return false;
  }
  for (qsizetype i = 0; i < a.lines.size(); ++i) {
    const auto x = a.lines[i].value<rich::RichLine>();
    const auto y = b.lines[i].value<rich::RichLine>();
    if (x == y) {
      continue;
    }
    // Lines that are not equal as values may still point to equal runs, so the runs themselves
    // decide. A line without runs on either side counts as different here.
    if (x.line() == nullptr || y.line() == nullptr || !(*x.line() == *y.line())) {
      return false;
    }
  }
  return true;
}

int BodyBlock::size() const {
  if (!parts_) {
    return 0;
  }
  if (parts_->kind == u"code") {
    return static_cast<int>(parts_->code.size());
  }
  std::size_t bytes = 0;
  for (const QVariant &value : parts_->lines) {
    const auto line = value.value<rich::RichLine>();
    if (const rich::RunText *text = line.line(); text != nullptr) {
      bytes += text->text.size();
    }
  }
  // The sum is kept in size_t and capped, as QML reads an int: a larger total comes back as
  // 2147483647 and does not wrap to a negative number.
  return static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
}

QString BodyBlock::id() const {
  return parts_ ? id_text("m", parts_->message, parts_->number) : QString();
}

QStringList BodyBlock::lineIds() const {
  QStringList ids;
  if (parts_ && parts_->line_ids) {
    ids.reserve(parts_->lines.size());
    // For message 7 and a quote that is block 2, number is 2000 and three lines get m7-2000,
    // m7-2001 and m7-2002. The first is also the id of the block itself.
    for (qsizetype i = 0; i < parts_->lines.size(); ++i) {
      ids.push_back(id_text("m", parts_->message, parts_->number + i));
    }
  }
  return ids;
}

QVariantList body_blocks(std::int64_t message_id, std::string_view text, bool me,
                         const rich::MentionContext &mentions, const palette::Palette &palette) {
  // The parsed blocks are a temporary, so this picks the overload that moves from them and avoids
  // the copy the const one makes.
  return body_blocks(message_id, core::markup::parse(text), me, mentions, palette);
}

QVariantList body_blocks(std::int64_t message_id,
                         const std::vector<core::markup::RichBlock> &blocks, bool me,
                         const rich::MentionContext &mentions, const palette::Palette &palette) {
  // The display runs take their texts from the lines they are made of: they are made from a copy,
  // and the entry keeps its parsed body for the next time its row is built.
  return body_blocks(message_id, std::vector<core::markup::RichBlock>(blocks), me, mentions,
                     palette);
}

// The other two overloads end up here. The lines are moved out of the caller's vector, so it must
// not be read as a body afterwards. The converter is registered through a static local, hence once
// per process, because Qt refuses a second registration for the same pair of types.
QVariantList body_blocks(std::int64_t message_id, std::vector<core::markup::RichBlock> &&parsed,
                         bool me, const rich::MentionContext &mentions,
                         const palette::Palette &palette) {
  // C++ readers of a row may still take a block as a map.
  static const bool convertible = QMetaType::registerConverter<BodyBlock, QVariantMap>(
      [](const BodyBlock &block) { return block.to_map(); });
  (void)convertible;
  QVariantList blocks;
  blocks.reserve(static_cast<qsizetype>(parsed.size()));
  for (std::size_t b = 0; b < parsed.size(); ++b) {
    BodyBlock::Parts block;
    block.message = message_id;
    const auto bi = static_cast<std::int64_t>(b);
    // The visitor gets a non-const reference to the block's value, which rich_lines needs to move
    // the lines out.
    std::visit(
        [&](auto &value) {
          using T = std::decay_t<decltype(value)>;
          // A paragraph is a single line, so it is passed as a span of one. A type that is neither
          // a paragraph nor a quote falls to the last branch and has to have a text, or this does
          // not compile.
          if constexpr (std::is_same_v<T, core::markup::RichBlock::Paragraph>) {
            block.kind = QStringLiteral("paragraph");
            block.number = bi;
            block.lines = rich_lines(std::span(&value.runs, 1), mentions, palette,
                                     {me, palette.text_primary});
          } else if constexpr (std::is_same_v<T, core::markup::RichBlock::Quote>) {
            block.kind = QStringLiteral("quote");
            // lineIds counts on from this number, so the factor sets where a quote's lines start:
            // 2000 for block 2, 3000 for block 3.
            block.number = 1000 * bi;
            block.lines = rich_lines(value.lines, mentions, palette, {me, palette.text_muted});
            block.line_ids = true;
          } else {
            block.kind = QStringLiteral("code");
            block.number = bi;
            block.code = q(value.text);
          }
        },
        parsed[b].value);
    blocks.push_back(QVariant::fromValue(BodyBlock(std::move(block))));
  }
  return blocks;
}

// previous may be null, since entry_layout checks it. The steps fill separate parts of the result,
// and a part that is not reached keeps its defaults.
RowFields build_row_fields(const ChatMessage *previous, const ChatMessage &m,
                           const MessageBody &body, const std::map<std::int64_t, QImage> &previews,
                           std::size_t index, std::size_t count, bool thread_mode,
                           const RowContext &context_,
                           const std::vector<core::markup::RichBlock> *blocks) {
  RowFields out;
  const auto layout = entry_layout(previous, m, index, count, thread_mode);
  const palette::Palette &palette = theme::Theme::instance()->current();

  auto &l = out.layout;
  // Ids are cast to double, the number type of JavaScript, which holds whole numbers exactly up to
  // 2^53.
  l.id = static_cast<double>(m.id);
  l.conversation_id = static_cast<double>(m.conversation_id);
  // An absent separator or divider becomes an empty string.
  l.separator = layout.separator ? q(*layout.separator) : QString();
  l.system = layout.system;
  l.grouped = layout.grouped;
  l.divider = layout.divider ? q(*layout.divider) : QString();
  l.first = layout.first;
  l.last = layout.last;
  l.clock = q(clock_text(m.created_at));

  // A system entry is one sentence in three pieces, with the name between the other two. It
  // returns here, so it has no header, body, reactions, actions or thread summary.
  if (layout.system) {
    const auto line = system_line(m, context_.users, context_.conversations);
    l.system_before = q(line.before);
    l.system_name = q(line.name);
    l.system_after = q(line.after);
    return out;
  }

  auto &h = out.header;
  h.author_name = q(author_name(m.user_id, context_.users));
  // A person whose keys changed carries the banner's words beside their name on every row.
  const auto mark = workspace::row_trust_mark(context_.users, m.user_id, context_.flags);
  h.trust_mark = q(mark.words);
  h.trust_mark_changed = mark.changed;
  // A message without a user id gets seed 0, along with the name author_name falls back to and an
  // undefined author.
  h.author_seed = static_cast<double>(m.user_id.value_or(0));
  h.author = user_value(context_.users, m.user_id);
  // Deletion takes precedence: a message that was edited and then deleted does not show as edited.
  h.edited = m.edited_at.has_value() && !m.deleted;
  h.tint = mention_tint(m, context_.reader.id);

  const auto *rich = std::get_if<MessageBody::Rich>(&body.value);
  if (rich != nullptr) {
    out.body.kind = QStringLiteral("rich");
    out.body.me = rich->me;
    const rich::MentionContext mentions{&context_.users, &context_.conversations,
                                        context_.reader.id};
    // Given blocks must be those of rich->text, as nothing here compares the two. The shown text
    // is read from the blocks, so it has to come after them.
    out.blocks = blocks != nullptr ? body_blocks(m.id, *blocks, rich->me, mentions, palette)
                                   : body_blocks(m.id, rich->text, rich->me, mentions, palette);
    out.body.shown_text = shown_text(out.blocks);
    // A rich body may still list files when the message is marked deleted, so the flag is checked
    // here as well.
    if (!m.deleted) {
      for (const auto &file : rich->files) {
        RowFile f;
        f.id = static_cast<double>(file.id);
        // The sender's name for the file, without what would make it read as another.
        const std::string name = core::names::shown_name(file.name);
        f.name = q(name);
        // A thumbnail still being decoded already has its box, empty until it is drawn.
        const auto preview = previews.find(file.id);
        f.picture = preview != previews.end();
        if (preview != previews.end()) {
          // The box is worked out from the width and height recorded with the file, not from the
          // decoded image, so it stays the same when the image arrives.
          const QSize box = message_files::picture_box(file.width, file.height);
          f.width = box.width();
          f.height = box.height();
          f.preview = preview->second;
        }
        f.icon = q(message_files::kind_icon(file.mime));
        f.size = q(message_files::card_size(file.size));
        f.tooltip = q(message_files::card_tooltip(name));
        out.files.push_back(QVariant::fromValue(f));
      }
    }
  } else if (const auto *text = std::get_if<MessageBody::Text>(&body.value)) {
    // Plain text skips the markup parser: it gets no blocks and no shown_text, and its characters
    // are passed on as they are.
    out.body.kind = QStringLiteral("text");
    out.body.plain_text = q(text->text);
  } else {
    out.body.kind = QStringLiteral("notice");
    out.body.notice = notice(body);
    out.body.can_retry = std::holds_alternative<MessageBody::Retry>(body.value);
  }

  if (!m.deleted) {
    for (const auto &chip :
         reactions::reaction_chips(m.reactions, m.id, context_.reader.id, context_.users)) {
      out.reactions.push_back(QVariant::fromValue(RowChip{.id = q(chip.id),
                                                          .emoji = q(chip.emoji),
                                                          .asText = chip.as_text,
                                                          .count = q(chip.count),
                                                          .mine = chip.mine,
                                                          .tooltip = q(chip.tooltip)}));
    }
  }

  // hover_actions returns an empty list for a deleted message, so this step needs no check of its
  // own, unlike the reactions above.
  for (const auto &button :
       msgbar::hover_buttons(hover_actions(m, body, context_.reader, thread_mode), m.id)) {
    out.actions.push_back(
        QVariant::fromValue(RowAction{.id = q(button.id),
                                      .icon = q(button.icon),
                                      .tooltip = q(button.tooltip),
                                      .action = static_cast<int>(button.action)}));
  }

  // In thread mode the number of replies is told by the divider from entry_layout instead.
  const bool summary = !thread_mode && m.reply_count > 0;
  out.thread.summary = summary;
  if (summary) {
    out.thread.reply_count = q(reply_count_text(m.reply_count));
    out.thread.last_reply = q(last_reply_text(m.last_reply_at));
    // At most four repliers are passed on, in the order of reply_user_ids: of seven ids, the first
    // four. An id missing from users keeps its place, with its seed and an undefined user.
    for (std::size_t i = 0; i < m.reply_user_ids.size() && i < 4; ++i) {
      out.thread.repliers.push_back(
          QVariant::fromValue(RowReplier{.seed = static_cast<double>(m.reply_user_ids[i]),
                                         .user = user_value(context_.users, m.reply_user_ids[i])}));
    }
  }
  return out;
}

QVariantMap build_row(const ChatMessage *previous, const ChatMessage &m, const MessageBody &body,
                      const std::map<std::int64_t, QImage> &previews, std::size_t index,
                      std::size_t count, bool thread_mode, const RowContext &context,
                      const std::vector<core::markup::RichBlock> *blocks) {
  return row_map(
      build_row_fields(previous, m, body, previews, index, count, thread_mode, context, blocks));
}

void PreviewImage::setImage(const QImage &image) {
  // A painted item is not drawn again until update() asks for it, so without that call a new image
  // would not appear. The signal goes out even when the same image is set again, as the old and
  // new are not compared.
  image_ = image;
  emit imageChanged();
  update();
}

void PreviewImage::paint(QPainter *painter) {
  // A null image leaves the item empty. Another is stretched to the item's full size whatever its
  // proportions, so whoever sizes the item has to keep them.
  if (!image_.isNull()) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), image_);
  }
}

QVariantList RichBodies::blocks(qint64 id, const QString &text, bool me) const {
  // The palette is read at each call, so a view has to ask again after a theme change to get
  // blocks in the new colours.
  return body_blocks(id, text.toStdString(), me, {}, theme::Theme::instance()->current());
}

QVariantList RichBodies::documentRuns(QQuickTextDocument *document) const {
  QVariantList runs;
  if (document == nullptr || document->textDocument() == nullptr) {
    return runs;
  }
  // A document is a chain of text blocks, each split into fragments of one character format. The
  // runs come out in one flat list, with nothing to mark where a block ends.
  for (QTextBlock block = document->textDocument()->begin(); block.isValid();
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) {
        continue;
      }
      const QTextCharFormat format = fragment.charFormat();
      QVariantMap run{{"text", fragment.text()}, {"foreground", format.foreground().color()}};
      // Asking for a background that is not set would still return a brush with a colour, so the
      // property is tested first and the key left out. The foreground has no such test: without
      // one of its own, a run reports the default brush's colour.
      if (format.hasProperty(QTextFormat::BackgroundBrush)) {
        run["background"] = format.background().color();
      }
      runs.push_back(run);
    }
  }
  return runs;
}

}  // namespace dwen::messages
