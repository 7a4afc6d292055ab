/*
 * Turns the styled runs of one message line into text that a QML item can show and links that can
 * be opened from it. rich_text_runs resolves mentions, joins the runs' texts and cuts them at
 * emoji edges; RichLine wraps the result, and RichFiller writes it into the item's document. For a
 * click, RichLine maps document positions to a link target, which LinkOpener checks before handing
 * it on. Offsets are UTF-8 bytes up to RichLine's constructor and UTF-16 positions after it, so
 * the two must not be mixed. The replaceable link opener is shared by the whole process and
 * guarded by a mutex.
 */
#include "messages/rich.hpp"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCharFormat>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "dwen/i18n/i18n.hpp"

namespace dwen::rich {

namespace {

// One scalar of UTF-8 at `at`: its value and length; an ill-formed byte reads as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // The caller must pass `at` below text.size(). The lead byte gives the length and the top bits
  // of the value.
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = byte;
  if (byte >= 0xf0 && byte < 0xf8) {
    length = 4;
    value = byte & 0x07;
  } else if (byte >= 0xe0) {
    length = 3;
    value = byte & 0x0f;
  } else if (byte >= 0xc0) {
    length = 2;
    value = byte & 0x1f;
  }
  if (length > 1) {
    // A sequence cut off by the end of the text counts as one byte, so nothing past the end is
    // read and the caller still moves forward.
    if (at + length > text.size()) {
      return {byte, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) {
        return {byte, 1};
      }
      // Each continuation byte adds six bits: F0 9F 98 80 starts at 0, then becomes 0x1f, 0x7d8
      // and finally 0x1f600.
      value = (value << 6) | (next & 0x3f);
    }
  }
  return {value, length};
}

// Whole ranges are tested, so a symbol inside them counts as emoji even without a variation
// selector. Flag letters and skin tones lie within 0x1f000 to 0x1faff and need no rule of their
// own. Digits are absent: they become emoji only through the scalar that follows them.
bool emoji_block(char32_t c) {
  return (c >= 0x2300 && c <= 0x23ff) || (c >= 0x2b00 && c <= 0x2bff) ||
         (c >= 0x2600 && c <= 0x27bf) || (c >= 0x1f000 && c <= 0x1faff) || c == 0x3030 ||
         c == 0x303d || c == 0x3297 || c == 0x3299;
}

// The joiner, the keycap mark, the variation selector and the tag characters. They extend an emoji
// but do not start one, so the caller accepts them only straight after an emoji scalar.
bool emoji_continuation(char32_t c) {
  return c == 0x200d || c == 0x20e3 || c == 0xfe0f || (c >= 0xe0020 && c <= 0xe007f);
}

// The run of one styled run before emoji are split out, made in `out` (a fresh run). The run's
// texts are moved into it.
void display_run(DisplayRun &out, StyledRun &run, const MentionContext &mentions,
                 const palette::Palette &palette, const BodyStyle &style) {
  using Item = core::markup::MarkupItem;
  // These are the defaults for plain text; the branches below override what their kind of item
  // needs.
  out.italic = run.italic || style.italic;
  out.weight = run.bold ? 700 : 400;
  out.colour = style.plain;
  std::visit(
      [&](auto &value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Item::Text>) {
          out.text = std::move(value.text);
        } else if constexpr (std::is_same_v<T, Item::Code>) {
          out.text = std::move(value.text);
          // Code drops the bold and italic set above, whether they came from the run or from the
          // body's style.
          out.family = Family::Mono;
          out.weight = 400;
          out.italic = false;
          out.colour = palette.rose;
          out.background = palette.surface_muted;
        } else if constexpr (std::is_same_v<T, Item::Link>) {
          // The target is copied before the next statement moves the same string into the text; in
          // the other order the link would lose its address.
          out.link = value.url;
          out.text = std::move(value.url);
          out.colour = palette.accent;
          out.underline = true;
        } else if constexpr (std::is_same_v<T, Item::User>) {
          // A missing map and an unknown id both leave this null, and the mention then shows the
          // translated fallback word instead of a name.
          const core::records::User *user = nullptr;
          if (mentions.users != nullptr) {
            if (const auto found = mentions.users->find(value.id); found != mentions.users->end()) {
              user = &found->second;
            }
          }
          out.text = "@" + (user != nullptr ? user->display_name : i18n::t("someone"));
          out.weight = 600;
          const bool self = mentions.own_id.has_value() && *mentions.own_id == value.id;
          out.colour = self ? palette.text_primary : palette.accent_text;
          out.background = self ? self_mention_amber : palette.accent_tint;
        } else if constexpr (std::is_same_v<T, Item::Channel>) {
          const std::string *name = nullptr;
          if (mentions.conversations != nullptr) {
            if (const auto found = mentions.conversations->find(value.id);
                found != mentions.conversations->end()) {
              name = &found->second.name;
            }
          }
          out.text = "#" + (name != nullptr ? *name : i18n::t("private-channel"));
          out.weight = 600;
          out.colour = palette.accent_text;
          out.background = palette.accent_tint;
        } else {
          // If the markup gains another kind of item, this stops the build instead of letting the
          // new kind be drawn as a broadcast.
          static_assert(std::is_same_v<T, Item::Broadcast>);
          out.text = "@" + value.word;
          out.weight = 600;
          out.colour = palette.text_primary;
          out.background = self_mention_amber;
        }
      },
      run.item.value);
  // Set after the visit for every kind of item, so code and mentions can be struck through too.
  out.strike = run.strike;
}

