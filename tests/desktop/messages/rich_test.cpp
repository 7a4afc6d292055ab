// Rich bodies: emoji ranges, the display runs of every run kind for the reader, someone else and
// a missing record, with and without the "me" style, the split at emoji edges, the document
// built from the runs (never read as markup), and links opened only by a press and release in
// one link, only for web addresses.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <map>
#include <string>
#include <vector>

#include "dwen/core/text/markup.hpp"
#include "dwen/i18n/i18n.hpp"
#include "messages/rich.hpp"

namespace rich = dwen::rich;
namespace markup = dwen::core::markup;
namespace palette = dwen::palette;
using markup::MarkupItem;
using markup::StyledRun;
using rich::ByteRange;
using rich::Family;

namespace {

const palette::Palette &pal = palette::light;

StyledRun run(MarkupItem::Text t, bool bold = false, bool italic = false, bool strike = false) {
  return {{t}, bold, italic, strike};
}
template <class Item>
StyledRun item(Item value, bool bold = false, bool italic = false, bool strike = false) {
  return {{value}, bold, italic, strike};
}

struct Tables {
  std::map<std::int64_t, dwen::core::records::User> users;
  std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  Tables() {
    users[1].display_name = "Me";
    users[2].display_name = "Bo";
    users[3].display_name = "";
    conversations[9].name = "general";
    conversations[10].name = "";
  }
  rich::MentionContext context() const { return {&users, &conversations, 1}; }
};

}  // namespace

TEST(EmojiRanges, SequencesMakeOneRangeEach) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<ByteRange> expected;
  };
  const std::vector<Case> cases = {
      {"plain digits", "12", {}},
      {"keycap", "1\uFE0F\u20E3", {{0, 7}}},
      {"keycap after text", "a 1\uFE0F\u20E3", {{2, 9}}},
      {"flag pair", "\U0001F1EB\U0001F1F7", {{0, 8}}},
      {"skin tone", "\U0001F44D\U0001F3FD", {{0, 8}}},
      {"joiner sequence", "\U0001F469\u200D\U0001F4BB", {{0, 11}}},
      {"FE0F after an ASCII letter", "x\uFE0F!", {{0, 4}}},
      {"FE0F after a run of ASCII", "abc\uFE0F", {{2, 6}}},
      {"keycap inside a sentence", "see 1\uFE0F\u20E3 and 2\uFE0F\u20E3 ok", {{4, 11}, {16, 23}}},
      {"joiner after text is not emoji", "a\u200Db", {}},
      {"heart with selector", "\u2764\uFE0F", {{0, 6}}},
      {"misc technical and dingbats", "\u231A \u2705", {{0, 3}, {4, 7}}},
      {"CJK marks", "\u3030\u303D\u3297\u3299", {{0, 12}}},
      {"tag sequence", "\U0001F3F4\U000E0067\U000E0062\U000E007F", {{0, 16}}},
      {"two emoji apart", "\U0001F600 \U0001F600", {{0, 4}, {5, 9}}},
      {"adjacent emoji merge", "\U0001F600\U0001F600", {{0, 8}}},
      {"ill-formed bytes", std::string("\xff\xe2\x82", 3), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rich::emoji_ranges(c.text), c.expected);
  }
}

