// The emoji catalogue and its picker: the compiled-in document's invariants and counts, the
// strict reader's refusals, the search, and the picker's quick row and Enter.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dwen/i18n/text.hpp"
#include "messages/emoji_picker.hpp"

namespace emoji = dwen::emoji_picker;

// Walks the whole table once, keeps running totals and compares them with fixed numbers after the
// loop. Changing the document means changing these numbers in the same step.
TEST(EmojiCatalogue, TheDocumentHoldsTheEmoji151SetInEightGroups) {
  const auto &table = emoji::emoji_table();
  EXPECT_EQ(&table, &emoji::emoji_table());  // read once, shared
  // The loop below indexes sizes and first, which have eight entries, by the table's own length.
  // Stopping here on any other count keeps a ninth group from reading past their ends.
  ASSERT_EQ(table.size(), 8u);
  // The groups as Unicode's emoji list draws them.
  const std::vector<std::size_t> sizes{553, 158, 130, 218, 85, 262, 223, 269};
  const std::vector<std::string> first{"\U0001F600", "\U0001F435", "\U0001F347", "\U0001F30D",
                                       "\U0001F383", "\U0001F453", "\U0001F3E7", "\U0001F3C1"};
  std::size_t total = 0;
  std::size_t zwj = 0;
  std::size_t fe0f = 0;
  std::size_t no_keywords = 0;
  std::set<std::string> codes;
  std::size_t code_count = 0;
  // regex_match must cover the whole code, so an empty code or one with a capital or a space
  // fails, while "+1" and "-1" pass.
  const std::regex code_shape("[a-z0-9_+\\-]+");
  // Either empty or words parted by single spaces: a leading, trailing or doubled space fails, as
  // does an ASCII capital.
  const std::regex keywords_shape("([^ A-Z]+( [^ A-Z]+)*)?");
  for (std::size_t g = 0; g < table.size(); ++g) {
    EXPECT_EQ(table[g].size(), sizes[g]) << g;
    EXPECT_EQ(table[g].front().emoji, first[g]) << g;
    for (const auto &item : table[g]) {
      ++total;
      const auto scalars = dwen::i18n::decode_utf8(item.emoji);
      // Bytes that are not valid UTF-8 give no value, and the lines below dereference the result,
      // so this has to stop the test.
      ASSERT_TRUE(scalars.has_value()) << item.name;
      EXPECT_LE(scalars->size(), 8u) << item.name;
      // The flag of Wales reaches this limit: seven scalars of four bytes each make 28.
      EXPECT_LE(item.emoji.size(), 28u) << item.name;
      for (const char32_t c : *scalars) {
        EXPECT_FALSE(c >= 0x1F3FB && c <= 0x1F3FF) << "skin tone in " << item.name;
      }
      // The comparison adds 0 or 1, so an emoji with several joiners still counts once. The same
      // holds for the two sums below.
      zwj += item.emoji.find("\u200D") != std::string::npos;
      fe0f += item.emoji.find("\uFE0F") != std::string::npos;
      no_keywords += item.keywords.empty();
      EXPECT_GE(item.short_codes.size(), 1u) << item.name;
      EXPECT_LE(item.short_codes.size(), 5u) << item.name;
      for (const auto &code : item.short_codes) {
        EXPECT_TRUE(std::regex_match(code, code_shape)) << code;
        // The set lives outside both loops, so a code that is used in two different groups is
        // caught as well as one repeated within a group.
        EXPECT_TRUE(codes.insert(code).second) << "short code twice: " << code;
        ++code_count;
      }
      EXPECT_TRUE(std::regex_match(item.keywords, keywords_shape)) << item.keywords;
    }
  }
  // The sea food is drawn with the sea animals, right after the jellyfish: crab to oyster.
  const auto &nature = table.at(1);
  // Gives the index within the nature group. An emoji that is missing gives the group's size, 158,
  // so two missing ones cannot pass the "+ 1" check below.
  const auto place = [&](std::string_view emoji) {
    return std::ranges::find_if(nature, [&](const auto &item) { return item.emoji == emoji; }) -
           nature.begin();
  };
  EXPECT_EQ(place("\U0001F980"), place("\U0001FABC") + 1);
  // Four places after the crab, so five emoji from crab to oyster, both included.
  EXPECT_EQ(place("\U0001F9AA"), place("\U0001F980") + 4);
  EXPECT_EQ(table.at(2).size(), 130u) << "the food group without them";
  // The sum of the eight sizes above: 553 + 158 + 130 + 218 + 85 + 262 + 223 + 269.
  EXPECT_EQ(total, 1898u);
  EXPECT_EQ(zwj, 248u);
  EXPECT_EQ(fe0f, 365u);
  EXPECT_EQ(no_keywords, 78u);
  // GitHub's short codes and each short name as a code, every code once.
  EXPECT_EQ(code_count, 2796u);
  EXPECT_EQ(table.front().front().name, "grinning face");
  EXPECT_EQ(table.back().back().name, "flag: Wales");
  EXPECT_EQ(table.back().back().emoji, "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C"
                                       "\U000E0073\U000E007F");
}

