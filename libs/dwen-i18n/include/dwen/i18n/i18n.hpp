// The UI locale, text lookup with plural rules and named placeholders, and dates and numbers in
// the display locale.
//
// Every user-visible text is written in code as its English source sentence, which is also its
// catalogue key:
//
//   auto text = i18n::fill_placeholders(i18n::t("Could not open {server}: {err}"),
//                                       {{"server", server}, {"err", err}});
//
// Look the key up first, then fill the looked-up text, so that a translation may move or drop
// placeholders. Everything here is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "dwen/i18n/time.hpp"

namespace dwen::i18n {

// ---- The UI locale -------------------------------------------------------------------------

// The UI locale named by LC_ALL, LC_MESSAGES or LANG (the first that is set, valid UTF-8, and
// not empty, "C", "POSIX" or "C.<codeset>"), normalised; "en" when none names one.
std::string detect_locale();

// The normal form of a locale text: codeset and modifier dropped, White_Space trimmed, "-" made
// "_", the language in lower case and everything after the first "_" in upper case
// ("zh-hant-tw" gives "zh_HANT_TW"). May be empty.
std::string normalize_locale(std::string_view locale);

// Normalises and stores the process-wide UI locale.
void set_locale(std::string_view locale);

// The stored UI locale; "en" when nothing (or an empty text) is stored.
std::string current_locale();

// Chooses among locale names: the first name equal to the locale, else the first equal to its
// language part (the text before the first "_"), else none. The result views an element of names.
std::optional<std::string_view> find_catalogue(std::span<const std::string_view> names,
                                               std::string_view locale);
std::optional<std::string_view> find_catalogue(std::initializer_list<std::string_view> names,
                                               std::string_view locale);

// ---- Plural rules --------------------------------------------------------------------------

// An expression over unsigned 64-bit integers that numbers the plural forms of a language.
struct PluralRule {
  using Ptr = std::shared_ptr<const PluralRule>;

  struct Count {};  // the count being formatted
  struct Constant {
    std::uint64_t value = 0;
  };
  struct Not {
    Ptr child;
  };
  // Operators: % & * + - / < = > | and U+2260 (not equal), U+2264 (<=), U+2265 (>=).
  struct Operator {
    char32_t op = 0;
    Ptr left;
    Ptr right;
  };
  struct Choice {
    Ptr condition;
    Ptr then_node;
    Ptr else_node;
  };

  std::variant<Count, Constant, Not, Operator, Choice> node;
};

PluralRule::Ptr make_rule(PluralRule rule);

// Evaluates a rule for a count: arithmetic wraps modulo 2^64, division and remainder by zero give
// 0, comparisons and logic give 0 or 1, an unknown operator gives 0.
std::uint64_t plural_index(const PluralRule &rule, std::uint64_t n);

// Parses the C-like "plural=" expression of a catalogue ("n != 1", "n%10==1 && n%100!=11 ? 0 :
// 1"). Nesting deeper than 100 levels is refused, so no rule can exhaust the stack.
std::expected<PluralRule::Ptr, std::string> parse_plural_rule(std::string_view expression);

// ---- Catalogues ----------------------------------------------------------------------------

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The translations of one locale.
struct Catalogue {
  PluralRule::Ptr plural_rule;        // never null
  std::uint64_t number_of_forms = 1;  // 0 acts like 1
  // English key (for counted texts the English singular) to its forms; every entry holds at
  // least one form. An ordinary text has its translation as form 0.
  std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> texts;
};

// Reads a gettext .mo catalogue (either byte order). Its header's Plural-Forms gives the number
// of forms and the rule (without one: 2 forms, "n != 1"). Entries with a context or an empty
// translation are left out. Texts must be UTF-8. Any structural fault refuses the whole file.
std::expected<Catalogue, std::string> parse_mo(std::string_view bytes);

// One entry of a list of catalogues: its locale name and its .mo bytes.
struct CatalogueEntry {
  std::string_view locale;
  std::string_view mo;
};

// A fixed list of catalogues, read once. An entry whose bytes do not read is left out (and its
// name with it), so lookups fall back as if it were not listed.
class CatalogueSet {
 public:
  explicit CatalogueSet(std::span<const CatalogueEntry> entries);