TEST(RichRuns, EveryKindForEveryReader) {
  const Tables tables;
  const auto context = tables.context();
  struct Case {
    const char *name;
    StyledRun input;
    std::string text;
    palette::Hsla colour;
    std::optional<palette::Hsla> background;
    Family family;
    int weight;
  };
  const std::vector<Case> cases = {
      {"text", run({"hi"}), "hi", pal.text_primary, std::nullopt, Family::Inter, 400},
      {"bold text", run({"hi"}, true), "hi", pal.text_primary, std::nullopt, Family::Inter, 700},
      {"inline code in bold", item(MarkupItem::Code{"x"}, true), "x", pal.rose, pal.surface_muted,
       Family::Mono, 400},
      {"link", item(MarkupItem::Link{"https://a.example"}), "https://a.example", pal.accent,
       std::nullopt, Family::Inter, 400},
      {"self mention", item(MarkupItem::User{1}), "@Me", pal.text_primary, rich::self_mention_amber,
       Family::Inter, 600},
      {"other mention", item(MarkupItem::User{2}), "@Bo", pal.accent_text, pal.accent_tint,
       Family::Inter, 600},
      {"empty name", item(MarkupItem::User{3}), "@", pal.accent_text, pal.accent_tint,
       Family::Inter, 600},
      {"missing user", item(MarkupItem::User{44}), "@someone", pal.accent_text, pal.accent_tint,
       Family::Inter, 600},
      {"channel", item(MarkupItem::Channel{9}), "#general", pal.accent_text, pal.accent_tint,
       Family::Inter, 600},
      {"channel without a name", item(MarkupItem::Channel{10}), "#", pal.accent_text,
       pal.accent_tint, Family::Inter, 600},
      {"missing channel", item(MarkupItem::Channel{11}), "#private-channel", pal.accent_text,
       pal.accent_tint, Family::Inter, 600},
      {"broadcast", item(MarkupItem::Broadcast{"here"}), "@here", pal.text_primary,
       rich::self_mention_amber, Family::Inter, 600},
  };
  for (const bool me : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (me ? " (me)" : ""));
      const auto out = rich::rich_text_runs({c.input}, context, pal, {me, pal.text_primary});
      ASSERT_EQ(out.runs.size(), 1u);
      const auto &r = out.runs[0];
      EXPECT_EQ(r.text, c.text);
      EXPECT_EQ(out.text, c.text);
      EXPECT_EQ(r.colour, c.colour);
      EXPECT_EQ(r.background, c.background);
      EXPECT_EQ(r.family, c.family);
      EXPECT_EQ(r.weight, c.weight);
      // A "me" body is italic everywhere but in inline code.
      EXPECT_EQ(r.italic, me && c.family != Family::Mono);
      EXPECT_EQ(r.underline, c.colour == pal.accent);
    }
  }
  // Without the reader's id, their own mention is like anyone's.
  const auto no_reader =
      rich::rich_text_runs({item(MarkupItem::User{1})}, {&tables.users, &tables.conversations, {}},
                           pal, {false, pal.text_primary});
  EXPECT_EQ(no_reader.runs[0].background, pal.accent_tint);
}

TEST(RichRuns, FlagsQuoteColourAndStrike) {
  const Tables tables;
  const auto quote = rich::rich_text_runs({run({"said "}, false, true),
                                           item(MarkupItem::Code{"c"}, false, true, true),
                                           item(MarkupItem::User{2})},
                                          tables.context(), pal, {false, pal.text_muted});
  ASSERT_EQ(quote.runs.size(), 3u);
  EXPECT_EQ(quote.runs[0].colour, pal.text_muted);  // plain text in a quote line
  EXPECT_TRUE(quote.runs[0].italic);
  EXPECT_FALSE(quote.runs[1].italic);  // inline code stays upright
  EXPECT_TRUE(quote.runs[1].strike);   // struck in its own colour
  EXPECT_EQ(quote.runs[1].colour, pal.rose);
  EXPECT_EQ(quote.runs[2].colour, pal.accent_text);  // mentions keep theirs
  EXPECT_EQ(quote.text, "said c@Bo");
}

