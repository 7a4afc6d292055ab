/*
 * Runs tables of inputs through the UI's text, colour and id helpers and compares the exact
 * results. The helpers come in two forms: free functions that take plain strings and 64-bit
 * integers, and static Ui members that take Qt strings and the doubles QML passes. For the avatar
 * colour the two are compared directly, once the free function's HSLA value has been turned into a
 * QColor. The tests share no state, so they can run in any order.
 */
#include "shell/ui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace dwen::ui {
namespace {

struct InitialsCase {
  const char *name;
  const char *initials;
};

TEST(Initials, FirstLettersOfTheFirstAndLastWord) {
  // Non-ASCII text is written as UTF-8 bytes. The sharp s literal is split in two because a hex
  // escape takes in as many hex digits as follow: joined up, the "a" would become part of the
  // escape.
  const InitialsCase cases[] = {
      {"north wind", "NW"},
      {"river", "R"},
      {"a b c d", "AD"},
      {"   ", "?"},
      {"", "?"},
      {"  leading and trailing  ", "LT"},
      {"\xc3\x9f"
       "a x",
       "SSX"},                             // sharp s upper-cases to two letters
      {"\xc3\xa9lan vital", "\xc3\x89V"},  // é
      {"tab\tnew\nline", "TL"},
      {"ideographic\xe3\x80\x80space", "IS"},           // U+3000 is white space
      {"\xf0\x9f\x98\x80 smile", "\xf0\x9f\x98\x80S"},  // a scalar outside the BMP stays whole
      {"?", "?"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(initials(c.name), c.initials) << c.name;
  }
}

struct HueCase {
  std::int64_t seed;
  std::size_t index;
};

TEST(AvatarHue, NonNegativeRemainderOfTheSeed) {
  // C++ gives -3 % 10 as -3, so a negative remainder has to be moved up by 10 to index the table:
  // -3 gives 7. The smallest seed ends in 8, so its remainder -8 gives 2; negating that seed first
  // would overflow.
  const HueCase cases[] = {
      {0, 0},
      {3, 3},
      {9, 9},
      {10, 0},
      {-3, 7},
      {-10, 0},
      {-1, 9},
      {1234567, 7},
      {std::numeric_limits<std::int64_t>::min(), 2},
      {std::numeric_limits<std::int64_t>::max(), 7},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(avatar_hue_index(c.seed), c.index) << c.seed;
  }
}

TEST(AvatarHue, ColourIsTheTableHueAtFixedSaturationAndLightness) {
  // Seed -3 selects index 7, whose hue is 45 degrees; h is stored as a fraction of the full
  // circle, hence the division by 360.
  const palette::Hsla minus_three = avatar_colour(-3);
  EXPECT_FLOAT_EQ(minus_three.h, 45.0f / 360.0f);
  EXPECT_FLOAT_EQ(minus_three.s, 0.52f);
  EXPECT_FLOAT_EQ(minus_three.l, 0.52f);
  EXPECT_FLOAT_EQ(minus_three.a, 1.0f);
  EXPECT_FLOAT_EQ(avatar_colour(10).h, 262.0f / 360.0f);
  EXPECT_FLOAT_EQ(avatar_colour(9).h, 0.0f);
  EXPECT_EQ(Ui::avatarColor(-3), palette::to_qcolor(minus_three));
}

TEST(DynamicId, NameAndNumber) {
  EXPECT_EQ(dynamic_id("sign-out-device", 42), "sign-out-device-42");
  EXPECT_EQ(dynamic_id("server", -7), "server--7");
  EXPECT_EQ(dynamic_id("row", std::numeric_limits<std::int64_t>::max()), "row-9223372036854775807");
}

// QML gives its numbers as doubles: a whole one as it is, a fraction dropped, NaN as 0, and one
// past the 64-bit range at its end.
TEST(DynamicId, FromQmlNumbers) {
  struct Case {
    double number;
    const char *id;
  };
  // The first element names its type so that the compiler can deduce the list's element type; the
  // bare braces after it then convert to Case.
  for (const auto &[number, id] : {Case{42.0, "row-42"},
                                   {-7.9, "row--7"},
                                   {9007199254740991.0, "row-9007199254740991"},
                                   {std::nan(""), "row-0"},
                                   {1e300, "row-9223372036854775807"},
                                   {-1e300, "row--9223372036854775808"}}) {
    EXPECT_EQ(Ui::dynamicId(QStringLiteral("row"), number).toStdString(), id) << number;
  }
  EXPECT_EQ(Ui::avatarColor(-3.0), Ui::avatarColor(-3.4)) << "the seed's fraction is dropped";
}

// Values go in as they are: "$" sequences that a pattern replace would read stay literal, and a
// value holding a placeholder is not filled again.
TEST(UiForQml, FillPutsValuesInLiterally) {
  struct Case {
    const char *name;
    const char *shown;
  } cases[] = {
      {"Bruno", "Bruno"}, {"$&", "$&"},       {"Ana $1 Lima", "Ana $1 Lima"},
      {"$$", "$$"},       {"$`x$'", "$`x$'"}, {"{name}", "{name}"},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Ui::fill("Compare these with {name}.", {{"name", QString::fromUtf8(c.name)}}),
              QString::fromUtf8("Compare these with ") + QString::fromUtf8(c.shown) + ".")
        << c.name;
  }
  // Were the output scanned again after a replacement, inserted text could be taken for syntax;
  // "$b" must arrive unchanged while {b} is still filled.
  EXPECT_EQ(Ui::fill("{a} and {b}", {{"a", "$b"}, {"b", "2"}}), "$b and 2");
  EXPECT_EQ(Ui::fill("No {gap}", {}), "No {gap}");
}

TEST(UiForQml, TextsPassThroughTheHelpers) {
  EXPECT_EQ(Ui::initials("north wind"), "NW");
  EXPECT_EQ(Ui::upper("Servers"), "SERVERS");
  EXPECT_EQ(Ui::upper("stra\u00dfe"), "STRASSE");
  // The colour is the last part of the image address, as eight hex digits with alpha first: the
  // opaque 0x19 grey becomes ff191919.
  EXPECT_EQ(Ui::iconSource("send", QColor(0x19, 0x19, 0x19)), "image://dwen-icon/send/ff191919");
  EXPECT_EQ(Ui::t("Not in the desktop app yet"), "Not in the desktop app yet");
}

}  // namespace
}  // namespace dwen::ui
