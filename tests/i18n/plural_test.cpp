/*
 * Checks plural rules on both sides: the evaluator, with trees built by hand, and the parser, with
 * expression texts whose trees are then evaluated. plural_index takes a rule and a count and
 * returns a number, the index of the plural form when the rule comes from a catalogue. Building
 * trees directly lets the evaluator be tested with operators that the parser would not produce.
 * The remaining tests cover the texts the parser must refuse, including those that would nest too
 * deeply.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/i18n.hpp"

namespace i18n = dwen::i18n;
using Rule = i18n::PluralRule;

namespace {

// A leaf that evaluates to the count passed to plural_index.
Rule::Ptr n() {
  return i18n::make_rule(Rule{Rule::Count{}});
}
// A leaf that ignores the count.
Rule::Ptr k(std::uint64_t value) {
  return i18n::make_rule(Rule{Rule::Constant{value}});
}
Rule::Ptr op(char32_t o, Rule::Ptr a, Rule::Ptr b) {
  return i18n::make_rule(Rule{Rule::Operator{o, std::move(a), std::move(b)}});
}
// Logical negation: zero gives 1, anything else gives 0.
Rule::Ptr negate(Rule::Ptr a) {
  return i18n::make_rule(Rule{Rule::Not{std::move(a)}});
}
// Condition first, then the branch for non-zero, then the branch for zero.
Rule::Ptr choice(Rule::Ptr c, Rule::Ptr t, Rule::Ptr e) {
  return i18n::make_rule(Rule{Rule::Choice{std::move(c), std::move(t), std::move(e)}});
}

constexpr std::uint64_t max64 = UINT64_MAX;

}  // namespace

// Arithmetic is unsigned and modulo 2^64: the maximum plus 2 wraps to 1, and 2^63 times 2 gives 0.
// Division or remainder by zero gives 0 instead of trapping, and so does an unknown operator. '&'
// and '|' are logical: 2 and 9 share no bits, yet the result is 1. The unsigned comparison puts 0
// below 0 - 1, because that difference wraps to the maximum.
TEST(PluralTest, EvaluatesEveryNodeAndOperator) {
  struct Case {
    const char *what;
    Rule::Ptr rule;
    std::uint64_t count;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"count", n(), 42, 42},
      {"constant", k(7), 42, 7},
      {"not of zero", negate(k(0)), 0, 1},
      {"not of non-zero", negate(n()), 5, 0},
      {"sum", op(U'+', n(), k(3)), 4, 7},
      {"sum wraps", op(U'+', n(), k(2)), max64, 1},
      {"difference wraps", op(U'-', k(0), k(1)), 0, max64},
      {"product wraps", op(U'*', n(), k(2)), (max64 / 2) + 1, 0},
      {"quotient", op(U'/', n(), k(10)), 123, 12},
      {"quotient by zero", op(U'/', n(), k(0)), 123, 0},
      {"remainder", op(U'%', n(), k(10)), 123, 3},
      {"remainder by zero", op(U'%', n(), k(0)), 123, 0},
      {"and", op(U'&', n(), k(9)), 2, 1},
      {"and with zero", op(U'&', n(), k(0)), 2, 0},
      {"or", op(U'|', k(0), n()), 3, 1},
      {"or of zeros", op(U'|', k(0), n()), 0, 0},
      {"less", op(U'<', n(), k(5)), 4, 1},
      {"less, equal", op(U'<', n(), k(5)), 5, 0},
      {"greater", op(U'>', n(), k(5)), 6, 1},
      {"less or equal", op(U'\u2264', n(), k(5)), 5, 1},
      {"less or equal, above", op(U'\u2264', n(), k(5)), 6, 0},
      {"greater or equal", op(U'\u2265', n(), k(5)), 5, 1},
      {"greater or equal, below", op(U'\u2265', n(), k(5)), 4, 0},
      {"equal", op(U'=', n(), k(1)), 1, 1},
      {"not equal", op(U'\u2260', n(), k(1)), 1, 0},
      {"comparison is unsigned", op(U'<', k(0) /*0*/, op(U'-', k(0), k(1))), 0, 1},
      {"unknown operator", op(U'^', n(), k(1)), 3, 0},
      {"unknown non-ASCII operator", op(U'\u00D7', n(), k(2)), 3, 0},
      {"choice, then", choice(op(U'=', n(), k(1)), k(10), k(20)), 1, 10},
      {"choice, else", choice(op(U'=', n(), k(1)), k(10), k(20)), 2, 20},
      // Only the chosen branch counts: the other may be anything, even a division by zero.
      {"choice ignores the other branch", choice(k(1), n(), op(U'/', k(1), k(0))), 9, 9},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::plural_index(*c.rule, c.count), c.expected) << c.what;
  }
}

