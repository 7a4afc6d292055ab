/*
 * Checks that markup::parse turns a message's text into blocks of styled runs, and that code_spans
 * finds inline code by matching rules. Tables pair an input with the blocks it should give; small
 * builders make the expected side, and the describe overloads render both sides for failure
 * messages. The step from a prepared line to runs is also tested directly, with placeholders that
 * refer by index to a separate item list and with marks that switch styles on and off. A last
 * group feeds very long texts and checks the shape of the result.
 */
#include "dwen/core/text/markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwen/core/text/code_spans.hpp"

namespace markup = dwen::core::markup;
namespace code_spans = dwen::core::code_spans;
using markup::Line;
using markup::MarkupItem;
using markup::RichBlock;
using markup::StyledRun;

namespace {

// Compact builders for the expected blocks.
struct Style {
  bool bold = false;
  bool italic = false;
  bool strike = false;
};
// The positional values of these constants follow the member order bold, italic, strike, and so do
// the flags the builders pass on. Reordering the members would silently change the meaning of each
// constant.
constexpr Style plain{};
constexpr Style bold{true, false, false};
constexpr Style italic{false, true, false};
constexpr Style strike{false, false, true};

// The nested braces build the item first, a MarkupItem whose variant holds a Text, and then the
// three flags of the run.
StyledRun text(std::string t, Style s = plain) {
  return {{MarkupItem::Text{std::move(t)}}, s.bold, s.italic, s.strike};
}
StyledRun code(std::string t, Style s = plain) {
  return {{MarkupItem::Code{std::move(t)}}, s.bold, s.italic, s.strike};
}
StyledRun link(std::string t, Style s = plain) {
  return {{MarkupItem::Link{std::move(t)}}, s.bold, s.italic, s.strike};
}
// Mentions are built without a style and leave the flags at their defaults, so a styled mention
// has to be spelled out, as the "mention in bold" case does.
StyledRun user(std::int64_t id) {
  return {{MarkupItem::User{id}}};
}
StyledRun channel(std::int64_t id) {
  return {{MarkupItem::Channel{id}}};
}
StyledRun broadcast(std::string w) {
  return {{MarkupItem::Broadcast{std::move(w)}}};
}

// Called without runs, this gives the paragraph expected for an empty line and for empty input.
RichBlock para(Line runs = {}) {
  return {RichBlock::Paragraph{std::move(runs)}};
}
// One quote block holds a Line for each quoted line, so quote({{}}) is a quote with one empty
// line, not a quote without lines.
RichBlock quote(std::vector<Line> lines) {
  return {RichBlock::Quote{std::move(lines)}};
}
RichBlock fenced(std::string t) {
  return {RichBlock::Code{std::move(t)}};
}

// The visitor picks its branch at compile time from the item's type. The final else stands for
// Broadcast and reads word, so a new alternative without that member stops the build here until it
// gets a branch.
std::string describe(const StyledRun &run) {
  std::string out;
  std::visit(
      [&](const auto &item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, MarkupItem::Text>) {
          out = "text«" + item.text + "»";
        } else if constexpr (std::is_same_v<T, MarkupItem::Code>) {
          out = "code«" + item.text + "»";
        } else if constexpr (std::is_same_v<T, MarkupItem::Link>) {
          out = "link«" + item.url + "»";
        } else if constexpr (std::is_same_v<T, MarkupItem::User>) {
          out = "user " + std::to_string(item.id);
        } else if constexpr (std::is_same_v<T, MarkupItem::Channel>) {
          out = "channel " + std::to_string(item.id);
        } else {
          out = "broadcast " + item.word;
        }
      },
      run.item.value);
  // Flags are added as letters after the item, so a bold x reads text«x» B and an unstyled one has
  // no suffix.
  if (run.bold)
    out += " B";
  if (run.italic)
    out += " I";
  if (run.strike)
    out += " S";
  return out;
}

std::string describe(const Line &line) {
  std::string out = "[";
  for (const auto &run : line) {
    out += describe(run) + "; ";
  }
  return out + "]";
}

