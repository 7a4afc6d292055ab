// Plural rules and the reading of gettext .mo catalogues.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::i18n {

// Nodes are handed out as pointers to const, so a finished subtree can be shared between rules and
// read from several threads without being changed under them.
PluralRule::Ptr make_rule(PluralRule rule) {
  return std::make_shared<const PluralRule>(std::move(rule));
}

// Walks the tree recursively with a visitor that carries n. With "n%10==1 && n%100!=11 ? 0 : 1", n
// = 21 gives remainders 1 and 21, so the condition is 1 and the result 0; n = 11 gives 1 and 11,
// so the condition is 0 and the result 1. The recursion goes as deep as the tree is high: at most
// 100 levels for a parsed rule, but unchecked for one built by hand with make_rule.
std::uint64_t plural_index(const PluralRule &rule, std::uint64_t n) {
  struct Eval {
    std::uint64_t n;
    std::uint64_t operator()(const PluralRule::Count &) const { return n; }
    std::uint64_t operator()(const PluralRule::Constant &c) const { return c.value; }
    std::uint64_t operator()(const PluralRule::Not &node) const {
      return eval(node.child) == 0 ? 1 : 0;
    }
    std::uint64_t operator()(const PluralRule::Choice &node) const {
      return eval(node.condition) != 0 ? eval(node.then_node) : eval(node.else_node);
    }
    std::uint64_t operator()(const PluralRule::Operator &node) const {
      // Both sides are evaluated before the operator is looked at, so "&" and "|" do not
      // short-circuit as they do in C. The result is the same, because evaluation has no side
      // effects and a zero divisor yields 0 instead of trapping.
      const std::uint64_t a = eval(node.left);
      const std::uint64_t b = eval(node.right);
      switch (node.op) {
      case U'+':
        return a + b;
      case U'-':
        // Unsigned wrap-around applies: "n-1" for n = 0 gives 2^64 - 1, not a negative number.
        return a - b;
      case U'*':
        return a * b;
      case U'/':
        return b == 0 ? 0 : a / b;
      case U'%':
        return b == 0 ? 0 : a % b;
      case U'&':
        return (a != 0 && b != 0) ? 1 : 0;
      case U'|':
        return (a != 0 || b != 0) ? 1 : 0;
      case U'<':
        return a < b ? 1 : 0;
      case U'>':
        return a > b ? 1 : 0;
      case U'\u2264':
        return a <= b ? 1 : 0;
      case U'\u2265':
        return a >= b ? 1 : 0;
      case U'=':
        return a == b ? 1 : 0;
      case U'\u2260':
        return a != b ? 1 : 0;
      default:
        return 0;
      }
    }
    // A missing child (a hand-built rule with a hole) evaluates as 0 rather than crashing.
    std::uint64_t eval(const PluralRule::Ptr &child) const {
      return child ? std::visit(*this, child->node) : 0;
    }
  };
  return std::visit(Eval{n}, rule.node);
}

// ---- The plural expression parser ----------------------------------------------------------

namespace {

// Bounds two separate things: the `level` passed down while parsing, which limits the parser's own
// recursion, and the `depth` stored in each node, which limits the height of the finished tree.
// Neither covers the other: parentheses raise the level but add no node, while a chain of
// operators adds height at an unchanged level.
constexpr int max_rule_depth = 100;

// Recursive descent over the C-like grammar of Plural-Forms, lowest precedence first:
// ?: (right-associative), ||, &&, == !=, < > <= >=, + -, * / %, unary !, then n, numbers and
// parentheses. Every node carries its depth so that long chains such as "n+n+n+..." are refused
// as surely as deep parentheses; evaluation and destruction then stay shallow.
class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : text_(text) {}

  // Parses one full expression and then insists that only white space is left, so "n 1" is refused
  // at offset 2 instead of being read as "n". Offsets in messages count bytes from 0.
  std::expected<PluralRule::Ptr, std::string> parse() {
    auto rule = ternary(0);
    if (!rule) {
      return std::unexpected(error_);
    }
    skip_space();
    if (pos_ != text_.size()) {
      return std::unexpected("unexpected text in plural rule at offset " + std::to_string(pos_));
    }
    return std::move(rule->ptr);
  }

 private:
  struct Node {
    PluralRule::Ptr ptr;
    int depth;
  };
  using Result = std::optional<Node>;

