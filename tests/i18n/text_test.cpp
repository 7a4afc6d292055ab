/*
 * Exercises the UTF-8 helpers, whose unit is the Unicode scalar value, neither the byte nor the
 * UTF-16 unit. They treat ill-formed input in two ways: trimming, counting and cutting leave the
 * bytes as they are, whereas case mapping and bound_text replace them with U+FFFD. Strict decoding
 * refuses such input altogether. bound_text combines several of these concerns, since it filters,
 * counts and cuts a text before it is shown.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/text.hpp"

namespace i18n = dwen::i18n;
using namespace std::string_literals;

// The validator and the decoder must agree on every case, so a caller may use either as the test.
// U+10FFFF is the last code point accepted.
TEST(TextTest, ValidatesUtf8) {
  // The s suffix on the NUL case keeps the full length. A plain literal would end at the NUL and
  // test only "nul".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ASCII", true},
      {"\u00E9\u4E2D\U0001F600", true},
      {"\U0010FFFF", true},
      {"nul\0inside"s, true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},  // lone continuation
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"ok\xFF", false},
  };
  for (const auto &[bytes, valid] : cases) {
    EXPECT_EQ(i18n::is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
    EXPECT_EQ(i18n::decode_utf8(bytes).has_value(), valid) << testing::PrintToString(bytes);
  }
}

// The set is that of the Unicode White_Space property, so no-break spaces count as white space
// while zero-width characters do not.
TEST(TextTest, KnowsWhiteSpaceBeyondAscii) {
  for (const char32_t c :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u2005', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(i18n::is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space, the byte-order mark, word joiner and Mongolian vowel separator are not
  // White_Space, nor are letters or controls other than the listed ones.
  for (const char32_t c :
       {U'\u200B', U'\uFEFF', U'\u2060', U'\u180E', U'a', U'\0', U'\x1F', U'\U0001F600'}) {
    EXPECT_FALSE(i18n::is_white_space(c)) << static_cast<unsigned>(c);
  }
}

// Only the ends are trimmed, so the space in "x y" stays. Ill-formed bytes act like any other
// visible character: in " \xFF " both spaces go and the byte stays. \xC2 is the first byte of
// U+00A0, but without its second byte it must not be taken for one.
TEST(TextTest, TrimsWhiteSpace) {
  struct Case {
    std::string text;
    std::string both;
    std::string start;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"  hi  ", "hi", "hi  ", "  hi"},
      {"\u3000\u00A0name\u2028\u202F", "name", "name\u2028\u202F", "\u3000\u00A0name"},
      {"\u0085x y\t", "x y", "x y\t", "\u0085x y"},
      {"\u200Bzw\u200B", "\u200Bzw\u200B", "\u200Bzw\u200B", "\u200Bzw\u200B"},
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},  // ill-formed bytes are kept and stop the trim
      {" \xC2", "\xC2", "\xC2", " \xC2"},    // a cut-off U+00A0 is not white space
      {"\u2000\u2001", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::trim_white_space(c.text), c.both) << testing::PrintToString(c.text);
    EXPECT_EQ(i18n::trim_white_space_start(c.text), c.start) << testing::PrintToString(c.text);
    EXPECT_EQ(i18n::trim_white_space_end(c.text), c.end) << testing::PrintToString(c.text);
  }
}

// Each emoji counts as one, where UTF-16 units would give two. A cut position past the end returns
// the whole text.
TEST(TextTest, CountsAndCutsByScalar) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t cut_at;
    std::string cut;
  };
  // F0 9F 98 is a valid start of a four-byte sequence, so the three bytes form one piece. After ED
  // the byte A0 is not allowed, so ED, A0 and 80 each stand alone and count as three. The literal
  // before "b" is split because a hex escape would otherwise take the b as another digit.
  const std::vector<Case> cases = {
      {"abc", 3, 2, "ab"},
      {"\U0001F600\U0001F601x", 3, 1, "\U0001F600"},  // beyond the BMP: one scalar each
      {"\U0001F600\U0001F601x", 3, 2, "\U0001F600\U0001F601"},
      {"e\u0301", 2, 1, "e"},  // a combining mark is its own scalar
      {"\u4E2D\u6587", 2, 5, "\u4E2D\u6587"},
      {"abc", 3, 0, ""},
      {"", 0, 3, ""},
      // Each maximal ill-formed piece counts once, as a U+FFFD would.
      {"a\xF0\x9F\x98", 2, 1, "a"},
      {"a\xF0\x9F\x98"
       "b",
       3, 2, "a\xF0\x9F\x98"},
      {"\xFF\xFE", 2, 1, "\xFF"},
      {"\xED\xA0\x80", 3, 1, "\xED"},  // a surrogate's bytes are three pieces
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::scalar_count(c.text), c.count) << testing::PrintToString(c.text);
    EXPECT_EQ(i18n::truncate_scalars(c.text, c.cut_at), c.cut) << testing::PrintToString(c.text);
  }
}

// The four characters take one, two, three and four bytes, so each length of sequence is decoded
// and written back once.
TEST(TextTest, DecodesAndEncodesScalars) {
  const std::string text = "a\u00E9\u4E2D\U0001F600";
  const auto scalars = i18n::decode_utf8(text);
  ASSERT_TRUE(scalars.has_value());
  EXPECT_EQ(*scalars, U"a\u00E9\u4E2D\U0001F600");
  std::string back;
  for (const char32_t c : *scalars) {
    i18n::append_utf8(back, c);
  }
  EXPECT_EQ(back, text);

  std::string replaced;
  // A surrogate and a number past U+10FFFF are not scalar values. Each is written as one U+FFFD,
  // so the output stays valid UTF-8.
  i18n::append_utf8(replaced, 0xD800);
  i18n::append_utf8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\uFFFD\uFFFD");
}

// Mapping can change the length: ß becomes SS, and the ligature becomes FI. It also looks at
// context: in the Greek word the first sigma lower-cases to U+03C3 and the last, at the end of the
// word, to U+03C2. Because the results do not depend on a locale, they suit text that is compared
// or stored.
TEST(TextTest, MapsCaseFullyAndWithoutALocale) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"Hello", "hello", "HELLO"},
      {"Stra\u00DFe", "stra\u00DFe", "STRASSE"},             // ß upper-cases to two letters
      {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},  // not the Turkish mapping
      {"TITLE", "title", "TITLE"},                           // I lower-cases to i, not ı
      {"\u03A3\u039F\u03A6\u039F\u03A3", "\u03C3\u03BF\u03C6\u03BF\u03C2",
       "\u03A3\u039F\u03A6\u039F\u03A3"},                                        // final sigma
      {"\uFB01le", "\uFB01le", "FILE"},                                          // the ligature ﬁ
      {"\U00010400\U00010428", "\U00010428\U00010428", "\U00010400\U00010400"},  // Deseret
      {"", "", ""},
      {"a\xFF", "a\uFFFD", "A\uFFFD"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::to_lower(c.text), c.lower) << testing::PrintToString(c.text);
    EXPECT_EQ(i18n::to_upper(c.text), c.upper) << testing::PrintToString(c.text);
  }
}

// Filtering comes before counting, so only characters that remain use up the limit. The ellipsis
// is added on top of it: "abcdefgh" with a limit of 5 gives five letters and the ellipsis, six
// scalars in all.
TEST(TextTest, BoundsOutsideTextsToWhatAViewCanShow) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t max;
    bool keep_breaks;
    std::string expected;
  };
  // Only the escape character itself is dropped, so "[31m" stays as plain text. CR LF counts as
  // one break, giving one newline or one space. U+0085 is dropped with the other C1 controls,
  // although the trimming functions treat it as white space.
  const std::vector<Case> cases = {
      {"short text unchanged", "Wrong password.", 300, false, "Wrong password."},
      {"empty", "", 300, false, ""},
      {"bidi override dropped", "\u202Eevil\u202C", 300, false, "evil"},
      {"isolates and marks dropped", "a\u2066b\u2069c\u200Fd\u061Ce\uFEFF", 300, false, "abcde"},
      {"bell and escape dropped", "ring\x07 \x1B[31mred", 300, false, "ring [31mred"},
      {"DEL and C1 dropped",
       "a\x7F"
       "b\u0085c\u009Bd",
       300, false, "abcd"},
      {"nul dropped", "a\0b"s, 300, false, "ab"},
      {"tab is a space", "a\tb", 300, false, "a b"},
      {"breaks kept where the view wraps", "one\r\ntwo\rthree\nfour\u2028five", 300, true,
       "one\ntwo\nthree\nfour\nfive"},
      {"breaks are spaces elsewhere", "one\r\ntwo\u2029three", 300, false, "one two three"},
      {"ill-formed bytes shown as replacement",
       "a\xFF"
       "b\xE2\x82",
       300, false, "a\uFFFDb\uFFFD"},
      {"cut at the limit with an ellipsis", "abcdefgh", 5, false, "abcde\u2026"},
      {"exactly the limit is not cut", "abcde", 5, false, "abcde"},
      {"cut never splits a character", "\u00E9\u00E9\u00E9\U0001F600\U0001F600", 4, false,
       "\u00E9\u00E9\u00E9\U0001F600\u2026"},
      {"dropped characters do not count", "\u202Eabcde\u202C\x07", 5, false, "abcde"},
      {"dropped characters past the limit are no cut", "abcde\x07\x07", 5, false, "abcde"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::bound_text(c.text, c.max, c.keep_breaks), c.expected) << c.name;
  }
}

TEST(TextTest, BoundsAHugeTextToTheShownLimit) {
  // A server's error of megabytes: the view gets the first few hundred characters.
  std::string huge;
  // 2^20 rounds of three bytes make 3 MiB, or 2^21 scalars, since é and the newline are one scalar
  // each.
  for (int i = 0; i < (1 << 20); ++i) {
    huge += "\u00E9\n";
  }
  const std::string shown = i18n::bound_text(huge, i18n::shown_text_limit, true);
  // One more than the limit, because the ellipsis is not counted in it.
  EXPECT_EQ(i18n::scalar_count(shown), i18n::shown_text_limit + 1);
  EXPECT_TRUE(shown.ends_with("\u2026"));
  EXPECT_TRUE(shown.starts_with("\u00E9\n\u00E9\n"));
  // Keeps the constant within a sensible range for a view without fixing its exact value.
  EXPECT_GE(i18n::shown_text_limit, 200U);
  EXPECT_LE(i18n::shown_text_limit, 1000U);
}