// Each block takes one line of output: the input ">a\nb" gives Q{[text«a»; ]} and then P[text«b»;
// ]. In the last branch std::get throws if the block is not code, so a new block kind would not be
// printed as a fence.
std::string describe(const std::vector<RichBlock> &blocks) {
  std::string out;
  for (const auto &block : blocks) {
    if (auto *p = std::get_if<RichBlock::Paragraph>(&block.value)) {
      out += "P" + describe(p->runs) + "\n";
    } else if (auto *q = std::get_if<RichBlock::Quote>(&block.value)) {
      out += "Q{";
      for (const auto &line : q->lines)
        out += describe(line);
      out += "}\n";
    } else {
      out += "C«" + std::get<RichBlock::Code>(block.value).text + "»\n";
    }
  }
  return out;
}

struct Case {
  const char *name;
  std::string input;
  std::vector<RichBlock> expected;
};

// The count-and-character constructor is needed because a string made from the literal "\0" would
// stop at the NUL and be empty.
const std::string nul(1, '\0');

// Some literals are split after a mark because a hex escape takes as many hex digits as follow,
// and would swallow the b of "b c". The marks run in pairs from U+E000: bold on and off, then
// italic, then strike. In the forged placeholder case the sender's NULs go before the parser's own
// placeholders are read, so "0" stays text and only the real code span becomes an item. An id that
// does not fit, or has non-ASCII digits, gives user 0.
std::vector<Case> cases() {
  return {
      // Blocks and lines.
      {"empty", "", {para()}},
      {"one line feed", "\n", {para()}},
      {"trailing line feed", "a\n", {para({text("a")})}},
      {"blank line between", "a\n\nb", {para({text("a")}), para(), para({text("b")})}},
      {"fence on one line", "```x```", {fenced("x")}},
      {"fence on own lines", "```\ncode\n```", {fenced("code")}},
      {"word after fence is code", "```js\nx\n```", {fenced("js\nx")}},
      {"fence between paragraphs",
       "before\n```\ncode\n```\nafter",
       {para({text("before")}), fenced("code"), para({text("after")})}},
      {"six backquotes", "``````", {fenced("")}},
      {"unclosed fence is text", "```abc", {para({text("```abc")})}},
      {"two fences", "```a``````b```", {fenced("a"), fenced("b")}},
      {"markup inside a fence stays", "```*b* <@1>```", {fenced("*b* <@1>")}},
      {"quote lines",
       "> one\n>two\nthree",
       {quote({{text("one")}, {text("two")}}), para({text("three")})}},
      {"lone quote mark", ">", {quote({{}})}},
      {"nested quote mark", ">> x", {quote({{text("> x")}})}},
      {"quote strips one unicode space", ">\xE3\x80\x80x", {quote({{text("x")}})}},
      {"quotes split by a paragraph",
       ">a\nb\n>c",
       {quote({{text("a")}}), para({text("b")}), quote({{text("c")}})}},
      // Emphasis.
      {"three emphases",
       "*bold* _it_ ~gone~",
       {para(
           {text("bold", bold), text(" "), text("it", italic), text(" "), text("gone", strike)})}},
      {"inside a word", "a*b*c", {para({text("a*b*c")})}},
      {"doubled markers", "**x**", {para({text("**x**")})}},
      {"space after opener", "* x*", {para({text("* x*")})}},
      {"snake case", "_snake_case_", {para({text("_snake_case_")})}},
      {"in parentheses", "(*x*)", {para({text("("), text("x", bold), text(")")})}},
      {"before a stop", "*x*.", {para({text("x", bold), text(".")})}},
      {"unpaired marker", "*open", {para({text("*open")})}},
      {"lone tilde", "a ~ b", {para({text("a ~ b")})}},
      {"never across lines", "*a\nb*", {para({text("*a")}), para({text("b*")})}},
      {"bold around underscores", "*_x_*", {para({text("_x_", bold)})}},
      {"italic around stars", "_*x*_", {para({text("*x*", italic)})}},
      {"emphasis in a quote", "> *x*", {quote({{text("x", bold)}})}},
      // Inline code.
      {"bold inline code", "*`code`*", {para({code("code", bold)})}},
      {"mention in code", "`<@1>`", {para({code("<@1>")})}},
      {"empty code span", "``", {para({text("``")})}},
      {"code does not cross lines", "`a\nb`", {para({text("`a")}), para({text("b`")})}},
      {"code then text", "x `y` z", {para({text("x "), code("y"), text(" z")})}},
      // Links.
      {"link with underscores before a stop",
       "see https://a.example/x_y_z.",
       {para({text("see "), link("https://a.example/x_y_z"), text(".")})}},
      {"link after a letter", "xhttp://a.example", {para({text("xhttp://a.example")})}},
      {"link in parentheses",
       "(http://a.example/p)",
       {para({text("("), link("http://a.example/p"), text(")")})}},
      {"link ends before <", "http://a.b<c", {para({link("http://a.b"), text("<c")})}},
      {"link in bold", "*http://a.b*", {para({link("http://a.b", bold)})}},
      {"link keeps its star-free end", "http://a.b/c*", {para({link("http://a.b/c"), text("*")})}},
      // The link must end at a placeholder: the code item after it survives.
      {"link before inline code",
       "http://a.example`code`",
       {para({link("http://a.example"), code("code")})}},
      {"link after inline code",
       "`c`http://a.example",
       {para({code("c"), link("http://a.example")})}},
      // Tokens.
      {"user mention", "<@12> hi", {para({user(12), text(" hi")})}},
      {"channel mention", "<#7>", {para({channel(7)})}},
      {"broadcasts",
       "<!everyone><!here><!channel>",
       {para({broadcast("everyone"), broadcast("here"), broadcast("channel")})}},
      {"broadcast is case sensitive", "<!HERE>", {para({text("<!HERE>")})}},
      {"id too large", "<@99999999999999999999>", {para({user(0)})}},
      {"non-ascii digits", "<@\xD9\xA3>", {para({user(0)})}},
      {"mention in bold", "*<@5>*", {para({{{MarkupItem::User{5}}, true, false, false}})}},
      // Marks and NUL typed by the sender.
      {"typed bold mark",
       "a\xEE\x80\x80"
       "b c",
       {para({text("a"), text("b c", bold)})}},
      {"typed marks switch off",
       "\xEE\x80\x82x\xEE\x80\x83y",
       {para({text("x", italic), text("y")})}},
      {"NUL removed", "a" + nul + "b", {para({text("ab")})}},
      {"forged placeholder", nul + "0" + nul + "`c`", {para({text("0"), code("c")})}},
      {"NUL inside a link", "http://a" + nul + ".b", {para({link("http://a.b")})}},
      // Outside bytes that are not UTF-8 are kept and never stop the parse.
      {"ill-formed bytes",
       "\xFF *x* \xC3",
       {para({text("\xFF "), text("x", bold), text(" \xC3")})}},
  };
}

