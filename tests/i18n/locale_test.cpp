/*
 * Follows a locale name from the environment to its use: detection reads the variables,
 * normalisation gives the name one form, set_locale stores it for the whole process, and catalogue
 * lookup matches it against a list of names. An unusable or empty name ends up as "en" when it is
 * read back. Tests of detection change real environment variables and rely on a guard object to
 * put them back. The last test reads the stored locale from several threads while another replaces
 * it.
 */
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/i18n.hpp"

namespace i18n = dwen::i18n;

namespace {

// Sets or unsets the three locale variables for one test and restores them after.
class LocaleEnvironment {
 public:
  // Only records the current values and changes nothing, so a test must set or unset all three
  // variables itself to be independent of the machine. The text is copied because a later setenv
  // may invalidate what getenv returned.
  LocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      if (const char *value = std::getenv(names_[i])) {
        saved_[i] = value;
      }
    }
  }
  // An empty optional means the variable was not set before, and passing it to set removes the
  // variable again instead of leaving it as an empty string.
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      set(names_[i], saved_[i]);
    }
  }
  // Keeps unset and empty apart: no value removes the variable, while an empty string defines it
  // as empty.
  void set(const char *name, const std::optional<std::string> &value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  // saved_[i] belongs to names_[i], so both arrays must keep the same length as the loops above.
  const char *names_[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

// std::nullopt stands for a variable that is unset, "" for one that is set but empty. Detection
// passes over both.
struct EnvCase {
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
  std::string expected;
};

}  // namespace

// The plain locale is recognised by exact spelling before normalisation. "C", "POSIX" and
// "C.UTF-8" are passed over, but "c", "posix", "C@euro" and even "POSIX.UTF-8" count as usable and
// come out in lower case. In the first case LC_MESSAGES is passed over as C.UTF-8, so LANG
// supplies de_DE.
TEST(LocaleTest, DetectsTheFirstUsableVariable) {
  const std::vector<EnvCase> cases = {
      {std::nullopt, "C.UTF-8", "de_DE.UTF-8", "de_DE"},
      {"POSIX", std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, "posix", "posix"},
      {std::nullopt, std::nullopt, "c", "c"},
      {std::nullopt, std::nullopt, "POSIX.UTF-8", "posix"},
      {std::nullopt, std::nullopt, "C@euro", "c"},
      {std::nullopt, std::nullopt, "sr_RS@latin", "sr_RS"},
      {std::nullopt, std::nullopt, "zh-hant-tw", "zh_HANT_TW"},
      {std::nullopt, std::nullopt, "en_gb ", "en_GB"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
      {"", "", "", "en"},
      {"C", "POSIX", "C.UTF-8", "en"},
      // The first usable variable wins; the later ones are not read.
      {"fr_FR.UTF-8", "de_DE", "it_IT", "fr_FR"},
      {"", "pt_BR", "it_IT", "pt_BR"},
      // Not UTF-8: skipped like an unset variable.
      {"\xff\xfe", std::nullopt, "nl_NL", "nl_NL"},
      {std::nullopt, std::nullopt, "de\xc3", "en"},
      // Usable but normalising to nothing: detection returns the empty text, read back as en.
      {std::nullopt, std::nullopt, ".UTF-8", ""},
  };
  for (const auto &c : cases) {
    // Built anew in each round, so the original environment is back before the next case sets its
    // own values.
    LocaleEnvironment env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", c.lc_messages);
    env.set("LANG", c.lang);
    EXPECT_EQ(i18n::detect_locale(), c.expected)
        << "LC_ALL=" << c.lc_all.value_or("<unset>")
        << " LC_MESSAGES=" << c.lc_messages.value_or("<unset>")
        << " LANG=" << c.lang.value_or("<unset>");
  }
}

// White space is trimmed, the text is cut at the first "." or "@", and "-" becomes "_". The first
// part is then lower-cased and each later part upper-cased, whatever its length: "zh-hant-tw"
// becomes "zh_HANT_TW". An empty first part stays, so "_us" gives "_US". Nothing checks that the
// language or region exists.
TEST(LocaleTest, Normalises) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en_US.UTF-8", "en_US"},
      {"EN_us", "en_US"},
      {"pt-br", "pt_BR"},
      {"de_DE@euro", "de_DE"},
      {"de_DE@euro.UTF-8", "de_DE"},  // whichever of "." and "@" comes first
      {"zh-hant-tw", "zh_HANT_TW"},
      {"sr_latn_rs_extra", "sr_LATN_RS_EXTRA"},
      {"FR", "fr"},
      {"\t en_gb \n", "en_GB"},
      {"\u00A0\u3000fr_ca\u2028", "fr_CA"},  // White_Space beyond ASCII
      {"\u202Fnl_be\u0085", "nl_BE"},
      {".UTF-8", ""},
      {"@latin", ""},
      {"", ""},
      {"   ", ""},
      {"_us", "_US"},
      {"tr_tr", "tr_TR"},                // the same on every machine: no Turkish dotless i
      {"\u00C5L_\u00DF", "\u00E5l_SS"},  // full case mapping: ß upper-cases to SS
  };
  for (const auto &[input, expected] : cases) {
    EXPECT_EQ(i18n::normalize_locale(input), expected) << "input: " << input;
  }
}