// Reads the raw text with Qt's own parser instead of read_emoji_table. The table holds items
// alone, so the group keys, the titles and their order can be checked only against the text.
TEST(EmojiCatalogue, TheDocumentsGroupsVersionAndForm) {
  const std::string_view text = emoji::emoji_document();
  // Compact JSON on one line, "version" before "groups".
  ASSERT_FALSE(text.empty());
  // find gives the first newline, so equality with the last index means there is exactly one, at
  // the end. For an empty text both sides would wrap to npos and agree, which is why emptiness is
  // ruled out first.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  // The order of the two keys has to be checked on the text, since QJsonObject keeps its keys
  // sorted and loses it.
  EXPECT_TRUE(text.starts_with(R"({"version":"15.1","groups":[["people","Smileys & People",[[)"));
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  // A text that does not parse gives a null document, which is no object either, so syntax errors
  // stop here.
  ASSERT_TRUE(document.isObject());
  EXPECT_EQ(document.object().size(), 2);
  const QJsonArray groups = document.object().value("groups").toArray();
  struct Group {
    const char *key;
    const char *title;
    qsizetype items;
  };
  const std::vector<Group> expected = {
      {"people", "Smileys & People", 553}, {"nature", "Animals & Nature", 158},
      {"food", "Food & Drink", 130},       {"travel", "Travel & Places", 218},
      {"activity", "Activity", 85},        {"objects", "Objects", 262},
      {"symbols", "Symbols", 223},         {"flags", "Flags", 269},
  };
  // A missing or mistyped "groups" turns into an empty array and fails here. The check also keeps
  // expected[g] in range.
  ASSERT_EQ(groups.size(), static_cast<qsizetype>(expected.size()));
  for (qsizetype g = 0; g < groups.size(); ++g) {
    const auto &want = expected[static_cast<std::size_t>(g)];
    SCOPED_TRACE(want.key);
    const QJsonArray group = groups.at(g).toArray();
    // A group is an array of key, title and items, read by position below.
    ASSERT_EQ(group.size(), 3);
    EXPECT_EQ(group.at(0).toString(), QString::fromUtf8(want.key));
    EXPECT_EQ(group.at(1).toString(), QString::fromUtf8(want.title));
    EXPECT_EQ(group.at(2).toArray().size(), want.items);
  }
}

