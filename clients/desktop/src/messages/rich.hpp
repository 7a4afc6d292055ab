// Rich message bodies: the markup's styled runs made into display runs (text, colour, font,
// lines, background, link target), the emoji sequences found in them, and the text document the
// body's QML draws. The document is assembled piece by piece from the runs with character
// formats: no text anyone typed is ever read as HTML or any other markup.
#pragma once

#include <QColor>
#include <QRectF>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/text/markup.hpp"
#include "dwen/core/api/records.hpp"
#include "shell/palette.hpp"

class QTextDocument;

namespace dwen::rich {

using core::markup::Line;
using core::markup::StyledRun;

// The fixed amber behind the reader's own mentions and broadcast words.
inline constexpr palette::Hsla self_mention_amber = palette::hex(0xffc400, 71);

// Byte ranges [begin, end) of the emoji sequences of a text, in order and not overlapping: a
// keycap, a flag pair, a person with a skin tone and a joined sequence each make one range.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange &, const ByteRange &) = default;
};
std::vector<ByteRange> emoji_ranges(std::string_view text);

// Which family a display run is drawn in.
enum class Family : std::uint8_t { Inter, Mono, Emoji };

struct DisplayRun {
  std::string text;
  std::optional<std::string> link;  // the target of a link run
  palette::Hsla colour;
  Family family = Family::Inter;
  int weight = 400;
  bool italic = false;
  bool strike = false;     // 1 px, in the run's colour
  bool underline = false;  // 1 px, straight, in the run's colour
  std::optional<palette::Hsla> background;
  friend bool operator==(const DisplayRun &, const DisplayRun &) = default;
};

struct LinkRange {
  std::size_t begin = 0;  // bytes of the line's text
  std::size_t end = 0;
  std::string target;
  friend bool operator==(const LinkRange &, const LinkRange &) = default;
};

// One paragraph or quote line, ready to draw.
struct RunText {
  std::string text;
  std::vector<DisplayRun> runs;
  std::vector<LinkRange> links;
  friend bool operator==(const RunText &, const RunText &) = default;
};

// The people and channels a body names, and who reads it.
struct MentionContext {
  const std::map<std::int64_t, core::records::User> *users = nullptr;
  const std::map<std::int64_t, core::conversation::Conversation> *conversations = nullptr;
  std::optional<std::int64_t> own_id;
};

// The body's style: italic for a "me" body; the colour of plain text (text_primary in a
// paragraph, text_muted in a quote line).
struct BodyStyle {
  bool italic = false;
  palette::Hsla plain;
};

// The display runs of one line, split at the edges of its emoji ranges (the pieces inside take
// the emoji family, all else kept). The line is taken by value: a caller done with it moves it
// in, and its texts become the runs' without a copy.
RunText rich_text_runs(Line runs, const MentionContext &mentions, const palette::Palette &palette,
                       const BodyStyle &style);

// The target of the link that holds both the press and the release (byte offsets), else none.
std::optional<std::string> link_at(const std::vector<LinkRange> &links, std::size_t press,
                                   std::size_t release);

// Only web addresses are handed to the desktop.
bool openable_link(const QUrl &url);

// ---- Qt side ---------------------------------------------------------------------------------

// The distance between two lines of a body, in logical pixels.
inline constexpr double body_line_height = 22.5;

// Fills a document with the runs, replacing what it held, its lines `body_line_height` apart.
// The font size comes from the item showing it.
void fill_document(QTextDocument &document, const RunText &line, const QString &mono_family);

// The boxes, in document coordinates, that the text between two document positions covers as
// the document is laid out: one per line it stands on, in order (a link wrapped over two lines
// has two). None for an empty range.
std::vector<QRectF> text_boxes(QTextDocument &document, int begin, int end);

// One line as QML holds it: the built runs and the link ranges in UTF-16 positions of the
// document, so that the item's positionAt() can be matched against them. Links are numbered
// from 0 in the order of the line.
class RichLine {
  Q_GADGET
  QML_VALUE_TYPE(richLine)
  Q_PROPERTY(bool hasLinks READ hasLinks CONSTANT FINAL)
  Q_PROPERTY(int linkCount READ linkCount CONSTANT FINAL)
  Q_PROPERTY(bool empty READ empty CONSTANT FINAL)
  Q_PROPERTY(QString plainText READ plainText CONSTANT FINAL)

 public:
  RichLine() = default;
  explicit RichLine(RunText line);

  bool hasLinks() const { return shared_ && !shared_->line.links.empty(); }
  int linkCount() const;
  bool empty() const { return !shared_ || shared_->line.runs.empty(); }
  QString plainText() const;
  // The link target under both positions (document positions), or an empty text.
  Q_INVOKABLE QString linkAt(int press, int release) const;
  // The number of the link under both positions, or -1: what a click opens.
  Q_INVOKABLE int linkIndexAt(int press, int release) const;
  // Link `index`'s target, or an empty text past the links.
  Q_INVOKABLE QString linkTarget(int index) const;
  // Link `index`'s text as the line shows it (what is read out for it), or an empty text.
  Q_INVOKABLE QString linkText(int index) const;
  // Link `index`'s [begin, end) in document positions; {0, 0} past the links.
  std::pair<int, int> link_positions(int index) const;
  const RunText *line() const { return shared_ ? &shared_->line : nullptr; }

  friend bool operator==(const RichLine &a, const RichLine &b) { return a.shared_ == b.shared_; }

 private:
  struct Shared {
    RunText line;
    std::vector<std::pair<int, int>> link_positions;  // UTF-16 [begin, end) per link
  };
  // One pointer and nothing else, so that a QVariant holds a line in place, without a block of
  // its own (a body makes one per paragraph and quote line).
  std::shared_ptr<const Shared> shared_;
};

// Puts a RichLine into a TextEdit's document: `RichFiller { document: edit.textDocument; line: …
// }`.
class RichFiller : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY changed FINAL)
  Q_PROPERTY(QVariant line READ line WRITE setLine NOTIFY changed FINAL)
  Q_PROPERTY(QString monoFamily READ monoFamily WRITE setMonoFamily NOTIFY changed FINAL)

 public:
  using QObject::QObject;
  QQuickTextDocument *document() const { return document_; }
  void setDocument(QQuickTextDocument *document);
  QVariant line() const { return QVariant::fromValue(line_); }
  void setLine(const QVariant &line);
  QString monoFamily() const { return mono_; }
  void setMonoFamily(const QString &family);
  // The boxes of link `index` in the document as it is laid out now (see text_boxes), each a
  // rect; none past the links or without a document.
  Q_INVOKABLE QVariantList linkBoxes(int index) const;

 signals:
  void changed();

 private:
  void refill();
  QPointer<QQuickTextDocument> document_;
  RichLine line_;
  QString mono_;
};

// Opens links in the person's web browser through Qt's URL opener, only http and https. Tests
// put their own opener in place.
class LinkOpener : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using Opener = std::function<void(const QUrl &)>;
  using QObject::QObject;

  // Hands a target to the opener when it is a web address; gives whether it did.
  Q_INVOKABLE bool open(const QString &target);
  // Replaces the opener (none: Qt's desktop services); gives the previous one.
  static Opener set_opener(Opener opener);
};

}  // namespace dwen::rich

// A shared pointer moves as its bytes.
Q_DECLARE_TYPEINFO(dwen::rich::RichLine, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(dwen::rich::RichLine)