std::mutex opener_mutex;
// Does not lock by itself: callers hold opener_mutex while they read or replace the slot.
LinkOpener::Opener &opener_slot() {
  static LinkOpener::Opener opener;
  return opener;
}

// UTF-16 length of a UTF-8 piece: its size when it is all ASCII (most links), else as
// QString::fromUtf8 decodes it.
int utf16_length(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return static_cast<int>(text.size());
  }
  // Bytes and UTF-16 units differ here: an emoji such as U+1F600 takes four bytes but two units.
  return static_cast<int>(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size());
}

// The last byte of the ASCII stretch that starts at `at`: eight bytes are checked at a time.
std::size_t last_ascii_from(std::string_view text, std::size_t at) {
  // An ASCII byte has its top bit clear, so a non-zero AND means that at least one of the eight
  // bytes is not ASCII. The byte loop further down then finds which one, and also handles a tail
  // shorter than eight bytes.
  constexpr std::uint64_t high_bits = 0x8080808080808080;
  std::size_t next = at + 1;
  while (next + 8 <= text.size()) {
    std::uint64_t word = 0;
    // Copied rather than read through a cast pointer, because the position need not be aligned for
    // a 64-bit read.
    std::memcpy(&word, text.data() + next, sizeof word);
    if ((word & high_bits) != 0) {
      break;
    }
    next += 8;
  }
  while (next < text.size() && static_cast<unsigned char>(text[next]) < 0x80) {
    ++next;
  }
  // Gives `at` itself when the next byte is not ASCII or the text ends; for "abc" followed by "é",
  // starting at 0, it gives 2.
  return next - 1;
}

}  // namespace

std::vector<ByteRange> emoji_ranges(std::string_view text) {
  std::vector<ByteRange> ranges;
  bool previous_emoji = false;
  std::size_t at = 0;
  // Each scalar is decoded once: the one after the current is carried to the next turn.
  auto current = text.empty() ? std::pair<char32_t, std::size_t>{0, 0} : decode_at(text, 0);
  while (at < text.size()) {
    // Two ASCII bytes in a row: the first is no emoji and continues none (a keycap's base is
    // followed by a non-ASCII U+FE0F or U+20E3).
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      const std::size_t skip = last_ascii_from(text, at);
      if (skip != at) {
        previous_emoji = false;
        at = skip;
        // The scalar carried over belonged to the old position, so it is replaced by the last
        // ASCII byte, which may still be a keycap's base.
        current = {static_cast<unsigned char>(text[at]), 1};
      }
    }
    const auto [c, length] = current;
    const std::size_t next_at = at + length;
    current =
        next_at < text.size() ? decode_at(text, next_at) : std::pair<char32_t, std::size_t>{0, 0};
    const char32_t next = current.first;
    // The look-ahead makes any base before a variation selector or keycap mark an emoji. For "5"
    // U+FE0F U+20E3, the digit opens [0, 1), the selector extends it to 4 and the mark to 7,
    // giving one range [0, 7).
    const bool emoji = next == 0x20e3 || next == 0xfe0f || emoji_block(c) ||
                       (previous_emoji && emoji_continuation(c));
    if (emoji) {
      // Touching emoji share one range even when they are separate pictures: two four-byte emoji
      // side by side give [0, 8).
      if (!ranges.empty() && ranges.back().end == at) {
        ranges.back().end = next_at;
      } else {
        ranges.push_back({at, next_at});
      }
    }
    previous_emoji = emoji;
    at = next_at;
  }
  return ranges;
}