// The calls build on each other. A non-empty locale is stored before ".UTF-8" is tried, so the
// "en" read back cannot be a left-over: the new value replaced de_DE and normalised to nothing.
TEST(LocaleTest, StoresTheNormalisedLocaleAndReadsEmptyAsEnglish) {
  i18n::set_locale("pt-br");
  EXPECT_EQ(i18n::current_locale(), "pt_BR");
  i18n::set_locale("de_DE.UTF-8");
  EXPECT_EQ(i18n::current_locale(), "de_DE");
  i18n::set_locale(".UTF-8");
  EXPECT_EQ(i18n::current_locale(), "en");
  i18n::set_locale("");
  EXPECT_EQ(i18n::current_locale(), "en");
}

// Two passes: first the full locale name, then its language part alone. pt_BR finds "pt" in the
// first case, but pt_PT does not accept "pt_BR", since a sibling region is no match. Catalogue
// names are never shortened either, so "en" does not find "en_US".
TEST(LocaleTest, ChoosesACatalogueExactlyThenByLanguage) {
  struct Case {
    std::vector<std::string_view> names;
    std::string_view locale;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {{"en", "pt"}, "pt_BR", "pt"},
      {{"en_US"}, "en", std::nullopt},
      {{"pt_BR"}, "pt_PT", std::nullopt},
      {{"pt", "pt_BR"}, "pt_BR", "pt_BR"},  // the exact pass runs over the whole list first
      {{"pt_BR", "pt"}, "pt_PT", "pt"},
      {{"de", "de"}, "de_AT", "de"},
      {{}, "en", std::nullopt},
      {{"zh_HANT"}, "zh_HANT_TW", std::nullopt},  // the language part ends at the first "_"
      {{"zh"}, "zh_HANT_TW", "zh"},
      {{"EN"}, "en", std::nullopt},  // exact, case-sensitive
  };
  for (const auto &c : cases) {
    const auto chosen = i18n::find_catalogue(c.names, c.locale);
    EXPECT_EQ(chosen, c.expected) << "locale " << c.locale;
    if (chosen) {
      // The answer is one of the given names, not a copy.
      bool is_element = false;
      for (const auto &name : c.names) {
        // Compares addresses, because equal text would also be true of a copy. The returned view
        // is therefore only good for as long as the caller's names are.
        is_element = is_element || name.data() == chosen->data();
      }
      EXPECT_TRUE(is_element);
    }
  }
}

// With no catalogue the source text is its own translation, and placeholders such as {server} stay
// unfilled. The plural calls fall back to the English rule: only a count of 1 takes the singular,
// so 0 takes the plural.
TEST(LocaleTest, LooksUpWithoutCatalogues) {
  i18n::set_locale("de_DE");
  EXPECT_EQ(i18n::catalogue(), nullptr);
  EXPECT_EQ(i18n::t("Could not open {server}: {err}"), "Could not open {server}: {err}");
  EXPECT_EQ(i18n::translate("desktop", "Cannot reach {name} from this network."),
            "Cannot reach {name} from this network.");
  EXPECT_EQ(i18n::t(""), "");
  EXPECT_EQ(i18n::t_plural("Shared a file", "Shared {n} files", 0), "Shared {n} files");
  EXPECT_EQ(i18n::t_plural("Shared a file", "Shared {n} files", 1), "Shared a file");
  EXPECT_EQ(i18n::t_plural("Shared a file", "Shared {n} files", 2), "Shared {n} files");
  // The largest 64-bit count must not be narrowed or wrapped on the way to the singular test.
  EXPECT_EQ(i18n::plural_text("desktop", "{n} byte", "{n} bytes", UINT64_MAX), "{n} bytes");
}

// A torn read would show up as a mix of two names. Lookups run in the same loop because they too
// depend on the stored locale.
TEST(LocaleTest, ReadersSeeWholeLocalesWhileAnotherThreadSetsThem) {
  i18n::set_locale("en_GB");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      i18n::set_locale(i % 2 == 0 ? "pt_BR" : "zh_HANT_TW.UTF-8");
    }
    // Set after the last change; this is what lets the reader loops end.
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string seen = i18n::current_locale();
        // en_GB is allowed because a reader may run before the first change. The encoding suffix
        // must not be seen, since the stored name is already normalised.
        if (seen != "en_GB" && seen != "pt_BR" && seen != "zh_HANT_TW") {
          ++bad;
        }
        const std::string shown = i18n::t("Sign in");
        if (shown != "Sign in") {
          ++bad;
        }
      }
    });
  }
  writer.join();
  for (auto &reader : readers) {
    reader.join();
  }
  EXPECT_EQ(bad.load(), 0);
  // The last round has i = 1999, which is odd, so the Chinese locale is the final one.
  EXPECT_EQ(i18n::current_locale(), "zh_HANT_TW");
}