TEST(Markup, ParsesEveryConstruct) {
  for (const auto &c : cases()) {
    const auto got = markup::parse(c.input);
    // A failed row does not end the loop, so one run shows all the rows that differ. The streamed
    // descriptions are built only when a comparison fails.
    EXPECT_EQ(got, c.expected) << c.name << "\n got:\n"
                               << describe(got) << " want:\n"
                               << describe(c.expected);
  }
}

TEST(Markup, RunsReadPlaceholdersAndMarks) {
  // A placeholder is an index into this list between two NULs: 0 is the code c and 1 is user 3.
  // Index 2 is therefore the first one out of range.
  const std::vector<MarkupItem> items = {{MarkupItem::Code{"c"}}, {MarkupItem::User{3}}};
  struct RunCase {
    const char *name;
    std::string line;
    Line expected;
  };
  // A placeholder that names no item vanishes without leaving text, and the line goes on after it.
  // "+0" still counts as 0, and one without a closing NUL runs to the end of the line. In "not a
  // number" the six NULs pair up around "-1", nothing and "+", so no run remains. A repeated bold
  // mark keeps bold on but still starts a new run, hence a and b apart.
  const std::vector<RunCase> run_cases = {
      {"index 1", "a" + nul + "1" + nul + "b", {text("a"), user(3), text("b")}},
      {"plus sign", nul + "+0" + nul, {code("c")}},
      {"out of range", nul + "2" + nul + "x", {text("x")}},
      {"not a number", nul + "-1" + nul + nul + nul + nul + "+" + nul, {}},
      {"too large", nul + "99999999999999999999999" + nul, {}},
      {"unclosed placeholder", "x" + nul + "0", {text("x"), code("c")}},
      {"marks set, not toggle",
       "\xEE\x80\x80"
       "a\xEE\x80\x80"
       "b\xEE\x80\x81"
       "c",
       {text("a", bold), text("b", bold), text("c")}},
      {"strike pair", "\xEE\x80\x84s\xEE\x80\x85", {text("s", strike)}},
      {"item takes flags", "\xEE\x80\x82" + nul + "0" + nul, {code("c", italic)}},
  };
  for (const auto &c : run_cases) {
    const auto got = markup::runs(c.line, items);
    EXPECT_EQ(got, c.expected) << c.name << ": " << describe(got);
  }
}

