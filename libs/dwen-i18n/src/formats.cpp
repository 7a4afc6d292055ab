// Dates and numbers in the display locale.
//
// The set of known locale names and their separators are data of this library, so the result
// never depends on which locales the machine has generated. Month and day names and the
// morning/afternoon markers come from ICU's locale data.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::i18n {

namespace {

// One separator pair and the locale names that share it; known_locales() turns this round so that
// a name leads to its pair. The views point at string literals, which live as long as the program.
struct SeparatorRow {
  std::string_view decimal;
  std::string_view group;  // empty: digits are not grouped
  std::vector<std::string_view> names;
};

// Every known locale name with its decimal and group separators.
const std::vector<SeparatorRow> &separator_rows() {
  static const std::vector<SeparatorRow> rows = {
      {".", ",", {"aa_ET",          "af_ZA",
                  "ak_GH",          "am_ET",
                  "anp_IN",         "ar_AE",
                  "ar_BH",          "ar_DZ",
                  "ar_EG",          "ar_IN",
                  "ar_IQ",          "ar_JO",
                  "ar_KW",          "ar_LB",
                  "ar_LY",          "ar_MA",
                  "ar_OM",          "ar_QA",
                  "ar_SD",          "ar_SS",
                  "ar_SY",          "ar_TN",
                  "ar_YE",          "as_IN",
                  "az_IR",          "bem_ZM",
                  "ber_DZ",         "ber_MA",
                  "bhb_IN",         "bho_IN",
                  "bho_NP",         "bi_VU",
                  "bn_BD",          "bn_IN",
                  "bo_CN",          "bo_IN",
                  "brx_IN",         "chr_US",
                  "cmn_TW",         "cy_GB",
                  "doi_IN",         "dv_MV",
                  "dz_BT",          "en_AG",
                  "en_AU",          "en_BW",
                  "en_CA",          "en_GB",
                  "en_HK",          "en_IE",
                  "en_IE@euro",     "en_IL",
                  "en_IN",          "en_NG",
                  "en_NZ",          "en_PH",
                  "en_SC",          "en_SG",
                  "en_US",          "en_ZA",
                  "en_ZM",          "en_ZW",
                  "es_DO",          "es_GT",
                  "es_HN",          "es_NI",
                  "es_PA",          "es_PR",
                  "es_SV",          "es_US",
                  "fa_IR",          "fil_PH",
                  "ga_IE",          "ga_IE@euro",
                  "gd_GB",          "gez_ET",
                  "gez_ET@abegede", "gu_IN",
                  "gv_GB",          "ha_NG",
                  "hak_TW",         "he_IL",
                  "hi_IN",          "hif_FJ",
                  "hne_IN",         "hy_AM",
                  "ig_NG",          "ik_CA",
                  "iu_CA",          "ja_JP",
                  "km_KH",          "kn_IN",
                  "ko_KR",          "kok_IN",
                  "ks_IN",          "ks_IN@devanagari",
                  "kw_GB",          "lg_UG",
                  "lo_LA",          "lzh_TW",
                  "mag_IN",         "mai_IN",
                  "mai_NP",         "mi_NZ",
                  "miq_NI",         "mjw_IN",
                  "ml_IN",          "mni_IN",
                  "mnw_MM",         "mr_IN",
                  "ms_MY",          "mt_MT",
                  "my_MM",          "nan_TW",
                  "nan_TW@latin",   "ne_NP",
                  "niu_NU",         "niu_NZ",
                  "nr_ZA",          "nso_ZA",
                  "om_ET",          "om_KE",
                  "or_IN",          "pa_IN",
                  "pa_PK",          "raj_IN",
                  "sa_IN",          "sat_IN",
                  "sd_IN",          "sd_IN@devanagari",
                  "shn_MM",         "shs_CA",
                  "si_LK",          "sid_ET",
                  "sm_WS",          "so_ET",
                  "so_KE",          "so_SO",
                  "ss_ZA",          "st_ZA",
                  "sw_KE",          "sw_TZ",
                  "ta_IN",          "ta_LK",
                  "tcy_IN",         "te_IN",
                  "th_TH",          "the_NP",
                  "ti_ET",          "tk_TM",
                  "tl_PH",          "tn_ZA",
                  "to_TO",          "tpi_PG",
                  "ts_ZA",          "ug_CN",
                  "ur_IN",          "ur_PK",
                  "uz_UZ",          "uz_UZ@cyrillic",
                  "ve_ZA",          "wal_ET",
                  "xh_ZA",          "yi_US",
                  "yo_NG",          "yue_HK",
                  "yuw_PG",         "zh_CN",
                  "zh_HK",          "zh_SG",
                  "zh_TW",          "zu_ZA"}},
      {",",
       ".",
       {"agr_PE",      "an_ES",         "ast_ES",     "ayc_PE",     "az_AZ",          "be_BY",
        "be_BY@latin", "ca_AD",         "ca_ES",      "ca_ES@euro", "ca_ES@valencia", "ca_FR",
        "ca_IT",       "crh_UA",        "da_DK",      "de_AT",      "de_AT@euro",     "de_BE",
        "de_BE@euro",  "de_DE",         "de_DE@euro", "de_IT",      "de_LU",          "de_LU@euro",
        "dsb_DE",      "el_CY",         "el_GR",      "el_GR@euro", "en_DK",          "es_AR",
        "es_BO",       "es_CL",         "es_CO",      "es_CU",      "es_EC",          "es_ES",
        "es_ES@euro",  "es_PE",         "es_PY",      "es_UY",      "es_VE",          "eu_ES",
        "eu_ES@euro",  "ff_SN",         "fo_FO",      "fr_BE",      "fr_BE@euro",     "fur_IT",
        "fy_DE",       "fy_NL",         "hr_HR",      "hsb_DE",     "hu_HU",          "id_ID",
        "is_IS",       "it_IT",         "it_IT@euro", "ka_GE",      "kl_GL",          "ku_TR",
        "lb_LU",       "li_BE",         "li_NL",      "lij_IT",     "lt_LT",          "mn_MN",
        "nds_DE",      "nds_NL",        "nl_AW",      "nl_BE",      "nl_BE@euro",     "nl_NL",
        "nl_NL@euro",  "pt_BR",         "quz_PE",     "ro_RO",      "ru_UA",          "sc_IT",
        "se_NO",       "sgs_LT",        "sq_AL",      "sq_MK",      "tg_TJ",          "tr_CY",
        "tr_TR",       "tt_RU@iqtelif", "vi_VN",      "wa_BE",      "wa_BE@euro"}},
      {",",
       "\xe2\x80\xaf",
       {"br_FR",      "br_FR@euro", "ce_RU",  "cs_CZ", "csb_PL",     "cv_RU", "es_CR",      "et_EE",
        "fi_FI",      "fi_FI@euro", "fr_CA",  "fr_FR", "fr_FR@euro", "fr_LU", "fr_LU@euro", "ht_HT",
        "ia_FR",      "kk_KZ",      "ky_KG",  "lv_LV", "mhr_RU",     "mk_MK", "nb_NO",      "nn_NO",
        "oc_FR",      "os_RU",      "pl_PL",  "ru_RU", "sah_RU",     "sk_SK", "sl_SI",      "sv_FI",
        "sv_FI@euro", "sv_SE",      "szl_PL", "tt_RU", "uk_UA"}},
      {",",
       "",
       {"bg_BG", "bs_BA", "eo", "gl_ES", "gl_ES@euro", "kab_DZ", "ln_CD", "mg_MG", "pap_AW",
        "pap_CW", "pt_PT", "pt_PT@euro", "rw_RW", "sr_ME", "sr_RS", "sr_RS@latin", "wo_SN"}},
      {".",
       "",
       {"POSIX", "aa_DJ", "aa_ER", "aa_ER@saaho", "ar_SA", "byn_ER", "gez_ER", "gez_ER@abegede",
        "so_DJ", "ti_ER", "tig_ER"}},
      {".", "\xe2\x80\x99", {"de_CH", "de_LI", "fr_CH", "it_CH", "wae_CH"}},
      {".", "\xe2\x80\xaf", {"es_MX", "mfe_MU", "nhn_MX", "unm_US"}},
      {"\xd9\xab", "\xd9\xac", {"ps_AF"}},
  };
  return rows;
}

// Flattens separator_rows() into a map from name to separators. The lambda runs on the first call,
// exactly once even when threads race, and the map is read-only afterwards, so lookups take no
// lock.
const std::unordered_map<std::string_view, NumberSeparators> &known_locales() {
  static const auto table = [] {
    std::unordered_map<std::string_view, NumberSeparators> map;
    for (const auto &row : separator_rows()) {
      for (const auto name : row.names) {
        map.emplace(name, NumberSeparators{row.decimal, row.group});
      }
    }
    return map;
  }();
  return table;
}

// The languages the interface can be shown in.
constexpr std::string_view ui_languages[] = {"en"};

// The locale to use for a language when neither the UI locale nor "xx_XX" is a known name.
constexpr std::pair<std::string_view, std::string_view> language_regions[] = {
    {"en", "en_US"}, {"ja", "ja_JP"}, {"zh", "zh_CN"},   {"ko", "ko_KR"}, {"sv", "sv_SE"},
    {"da", "da_DK"}, {"nb", "nb_NO"}, {"nn", "nn_NO"},   {"cs", "cs_CZ"}, {"uk", "uk_UA"},
    {"el", "el_GR"}, {"he", "he_IL"}, {"ar", "ar_EG"},   {"hi", "hi_IN"}, {"vi", "vi_VN"},
    {"ca", "ca_ES"}, {"et", "et_EE"}, {"sl", "sl_SI"},   {"sr", "sr_RS"}, {"fa", "fa_IR"},
    {"ga", "ga_IE"}, {"eu", "eu_ES"}, {"gl", "gl_ES"},   {"sq", "sq_AL"}, {"be", "be_BY"},
    {"ka", "ka_GE"}, {"hy", "hy_AM"}, {"kk", "kk_KZ"},   {"ms", "ms_MY"}, {"id", "id_ID"},
    {"th", "th_TH"}, {"bn", "bn_BD"}, {"ta", "ta_IN"},   {"ur", "ur_PK"}, {"sw", "sw_KE"},
    {"cy", "cy_GB"}, {"lb", "lb_LU"}, {"fil", "fil_PH"},
};

// Must stay a name in separator_rows(): separators_of() fetches it with at(), which throws when
// the key is absent, and load_names() ends its recursion on it.
constexpr std::string_view fallback_locale = "en_US";

// Takes the text before the first underscore: "sr_RS@latin" gives "sr". A name without one, such
// as "eo", comes back whole because find() returns npos and substr() clamps to the end.
std::string_view language_part(std::string_view locale) {
  return locale.substr(0, locale.find('_'));
}

bool is_known(std::string_view name) {
  return known_locales().contains(name);
}

// An unknown name gets the en_US separators here, so number formatting has a pair to use;
// number_separators() reports the same case as nullopt instead.
NumberSeparators separators_of(std::string_view locale_name) {
  const auto &table = known_locales();
  const auto found = table.find(locale_name);
  return found != table.end() ? found->second : table.at(fallback_locale);
}

}  // namespace