// In the Slavic rule 22 ends in 2 and 22 >= 20, so it takes form 1. 12 also ends in 2 but is
// neither below 10 nor at least 20 and takes form 2, as do 11 and 111 through the n%100 != 11
// test. In the Arabic rule 102 leaves 2, which is below both ranges, and takes form 5. For "1 ? 2
// : 3 ? 4 : 5", grouping from the left would give 4 instead of 2.
TEST(PluralTest, ParsesCatalogueExpressions) {
  struct Case {
    std::string expression;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts_and_forms;
  };
  const std::vector<Case> cases = {
      {"0", {{0, 0}, {1, 0}, {5, 0}}},
      {"n != 1", {{0, 1}, {1, 0}, {2, 1}}},
      {"(n != 1)", {{0, 1}, {1, 0}, {2, 1}}},
      {"n>1", {{0, 0}, {1, 0}, {2, 1}}},
      // Three-form Slavic rule.
      {"n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2",
       {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 2}, {21, 0}, {22, 1}, {25, 2}, {111, 2}}},
      // Six-form Arabic rule.
      {"n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}, {103, 3}}},
      {"!n", {{0, 1}, {3, 0}}},
      {"!(n == 1)", {{1, 0}, {3, 1}}},
      {"1 + 2 * 3", {{0, 7}}},   // precedence
      {"10 - 3 - 2", {{0, 5}}},  // left to right
      {"(1 + 2) * 3", {{0, 9}}},
      {"n / 0 + n % 0", {{7, 0}}},
      {"n - 1", {{0, UINT64_MAX}}},
      {"1 ? 2 : 3 ? 4 : 5", {{0, 2}}},  // right-associative choice
      {"0 ? 2 : 0 ? 4 : 5", {{0, 5}}},
      {"18446744073709551615 + 1", {{0, 0}}},
      {"n<=2||n>=9", {{2, 1}, {5, 0}, {9, 1}}},
      {"n<2", {{1, 1}, {2, 0}}},
      {" \tn\n== 1 ", {{1, 1}}},
  };
  for (const auto &c : cases) {
    const auto rule = i18n::parse_plural_rule(c.expression);
    // Must end the test on failure, since the rule is dereferenced below: one star opens the
    // result, the other the node pointer.
    ASSERT_TRUE(rule.has_value()) << c.expression << ": " << rule.error();
    for (const auto &[count, form] : c.counts_and_forms) {
      EXPECT_EQ(i18n::plural_index(**rule, count), form) << c.expression << " at n=" << count;
    }
  }
}

// The whole text must be one expression, so anything left over, such as ")" or ";", is an error.
// Single "=" and "&" are refused although the tree uses those characters inside. There is no unary
// minus, only a lower-case n is the count, and a literal that does not fit 64 bits is refused, not
// wrapped. The last two cases are well formed but nested 500 deep.
TEST(PluralTest, RefusesMalformedExpressions) {
  const std::vector<std::string> cases = {
      "",
      "n ==",
      "n = 1",
      "n & 1",
      "(n",
      "n)",
      "n ? 1",
      "x",
      "N",
      "18446744073709551616",  // one past 2^64 - 1
      "-1",
      "n != 1;",
      "n 1",
      std::string(500, '(') + "n" + std::string(500, ')'),
      std::string(500, '!') + "n",
  };
  for (const auto &expression : cases) {
    EXPECT_FALSE(i18n::parse_plural_rule(expression).has_value())
        << "accepted: " << expression.substr(0, 40);
  }
}

TEST(PluralTest, RefusesLongChainsThatWouldMakeADeepTree) {
  // A flat chain nests as deeply as parentheses once parsed; without a bound the evaluation of
  // a hostile catalogue's rule would exhaust the stack.
  std::string chain = "n";
  // Each "+n" takes the whole sum so far as its left operand, so the tree grows one level per
  // term.
  for (int i = 0; i < 20'000; ++i) {
    chain += "+n";
  }
  const auto refused = i18n::parse_plural_rule(chain);
  ASSERT_FALSE(refused.has_value());
  // Checks the reason as well: a refusal for some other cause would not show that the depth limit
  // works.
  EXPECT_NE(refused.error().find("deep"), std::string::npos) << refused.error();

  // The limit must leave room for ordinary rules: a chain of 50 additions is accepted, and a count
  // of 2 gives 2 + 50 = 52.
  std::string shallow = "n";
  for (int i = 0; i < 50; ++i) {
    shallow += "+1";
  }
  const auto accepted = i18n::parse_plural_rule(shallow);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(i18n::plural_index(**accepted, 2), 52u);
}