RunText rich_text_runs(Line runs, const MentionContext &mentions, const palette::Palette &palette,
                       const BodyStyle &style) {
  RunText out;
  std::vector<DisplayRun> whole;
  whole.reserve(runs.size());
  std::size_t size = 0;
  for (auto &run : runs) {
    DisplayRun &display = whole.emplace_back();
    display_run(display, run, mentions, palette, style);
    // Recorded before the runs are cut, so a link that contains an emoji remains one range
    // although it is drawn in several pieces.
    if (display.link) {
      out.links.push_back({size, size + display.text.size(), *display.link});
    }
    size += display.text.size();
  }
  // The line's text in one allocation.
  out.text.reserve(size);
  for (const auto &run : whole) {
    out.text += run.text;
  }
  // Searched in the joined text rather than run by run, so a sequence whose parts lie in two
  // styled runs is still found whole.
  const auto ranges = emoji_ranges(out.text);
  if (ranges.empty()) {
    out.runs = std::move(whole);
    return out;
  }
  // Walk runs and ranges together, cutting each run at the range edges inside it.
  out.runs.reserve(whole.size() + 2 * ranges.size());
  // `start` is the current run's byte offset in the line, and `r` the first range that may still
  // reach into it. With "hi 😀!" as one run and the range [3, 7), the pieces are [0, 3), [3, 7) as
  // emoji, and [7, 8).
  std::size_t start = 0;
  std::size_t r = 0;
  for (auto &run : whole) {
    const std::size_t end = start + run.text.size();
    std::size_t at = start;
    while (r < ranges.size() && ranges[r].end <= at) {
      ++r;
    }
    // No emoji touches this run, so it moves over uncut.
    if (r == ranges.size() || ranges[r].begin >= end) {
      out.runs.push_back(std::move(run));
      start = end;
      continue;
    }
    std::size_t k = r;
    // The text is taken out first, so the copies of the run made for the earlier pieces carry only
    // its style.
    std::string text = std::move(run.text);
    while (at < end) {
      std::size_t piece_end = end;
      bool emoji = false;
      if (k < ranges.size() && ranges[k].begin <= at) {
        piece_end = std::min(end, ranges[k].end);
        emoji = true;
      } else if (k < ranges.size() && ranges[k].begin < end) {
        piece_end = ranges[k].begin;
      }
      // The last piece takes the run itself, and the whole text when it is the only one.
      DisplayRun piece = piece_end == end ? std::move(run) : run;
      if (emoji) {
        piece.family = Family::Emoji;
      }
      if (at == start && piece_end == end) {
        piece.text = std::move(text);
      } else {
        piece.text.assign(text, at - start, piece_end - at);
      }
      out.runs.push_back(std::move(piece));
      at = piece_end;
      if (k < ranges.size() && ranges[k].end <= at) {
        ++k;
      }
    }
    start = end;
  }
  return out;
}

std::optional<std::string> link_at(const std::vector<LinkRange> &links, std::size_t press,
                                   std::size_t release) {
  for (const auto &link : links) {
    // Both offsets must lie in the same link, and its end is outside: with links [0, 5) and [5,
    // 9), a press at 4 released at 6 gives none.
    if (press >= link.begin && press < link.end && release >= link.begin && release < link.end) {
      return link.target;
    }
  }
  return std::nullopt;
}