std::optional<NumberSeparators> number_separators(std::string_view locale_name) {
  const auto &table = known_locales();
  const auto found = table.find(locale_name);
  if (found == table.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Picks a known locale in the language the interface text is shown in, so that dates and numbers
// match the words around them. The steps run from the most specific to the most general. With
// ui_languages holding just "en", a UI locale of "en_GB" is returned as it is, while "de_DE" finds
// no catalogue, becomes "en" and falls through to the region table, which gives "en_US".
std::string display_locale() {
  const std::string ui = current_locale();
  const std::string_view language =
      find_catalogue(std::span<const std::string_view>(ui_languages), ui).value_or("en");
  const std::string_view part = language_part(language);

  // Both tests are needed: a known UI locale in another language would bring its month names into
  // text shown in English.
  if (language_part(ui) == part && is_known(ui)) {
    return ui;
  }
  if (is_known(language)) {
    return std::string(language);
  }
  // Many languages share their code with a country, so "it" would become "it_IT" here. "en"
  // becomes "en_EN", which is not a known name, and goes on to the table.
  if (const std::string doubled = std::string(part) + "_" + to_upper(part); is_known(doubled)) {
    return doubled;
  }
  for (const auto &[row_language, locale] : language_regions) {
    if (row_language == part && is_known(locale)) {
      return std::string(locale);
    }
  }
  return std::string(fallback_locale);
}

// ---- Numbers -------------------------------------------------------------------------------

std::string format_number_in(std::string_view locale_name, double value, unsigned fraction_digits) {
  // Runs before the NaN test, so too large a count aborts for any value. The limit also keeps the
  // later cast to int in range.
  if (fraction_digits > 65'535) {
    std::fputs("dwen-i18n: format_number asked for more than 65535 fraction digits\n", stderr);
    std::abort();
  }
  // NaN and infinity leave early because std::to_chars would write them as letters, and the code
  // below treats its output as digits to be grouped.
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-\u221E" : "\u221E";
  }
  const NumberSeparators separators = separators_of(locale_name);

  // std::to_chars in fixed form rounds correctly from the exact binary value, ties to even.
  std::string plain(330 + fraction_digits, '\0');
  // fabs leaves the sign out so that the grouping below counts digits alone; the sign is put back
  // later from value.
  const auto [end, ec] = std::to_chars(plain.data(), plain.data() + plain.size(), std::fabs(value),
                                       std::chars_format::fixed, static_cast<int>(fraction_digits));
  // The largest double has 309 digits before the point, so 330 plus the fraction digits leaves
  // room for them and the point.
  if (ec != std::errc{}) {
    std::fputs("dwen-i18n: format_number buffer too small\n", stderr);
    std::abort();
  }
  plain.resize(static_cast<std::size_t>(end - plain.data()));

  const auto point = plain.find('.');
  const std::string_view integer = std::string_view(plain).substr(0, point);
  const std::string_view fraction =
      point == std::string::npos ? std::string_view{} : std::string_view(plain).substr(point + 1);

  std::string out;
  // At most one group separator per three integer digits is added. The extra 2 bytes cover the
  // minus sign and the second byte of the longest decimal separator in the table.
  out.reserve(plain.size() + integer.size() / 3 * separators.group.size() + 2);
  // The sign depends on the rounded digits: -0.004 with two fraction digits has become "0.00",
  // which holds no digit from 1 to 9, so no minus is written. Negative zero loses its sign the
  // same way.
  if (std::signbit(value) && plain.find_first_of("123456789") != std::string::npos) {
    out.push_back('-');
  }
  // A separator goes in where the count of digits still to come is a multiple of three. For
  // "1234567" that is at i = 1 (six left) and i = 4 (three left), giving "1,234,567" in en_US. The
  // i != 0 test stops "123" from becoming ",123".
  for (std::size_t i = 0; i < integer.size(); ++i) {
    if (i != 0 && (integer.size() - i) % 3 == 0) {
      out.append(separators.group);
    }
    out.push_back(integer[i]);
  }
  if (!fraction.empty()) {
    out.append(separators.decimal);
    out.append(fraction);
  }
  return out;
}

std::string format_number(double value, unsigned fraction_digits) {
  return format_number_in(display_locale(), value, fraction_digits);
}

// ---- Dates ---------------------------------------------------------------------------------

namespace {

// The texts render() needs for one locale, as UTF-8. render() indexes the arrays from 0, so Sunday
// and January must come first.
struct DateNames {
  std::array<std::string, 7> weekday_short;  // Sunday first
  std::array<std::string, 7> weekday_long;
  std::array<std::string, 12> month_short;
  std::array<std::string, 12> month_long;
  std::string am = "AM";
  std::string pm = "PM";
};

// The ICU locale for a known name. A modifier that names a script becomes that script; the
// others (euro, abegede, saaho, iqtelif) change nothing about names.
icu::Locale icu_locale(std::string_view name) {
  if (name == "POSIX") {
    return icu::Locale("en_US_POSIX");
  }
  const auto at = name.find('@');
  const std::string base(name.substr(0, at));
  if (at == std::string_view::npos) {
    return icu::Locale(base.c_str());
  }
  const std::string_view modifier = name.substr(at + 1);
  // ICU expects the script between language and region, so the base is taken apart and joined
  // again: "sr_RS@latin" becomes "sr_Latn_RS".
  const std::string language(language_part(base));
  const std::string region =
      base.find('_') == std::string::npos ? "" : base.substr(base.find('_') + 1);
  std::string script;
  if (modifier == "latin") {
    script = "Latn";
  } else if (modifier == "cyrillic") {
    script = "Cyrl";
  } else if (modifier == "devanagari") {
    script = "Deva";
  } else if (modifier == "valencia") {
    return icu::Locale((base + "_VALENCIA").c_str());
  }
  if (script.empty()) {
    return icu::Locale(base.c_str());
  }
  return icu::Locale((language + "_" + script + "_" + region).c_str());
}

std::string utf8(const icu::UnicodeString &text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Builds the names for one locale, or the en_US names when ICU fails or has no data for the
// language. Both recursive calls are skipped when name is already the fallback, so the recursion
// goes one level deep at most.
DateNames load_names(std::string_view name) {
  DateNames names;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale wanted = icu_locale(name);
  const icu::DateFormatSymbols symbols(wanted, status);
  if (U_FAILURE(status)) {
    // ICU's data is linked into the program, so only a broken build gets here.
    return name == fallback_locale ? names : load_names(fallback_locale);
  }
  // For a language it has no data for, ICU falls back to its default locale, which comes from
  // the machine's environment. Names must not depend on that: such a locale gets en_US names.
  UErrorCode actual_status = U_ZERO_ERROR;
  // Languages alone are compared, since ICU may find the data in a parent: for "de_AT" an actual
  // locale of "de" is still the right language. An error from getLocale() counts as a fallback
  // too.
  const icu::Locale actual = symbols.getLocale(ULOC_ACTUAL_LOCALE, actual_status);
  if (name != fallback_locale &&
      (U_FAILURE(actual_status) ||
       std::string_view(actual.getLanguage()) != std::string_view(wanted.getLanguage()))) {
    return load_names(fallback_locale);
  }
  using Symbols = icu::DateFormatSymbols;
  // Copies names from source, starting at index first. The test against count keeps the reads
  // inside ICU's array; slots it cannot fill stay empty.
  const auto fill = [](auto &target, const icu::UnicodeString *source, std::int32_t count,
                       std::int32_t first) {
    for (std::size_t i = 0; i < target.size(); ++i) {
      const auto index = first + static_cast<std::int32_t>(i);
      if (index < count) {
        target[i] = utf8(source[index]);
      }
    }
  };
  std::int32_t count = 0;
  // ICU numbers weekdays from 1 (Sunday); slot 0 is empty.
  auto *days = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  // Starting at 1 moves ICU's Sunday to slot 0 and its Saturday, index 7, to slot 6.
  fill(names.weekday_short, days, count, 1);
  days = symbols.getWeekdays(count, Symbols::FORMAT, Symbols::WIDE);
  fill(names.weekday_long, days, count, 1);
  auto *months = symbols.getMonths(count, Symbols::FORMAT, Symbols::ABBREVIATED);
  fill(names.month_short, months, count, 0);
  months = symbols.getMonths(count, Symbols::FORMAT, Symbols::WIDE);
  fill(names.month_long, months, count, 0);
  const auto *markers = symbols.getAmPmStrings(count);
  if (count >= 2) {
    names.am = utf8(markers[0]);
    names.pm = utf8(markers[1]);
  }
  return names;
}

// Names are read from ICU once per locale and kept; the set of locales is bounded by the known
// names.
const DateNames &names_for(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const DateNames>, std::less<>> cache;
  // Held while ICU is read as well, so two threads asking for the same new locale do not load it
  // twice; other callers wait during a first load.
  std::lock_guard lock(mutex);
  auto found = cache.find(name);
  if (found == cache.end()) {
    found =
        cache.emplace(std::string(name), std::make_unique<const DateNames>(load_names(name))).first;
  }
  // The reference is used after the lock is released, which works because entries are never erased
  // or replaced. Evicting entries here would leave render() with a dangling reference.
  return *found->second;
}

// Writes value in decimal, filled on the left up to width; longer numbers are not cut. The fill
// goes in front of a minus sign too, so a value that can be negative should come with width 0, as
// %Y does.
void append_number(std::string &out, long long value, int width, char pad) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  for (auto length = end - buffer; length < width; ++length) {
    out.push_back(pad);
  }
  out.append(buffer, end);
}

// Expands a strftime-like pattern. The wall argument is already local time, so no zone is applied
// here. Text outside specifiers is copied byte by byte, which carries UTF-8 through unchanged.
std::string render(std::string_view locale_name, std::chrono::sys_seconds wall,
                   std::string_view pattern) {
  using namespace std::chrono;
  // Unknown names are replaced before the cache is asked, which keeps its size bounded by the
  // known names.
  const DateNames &names = names_for(is_known(locale_name) ? locale_name : fallback_locale);
  // Rounding down, not towards zero, matters before 1970: one second before the epoch falls on the
  // previous day, with 23:59:59 left for clock.
  const auto day = floor<days>(wall);
  const year_month_day date{day};
  const hh_mm_ss clock{wall - day};
  const unsigned weekday_index = weekday{day}.c_encoding();  // 0 = Sunday
  const unsigned month_index = static_cast<unsigned>(date.month()) - 1;
  const long long hour = clock.hours().count();
  const long long hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const long long day_of_year = (day - sys_days{date.year() / January / 1}).count() + 1;

  std::string out;
  out.reserve(pattern.size() * 2);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    std::size_t letter = i + 1;
    const bool no_pad = pattern[letter] == '-';
    if (no_pad) {
      ++letter;
      if (letter >= pattern.size()) {
        out.append(pattern.substr(i));
        break;
      }
    }
    // The '-' flag turns the width into 0: on the 5th, %d gives "05", %e gives " 5" and %-d gives
    // "5".
    const auto number = [&](long long value, int width, char pad = '0') {
      append_number(out, value, no_pad ? 0 : width, pad);
    };
    switch (pattern[letter]) {
    case 'a':
      out.append(names.weekday_short[weekday_index]);
      break;
    case 'A':
      out.append(names.weekday_long[weekday_index]);
      break;
    case 'b':
    case 'h':
      out.append(names.month_short[month_index]);
      break;
    case 'B':
      out.append(names.month_long[month_index]);
      break;
    case 'd':
      number(static_cast<unsigned>(date.day()), 2);
      break;
    case 'e':
      number(static_cast<unsigned>(date.day()), 2, ' ');
      break;
    case 'm':
      number(month_index + 1, 2);
      break;
    case 'y':
      // The remainder of a negative year is negative in C++; adding 100 and reducing again keeps
      // the result in 0 to 99, so year -1 gives 99 and 2005 gives "05".
      number(((static_cast<int>(date.year()) % 100) + 100) % 100, 2);
      break;
    case 'Y':
      number(static_cast<int>(date.year()), 0);
      break;
    case 'H':
      number(hour, 2);
      break;
    case 'I':
      number(hour12, 2);
      break;
    case 'M':
      number(clock.minutes().count(), 2);
      break;
    case 'S':
      number(clock.seconds().count(), 2);
      break;
    case 'j':
      number(day_of_year, 3);
      break;
    case 'p':
      out.append(hour < 12 ? names.am : names.pm);
      break;
    case '%':
      out.push_back('%');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 't':
      out.push_back('\t');
      break;
    default:
      // A pattern may come from a catalogue; a specifier we do not render is shown as written
      // rather than ending the program.
      out.append(pattern.substr(i, letter + 1 - i));
      break;
    }
    // The loop's own increment then steps past the specifier. If a multi-byte character followed
    // the percent sign, the default case copied its first byte and the next passes copy the rest,
    // so it comes out whole.
    i = letter;
  }
  return out;
}

// Shifts the instant by its offset, so the result reads as local clock time although its type is a
// system time. Flooring first drops the fraction downwards: half a second before the epoch becomes
// -1 second.
std::chrono::sys_seconds wall_time(const LocalDateTime &time) {
  return std::chrono::floor<std::chrono::seconds>(time.instant) + time.offset;
}

}  // namespace

std::string format_date_in(std::string_view locale_name, const LocalDateTime &time,
                           std::string_view pattern) {
  return render(locale_name, wall_time(time), pattern);
}

std::string format_date(const LocalDateTime &time, std::string_view pattern,
                        std::string_view /*domain*/) {
  return render(display_locale(), wall_time(time), pattern);
}

// A bare date stands for its midnight, so %H gives "00", and no offset is applied. A day past the
// end of its month rolls over: 30 February 2023 is rendered as 2 March.
std::string format_date(std::chrono::year_month_day date, std::string_view pattern,
                        std::string_view /*domain*/) {
  return render(display_locale(), std::chrono::sys_days{date}, pattern);
}

}  // namespace dwen::i18n
