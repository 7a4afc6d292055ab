// Emoji sequences as they are drawn: every sequence of the table must come out of the text system
// as one glyph of the embedded colour emoji font, one emoji wide, with no character sent to
// another font. Checked where glyphs, reaction chips and picker cells draw (text in the emoji
// family alone) and where a message body draws (a document whose emoji pieces take the family).

#include <gtest/gtest.h>

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <string>
#include <vector>

#include "dwen/core/text/markup.hpp"
#include "messages/rich.hpp"
#include "shell/assets.hpp"
#include "shell/palette.hpp"
#include "shell/theme.hpp"

namespace {

const QString emoji_family = dwen::theme::Theme::emojiFamily();

struct Sequence {
  const char *what;
  const char *text;
};

// Plain emoji and the kinds of sequence the font joins into one glyph.
const std::vector<Sequence> sequences = {
    {"plain emoji", "\U0001F600"},
    {"emoji with the selector", "\u2764\uFE0F"},
    {"keycap digit", "1\uFE0F\u20E3"},
    {"keycap hash", "#\uFE0F\u20E3"},
    {"flag joined with the selector", "\U0001F3F3\uFE0F\u200D\U0001F308"},
    {"heart on fire", "\u2764\uFE0F\u200D\U0001F525"},
    {"detective", "\U0001F575\uFE0F\u200D\u2640\uFE0F"},
    {"joined family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
    {"couple with heart", "\U0001F469\u200D\u2764\uFE0F\u200D\U0001F468"},
    {"tag flag", "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"},
    {"flag pair", "\U0001F1E9\U0001F1EA"},
    {"skin tone", "\U0001F44D\U0001F3FD"},
};

// What one laid-out text drew: the glyphs with an advance per font family.
struct Drawn {
  std::vector<QString> families;  // of every glyph run, in order
  int emoji_glyphs = 0;           // visible glyphs of the emoji font
  int missing = 0;                // glyphs the font had none for
  qreal emoji_width = 0;          // the emoji font's advances added up
};

void add_runs(Drawn &drawn, const QList<QGlyphRun> &runs) {
  for (const QGlyphRun &run : runs) {
    const QRawFont font = run.rawFont();
    drawn.families.push_back(font.familyName());
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      drawn.missing += glyphs[i] == 0 ? 1 : 0;
      if (font.familyName() == emoji_family && advances[i].x() > 0) {
        ++drawn.emoji_glyphs;
        drawn.emoji_width += advances[i].x();
      }
    }
  }
}

Drawn draw_in_emoji_font(const QString &text) {
  QFont font(emoji_family);
  font.setPixelSize(26);
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  Drawn drawn;
  add_runs(drawn, layout.glyphRuns());
  return drawn;
}

class EmojiDrawing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dwen::assets::register_fonts()); }
};

TEST_F(EmojiDrawing, EverySequenceIsOneGlyphOfTheEmojiFont) {
  const Drawn plain = draw_in_emoji_font(QStringLiteral("\U0001F600"));
  ASSERT_EQ(plain.emoji_glyphs, 1);
  ASSERT_GT(plain.emoji_width, 20.0);
  for (const auto &sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    const Drawn drawn = draw_in_emoji_font(QString::fromUtf8(sequence.text));
    // Nothing went to another font, and the font drew one emoji of its own.
    EXPECT_EQ(drawn.families, std::vector<QString>{emoji_family});
    EXPECT_EQ(drawn.missing, 0);
    EXPECT_EQ(drawn.emoji_glyphs, 1);
    EXPECT_NEAR(drawn.emoji_width, plain.emoji_width, 0.5);
  }
}

TEST_F(EmojiDrawing, ABodyDrawsEachSequenceAsOneGlyphBetweenItsWords) {
  namespace markup = dwen::core::markup;
  for (const auto &sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    // "Press <emoji> now": the words in Inter, the emoji piece in the emoji family.
    const std::string text = std::string("Press ") + sequence.text + " now";
    dwen::rich::RunText line = dwen::rich::rich_text_runs(
        {markup::StyledRun{{markup::MarkupItem::Text{text}}, false, false, false}}, {},
        dwen::palette::light, {false, dwen::palette::light.text_primary});
    QTextDocument document;
    dwen::rich::fill_document(document, line, QStringLiteral("monospace"));
    ASSERT_EQ(document.blockCount(), 1);
    // The block's text with its character formats, laid out as the body's text item lays it.
    const QTextBlock block = document.firstBlock();
    QFont inter(QStringLiteral("Inter"));
    inter.setPixelSize(15);
    QTextLayout layout(block.text(), inter);
    layout.setFormats(block.textFormats());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    Drawn drawn;
    add_runs(drawn, layout.glyphRuns());
    for (const QString &family : drawn.families) {
      EXPECT_TRUE(family == emoji_family || family == QStringLiteral("Inter"))
          << family.toStdString();
    }
    EXPECT_EQ(drawn.missing, 0);
    EXPECT_EQ(drawn.emoji_glyphs, 1);
  }
}

}  // namespace
