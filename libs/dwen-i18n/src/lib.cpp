// The UI locale, catalogue choice, the lookups and the placeholder fill.
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::i18n {

namespace {

// Each of these is skipped as naming no locale. The comparison is exact: "c", "posix" and
// "POSIX.UTF-8" are kept.
bool names_no_locale(std::string_view value) {
  return value.empty() || value == "C" || value == "POSIX" || value.starts_with("C.");
}

std::shared_mutex locale_mutex;
std::string &locale_store() {
  static std::string locale;  // empty: not set, read as "en"
  return locale;
}

}  // namespace

std::string detect_locale() {
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = std::getenv(name);
    if (value == nullptr) {
      continue;
    }
    const std::string_view text(value);
    if (!is_valid_utf8(text) || names_no_locale(text)) {
      continue;
    }
    return normalize_locale(text);
  }
  return "en";
}

std::string normalize_locale(std::string_view locale) {
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  locale = trim_white_space(locale);
  std::string text(locale);
  for (char &c : text) {
    if (c == '-') {
      c = '_';
    }
  }
  const auto underscore = text.find('_');
  if (underscore == std::string::npos) {
    return to_lower(text);
  }
  return to_lower(std::string_view(text).substr(0, underscore)) + "_" +
         to_upper(std::string_view(text).substr(underscore + 1));
}

void set_locale(std::string_view locale) {
  std::string normal = normalize_locale(locale);
  std::unique_lock lock(locale_mutex);
  locale_store().swap(normal);
}

std::string current_locale() {
  std::shared_lock lock(locale_mutex);
  const std::string &stored = locale_store();
  return stored.empty() ? std::string("en") : stored;
}

namespace {

// The index of the name chosen for a locale: an exact match first, then the language part.
template <typename Names>
std::optional<std::size_t> choose(const Names &names, std::string_view locale) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::string_view(names[i]) == locale) {
      return i;
    }
  }
  const auto language = locale.substr(0, locale.find('_'));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::string_view(names[i]) == language) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> find_catalogue(std::span<const std::string_view> names,
                                               std::string_view locale) {
  const auto index = choose(names, locale);
  if (!index) {
    return std::nullopt;
  }
  return names[*index];
}

std::optional<std::string_view> find_catalogue(std::initializer_list<std::string_view> names,
                                               std::string_view locale) {
  return find_catalogue(std::span<const std::string_view>(names.begin(), names.size()), locale);
}

// ---- Catalogues ----------------------------------------------------------------------------

CatalogueSet::CatalogueSet(std::span<const CatalogueEntry> entries) {
  for (const auto &entry : entries) {
    auto parsed = parse_mo(entry.mo);
    if (!parsed) {
      errors_.push_back(std::string(entry.locale) + ": " + parsed.error());
      continue;
    }
    names_.emplace_back(entry.locale);
    catalogues_.push_back(std::move(*parsed));
  }
}

const Catalogue *CatalogueSet::find(std::string_view locale) const {
  const auto index = choose(names_, locale);
  return index ? &catalogues_[*index] : nullptr;
}

namespace {

// The catalogues the program carries: none yet. An entry is a locale name and the .mo bytes
// compiled into the program.
constexpr std::span<const CatalogueEntry> catalogue_list{};

const CatalogueSet &program_catalogues() {
  // A function-local static is built exactly once even when threads race to the first lookup.
  static const CatalogueSet set(catalogue_list);
  return set;
}

std::string english(std::string_view singular, std::string_view plural, std::uint64_t n) {
  return std::string(n == 1 ? singular : plural);
}

}  // namespace

const Catalogue *catalogue() {
  if (catalogue_list.empty()) {
    return nullptr;  // nothing to choose from: no need to read the locale
  }
  return program_catalogues().find(current_locale());
}

std::string lookup(const Catalogue *catalogue, std::string_view key) {
  if (catalogue == nullptr) {
    return std::string(key);
  }
  const auto found = catalogue->texts.find(key);
  if (found == catalogue->texts.end() || found->second.empty()) {
    return std::string(key);
  }
  return found->second.front();
}

std::string lookup_plural(const Catalogue *catalogue, std::string_view singular,
                          std::string_view plural, std::uint64_t n) {
  if (catalogue == nullptr || !catalogue->plural_rule) {
    return english(singular, plural, n);
  }
  const auto found = catalogue->texts.find(singular);
  if (found == catalogue->texts.end()) {
    return english(singular, plural, n);
  }
  const std::uint64_t last = catalogue->number_of_forms == 0 ? 0 : catalogue->number_of_forms - 1;
  const std::uint64_t index = std::min(plural_index(*catalogue->plural_rule, n), last);
  const auto &forms = found->second;
  if (index < forms.size()) {
    return forms[static_cast<std::size_t>(index)];
  }
  return english(singular, plural, n);
}

std::string t(std::string_view key) {
  return lookup(catalogue(), key);
}

std::string t_plural(std::string_view singular, std::string_view plural, std::uint64_t n) {
  return lookup_plural(catalogue(), singular, plural, n);
}

std::string translate(std::string_view /*domain*/, std::string_view key) {
  return t(key);
}

std::string plural_text(std::string_view /*domain*/, std::string_view singular,
                        std::string_view plural, std::uint64_t n) {
  return t_plural(singular, plural, n);
}

// ---- Placeholders --------------------------------------------------------------------------

std::string fill_placeholders(std::string_view text, std::span<const PlaceholderArg> args) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const auto close = text.find('}', open + 1);
    const PlaceholderArg *match = nullptr;
    if (close != std::string_view::npos) {
      const auto name = text.substr(open + 1, close - open - 1);
      for (const auto &arg : args) {
        if (arg.name == name) {
          match = &arg;
          break;
        }
      }
    }
    if (match == nullptr) {
      // Not a placeholder we fill: keep the brace and scan on from just after it, so a later
      // "{" inside the span can still start one.
      out.push_back('{');
      pos = open + 1;
      continue;
    }
    out.append(match->value);
    pos = close + 1;
  }
}

std::string fill_placeholders(std::string_view text, std::initializer_list<PlaceholderArg> args) {
  return fill_placeholders(text, std::span<const PlaceholderArg>(args.begin(), args.size()));
}

}  // namespace dwen::i18n
