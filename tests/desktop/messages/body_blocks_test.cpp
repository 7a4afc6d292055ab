// The blocks of a rich body as QML reads them: their kinds, ids, lines, quote line ids and code,
// read by property name the way a binding reads them.

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QStringList>
#include <QVariantMap>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

#include "messages/message_row.hpp"

namespace messages = dwen::messages;
namespace rich = dwen::rich;

namespace {

// A property of a block by its name, as QML looks it up.
QVariant property(const QVariant &block, const char *name) {
  // The lookup goes through the static meta object because BodyBlock is a gadget, a plain value
  // with properties, and not a QObject. readOnGadget takes the raw address inside the variant and
  // does not check its type, so the variant must really hold a BodyBlock; the tests below make
  // sure of that before they read.
  const QMetaObject &meta = messages::BodyBlock::staticMetaObject;
  const int index = meta.indexOfProperty(name);
  EXPECT_GE(index, 0) << name;
  // A helper that returns a value cannot use ASSERT, and EXPECT lets it run on. This return keeps
  // a misspelt or removed property from being read at index -1: the failure is reported with the
  // name, and the caller gets an invalid variant.
  if (index < 0) {
    return {};
  }
  return meta.property(index).readOnGadget(block.constData());
}

// What one block should hold. In the cases below only quotes fill line_ids and only code blocks
// fill code; a code block has no lines at all.
struct Expected {
  QString kind;
  QString id;
  std::vector<std::string> lines;  // the plain text of each line
  QStringList line_ids;
  QString code;
};

}  // namespace