TEST(RichRuns, EmojiPiecesTakeTheEmojiFamilyAndKeepTheRest) {
  const Tables tables;
  const auto out =
      rich::rich_text_runs({run({"ok \U0001F44D\U0001F3FD!"}, true),
                            item(MarkupItem::Link{"https://x.example/\u2705"}), run({" 12"})},
                           tables.context(), pal, {false, pal.text_primary});
  ASSERT_EQ(out.runs.size(), 6u);
  EXPECT_EQ(out.runs[0].text, "ok ");
  EXPECT_EQ(out.runs[0].family, Family::Inter);
  EXPECT_EQ(out.runs[1].text, "\U0001F44D\U0001F3FD");
  EXPECT_EQ(out.runs[1].family, Family::Emoji);
  EXPECT_EQ(out.runs[1].weight, 700);
  EXPECT_EQ(out.runs[2].text, "!");
  EXPECT_EQ(out.runs[3].text, "https://x.example/");
  EXPECT_EQ(out.runs[4].text, "\u2705");
  EXPECT_EQ(out.runs[4].family, Family::Emoji);
  EXPECT_EQ(out.runs[4].link, "https://x.example/\u2705");  // still the link, underlined
  EXPECT_TRUE(out.runs[4].underline);
  EXPECT_EQ(out.runs[5].text, " 12");
  EXPECT_EQ(out.runs[5].family, Family::Inter);
  ASSERT_EQ(out.links.size(), 1u);
  EXPECT_EQ(out.links[0].begin, 12u);
  EXPECT_EQ(out.links[0].target, "https://x.example/\u2705");
  // An emoji across two runs is cut at the run edge, each piece in the emoji family.
  const auto across = rich::rich_text_runs({run({"\U0001F469"}), run({"\u200D\U0001F4BB"}, true)},
                                           tables.context(), pal, {false, pal.text_primary});
  ASSERT_EQ(across.runs.size(), 2u);
  EXPECT_EQ(across.runs[0].family, Family::Emoji);
  EXPECT_EQ(across.runs[1].family, Family::Emoji);
  EXPECT_EQ(across.runs[1].weight, 700);
  EXPECT_TRUE(rich::rich_text_runs({}, tables.context(), pal, {}).runs.empty());
}

TEST(RichLinks, OnlyAPressAndReleaseInOneLinkOpensIt) {
  const std::vector<rich::LinkRange> links{{0, 5, "https://a"}, {6, 10, "https://b"}};
  EXPECT_EQ(rich::link_at(links, 1, 4), "https://a");
  EXPECT_EQ(rich::link_at(links, 6, 9), "https://b");
  EXPECT_EQ(rich::link_at(links, 1, 7), std::nullopt);  // pressed in one, released in another
  EXPECT_EQ(rich::link_at(links, 5, 5), std::nullopt);  // the space between
  EXPECT_EQ(rich::link_at(links, 10, 10), std::nullopt);
}

TEST(RichLinks, UTF16PositionsFollowTheText) {
  const Tables tables;
  // "😀 " is three UTF-16 units before the link.
  rich::RichLine line(
      rich::rich_text_runs({run({"\U0001F600 "}), item(MarkupItem::Link{"https://a.example"})},
                           tables.context(), pal, {false, pal.text_primary}));
  EXPECT_TRUE(line.hasLinks());
  EXPECT_EQ(line.linkAt(3, 19), "https://a.example");
  EXPECT_EQ(line.linkAt(2, 5), "");
  EXPECT_EQ(line.linkAt(3, 20), "");
}

// A long line full of links between texts of every width: each link's first and last UTF-16
// position finds it, the positions just outside it do not, whatever came before it.
TEST(RichLinks, PositionsOfManyLinksFollowTheTextBeforeEach) {
  const Tables tables;
  const std::vector<std::string> between{" ", " é ", " \U0001F600 ", " 中文 and ",
                                         " \U0001F44D\U0001F3FD "};
  markup::Line runs;
  for (int i = 0; i < 200; ++i) {
    runs.push_back(run({between[static_cast<std::size_t>(i) % between.size()]}));
    runs.push_back(item(MarkupItem::Link{"https://example.org/" + std::to_string(i)}));
  }
  runs.push_back(run({" end"}));
  const rich::RunText built =
      rich::rich_text_runs(std::move(runs), tables.context(), pal, {false, pal.text_primary});
  ASSERT_EQ(built.links.size(), 200u);
  const rich::RichLine line(built);
  const auto units = [&](std::size_t bytes) {
    return static_cast<int>(
        QString::fromUtf8(built.text.data(), static_cast<qsizetype>(bytes)).size());
  };
  for (std::size_t i = 0; i < built.links.size(); ++i) {
    const auto &link = built.links[i];
    const QString target = QString::fromStdString(link.target);
    const int begin = units(link.begin);
    const int end = units(link.end);
    SCOPED_TRACE(link.target);
    EXPECT_EQ(line.linkAt(begin, begin), target);
    EXPECT_EQ(line.linkAt(end - 1, end - 1), target);
    EXPECT_EQ(line.linkAt(begin, end - 1), target);
    EXPECT_EQ(line.linkAt(begin - 1, begin - 1), "");  // the text before it
    EXPECT_EQ(line.linkAt(end, end), "");              // the text after it
  }
}