bool openable_link(const QUrl &url) {
  // The host is required as well, so an address with a web scheme but no host is refused.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

// ---- Qt side ---------------------------------------------------------------------------------

void fill_document(QTextDocument &document, const RunText &line, const QString &mono_family) {
  document.clear();
  QTextCursor cursor(&document);
  // Body lines stand 22.5 px apart, whatever the fonts of their runs.
  QTextBlockFormat block;
  block.setLineHeight(body_line_height, QTextBlockFormat::FixedHeight);
  cursor.setBlockFormat(block);
  for (const auto &run : line.runs) {
    QTextCharFormat format;
    switch (run.family) {
    case Family::Inter:
      format.setFontFamilies({QStringLiteral("Inter")});
      break;
    case Family::Mono:
      // Without a configured family the generic "monospace" name is used.
      format.setFontFamilies({mono_family.isEmpty() ? QStringLiteral("monospace") : mono_family});
      format.setFontFixedPitch(true);
      break;
    case Family::Emoji:
      format.setFontFamilies({QStringLiteral("Dwen Emoji")});
      break;
    }
    format.setFontWeight(run.weight);
    format.setFontItalic(run.italic);
    format.setFontStrikeOut(run.strike);
    format.setFontUnderline(run.underline);
    const QColor colour = palette::to_qcolor(run.colour);
    format.setForeground(colour);
    if (run.underline) {
      format.setUnderlineColor(colour);
    }
    if (run.background) {
      format.setBackground(palette::to_qcolor(*run.background));
    }
    // insertText takes the text as it is: no markup of any kind is read from it.
    cursor.insertText(QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())),
                      format);
  }
}

std::vector<QRectF> text_boxes(QTextDocument &document, int begin, int end) {
  std::vector<QRectF> boxes;
  if (end <= begin) {
    return boxes;
  }
  QAbstractTextDocumentLayout *layout = document.documentLayout();
  for (QTextBlock block = document.findBlock(begin); block.isValid() && block.position() < end;
       block = block.next()) {
    // Asking for the block's box lays it out; the box starts where the block's lines are
    // counted from.
    const QPointF origin = layout->blockBoundingRect(block).topLeft();
    const QTextLayout *lines = block.layout();
    if (lines == nullptr) {
      continue;
    }
    // Document positions become positions inside this block, cut to the block's own text. Its
    // length counts the separator at the end, hence the minus one.
    const int from = std::max(begin - block.position(), 0);
    const int to = std::min(end - block.position(), block.length() - 1);
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      const int start = std::max(from, line.textStart());
      const int stop = std::min(to, line.textStart() + line.textLength());
      // This line holds nothing of the range. For a range [10, 30) over lines [0, 20) and [20,
      // 40), the parts kept are [10, 20) and [20, 30), one box each.
      if (start >= stop) {
        continue;
      }
      // Right-to-left text runs the other way.
      const qreal a = line.cursorToX(start);
      const qreal b = line.cursorToX(stop);
      // Line coordinates are relative to the block, so its origin is added to get document
      // coordinates.
      boxes.emplace_back(origin.x() + std::min(a, b), origin.y() + line.y(), std::abs(b - a),
                         line.height());
    }
  }
  return boxes;
}

RichLine::RichLine(RunText line) {
  auto shared = std::make_shared<Shared>();
  shared->line = std::move(line);
  // Viewed only after the move, so that it points at the string the shared object owns.
  const std::string_view text = shared->line.text;
  shared->link_positions.reserve(shared->line.links.size());
  // The links come in text order: each position is counted on from the one before, so a line is
  // read once whatever its number of links. One out of order (or past the end) is counted from
  // the start.
  std::size_t counted = 0;  // bytes of the text counted so far
  int position = 0;         // their length in UTF-16
  for (const auto &link : shared->line.links) {
    // Clamping keeps substr from throwing on a start past the end, and keeps the end from falling
    // before the beginning.
    const std::size_t begin_byte = std::min(link.begin, text.size());
    const std::size_t end_byte = std::clamp(link.end, begin_byte, text.size());
    if (begin_byte < counted) {
      counted = 0;
      position = 0;
    }
    const int begin = position + utf16_length(text.substr(counted, begin_byte - counted));
    const int end = begin + utf16_length(text.substr(begin_byte, end_byte - begin_byte));
    shared->link_positions.emplace_back(begin, end);
    counted = end_byte;
    position = end;
  }
  shared_ = std::move(shared);
}