  // The catalogue chosen for a locale by find_catalogue over the names that read; none when
  // none matches.
  const Catalogue *find(std::string_view locale) const;
  // One line per entry that did not read: "<locale>: <reason>".
  const std::vector<std::string> &errors() const { return errors_; }

 private:
  std::vector<std::string> names_;
  std::vector<Catalogue> catalogues_;
  std::vector<std::string> errors_;
};

// The catalogue of the current UI locale from the program's catalogue list (which is empty, so
// this gives none); built once, on first use, and shared read-only afterwards.
const Catalogue *catalogue();

// The lookups against a given catalogue (null meaning none), as t and t_plural do with the
// current one.
std::string lookup(const Catalogue *catalogue, std::string_view key);
std::string lookup_plural(const Catalogue *catalogue, std::string_view singular,
                          std::string_view plural, std::uint64_t n);

// ---- Text lookup ---------------------------------------------------------------------------

// The text to show for an English key: the current catalogue's translation, else the key.
std::string t(std::string_view key);

// The counted text for n: the catalogue form its plural rule picks (clamped to its number of
// forms), else English: the singular for 1, the plural otherwise.
std::string t_plural(std::string_view singular, std::string_view plural, std::uint64_t n);

// t and t_plural with the domain that names the caller's part of the system ("desktop"); the
// domain takes no part in the lookup.
std::string translate(std::string_view domain, std::string_view key);
std::string plural_text(std::string_view domain, std::string_view singular, std::string_view plural,
                        std::uint64_t n);

// One named argument of a fill: the name without braces and its value.
struct PlaceholderArg {
  std::string_view name;
  std::string_view value;
};

// Replaces each "{name}" by the value of the first argument of that name. A placeholder no
// argument names, or an unclosed "{", stays as written; values are not scanned again.
std::string fill_placeholders(std::string_view text, std::span<const PlaceholderArg> args);
std::string fill_placeholders(std::string_view text, std::initializer_list<PlaceholderArg> args);

// ---- Dates and numbers ---------------------------------------------------------------------

// The locale dates and numbers are shown in: follows the UI language, so an English interface
// under de_DE shows en_US forms and one under en_GB shows en_GB forms. Always one of the known
// locale names. Computed at each call.
std::string display_locale();

// The decimal and group separators of a known locale name (an empty group: no grouping); none
// for a name that is not known.
struct NumberSeparators {
  std::string_view decimal;
  std::string_view group;
};
std::optional<NumberSeparators> number_separators(std::string_view locale_name);

// The number with exactly fraction_digits digits after the decimal separator, correctly rounded
// (ties to even), grouped, with a "-" only when a non-zero digit is shown. fraction_digits above
// 65,535 is a programming error that ends the program.
std::string format_number(double value, unsigned fraction_digits);
// The same under a given known locale name (en_US for a name that is not known).
std::string format_number_in(std::string_view locale_name, double value, unsigned fraction_digits);

// Renders a strftime pattern under the display locale. Supported: %a %A %b %B %h %d %e %m %y %Y
// %H %I %M %S %p %j %% %n %t, with the "-" flag removing padding (%-d gives 5). Another
// specifier is copied as written. For a plain date the clock fields read as midnight.
std::string format_date(std::chrono::year_month_day date, std::string_view pattern,
                        std::string_view domain);
std::string format_date(const LocalDateTime &time, std::string_view pattern,
                        std::string_view domain);
// The same under a given known locale name (en_US for a name that is not known).
std::string format_date_in(std::string_view locale_name, const LocalDateTime &time,
                           std::string_view pattern);

}  // namespace dwen::i18n
