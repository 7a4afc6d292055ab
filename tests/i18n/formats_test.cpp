/*
 * Compares formatted numbers and dates with literal expected strings, by two routes. format_number
 * and format_date follow the process-wide locale that set_locale stores, after it has been
 * narrowed to a display locale, while format_number_in and format_date_in take a locale name
 * directly. The stored locale outlives a test, so a test that uses the first route must call
 * set_locale before its checks. Dates reach the formatter either as a plain calendar date or as an
 * instant with its own offset, which the small helper builds from a wall time.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "dwen/i18n/i18n.hpp"

namespace i18n = dwen::i18n;
using namespace std::chrono;

namespace {

// U+202F, the narrow no-break space. This is a pointer, and two pointers cannot be added, so a
// concatenation has to start from a std::string, as the fr_FR grouping case does.
constexpr const char *nnbsp = "\u202F";

// Callers pass the wall time they expect to read back, so the expected text can be checked
// straight against the arguments. Without an offset the wall time is UTC. There is no
// seconds-of-minute argument, which is why a %S in a pattern gives 00 for these offsets.
i18n::LocalDateTime at(sys_days day, hours h, minutes m, seconds offset = seconds{0}) {
  // The wall time is day + h:m; the instant is that minus the offset.
  return i18n::LocalDateTime{i18n::Instant{sys_seconds{day} + h + m - offset}, offset};
}

}  // namespace

// Pins the fallback: a known English regional locale is kept, and the other inputs here become
// en_US. en_XX shows that the language alone is not enough to be kept, and EN_gb that the name is
// normalised before it is judged.
TEST(FormatsTest, DisplayLocaleFollowsTheInterfaceLanguage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en_GB", "en_GB"}, {"en_IE", "en_IE"}, {"en_DK", "en_DK"}, {"en", "en_US"},
      {"de_DE", "en_US"}, {"fr_FR", "en_US"}, {"en_XX", "en_US"}, {"en_US", "en_US"},
      {"posix", "en_US"}, {"", "en_US"},      {"EN_gb", "en_GB"},
  };
  for (const auto &[ui, expected] : cases) {
    i18n::set_locale(ui);
    EXPECT_EQ(i18n::display_locale(), expected) << "UI locale " << ui;
  }
}

// The table is searched by exact name. "POSIX" is found but "posix" is not, the lower-case
// modifier in ca_ES@valencia matters, and neither an encoding suffix nor a bare language such as
// "de" is reduced to an entry. An empty group string is a real entry meaning no grouping, unlike a
// missing result.
TEST(FormatsTest, KnowsEveryLocaleOfTheSeparatorTable) {
  struct Case {
    std::string name;
    std::string decimal;
    std::string group;
  };
  const std::vector<Case> cases = {
      {"en_US", ".", ","},      {"POSIX", ".", ""},
      {"eo", ",", ""},          {"ca_ES@valencia", ",", "."},
      {"de_CH", ".", "\u2019"}, {"fr_FR", ",", nnbsp},
      {"es_MX", ".", nnbsp},    {"ps_AF", "\u066B", "\u066C"},
      {"pt_PT", ",", ""},       {"zu_ZA", ".", ","},
      {"wa_BE@euro", ",", "."}, {"tig_ER", ".", ""},
  };
  for (const auto &c : cases) {
    const auto separators = i18n::number_separators(c.name);
    // The lines below dereference the result, so a missing entry has to end the test here.
    ASSERT_TRUE(separators.has_value()) << c.name;
    EXPECT_EQ(separators->decimal, c.decimal) << c.name;
    EXPECT_EQ(separators->group, c.group) << c.name;
  }
  for (const char *unknown : {"en", "en_EN", "de", "posix", "ca_ES@VALENCIA", "fr_FR.UTF-8"}) {
    EXPECT_FALSE(i18n::number_separators(unknown).has_value()) << unknown;
  }
}

// Rounding comes before grouping and before the sign is chosen. The de_DE and fr_FR rows still
// print "1,234.5" because the separators belong to the display locale, not to the interface
// locale.
TEST(FormatsTest, FormatsNumbersUnderTheDisplayLocale) {
  struct Case {
    std::string ui_locale;
    double value;
    unsigned digits;
    std::string expected;
  };
  // Halves that a double holds exactly are true ties and go to the even neighbour: 0.5 gives 0,
  // 1.5 and 2.5 both give 2, and 0.125 at two digits gives 0.12. A negative value that rounds to
  // zero loses its sign, so -0.4 gives "0" while -0.6 gives "-1". 1e21 is larger than a 64-bit
  // integer can hold, so the digits cannot come from a cast to one.
  const std::vector<Case> cases = {
      {"en_GB", 1234567.891, 2, "1,234,567.89"},
      {"en_DK", 1234.5, 1, "1.234,5"},
      {"de_DE", 1234.5, 1, "1,234.5"},
      {"fr_FR", 1234.5, 1, "1,234.5"},
      {"en", 999.5, 0, "1,000"},  // tie to even, then grouping
      {"en", 998.5, 0, "998"},
      {"en", 0.5, 0, "0"},
      {"en", 1.5, 0, "2"},
      {"en", 2.5, 0, "2"},
      {"en", 0.125, 2, "0.12"},
      {"en", 0.015, 2, "0.01"},   // 0.015 is a little below its decimal text
      {"en", -0.004, 2, "0.00"},  // no negative zero
      {"en", -0.0, 0, "0"},
      {"en", -0.4, 0, "0"},
      {"en", -0.6, 0, "-1"},
      {"en", -1234.5, 1, "-1,234.5"},
      {"en", 12, 0, "12"},
      {"en", 123, 0, "123"},
      {"en", 1234, 0, "1,234"},
      {"en", 123456, 0, "123,456"},
      {"en", 0, 3, "0.000"},
      {"en", 1e21, 0, "1,000,000,000,000,000,000,000"},
      {"en", 1.0, 5, "1.00000"},
  };
  for (const auto &c : cases) {
    i18n::set_locale(c.ui_locale);
    EXPECT_EQ(i18n::format_number(c.value, c.digits), c.expected)
        << c.ui_locale << " " << c.value << " with " << c.digits;
  }
}

// The named locale is used as given, with no narrowing to English, so fr_FR keeps its own
// separators here. With pt_PT the empty group string leaves 1234567 unbroken while the decimal
// comma still applies.
TEST(FormatsTest, GroupsWithEachLocalesSeparators) {
  struct Case {
    std::string locale;
    double value;
    unsigned digits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fr_FR", 1234567, 0, std::string("1") + nnbsp + "234" + nnbsp + "567"},
      {"de_CH", 1234567, 0, "1\u2019234\u2019567"},
      {"pt_PT", 1234567, 0, "1234567"},
      {"pt_PT", 1234567.25, 2, "1234567,25"},
      {"ps_AF", 1234.5, 1, "1\u066C234\u066B5"},
      {"POSIX", 1234.5, 1, "1234.5"},
      {"en_DK", -9876543.21, 1, "-9.876.543,2"},
      {"nowhere", 1234.5, 1, "1,234.5"},  // an unknown name takes en_US
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::format_number_in(c.locale, c.value, c.digits), c.expected) << c.locale;
  }
}

// The digit counts 1, 0 and 2 leave no trace in the output: these values get neither a decimal
// separator nor padding. Infinity keeps its minus sign.
TEST(FormatsTest, WritesNonFiniteValuesWithoutGrouping) {
  i18n::set_locale("en");
  EXPECT_EQ(i18n::format_number(std::numeric_limits<double>::infinity(), 1), "\u221E");
  EXPECT_EQ(i18n::format_number(-std::numeric_limits<double>::infinity(), 0), "-\u221E");
  EXPECT_EQ(i18n::format_number(std::nan(""), 2), "NaN");
}

// 65,535 is the largest digit count accepted. One more is treated as a caller's error that stops
// the process, not as a value to clamp.
TEST(FormatsTest, ManyFractionDigitsAreWrittenAndTooManyEndTheProgram) {
  i18n::set_locale("en");
  const std::string wide = i18n::format_number(0.1, 65'535);
  // The two extra characters are the leading "0" and the decimal point.
  EXPECT_EQ(wide.size(), 2u + 65'535u);
  // These are the digits of the double nearest to 0.1. Output that stopped at the shortest text
  // and padded it with zeros would fail here.
  EXPECT_TRUE(wide.starts_with("0.1000000000000000055511151231257827"));
  // The call runs in a child process, so the test program itself survives. The text is a pattern
  // that must match what the child writes to stderr.
  EXPECT_DEATH((void)i18n::format_number(1.0, 65'536), "fraction digits");
}

// A plain date has no time of day and renders as midnight, hence "12:00 AM". %j counts from 1
// January: 31 + 29 + 5 gives 065 in the leap year 2024. A "-" flag removes the padding, so %e
// gives " 5" and %-e gives "5". An unknown or cut-off specifier is copied through with its percent
// sign and flag.
TEST(FormatsTest, FormatsDatesUnderTheDisplayLocale) {
  i18n::set_locale("en_US");
  const year_month_day tuesday{year{2024}, March, day{5}};
  struct Case {
    std::string pattern;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"%b %-d", "Mar 5"},
      {"%A, %B %-d", "Tuesday, March 5"},
      {"%B %-d, %Y", "March 5, 2024"},
      {"%a", "Tue"},
      {"%d/%m/%y", "05/03/24"},
      {"%e|%-e", " 5|5"},
      {"%j", "065"},
      {"%-I:%M %p", "12:00 AM"},
      {"100%%", "100%"},
      {"%Q and %-Q", "%Q and %-Q"},  // not rendered: shown as written
      {"trailing %", "trailing %"},
      {"trailing %-", "trailing %-"},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::format_date(tuesday, c.pattern, "desktop"), c.expected) << c.pattern;
  }
}

// Fields are taken from the instant plus its stored offset, not from the zone of the machine, so
// the results are the same wherever the test runs.
TEST(FormatsTest, FormatsLocalTimesInTheirOwnOffset) {
  i18n::set_locale("en_US");
  struct Case {
    i18n::LocalDateTime time;
    std::string pattern;
    std::string expected;
  };
  // From here on "day" names this variable and hides std::chrono::day, so the dates below give the
  // day as a plain integer.
  const sys_days day = year{2024} / March / 5;
  // The 12-hour clock has no hour 0: 00:05 becomes 12:05 AM and 12:00 becomes 12:00 PM, while
  // 23:07 becomes 11:07 PM. The day number for 29 February is 31 + 29, written 060.
  const std::vector<Case> cases = {
      {at(day, hours{0}, minutes{5}), "%-I:%M %p", "12:05 AM"},
      {at(day, hours{11}, minutes{59}), "%-I:%M %p", "11:59 AM"},
      {at(day, hours{12}, minutes{0}), "%-I:%M %p", "12:00 PM"},
      {at(day, hours{23}, minutes{7}), "%I:%M %p|%H", "11:07 PM|23"},
      // 23:30 on the 5th at +05:30 is 18:00 UTC, still the 5th where it was written.
      {at(day, hours{23}, minutes{30}, hours{5} + minutes{30}), "%a %b %-d %H:%M",
       "Tue Mar 5 23:30"},
      // 00:30 on the 6th at -08:00 is 08:30 UTC on the 6th: the weekday is the local one.
      {at(day + days{1}, hours{0}, minutes{30}, -hours{8}), "%A %-d %H:%M", "Wednesday 6 00:30"},
      {at(year{2023} / December / 31, hours{1}, minutes{2}), "%B %d %Y %S", "December 31 2023 00"},
      {at(year{2024} / February / 29, hours{9}, minutes{0}), "%b %-d %j", "Feb 29 060"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::format_date(c.time, c.pattern, "desktop"), c.expected) << c.pattern;
  }
}

// Month and weekday names follow the named locale including its modifier: sr_RS gives the Cyrillic
// month name and sr_RS@latin the Latin one. An unknown name gets English.
TEST(FormatsTest, DateNamesComeFromTheLocale) {
  const auto tuesday = at(year{2024} / March / 5, hours{15}, minutes{4});
  EXPECT_EQ(i18n::format_date_in("de_DE", tuesday, "%A, %-d. %B"), "Dienstag, 5. M\u00E4rz");
  EXPECT_EQ(i18n::format_date_in("fr_FR", tuesday, "%A %-d %B"), "mardi 5 mars");
  EXPECT_EQ(i18n::format_date_in("POSIX", tuesday, "%a %b %-d"), "Tue Mar 5");
  EXPECT_EQ(i18n::format_date_in("sr_RS@latin", tuesday, "%B"), "mart");
  EXPECT_EQ(i18n::format_date_in("sr_RS", tuesday, "%B"), "\u043C\u0430\u0440\u0442");
  EXPECT_EQ(i18n::format_date_in("nowhere", tuesday, "%A %B"), "Tuesday March");
  // The English interface keeps English names whatever the environment's country.
  i18n::set_locale("de_DE");
  // de_DE is stored as the interface locale, but the display locale for it is en_US, so the German
  // name must not appear.
  EXPECT_EQ(i18n::format_date(tuesday, "%A", "desktop"), "Tuesday");
}

// Making German the ICU default turns any leak into a visible one: a name borrowed from the
// default would read "Dienstag" or "März" where English is expected.
TEST(FormatsTest, DateNamesDoNotDependOnTheMachineLocale) {
  // ICU fills a language it lacks from its default locale, which follows the environment.
  UErrorCode status = U_ZERO_ERROR;
  // This default belongs to the whole process, not to the test, so it also holds for whatever runs
  // later in the same process.
  icu::Locale::setDefault(icu::Locale("de"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto tuesday = at(year{2024} / March / 5, hours{15}, minutes{4});
  EXPECT_EQ(i18n::format_date_in("ber_DZ", tuesday, "%A %B %p"), "Tuesday March PM");
  EXPECT_EQ(i18n::format_date_in("tcy_IN", tuesday, "%b"), "Mar");
  EXPECT_EQ(i18n::format_date_in("en_US", tuesday, "%A %B"), "Tuesday March");
  // A regional locale ICU knows only by its language still takes that language's names.
  EXPECT_EQ(i18n::format_date_in("tt_RU", tuesday, "%B"),
            i18n::format_date_in("tt_RU@iqtelif", tuesday, "%B"));
  // Without this check the comparison above would also pass if both names had fallen back to
  // English.
  EXPECT_NE(i18n::format_date_in("tt_RU", tuesday, "%B"), "March");
}
