/*
 * Checks how named placeholders in a text are replaced by arguments, with a table of texts and
 * expected results, and that the arguments can be given as a braced list. A placeholder with no
 * matching argument stays in the text as it is.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwen/i18n/i18n.hpp"

namespace i18n = dwen::i18n;

TEST(FillTest, ReplacesNamedPlaceholders) {
  struct Case {
    std::string text;
    std::vector<i18n::PlaceholderArg> args;
    std::string expected;
  };
  // In "{a{b}" the name first runs from the outer brace to the closing one, "a{b". If no argument
  // has that name, only the one brace is kept as text and the search goes on behind it, where
  // "{b}" is found.
  const std::vector<Case> cases = {
      {"Could not open {server}: {err}",
       {{"err", "timed out"}, {"server", "chat.example"}},
       "Could not open chat.example: timed out"},
      {"{a} and {b}", {{"a", "1"}}, "1 and {b}"},
      {"ends in {abc", {{"abc", "x"}}, "ends in {abc"},
      {"{", {{"", "x"}}, "{"},
      {"}{", {{"", "x"}}, "}{"},
      {"{} and {}", {{"", "E"}}, "E and E"},
      {"{}", {{"a", "A"}}, "{}"},
      {"{a}", {{"a", "{b}"}, {"b", "B"}}, "{b}"},  // values are not scanned again
      {"{n}/{n}", {{"n", "3"}}, "3/3"},
      {"{a{b}", {{"b", "B"}}, "{aB"},
      {"{a{b}", {{"a{b", "whole"}, {"b", "B"}}, "whole"},
      {"{ a }", {{"a", "A"}}, "{ a }"},  // names are not trimmed
      {"{ a }", {{" a ", "A"}}, "A"},
      {"{a}", {{"a", "first"}, {"a", "second"}}, "first"},  // the first argument of a name
      {"{A}", {{"a", "x"}}, "{A}"},                         // exact names
      {"no placeholders", {{"n", "1"}}, "no placeholders"},
      {"", {{"n", "1"}}, ""},
      {"{n}", {}, "{n}"},
      {"{size} KB", {{"size", "1,000"}}, "1,000 KB"},
      {"{name}\u00A0\u2014 {n}",
       {{"name", "Zo\u00EB"}, {"n", "12345678901234567890"}},
       "Zo\u00EB\u00A0\u2014 12345678901234567890"},
      {"{n}", {{"n", ""}}, ""},
      {"{x}{{y}}", {{"y", "Y"}}, "{x}{Y}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(i18n::fill_placeholders(c.text, c.args), c.expected) << "text: " << c.text;
  }
}

TEST(FillTest, TakesABracedListOfArguments) {
  const std::string server = "chat.example";
  // The temporary from to_string lives until the end of the whole expression, so it is valid
  // during the call.
  EXPECT_EQ(i18n::fill_placeholders(i18n::t("Could not open {server}: {err}"),
                                    {{"server", server}, {"err", std::to_string(404)}}),
            "Could not open chat.example: 404");
}
