/*
 * Checks the reading of gettext catalogues and the choice of texts from them, without any files on
 * disk. The helpers build .mo images byte by byte in either byte order; the tests parse these and
 * look up plain and counted texts. The same images are then cut short or patched at known offsets
 * to show that the parser refuses them with a message. The last test puts several catalogues in a
 * set and finds them by locale. Throughout, a text that cannot be found falls back to its English
 * key.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/i18n.hpp"

namespace i18n = dwen::i18n;
using namespace std::string_literals;

namespace {

// Writes a gettext .mo file: the 28-byte header, the tables of originals and translations, then
// the strings, each followed by a NUL.
struct MoEntry {
  // An embedded NUL needs a std::string literal (the "s" suffix); a plain literal would end at the
  // first NUL.
  std::string original;     // "singular" or "singular\0plural"
  std::string translation;  // forms separated by NUL
};

// Overwrites four bytes in place, so the string must already reach to at + 4. The value 28 becomes
// 1C 00 00 00 in little-endian and 00 00 00 1C in big-endian order.
void put32(std::string &out, std::size_t at, std::uint32_t value, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? (3 - i) * 8 : i * 8;
    out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
  }
}

std::string make_mo(std::vector<MoEntry> entries, bool big_endian = false) {
  // The format wants the originals in sorted order. The empty key of the header entry therefore
  // always comes first, which the tests with patched bytes rely on.
  std::sort(entries.begin(), entries.end(),
            [](const MoEntry &a, const MoEntry &b) { return a.original < b.original; });
  const std::size_t count = entries.size();
  const std::size_t originals = 28;
  const std::size_t translations = originals + 8 * count;
  // The header and both tables are reserved first and the strings are appended behind them. With
  // six entries the translations' table starts at 28 + 48 = 76 and the strings at 124.
  std::string out(translations + 8 * count, '\0');
  // The magic number is written in the file's own byte order, which is how a reader tells the two
  // orders apart.
  put32(out, 0, 0x950412de, big_endian);
  put32(out, 4, 0, big_endian);
  put32(out, 8, static_cast<std::uint32_t>(count), big_endian);
  put32(out, 12, static_cast<std::uint32_t>(originals), big_endian);
  put32(out, 16, static_cast<std::uint32_t>(translations), big_endian);
  // The last two fields describe the optional hash table; a size of zero says there is none.
  put32(out, 20, 0, big_endian);
  put32(out, 24, 0, big_endian);
  const auto add = [&](std::size_t table, std::size_t index, const std::string &text) {
    // The length leaves out the closing NUL but counts the ones between plural forms.
    put32(out, table + 8 * index, static_cast<std::uint32_t>(text.size()), big_endian);
    // The offset is the present end of the data, so it has to be taken before the text is
    // appended.
    put32(out, table + 8 * index + 4, static_cast<std::uint32_t>(out.size()), big_endian);
    out += text;
    out.push_back('\0');
  };
  for (std::size_t i = 0; i < count; ++i) {
    add(originals, i, entries[i].original);
  }
  // Entry i of this table belongs to entry i of the originals, so both loops use the same sorted
  // order.
  for (std::size_t i = 0; i < count; ++i) {
    add(translations, i, entries[i].translation);
  }
  return out;
}

// The plural line goes last, so a caller may leave out its newline to test a header that ends
// without one.
std::string header(const std::string &plural_forms) {
  return "Project-Id-Version: dwen\nContent-Type: text/plain; charset=UTF-8\n" + plural_forms;
}

// A three-form catalogue (Slavic plural rule) with ordinary and counted texts.
std::string three_form_catalogue() {
  // The rule gives form 0 for 1, form 1 for 3 and form 2 for 7. It also gives form 2 for 12, since
  // 12 % 100 is neither below 10 nor at least 20. The \x04 separates a context from its key.
  return make_mo({
      {"", header("Plural-Forms: nplurals=3; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && "
                  "n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2;\n")},
      {"Sign in", "Zaloguj si\u0119"},
      {"{n} file\0{n} files"s, "{n} plik\0{n} pliki\0{n} plik\u00F3w"s},
      {"{n} day\0{n} days"s, "{n} dzie\u0144"s},  // only one form stored
      {"Untranslated", ""},
      {"menu\x04Open", "Otw\u00F3rz (menu)"},
  });
}

}  // namespace

TEST(CatalogueTest, ReadsTextsFormsAndPluralRule) {
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    const std::string bytes = [&] {
      std::string mo = three_form_catalogue();
      if (!big_endian) {
        return mo;
      }
      // This shorter rule picks the same forms as the Slavic one for the counts tested below: 1
      // gives 0, 3 gives 1 and 7 gives 2.
      return make_mo({{"", header("Plural-Forms: nplurals=3; plural=n==1 ? 0 : n<5 ? 1 : 2;")},
                      {"Sign in", "Zaloguj si\u0119"},
                      {"{n} file\0{n} files"s, "{n} plik\0{n} pliki\0{n} plik\u00F3w"s}},
                     true);
    }();
    const auto catalogue = i18n::parse_mo(bytes);
    ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
    EXPECT_EQ(catalogue->number_of_forms, 3u);
    EXPECT_EQ(i18n::lookup(&*catalogue, "Sign in"), "Zaloguj si\u0119");
    EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 1), "{n} plik");
    EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 3), "{n} pliki");
    EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 7), "{n} plik\u00F3w");
  }
}

TEST(CatalogueTest, FallsBackToEnglish) {
  const auto catalogue = i18n::parse_mo(three_form_catalogue());
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
  // The lookups take a pointer, as null stands for having no catalogue.
  const i18n::Catalogue *c = &*catalogue;
  // A key the catalogue lacks, an untranslated entry and an entry with a context all show the
  // English key.
  EXPECT_EQ(i18n::lookup(c, "Sign out"), "Sign out");
  // An empty translation counts as missing; otherwise the user would see a blank text.
  EXPECT_EQ(i18n::lookup(c, "Untranslated"), "Untranslated");
  EXPECT_EQ(i18n::lookup(c, "Open"), "Open");
  EXPECT_EQ(i18n::lookup(c, "menu\x04Open"), "menu\x04Open");
  // Counted texts missing from the catalogue follow the English rule.
  EXPECT_EQ(i18n::lookup_plural(c, "{n} hour", "{n} hours", 1), "{n} hour");
  // In English only 1 takes the singular, so 0 takes the plural.
  EXPECT_EQ(i18n::lookup_plural(c, "{n} hour", "{n} hours", 0), "{n} hours");
  // Only form 0 is stored: index 1 and 2 are out of range and fall back to English.
  EXPECT_EQ(i18n::lookup_plural(c, "{n} day", "{n} days", 1), "{n} dzie\u0144");
  EXPECT_EQ(i18n::lookup_plural(c, "{n} day", "{n} days", 3), "{n} days");
  EXPECT_EQ(i18n::lookup_plural(c, "{n} day", "{n} days", 5), "{n} days");
  // An ordinary lookup of a counted key shows its first form.
  EXPECT_EQ(i18n::lookup(c, "{n} file"), "{n} plik");
  // No catalogue at all.
  EXPECT_EQ(i18n::lookup(nullptr, "Sign in"), "Sign in");
  EXPECT_EQ(i18n::lookup_plural(nullptr, "{n} file", "{n} files", 1), "{n} file");
}

TEST(CatalogueTest, ClampsThePluralIndexToTheNumberOfForms) {
  // nplurals=2 but the rule gives 5 for n=5: the index is clamped to 1.
  const auto three_stored = i18n::parse_mo(make_mo({
      {"", header("Plural-Forms: nplurals=2; plural=n;")},
      {"{n} file\0{n} files"s, "zero\0one\0two"s},
  }));
  ASSERT_TRUE(three_stored.has_value()) << three_stored.error();
  // The third stored form, "two", is out of reach because nplurals and not the number of stored
  // forms sets the limit.
  EXPECT_EQ(i18n::lookup_plural(&*three_stored, "{n} file", "{n} files", 5), "one");
  EXPECT_EQ(i18n::lookup_plural(&*three_stored, "{n} file", "{n} files", 0), "zero");

  // The same with only one form stored: index 1 is out of range, so English.
  const auto one_stored = i18n::parse_mo(make_mo({
      {"", header("Plural-Forms: nplurals=2; plural=n;")},
      {"{n} file\0{n} files"s, "zero"s},
  }));
  ASSERT_TRUE(one_stored.has_value()) << one_stored.error();
  // The clamped index 1 has no stored form, so the count itself decides between the English texts:
  // 5 takes the plural and 1 below takes the singular.
  EXPECT_EQ(i18n::lookup_plural(&*one_stored, "{n} file", "{n} files", 5), "{n} files");
  EXPECT_EQ(i18n::lookup_plural(&*one_stored, "{n} file", "{n} files", 1), "{n} file");

  // nplurals=0 acts like 1: every count takes form 0.
  const auto no_forms = i18n::parse_mo(make_mo({
      {"", header("Plural-Forms: nplurals=0; plural=n;")},
      {"{n} file\0{n} files"s, "any\0other"s},
  }));
  ASSERT_TRUE(no_forms.has_value()) << no_forms.error();
  // The parsed value stays 0, so it is the lookup that has to cope with a catalogue of no forms.
  EXPECT_EQ(no_forms->number_of_forms, 0u);
  EXPECT_EQ(i18n::lookup_plural(&*no_forms, "{n} file", "{n} files", 7), "any");
}

TEST(CatalogueTest, WithoutPluralFormsUsesTwoFormsNotOne) {
  // There is no header entry at all here. The default is two forms with the English rule, so 0 and
  // 2 both take the second form.
  const auto catalogue = i18n::parse_mo(make_mo({
      {"{n} file\0{n} files"s, "singular\0plural"s},
  }));
  ASSERT_TRUE(catalogue.has_value()) << catalogue.error();
  EXPECT_EQ(catalogue->number_of_forms, 2u);
  EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 1), "singular");
  EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 0), "plural");
  EXPECT_EQ(i18n::lookup_plural(&*catalogue, "{n} file", "{n} files", 2), "plural");
}

TEST(CatalogueTest, RefusesBrokenFiles) {
  const std::string good = three_form_catalogue();
  struct Case {
    const char *what;
    std::string bytes;
  };
  // A cut at 40 bytes leaves the header whole but only 12 bytes of the tables. The byte C3 opens a
  // two-byte UTF-8 sequence that never ends, and FF cannot occur in UTF-8 at all.
  std::vector<Case> cases = {
      {"empty", ""},
      {"shorter than the header", good.substr(0, 20)},
      {"wrong magic", "\x12\x34\x56\x78" + good.substr(4)},
      {"tables cut off", good.substr(0, 40)},
      {"strings cut off", good.substr(0, good.size() - 10)},
      {"not UTF-8", make_mo({{"Sign in", "Zaloguj \xC3"}})},
      {"key not UTF-8", make_mo({{"Sign \xFF", "Zaloguj"}})},
      {"another charset",
       make_mo({{"", "Content-Type: text/plain; charset=ISO-8859-2\n"}, {"Sign in", "Zaloguj"}})},
      {"Plural-Forms without plural", make_mo({{"", header("Plural-Forms: nplurals=2;\n")}})},
      {"bad nplurals", make_mo({{"", header("Plural-Forms: nplurals=two; plural=n!=1;\n")}})},
      {"bad rule", make_mo({{"", header("Plural-Forms: nplurals=2; plural=n!=;\n")}})},
  };
  {
    std::string bad_revision = good;
    // The revision is at bytes 4 to 7 with the major number in its upper half, so in little-endian
    // order byte 6 is the low byte of the major number.
    bad_revision[6] = 2;  // major revision 2
    cases.push_back({"unknown revision", bad_revision});
    std::string huge_count = good;
    // The count becomes 0xFFFFFFFF. In 32-bit arithmetic 28 + 8 * count would wrap round to 20 and
    // seem to fit, so the size check needs a wider type.
    huge_count[8] = huge_count[9] = huge_count[10] = huge_count[11] = '\xFF';
    cases.push_back({"entry count beyond the file", huge_count});
    std::string bad_offset = good;
    // The first original's offset points past the end of the file.
    bad_offset[28 + 4] = bad_offset[28 + 5] = bad_offset[28 + 6] = bad_offset[28 + 7] = '\xFF';
    cases.push_back({"string offset beyond the file", bad_offset});
    std::string bad_length = good;
    // The length becomes 0x00FFFFFF, about 16 million bytes, while the offset stays valid.
    bad_length[28] = bad_length[29] = bad_length[30] = '\xFF';
    cases.push_back({"string length beyond the file", bad_length});
  }
  for (const auto &c : cases) {
    const auto parsed = i18n::parse_mo(c.bytes);
    EXPECT_FALSE(parsed.has_value()) << c.what;
    if (!parsed) {
      // A refusal has to carry a message, as the set reports it to its caller.
      EXPECT_FALSE(parsed.error().empty()) << c.what;
    }
  }
}

TEST(CatalogueTest, SetChoosesByLocaleAndLeavesOutBrokenEntries) {
  const std::string polish = three_form_catalogue();
  const std::string brazilian =
      make_mo({{"", header("Plural-Forms: nplurals=2; plural=n > 1;\n")}, {"Sign in", "Entrar"}});
  const std::string portuguese =
      make_mo({{"", header("Plural-Forms: nplurals=2; plural=n != 1;\n")}, {"Sign in", "Iniciar"}});
  const i18n::CatalogueEntry entries[] = {
      {"pl", polish},
      {"de", "not a catalogue"},
      {"pt_BR", brazilian},
      {"pt", portuguese},
  };
  const i18n::CatalogueSet set(entries);
  // One broken catalogue does not spoil the set: it is left out and reported under its locale, and
  // the others stay usable.
  ASSERT_EQ(set.errors().size(), 1u);
  EXPECT_TRUE(set.errors()[0].starts_with("de: ")) << set.errors()[0];

  struct Case {
    std::string locale;
    std::string expected;  // the lookup of "Sign in"
  };
  // An exact locale wins over its language: pt_BR finds its own entry, while pt_PT has none and
  // falls back to pt. For de_DE the fallback entry was left out, so the English key is shown.
  const std::vector<Case> cases = {
      {"pl_PL", "Zaloguj si\u0119"},
      {"pl", "Zaloguj si\u0119"},
      {"pt_BR", "Entrar"},
      {"pt_PT", "Iniciar"},
      {"pt", "Iniciar"},
      {"de_DE", "Sign in"},
      {"en", "Sign in"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::lookup(set.find(c.locale), "Sign in"), c.expected) << c.locale;
  }
  EXPECT_EQ(set.find("de_DE"), nullptr);
  // Repeated calls give the same pointer, so find does not make a new catalogue each time.
  EXPECT_EQ(set.find("pt_BR"), set.find("pt_BR"));
  EXPECT_NE(set.find("pt_BR"), set.find("pt_PT"));
}