// Links given out of text order, or reaching past the text, still get the positions of their
// own bytes (clamped to the text).
TEST(RichLinks, LinksOutOfOrderOrPastTheEndArePlacedByTheirOwnBytes) {
  rich::RunText text;
  text.text = "\U0001F600 ab cd";  // the emoji is two UTF-16 units, so "ab" is at 3 and "cd" at 6
  text.runs.push_back({});
  text.links = {{8, 10, "https://cd"}, {5, 7, "https://ab"}, {8, 99, "https://cd-and-more"}};
  const rich::RichLine line(text);
  EXPECT_EQ(line.linkAt(6, 7), "https://cd");
  EXPECT_EQ(line.linkAt(3, 4), "https://ab");
  EXPECT_EQ(line.linkAt(5, 5), "");
  EXPECT_EQ(line.linkAt(8, 8), "");
}

// Each link of a line by its number, as the keyboard reaches them: its target, the text it
// shows (what is read out for it), and the number a click inside it finds.
TEST(RichLinks, EachLinkByItsNumber) {
  const Tables tables;
  rich::RichLine line(rich::rich_text_runs(
      {run({"\U0001F600 see "}), item(MarkupItem::Link{"https://a.example/\u00e9"}), run({" and "}),
       item(MarkupItem::Link{"http://b.example"}, true)},
      tables.context(), pal, {false, pal.text_primary}));
  ASSERT_EQ(line.linkCount(), 2);
  struct Case {
    int index;
    QString target;
    int begin;  // UTF-16
  };
  const Case cases[] = {{0, "https://a.example/\u00e9", 7}, {1, "http://b.example", 31}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(line.linkTarget(c.index), c.target);
    EXPECT_EQ(line.linkText(c.index), c.target);
    EXPECT_EQ(line.link_positions(c.index),
              std::make_pair(c.begin, c.begin + static_cast<int>(c.target.size())));
    EXPECT_EQ(line.linkIndexAt(c.begin, c.begin + 1), c.index);
    EXPECT_EQ(line.plainText().mid(c.begin, c.target.size()), c.target);
  }
  for (const int outside : {-1, 2, 99}) {
    EXPECT_EQ(line.linkTarget(outside), "");
    EXPECT_EQ(line.linkText(outside), "");
  }
  EXPECT_EQ(line.linkIndexAt(0, 0), -1);
  EXPECT_EQ(line.linkIndexAt(7, 31), -1);  // pressed in one, released in the other
  EXPECT_EQ(rich::RichLine().linkCount(), 0);
  EXPECT_EQ(rich::RichLine().linkIndexAt(0, 0), -1);
}

TEST(RichLinks, TheOpenerTakesOnlyWebAddresses) {
  std::vector<QUrl> opened;
  const auto previous =
      rich::LinkOpener::set_opener([&](const QUrl &url) { opened.push_back(url); });
  rich::LinkOpener opener;
  EXPECT_TRUE(opener.open("https://example.org/a?b=c"));
  EXPECT_TRUE(opener.open("HTTP://example.org"));
  EXPECT_FALSE(opener.open("file:///etc/passwd"));
  EXPECT_FALSE(opener.open("javascript:alert(1)"));
  EXPECT_FALSE(opener.open("https://"));
  EXPECT_FALSE(opener.open("x-scheme-handler://run"));
  rich::LinkOpener::set_opener(previous);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].toString(), "https://example.org/a?b=c");
}