// Long texts: every construct repeated, and the texts that make naive scanners quadratic (many
// openers without a closer). These must finish and give the expected shape.
TEST(Markup, LongInputs) {
  // The number has to stay even for the fence count below, and divisible by 10 for the mixed text.
  const std::size_t n = 200'000;

  std::string openers;
  for (std::size_t i = 0; i < n; ++i)
    openers += "``` *a _b ~c `d ";
  // The text holds n fence marks, which pair into n / 2 code blocks. Each pair is followed by the
  // text up to the next mark or the end, which adds n / 2 paragraphs and makes n blocks.
  auto blocks = markup::parse(openers);
  // Fences pair up; the text between pairs and after the last one is a paragraph each.
  ASSERT_EQ(blocks.size(), n);

  std::string unclosed = "```";
  unclosed.append(n * 8, 'x');
  blocks = markup::parse(unclosed);
  ASSERT_EQ(blocks.size(), 1u);
  const auto &only = std::get<RichBlock::Paragraph>(blocks[0].value).runs;
  ASSERT_EQ(only.size(), 1u);
  // The three extra characters are the backquotes of the unclosed fence, which stay in the text.
  EXPECT_EQ(std::get<MarkupItem::Text>(only[0].item.value).text.size(), n * 8 + 3);

  std::string many;
  for (std::size_t i = 0; i < n / 10; ++i)
    many += "*b* `c` <@1> http://x.example/ ";
  blocks = markup::parse(many);
  ASSERT_EQ(blocks.size(), 1u);
  // One repetition gives eight runs: the bold b, the code, the mention and the link, with a space
  // after each of them.
  EXPECT_EQ(std::get<RichBlock::Paragraph>(blocks[0].value).runs.size(), n / 10 * 8);

  std::string long_link = "https://";
  long_link.append(n * 8, 'a');
  long_link += "...";
  blocks = markup::parse(long_link);
  const auto &link_runs = std::get<RichBlock::Paragraph>(blocks[0].value).runs;
  ASSERT_EQ(link_runs.size(), 2u);
  EXPECT_EQ(std::get<MarkupItem::Link>(link_runs[0].item.value).url.size(), n * 8 + 8);

  // One long emphasis that never closes: the pass may give up, but the text survives whole.
  std::string stars = " *";
  stars.append(n * 8, 'a');
  blocks = markup::parse(stars);
  std::string joined;
  // The number of runs is left open and just their joined text is compared. std::get throws if a
  // run is anything but text, so the star may not have turned into another item.
  for (const auto &run : std::get<RichBlock::Paragraph>(blocks[0].value).runs) {
    joined += std::get<MarkupItem::Text>(run.item.value).text;
  }
  EXPECT_EQ(joined, stars);
}

TEST(CodeSpans, ScansLikeTheMarkup) {
  struct SpanCase {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  // The pairs are byte offsets, begin included and end not, and they cover the backquotes. In
  // "``a`" the first backquote would enclose nothing, so the span starts at 1 and ends at 4. In
  // "`a\n`b`" the first one meets a line feed before a closer, and the search resumes at 3.
  const std::vector<SpanCase> span_cases = {
      {"", {}},
      {"`a`", {{0, 3}}},
      {"``a`", {{1, 4}}},
      {"`a\n`b`", {{3, 6}}},
      {"`a` `b`", {{0, 3}, {4, 7}}},
      {"```", {}},
      {"`ab", {}},
      {"x`<@1>`y", {{1, 7}}},
  };
  for (const auto &c : span_cases) {
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const auto &span : code_spans::code_spans(c.text)) {
      // The spans are copied into pairs so that the whole list can be compared with the expected
      // one in a single check, order included.
      got.emplace_back(span.begin, span.end);
      // A span holds offsets, not text, so the source has to be passed again to get its content.
      // Empty content is ruled out because backquotes with nothing between them form no span.
      EXPECT_FALSE(span.content(c.text).empty());
    }
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

}  // namespace