// Compares whole rows chosen for their odd cases: codes with a sign, empty keywords, capitals in
// the name but not in the keywords, keycaps, a flag made of tag characters, and a name with
// accents whose codes are plain ASCII.
TEST(EmojiCatalogue, TellingRows) {
  struct Row {
    // Index into the table from 0. The search below stays within this group, so an emoji that
    // moved to another group counts as not found.
    std::size_t group;
    std::string emoji;
    std::string name;
    std::vector<std::string> short_codes;
    std::string keywords;
  };
  const std::vector<Row> rows = {
      {0,
       "\U0001F600",
       "grinning face",
       {"grinning", "grinning_face"},
       "cheerful cheery grin happy laugh nice smile smiling teeth"},
      {0,
       "\U0001F44D",
       "thumbs up",
       {"thumbsup", "+1", "thumbs_up"},
       "+1 good hand like thumb yes"},
      {0,
       "\U0001F44E",
       "thumbs down",
       {"thumbsdown", "-1", "thumbs_down"},
       "-1 bad dislike good hand no nope thumb"},
      {0, "\u2764\uFE0F", "red heart", {"heart", "red_heart"}, "emotion love"},
      {0,
       "\U0001F469\u200D\U0001F4BB",
       "woman technologist",
       {"woman_technologist"},
       "coder computer developer inventor software"},
      {0, "\U0001F924", "drooling face", {"drooling_face"}, ""},
      {4,
       "\U0001F389",
       "party popper",
       {"tada", "party_popper"},
       "awesome birthday celebrate celebration excited hooray tada woohoo"},
      {6, "\U0001F3E7", "ATM sign", {"atm", "atm_sign"}, "automated bank cash money teller"},
      {6, "#\uFE0F\u20E3", "keycap: #", {"hash", "keycap"}, "keycap"},
      {6, "*\uFE0F\u20E3", "keycap: *", {"asterisk"}, "keycap"},  // "keycap" is taken
      {7,
       "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F",
       "flag: Wales",
       {"wales", "flag_wales"},
       "flag"},
      {7,
       "\U0001F1E8\U0001F1EE",
       "flag: C\u00F4te d\u2019Ivoire",
       {"cote_divoire", "flag_cote_d_ivoire"},
       "flag"},
  };
  const auto &table = emoji::emoji_table();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const emoji::Item *found = nullptr;
    for (const auto &item : table.at(row.group)) {
      if (item.emoji == row.emoji) {
        found = &item;
      }
    }
    // Stops before the pointer is dereferenced. It points into the shared table, so nothing here
    // owns or frees it.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, row.name);
    EXPECT_EQ(found->short_codes, row.short_codes);
    EXPECT_EQ(found->keywords, row.keywords);
  }
  EXPECT_EQ(table.front().front().emoji, rows.front().emoji);
  EXPECT_EQ(table.at(6).front().emoji, "\U0001F3E7");
  // Row 10 is the flag of Wales. A row inserted before it shifts the index, so add new rows at the
  // end.
  EXPECT_EQ(table.back().back().emoji, rows.at(10).emoji);
}

// A refused document gives no value at all, not a partial table. Unknown keys beside "groups" are
// skipped whatever they hold, but "groups" must be there exactly once, with groups of three parts
// and items of four.
TEST(EmojiCatalogue, TheReaderIsStrict) {
  struct Case {
    const char *name;
    std::string document;
    bool reads;
  };
  // The refused documents depart from the readable form in one respect each, so a failure names
  // the rule that broke.
  const std::vector<Case> cases = {
      {"smallest", R"({"groups":[]})", true},
      {"version and others skipped", R"({"version":1,"x":{"y":[1]},"groups":[]})", true},
      {"key and title of any type", R"({"groups":[[null,{"a":1},[["a","b",["c"],""]]]]})", true},
      {"white space after", "{\"groups\":[]} \n", true},
      {"no groups", R"({"version":"15.1"})", false},
      {"groups twice", R"({"groups":[],"groups":[]})", false},
      {"group of two", R"({"groups":[["k",[]]]})", false},
      {"group of four", R"({"groups":[["k","t",[],1]]})", false},
      {"group as an object", R"({"groups":[{"key":"k","title":"t","items":[]}]})", false},
      {"item of three", R"({"groups":[["k","t",[["a","b",["c"]]]]]})", false},
      {"item with a number", R"({"groups":[["k","t",[["a",1,["c"],""]]]]})", false},
      {"short codes not strings", R"({"groups":[["k","t",[["a","b",[1],""]]]]})", false},
      {"item as an object",
       R"({"groups":[["k","t",[{"emoji":"a","name":"b","short_codes":[],"keywords":""}]]]})",
       false},
      {"text after", R"({"groups":[]} x)", false},
      {"not an object", R"([])", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(emoji::read_emoji_table(c.document).has_value(), c.reads);
  }
  // The numbers 1 and 2 stand where key and title go and are passed over. The item's parts are
  // taken by position: emoji, name, short codes, keywords.
  const auto read = emoji::read_emoji_table(R"({"groups":[[1,2,[["e","n",["s","t"],"k w"]]]]})");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0][0].short_codes, (std::vector<std::string>{"s", "t"}));
  EXPECT_EQ((*read)[0][0].keywords, "k w");
}