TEST(BodyBlocks, KindsIdsLinesAndCodeByName) {
  std::map<std::int64_t, dwen::core::records::User> users;
  users[2].display_name = "Bo";
  std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  // The context points at both maps and does not own them, so they have to stay alive while blocks
  // are built. User 2 is what turns "<@2>" into "@Bo" in the first case.
  const rich::MentionContext mentions{&users, &conversations, 1};

  struct Case {
    const char *name;
    std::int64_t message;
    std::string text;
    std::vector<Expected> blocks;
  };
  // Block ids are "m", the message id, "-" and a number, and a negative message id keeps its sign,
  // as in "m-3-0". A quote takes the id of its first line. In the message 42 case the quote's
  // second line and the paragraph after it are both "m42-1", so these ids do not tell blocks and
  // quote lines apart when the two are mixed in one set.
  const std::vector<Case> cases = {
      {"one paragraph",
       7,
       "hi <@2> \xF0\x9F\x91\x8D",
       {{"paragraph", "m7-0", {"hi @Bo \xF0\x9F\x91\x8D"}, {}, ""}}},
      {"quote, paragraph and code",
       42,
       "> one\n> two\nsaid\n```\nx <b>\n```",
       {{"quote", "m42-0", {"one", "two"}, {"m42-0", "m42-1"}, ""},
        {"paragraph", "m42-1", {"said"}, {}, ""},
        {"code", "m42-2", {}, {}, "x <b>"}}},
      {"a quote after a paragraph numbers its lines from 1000",
       -3,
       "a\n> b\n> c\n> d",
       {{"paragraph", "m-3-0", {"a"}, {}, ""},
        {"quote", "m-3-1000", {"b", "c", "d"}, {"m-3-1000", "m-3-1001", "m-3-1002"}, ""}}},
      {"an empty text is one empty paragraph", 1, "", {{"paragraph", "m1-0", {""}, {}, ""}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QVariantList blocks =
        messages::body_blocks(c.message, c.text, false, mentions, dwen::palette::light);
    // The loop indexes the expected blocks by the actual count, so a differing count has to stop
    // the test here.
    ASSERT_EQ(blocks.size(), static_cast<qsizetype>(c.blocks.size()));
    for (qsizetype b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE(b);
      const Expected &expected = c.blocks[static_cast<std::size_t>(b)];
      // This has to come before the property reads: property() hands the variant's raw data to
      // readOnGadget, which would misread a value of another type.
      ASSERT_EQ(blocks[b].metaType(), QMetaType::fromType<messages::BodyBlock>());
      EXPECT_EQ(property(blocks[b], "kind").toString(), expected.kind);
      EXPECT_EQ(property(blocks[b], "id").toString(), expected.id);
      EXPECT_EQ(property(blocks[b], "lineIds").toStringList(), expected.line_ids);
      EXPECT_EQ(property(blocks[b], "code").toString(), expected.code);
      // How much text it holds: its lines' bytes, or its code's characters.
      std::size_t size = static_cast<std::size_t>(expected.code.size());
      // Lines count in UTF-8 bytes, not characters: "hi @Bo " is 7 bytes and the thumbs-up 4, so
      // the first case has size 11. The quote of "one" and "two" gives 6, with nothing added for
      // the line break.
      for (const auto &line : expected.lines) {
        size += line.size();
      }
      EXPECT_EQ(property(blocks[b], "size").toInt(), static_cast<int>(size));
      // Taken as a map, as C++ readers of a row do.
      const QVariantMap map = blocks[b].toMap();
      EXPECT_EQ(map["kind"].toString(), expected.kind);
      EXPECT_EQ(map["id"].toString(), expected.id);
      // Only the number of lines is compared through the map; their text is checked once, through
      // the property, further down.
      EXPECT_EQ(map["lines"].toList().size(), static_cast<qsizetype>(expected.lines.size()));
      EXPECT_EQ(map["lineIds"].toStringList(), expected.line_ids);
      EXPECT_EQ(map["code"].toString(), expected.code);
      const QVariantList lines = property(blocks[b], "lines").toList();
      ASSERT_EQ(lines.size(), static_cast<qsizetype>(expected.lines.size()));
      for (qsizetype i = 0; i < lines.size(); ++i) {
        const rich::RichLine line = lines[i].value<rich::RichLine>();
        // Stops the test before the next line would read the text through a null pointer.
        ASSERT_NE(line.line(), nullptr);
        EXPECT_EQ(line.line()->text, expected.lines[static_cast<std::size_t>(i)]);
      }
    }
  }
}

// A default block has no parsed content behind it, yet a binding may still read its properties.
// Each one read here has to give an empty value or zero.
TEST(BodyBlocks, AnEmptyBlockReadsAsNothing) {
  const QVariant empty = QVariant::fromValue(messages::BodyBlock());
  EXPECT_EQ(property(empty, "kind").toString(), "");
  EXPECT_EQ(property(empty, "id").toString(), "");
  EXPECT_TRUE(property(empty, "lines").toList().isEmpty());
  EXPECT_TRUE(property(empty, "lineIds").toStringList().isEmpty());
  EXPECT_EQ(property(empty, "size").toInt(), 0);
}

namespace {

// A body that cannot be shown is a notice; only keys that could not be read can be tried again.
TEST(BodyBlocks, NoticesSayWhyAndOfferTryAgainOnlyForUnreadableKeys) {
  using Body = dwen::core::conversation::MessageBody;
  struct Case {
    const char *name;
    Body body;
    QString notice;
    bool retry;
  };
  // The three bodies differ only in their alternative, so the alternative alone decides both the
  // wording and the retry flag.
  const Case cases[] = {
      {"keys unreadable", Body{Body::Retry{}}, "The sender's keys could not be read.", true},
      {"key not shared yet", Body{Body::KeyPending{}},
       "This message will appear when another member's app is online to share its key.", false},
      {"unverified", Body{Body::Unverified{}},
       "This message could not be verified, so it is not shown.", false},
  };
  // Both maps stay empty, so the sender, user 2, has no record. The row must still be built and
  // carry its notice.
  const std::map<std::int64_t, dwen::core::records::User> users;
  const std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  const messages::RowContext context{users, conversations, {}};
  dwen::core::conversation::ChatMessage message;
  message.id = 5;
  message.conversation_id = 7;
  message.user_id = 2;
  message.created_at = "2026-12-16T00:00:00Z";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QVariantMap row = messages::build_row(nullptr, message, c.body, {}, 0, 1, false, context);
    EXPECT_EQ(row["bodyKind"].toString(), "notice");
    EXPECT_EQ(row["notice"].toString(), c.notice);
    // A key absent from the map also reads as false, so for the last two cases this line alone
    // would not show that the flag was set; the "keys unreadable" case does.
    EXPECT_EQ(row["canRetry"].toBool(), c.retry);
  }
}

// What a rich row is read as: the text its blocks show, line under line, with people and
// channels named as drawn and no markup characters; the code of a code block as it stands.
TEST(BodyBlocks, ARichRowReadsAsTheTextItShows) {
  using Body = dwen::core::conversation::MessageBody;
  // Only user 3 and conversation 9 are known. "<@3>" and "<#9>" therefore read as "@Grace" and
  // "#lab", while "<@4>" finds no user and falls back to "@someone".
  std::map<std::int64_t, dwen::core::records::User> users;
  users[3].display_name = "Grace";
  std::map<std::int64_t, dwen::core::conversation::Conversation> conversations;
  conversations[9].name = "lab";
  const messages::RowContext context{users, conversations, {}};
  struct Case {
    const char *name;
    std::string text;
    QString shown;
  };
  // The quote and code case runs through four blocks (paragraph, quote, code, paragraph) and comes
  // out as five lines joined by single breaks: the "> " and the fences are gone, but "<b>" inside
  // the code stays.
  const Case cases[] = {
      {"plain", "hello there", "hello there"},
      {"marks drawn, not read", "*bold* and `code` at https://a.example",
       "bold and code at https://a.example"},
      {"people and channels by name", "ask <@3> in <#9> or <@4>", "ask @Grace in #lab or @someone"},
      {"a quote and a code block, line by line", "said\n> one\n> two\n```\nx <b>\n```\nend",
       "said\none\ntwo\nx <b>\nend"},
      {"an empty line kept", "a\n\nb", "a\n\nb"},
  };
  dwen::core::conversation::ChatMessage message;
  message.id = 5;
  message.conversation_id = 7;
  message.user_id = 2;
  message.created_at = "2026-12-16T00:00:00Z";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Body::Rich rich;
    rich.text = c.text;
    const QVariantMap row =
        messages::build_row(nullptr, message, Body{rich}, {}, 0, 1, false, context);
    EXPECT_EQ(row["bodyKind"].toString(), "rich");
    EXPECT_EQ(row["shownText"].toString(), c.shown);
  }
}

}  // namespace