TEST(RichDocument, RunsBecomeFormattedFragmentsAndMarkupStaysText) {
  const Tables tables;
  const auto line = rich::rich_text_runs(
      {run({"<b>bold?</b> &amp; "}), item(MarkupItem::Code{"<i>"}), run({" \U0001F600"})},
      tables.context(), pal, {false, pal.text_primary});
  QTextDocument document;
  document.setHtml("<p>old</p>");
  rich::fill_document(document, line, "DejaVu Sans Mono");
  EXPECT_EQ(document.toPlainText().toStdString(), "<b>bold?</b> &amp; <i> \U0001F600");
  std::vector<QTextFragment> fragments;
  for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
    fragments.push_back(it.fragment());
  }
  ASSERT_EQ(fragments.size(), 4u);
  EXPECT_EQ(fragments[0].charFormat().fontWeight(), 400);
  EXPECT_EQ(fragments[1].charFormat().fontFamilies().toStringList(),
            QStringList{"DejaVu Sans Mono"});
  EXPECT_EQ(fragments[1].charFormat().background().color(), palette::to_qcolor(pal.surface_muted));
  EXPECT_EQ(fragments[3].charFormat().fontFamilies().toStringList(), QStringList{"Dwen Emoji"});
}

// Lines of a body stand 22.5 px apart, one line and the lines of a wrapped text alike.
TEST(RichDocument, LinesAreTwentyTwoAndAHalfPixelsApart) {
  const Tables tables;
  const auto line =
      rich::rich_text_runs({run({"one two three four five six seven eight nine ten"})},
                           tables.context(), pal, {false, pal.text_primary});
  QTextDocument document;
  document.setDocumentMargin(0);
  QFont font("Inter");
  font.setPixelSize(15);
  document.setDefaultFont(font);
  rich::fill_document(document, line, "DejaVu Sans Mono");
  const QTextBlockFormat block = document.begin().blockFormat();
  EXPECT_EQ(block.lineHeightType(), QTextBlockFormat::FixedHeight);
  EXPECT_DOUBLE_EQ(block.lineHeight(), 22.5);
  EXPECT_DOUBLE_EQ(document.size().height(), 22.5);
  document.setTextWidth(60);  // wraps into several lines
  const int lines = document.begin().layout()->lineCount();
  ASSERT_GT(lines, 1);
  EXPECT_DOUBLE_EQ(document.size().height(), 22.5 * lines);
}

// The boxes a link covers, as the document is laid out: one per line it stands on, each over
// its own letters (the layout's hit test finds the link inside each box, and the text beside it
// outside), none for an empty range.
TEST(RichDocument, TextBoxesCoverTheRangeLineByLine) {
  const Tables tables;
  const auto line = rich::rich_text_runs(
      {run({"read "}), item(MarkupItem::Link{"https://example.org/a/long/path/to/wrap"}),
       run({" now"})},
      tables.context(), pal, {false, pal.text_primary});
  QTextDocument document;
  document.setDocumentMargin(0);
  QFont font("Inter");
  font.setPixelSize(15);
  document.setDefaultFont(font);
  // As a body's line wraps: at a word's end where it can, else anywhere.
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(option);
  rich::fill_document(document, line, "DejaVu Sans Mono");
  const int begin = 5;
  const int end = begin + 39;
  struct Case {
    const char *what;
    qreal width;
    std::size_t boxes;
  };
  const Case cases[] = {{"on one line", 2000, 1}, {"wrapped", 200, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    document.setTextWidth(c.width);
    const auto boxes = rich::text_boxes(document, begin, end);
    ASSERT_GE(boxes.size(), c.boxes);
    if (c.boxes == 1) {
      EXPECT_EQ(boxes.size(), 1u);
    }
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      SCOPED_TRACE(i);
      const QRectF &box = boxes[i];
      EXPECT_GT(box.width(), 0);
      const int middle = layout->hitTest(box.center(), Qt::ExactHit);
      EXPECT_GE(middle, begin);
      EXPECT_LT(middle, end);
      // Each box below the one before.
      if (i > 0) {
        EXPECT_GE(box.top(), boxes[i - 1].bottom() - 0.5);
      }
    }
    // Just before the first box, "read "; just after the last, " now" or the line's end.
    const QPointF left(boxes.front().left() - 6, boxes.front().center().y());
    EXPECT_LT(layout->hitTest(left, Qt::FuzzyHit), begin);
    const QPointF right(boxes.back().right() + 3, boxes.back().center().y());
    EXPECT_GE(layout->hitTest(right, Qt::FuzzyHit), end);
  }
  EXPECT_TRUE(rich::text_boxes(document, 7, 7).empty());
  EXPECT_TRUE(rich::text_boxes(document, 9, 3).empty());
}