  // Keeps the first message only, since that one is closest to the cause. Each empty Result in
  // this class goes back to a call of this method, which is why parse() can return error_ without
  // checking that it is set.
  Result fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
    }
    return std::nullopt;
  }

  // Nodes are created only through here, so the height limit holds for each subtree as it is
  // built, before anything deeper is allocated.
  Result make(PluralRule rule, int depth) {
    if (depth > max_rule_depth) {
      return fail("plural rule nests too deeply");
    }
    return Node{make_rule(std::move(rule)), depth};
  }

  // The height is that of the taller side plus one. A plain "n" has depth 1 and "n+n" has 2, so a
  // chain of 100 n's just fits and one of 101 is refused.
  Result binary(char32_t op, Node left, Node right) {
    const int depth = 1 + std::max(left.depth, right.depth);
    return make(PluralRule{PluralRule::Operator{op, std::move(left.ptr), std::move(right.ptr)}},
                depth);
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // White space is skipped even when the token does not match. That needs no undoing, because the
  // other readers skip it as well. This is a bare prefix test, so where one operator begins
  // another, the longer one must be tried first.
  bool accept(std::string_view token) {
    skip_space();
    if (text_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }

  // Accepts a one-character operator that is not the start of a longer one ("<" but not "<=").
  bool accept_single(char c, std::string_view not_followed_by) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c &&
        (pos_ + 1 >= text_.size() ||
         not_followed_by.find(text_[pos_ + 1]) == std::string_view::npos)) {
      ++pos_;
      return true;
    }
    return false;
  }

  Result ternary(int level) {
    if (level > max_rule_depth) {
      return fail("plural rule nests too deeply");
    }
    // The early return serves two cases: a failed condition is passed up as it is, and an
    // expression without "?" is simply its own result.
    auto condition = logical_or(level);
    if (!condition || !accept("?")) {
      return condition;
    }
    auto then_node = ternary(level + 1);
    if (!then_node) {
      return std::nullopt;
    }
    if (!accept(":")) {
      return fail("missing ':' in plural rule");
    }
    // Parsing the else part as a whole ternary makes chains group to the right: "a ? 0 : b ? 1 :
    // 2" reads as "a ? 0 : (b ? 1 : 2)". Each further link costs one level.
    auto else_node = ternary(level + 1);
    if (!else_node) {
      return std::nullopt;
    }
    const int depth = 1 + std::max({condition->depth, then_node->depth, else_node->depth});
    return make(PluralRule{PluralRule::Choice{std::move(condition->ptr), std::move(then_node->ptr),
                                              std::move(else_node->ptr)}},
                depth);
  }

  Result logical_or(int level) {
    auto left = logical_and(level);
    // The loop, used in the same way by the binary levels below, folds each new operand into the
    // tree on the left. Operators of one level therefore group from the left: "10-3-2" is (10-3)-2
    // = 5, not 9.
    while (left && accept("||")) {
      auto right = logical_and(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(U'|', std::move(*left), std::move(*right));
    }
    return left;
  }

  Result logical_and(int level) {
    auto left = equality(level);
    while (left && accept("&&")) {
      auto right = equality(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(U'&', std::move(*left), std::move(*right));
    }
    return left;
  }

  Result equality(int level) {
    auto left = relation(level);
    while (left) {
      char32_t op = 0;
      if (accept("==")) {
        op = U'=';
      } else if (accept("!=")) {
        op = U'\u2260';
      } else {
        break;
      }
      auto right = relation(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
    return left;
  }

  // A chain compares the 0 or 1 of the first comparison, as in C: "1<n<5" is (1<n)<5, which is 1
  // for whatever n.
  Result relation(int level) {
    auto left = additive(level);
    while (left) {
      char32_t op = 0;
      if (accept("<=")) {
        op = U'\u2264';
      } else if (accept(">=")) {
        op = U'\u2265';
      } else if (accept_single('<', "=")) {
        op = U'<';
      } else if (accept_single('>', "=")) {
        op = U'>';
      } else {
        break;
      }
      auto right = additive(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result additive(int level) {
    auto left = multiplicative(level);
    while (left) {
      char32_t op = 0;
      if (accept("+")) {
        op = U'+';
      } else if (accept("-")) {
        op = U'-';
      } else {
        break;
      }
      auto right = multiplicative(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result multiplicative(int level) {
    auto left = unary(level);
    while (left) {
      char32_t op = 0;
      if (accept("*")) {
        op = U'*';
      } else if (accept("/")) {
        op = U'/';
      } else if (accept("%")) {
        op = U'%';
      } else {
        break;
      }
      auto right = unary(level);
      if (!right) {
        return std::nullopt;
      }
      left = binary(op, std::move(*left), std::move(*right));
    }
    return left;
  }

  Result unary(int level) {
    // Needed besides the check in ternary(), because a run such as "!!!!n" recurses here without
    // passing through ternary() again.
    if (level > max_rule_depth) {
      return fail("plural rule nests too deeply");
    }
    // Excluding "=" keeps the start of "!=" from being taken as a negation.
    if (accept_single('!', "=")) {
      auto child = unary(level + 1);
      if (!child) {
        return std::nullopt;
      }
      // Read before the pointer is moved out of the child on the next line.
      const int depth = child->depth + 1;
      return make(PluralRule{PluralRule::Not{std::move(child->ptr)}}, depth);
    }
    return primary(level);
  }

  Result primary(int level) {
    skip_space();
    if (pos_ >= text_.size()) {
      return fail("plural rule ends early");
    }
    const char c = text_[pos_];
    if (c == 'n') {
      ++pos_;
      return make(PluralRule{PluralRule::Count{}}, 1);
    }
    if (c >= '0' && c <= '9') {
      std::uint64_t value = 0;
      const auto [end, ec] =
          std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
      // The first character is known to be a digit, so the only failure left is a value above 2^64
      // - 1, such as 18446744073709551616.
      if (ec != std::errc{}) {
        return fail("number too large in plural rule");
      }
      pos_ = static_cast<std::size_t>(end - text_.data());
      return make(PluralRule{PluralRule::Constant{value}}, 1);
    }
    if (c == '(') {
      ++pos_;
      // Parentheses restart at the lowest precedence and return the inner node itself, so they
      // leave no trace in the tree. The raised level is what limits their nesting.
      auto inner = ternary(level + 1);
      if (!inner) {
        return std::nullopt;
      }
      if (!accept(")")) {
        return fail("missing ')' in plural rule");
      }
      return inner;
    }
    return fail("unexpected character in plural rule at offset " + std::to_string(pos_));
  }

  // A view of the caller's text, which must outlive the parser. The nodes and messages hold no
  // reference to it.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::expected<PluralRule::Ptr, std::string> parse_plural_rule(std::string_view expression) {
  return RuleParser(expression).parse();
}

// ---- .mo files -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t mo_magic = 0x950412de;

// Changes A to Z only, whatever the process locale, and leaves bytes of multi-byte characters
// alone.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// The value of a header field ("Plural-Forms: ..."), searched line by line.
std::optional<std::string_view> header_field(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(trim_white_space(line.substr(0, colon)), name)) {
      return trim_white_space(line.substr(colon + 1));
    }
  }
  return std::nullopt;
}

// The value of "key=" within a ';'-separated list ("nplurals=2; plural=n != 1;").
std::optional<std::string_view> plural_forms_part(std::string_view forms, std::string_view key) {
  while (!forms.empty()) {
    const auto end = forms.find(';');
    const std::string_view part = forms.substr(0, end);
    forms = end == std::string_view::npos ? std::string_view{} : forms.substr(end + 1);
    const auto equals = part.find('=');
    if (equals != std::string_view::npos && trim_white_space(part.substr(0, equals)) == key) {
      return trim_white_space(part.substr(equals + 1));
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> read_header(std::string_view header, Catalogue &catalogue) {
  if (const auto type = header_field(header, "Content-Type")) {
    const auto at = type->find("charset=");
    // A header that names no charset is accepted; parse_mo checks the bytes of each entry anyway.
    if (at != std::string_view::npos) {
      auto charset = type->substr(at + 8);
      charset = charset.substr(0, charset.find_first_of("; \t"));
      if (!iequals(charset, "UTF-8") && !iequals(charset, "UTF8")) {
        return std::unexpected("catalogue is not in UTF-8");
      }
    }
  }
  const auto forms = header_field(header, "Plural-Forms");
  if (!forms) {
    return {};  // keeps the default: two forms, n != 1
  }
  const auto count = plural_forms_part(*forms, "nplurals");
  const auto expression = plural_forms_part(*forms, "plural");
  if (!count || !expression) {
    return std::unexpected("Plural-Forms lacks nplurals or plural");
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), number);
  // The second test refuses trailing text, so "2x" is an error and not 2.
  if (ec != std::errc{} || end != count->data() + count->size()) {
    return std::unexpected("nplurals is not a number");
  }
  auto rule = parse_plural_rule(*expression);
  if (!rule) {
    return std::unexpected(rule.error());
  }
  // Both values are stored only after both have been read, so the count and the rule change
  // together or not at all.
  catalogue.number_of_forms = number;
  catalogue.plural_rule = std::move(*rule);
  return {};
}

}  // namespace

std::expected<Catalogue, std::string> parse_mo(std::string_view bytes) {
  // Comparing the offset with the size first keeps the subtraction from wrapping below zero. The
  // bytes are copied because an offset in the file need not be aligned. Offsets are 64-bit so that
  // table + index * 8, built from 32-bit values, cannot overflow.
  const auto word_at = [&](std::uint64_t offset, bool swap) -> std::optional<std::uint32_t> {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return swap ? std::byteswap(value) : value;
  };

  const auto magic = word_at(0, false);
  if (!magic) {
    return std::unexpected("too short for a catalogue");
  }
  bool swap = false;
  // The first word is read in the machine's own order, so `swap` means that the file's order
  // differs from the machine's, not that the file has one particular order.
  if (*magic == std::byteswap(mo_magic)) {
    swap = true;
  } else if (*magic != mo_magic) {
    return std::unexpected("not a .mo catalogue");
  }
  const auto revision = word_at(4, swap);
  const auto count = word_at(8, swap);
  const auto originals = word_at(12, swap);
  const auto translations = word_at(16, swap);
  if (!revision || !count || !originals || !translations) {
    return std::unexpected("catalogue header is cut short");
  }
  // The upper 16 bits hold the major revision: 0 and 1 are accepted, with any minor number in the
  // lower half.
  if ((*revision >> 16) > 1) {
    return std::unexpected("unsupported catalogue revision");
  }

  // A string of the file: its length and offset from a table, bounds checked.
  const auto string_at = [&](std::uint64_t table,
                             std::uint64_t index) -> std::optional<std::string_view> {
    // A table row takes 8 bytes, the length and then the offset. For a table at 28, row 3 has its
    // length at 52 and its offset at 56.
    const auto length = word_at(table + index * 8, swap);
    const auto offset = word_at(table + index * 8 + 4, swap);
    if (!length || !offset || *offset > bytes.size() || bytes.size() - *offset < *length) {
      return std::nullopt;
    }
    return bytes.substr(*offset, *length);
  };

  Catalogue catalogue;
  // Set before the entries are read, so that a header entry can replace them and a file without
  // one still has a usable, non-null rule.
  catalogue.number_of_forms = 2;
  catalogue.plural_rule = make_rule(
      PluralRule{PluralRule::Operator{U'\u2260', make_rule(PluralRule{PluralRule::Count{}}),
                                      make_rule(PluralRule{PluralRule::Constant{1}})}});

  // The count from the file is never used to reserve memory: an inflated one ends at the first row
  // that lies outside the bytes.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto original = string_at(*originals, i);
    const auto translation = string_at(*translations, i);
    if (!original || !translation) {
      return std::unexpected("catalogue entry " + std::to_string(i) + " lies outside the file");
    }
    // Checked before entries are skipped, so bad bytes refuse the file even in an entry that would
    // have been left out.
    if (!is_valid_utf8(*original) || !is_valid_utf8(*translation)) {
      return std::unexpected("catalogue entry " + std::to_string(i) + " is not UTF-8");
    }
    // The entry with an empty original carries the catalogue's header as its translation and is
    // not stored as a text.
    if (original->empty()) {
      if (auto header = read_header(*translation, catalogue); !header) {
        return std::unexpected(header.error());
      }
      continue;
    }
    // Entries with a context ("context\x04key") serve lookups we do not make; untranslated
    // entries would only show an empty text.
    if (original->find('\x04') != std::string_view::npos || translation->empty()) {
      continue;
    }
    // A counted entry stores "file\0files" as its original. Only the part before the NUL becomes
    // the key, which is the English singular.
    const std::string_view key = original->substr(0, original->find('\0'));
    std::vector<std::string> forms;
    std::string_view rest = *translation;
    // Splits the translation at NULs: "Datei\0Dateien" gives forms 0 and 1. The body runs at least
    // once, so an ordinary text gets exactly one form and no entry is left without any. The number
    // found is not compared with number_of_forms.
    while (true) {
      const auto nul = rest.find('\0');
      forms.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(nul + 1);
    }
    // The first entry for a key stays: if "file" and "file\0files" both occur, the later one is
    // dropped.
    catalogue.texts.try_emplace(std::string(key), std::move(forms));
  }
  return catalogue;
}

}  // namespace dwen::i18n