QString RichLine::plainText() const {
  return shared_ ? QString::fromStdString(shared_->line.text) : QString();
}

int RichLine::linkCount() const {
  return shared_ ? static_cast<int>(shared_->line.links.size()) : 0;
}

QString RichLine::linkAt(int press, int release) const {
  return linkTarget(linkIndexAt(press, release));
}

int RichLine::linkIndexAt(int press, int release) const {
  if (!shared_) {
    return -1;
  }
  const auto &positions = shared_->link_positions;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const auto [begin, end] = positions[i];
    if (press >= begin && press < end && release >= begin && release < end) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

QString RichLine::linkTarget(int index) const {
  // The -1 that linkIndexAt gives for no link ends here as an empty text, which is why linkAt can
  // chain the two without a check.
  if (index < 0 || index >= linkCount()) {
    return {};
  }
  return QString::fromStdString(shared_->line.links[static_cast<std::size_t>(index)].target);
}

QString RichLine::linkText(int index) const {
  if (index < 0 || index >= linkCount()) {
    return {};
  }
  const auto [begin, end] = link_positions(index);
  return plainText().mid(begin, end - begin);
}

std::pair<int, int> RichLine::link_positions(int index) const {
  if (index < 0 || index >= linkCount()) {
    return {0, 0};
  }
  return shared_->link_positions[static_cast<std::size_t>(index)];
}

void RichFiller::setDocument(QQuickTextDocument *document) {
  if (document_ == document) {
    return;
  }
  document_ = document;
  refill();
  emit changed();
}

void RichFiller::setLine(const QVariant &line) {
  // A variant that holds no RichLine gives a default one, and refill then clears the document.
  line_ = line.value<RichLine>();
  refill();
  emit changed();
}

void RichFiller::setMonoFamily(const QString &family) {
  if (mono_ == family) {
    return;
  }
  mono_ = family;
  refill();
  emit changed();
}

// Each setter calls this, so the properties can arrive in any order: a line or family set before
// the document is kept and applied once the document comes. The document pointer turns null by
// itself when its object is destroyed.
void RichFiller::refill() {
  if (document_.isNull() || document_->textDocument() == nullptr) {
    return;
  }
  if (const RunText *line = line_.line()) {
    fill_document(*document_->textDocument(), *line, mono_);
  } else {
    document_->textDocument()->clear();
  }
}

QVariantList RichFiller::linkBoxes(int index) const {
  QVariantList out;
  if (document_.isNull() || document_->textDocument() == nullptr || index < 0 ||
      index >= line_.linkCount()) {
    return out;
  }
  // These are already UTF-16 document positions, so text_boxes can take them unchanged.
  const auto [begin, end] = line_.link_positions(index);
  for (const QRectF &box : text_boxes(*document_->textDocument(), begin, end)) {
    out.push_back(box);
  }
  return out;
}

bool LinkOpener::open(const QString &target) {
  // Strict parsing makes a malformed address invalid instead of repairing it, and the check below
  // then refuses it.
  const QUrl url(target, QUrl::StrictMode);
  if (!openable_link(url)) {
    return false;
  }
  Opener opener;
  {
    // The opener is copied under the lock and called after it is released, so an opener that calls
    // set_opener does not deadlock on this non-recursive mutex.
    std::lock_guard lock(opener_mutex);
    opener = opener_slot();
  }
  if (opener) {
    opener(url);
  } else {
    QDesktopServices::openUrl(url);
  }
  // True means the address was handed over; whether the desktop managed to open it is not
  // reported.
  return true;
}

LinkOpener::Opener LinkOpener::set_opener(Opener opener) {
  std::lock_guard lock(opener_mutex);
  // The previous opener is returned in the same locked step, so a caller can put it back later.
  return std::exchange(opener_slot(), std::move(opener));
}

}  // namespace dwen::rich