TEST(EmojiSearch, QueriesAndTheirResults) {
  // Outer white space goes first, then the colons, then capitals are lowered: "  ::Joy:: " becomes
  // "::Joy::", "Joy", "joy".
  EXPECT_EQ(emoji::normalise_query("  ::Joy:: "), "joy");
  // White space inside the colons stays, because it is trimmed before the colons are removed and
  // not again afterwards.
  EXPECT_EQ(emoji::normalise_query(": smile :"), " smile ");
  // Lowering goes beyond ASCII.
  EXPECT_EQ(emoji::normalise_query("ÄÖ"), "äö");
  struct Case {
    std::string query;
    std::size_t count;
    std::vector<std::string> first;
  };
  // Queries match inside words, and results keep the table's order without ranking: "ATM" becomes
  // "atm", found in "treatment" and "oatmeal", and the ATM sign comes last of five although "atm"
  // is its exact code. The spaces kept from ": smile :" narrow 26 results to 15.
  const std::vector<Case> cases = {
      {"", 1898, {"\U0001F600"}},
      {"  \t", 1898, {"\U0001F600"}},
      {"::", 1898, {"\U0001F600"}},
      // Rolling on the floor laughing (keyword "joy") before the face with tears of joy.
      {":joy:", 6, {"\U0001F923", "\U0001F602"}},
      // Three massage emoji ("treatment") and the bowl with spoon ("oatmeal") before the ATM
      // sign, found through its short code alone.
      {"ATM",
       5,
       {"\U0001F486", "\U0001F486\u200D\u2642\uFE0F", "\U0001F486\u200D\u2640\uFE0F", "\U0001F963",
        "\U0001F3E7"}},
      {"tada", 1, {"\U0001F389"}},
      {": smile :", 15, {"\U0001F600"}},
      {" smile ", 26, {"\U0001F600"}},
      {"thumbsup", 1, {"\U0001F44D"}},
      {"+1", 1, {"\U0001F44D"}},
      {"nothing like this", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    const auto found = emoji::search_emoji(c.query);
    EXPECT_EQ(found.size(), c.count);
    // Bounded by both lists, so too few results fail on the count above instead of reading past
    // the end.
    for (std::size_t i = 0; i < c.first.size() && i < found.size(); ++i) {
      EXPECT_EQ(found[i], c.first[i]) << i;
    }
  }
  // References into the table, never copies.
  const auto all = emoji::search_emoji("");
  // Compares addresses, not text: a copy with equal characters would fail.
  EXPECT_EQ(all.front().data(), emoji::emoji_table().front().front().emoji.data());
}

// Expects submit() to emit before it returns, since the counts are read right after it with no
// event loop in between.
TEST(EmojiPickerView, QuickRowRowsAndEnter) {
  emoji::EmojiPicker picker;
  QSignalSpy chosen(&picker, &emoji::EmojiPicker::chosen);
  EXPECT_TRUE(picker.showQuickRow());
  EXPECT_EQ(picker.quickRowTexts().size(), 8);
  EXPECT_EQ(picker.quickRowTexts().at(1), QString::fromUtf8("\u2764\uFE0F"));
  // A last row that is not full still counts as a row.
  EXPECT_EQ(picker.rows(), 211);  // 9 × 210 + 8
  // With nothing typed, submit picks the first of all results.
  picker.submit();
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString(), QString::fromUtf8("\U0001F600"));

  picker.setQuery("::");
  // "::" normalises to nothing and finds the whole table, yet the quick row goes: it depends on
  // the text as typed, not on the normalised query.
  EXPECT_FALSE(picker.showQuickRow());
  EXPECT_EQ(picker.resultCount(), 1898);
  picker.setQuery("no such emoji");
  EXPECT_EQ(picker.rows(), 0);
  picker.submit();
  // With no results submit emits nothing, so the count is still that of the first submit.
  EXPECT_EQ(chosen.count(), 1);
  picker.setQuery("tada");
  picker.submit();
  ASSERT_EQ(chosen.count(), 2);
  EXPECT_EQ(chosen.at(1).at(0).toString(), QString::fromUtf8("\U0001F389"));
}
