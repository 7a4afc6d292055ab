/*
 * Turns message text into blocks of styled runs. parse removes U+0000, cuts the text at fences and
 * hands each stretch between them to segment_blocks. There, the code, link and token passes each
 * move what they find into one shared item list and leave a numbered placeholder, so later passes
 * can't read inside it. The emphasis passes then swap marker pairs for on and off marks, and runs
 * resolves marks and placeholders line by line. The order of the passes matters: a placeholder's
 * number is an index into that list.
 */
#include "dwen/core/text/markup.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <array>

#include "dwen/core/text/code_spans.hpp"
#include "dwen/i18n/text.hpp"
#include "text/pattern.hpp"

namespace dwen::core::markup {
namespace {

// ---------------------------------------------------------------------------------------------
// Compiled patterns

using text::detail::Pattern;
using text::detail::PatternOptions;
using Outcome = Pattern::Outcome;
constexpr std::uint32_t look_around_limit = text::detail::look_around_limit;

// Markup's patterns: "$" only at the very end.
PatternOptions markup_options(std::optional<std::uint32_t> match_limit) {
  return {.dollar_end_only = true, .match_limit = match_limit};
}

// A word boundary, "http" or "https", "://", then a run that ends on a character that is not
// trailing punctuation. U+0000 is excluded from both classes: it only ever appears as the edge
// of a placeholder, and a link must end before one instead of swallowing the item it stands for.
const Pattern &url_regex() {
  static const Pattern pattern(R"(\bhttps?://[^\s<\x{0}]+[^\s<\x{0}.,:;"')\]!?*_~])",
                               markup_options(std::nullopt));
  return pattern;
}

// "<@12>" fills group 1 with "@" and group 2 with "12"; "<!here>" fills group 3 alone. token_pass
// tells the forms apart by which groups took part.
const Pattern &token_regex() {
  static const Pattern pattern(R"(<(@|#)(\d+)>|<!(here|channel|everyone)>)",
                               markup_options(std::nullopt));
  return pattern;
}

struct Emphasis {
  char marker;
  std::string_view on;
  std::string_view off;
  const Pattern *pattern;
};

// For "*" the source is (^|[\s(>\x{0}])\*(?!\s)([^\*\n]+?)\*(?=$|[\s).,!?:;<\x{0}]). Group 1 is
// the character before the opener, group 2 the content, which can't cross a line feed. The
// character after the closer is looked at but not consumed, so in "*a* *b*" the one space ends the
// first match and still opens the second. U+0000 on both sides lets emphasis touch a placeholder.
const std::array<Emphasis, 3> &emphasis_regexes() {
  static const std::array<Emphasis, 3> all = [] {
    auto build = [](char marker) {
      std::string source = R"((^|[\s(>\x{0}])\)";
      source += marker;
      source += R"((?!\s)([^\)";
      source += marker;
      source += R"(\n]+?)\)";
      source += marker;
      source += R"((?=$|[\s).,!?:;<\x{0}]))";
      // Built once and kept for the life of the process.
      return new Pattern(source, markup_options(look_around_limit));
    };
    // The order of the marks is a contract with runs, which takes the last byte minus 0x80: half
    // of it picks bold, italic or strike, and an even value means on.
    return std::array<Emphasis, 3>{
        Emphasis{'*', "\xEE\x80\x80", "\xEE\x80\x81", build('*')},
        Emphasis{'_', "\xEE\x80\x82", "\xEE\x80\x83", build('_')},
        Emphasis{'~', "\xEE\x80\x84", "\xEE\x80\x85", build('~')},
    };
  }();
  return all;
}

// ---------------------------------------------------------------------------------------------
// Passes

void append_placeholder(std::string &out, std::size_t index) {
  // A 64-bit index has at most 20 digits, so to_chars always has room and its error code can be
  // ignored.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  (void)ec;
  out.push_back('\0');
  out.append(digits, end);
  out.push_back('\0');
}

// Replaces every match of the pattern, left to right and not overlapping, by what `replace`
// appends. A search that hits its step limit leaves the rest of the text as it is.
template <class Replace>
std::string replace_all(const Pattern &pattern, std::string_view in, Replace replace) {
  std::string out;
  out.reserve(in.size());
  Pattern::Search search(pattern);
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= in.size() && search.find(in, from) == Outcome::Match) {
    // Copies the untouched text between the previous match and this one; the final append after
    // the loop does the same for what follows the last match.
    out.append(in.substr(copied, search.begin() - copied));
    replace(out, search);
    copied = search.end();
    // No pattern here matches the empty text, so every match moves forward.
    from = search.end() > search.begin() ? search.end() : search.end() + 1;
  }
  out.append(in.substr(copied));
  return out;
}

// Must run first: it hides the content of a code span, so "*a*" between backquotes keeps its
// asterisks instead of turning bold.
std::string code_pass(std::string_view in, std::vector<MarkupItem> &items) {
  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  for (std::size_t from = 0; auto span = code_spans::next_code_span(in, from);) {
    out.append(in.substr(copied, span->begin - copied));
    // The placeholder takes the list size before the push, which is the index the new item is
    // about to get. Swapping the two lines would make it point one too far.
    append_placeholder(out, items.size());
    items.push_back({MarkupItem::Code{std::string(span->content(in))}});
    copied = from = span->end;
  }
  out.append(in.substr(copied));
  return out;
}

std::string link_pass(std::string &&text, std::vector<MarkupItem> &items) {
  if (text.find("http") == std::string::npos) {
    return std::move(text);
  }
  // This view reads the caller's string, which stays intact until replace_all has built its
  // separate result.
  const std::string_view in = text;
  return replace_all(url_regex(), in, [&](std::string &out, const Pattern::Search &m) {
    append_placeholder(out, items.size());
    items.push_back({MarkupItem::Link{std::string(m.group(in, 0))}});
  });
}

// Gives 0 when the digits don't form an std::int64_t: 9223372036854775808 is one too large, and \d
// in UCP mode also matches digits of other scripts, which from_chars refuses.
std::int64_t token_id(std::string_view digits) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return 0;
  }
  return id;
}

std::string token_pass(std::string &&text, std::vector<MarkupItem> &items) {
  if (text.find('<') == std::string::npos) {
    return std::move(text);
  }
  const std::string_view in = text;
  return replace_all(token_regex(), in, [&](std::string &out, const Pattern::Search &m) {
    append_placeholder(out, items.size());
    auto &item = items.emplace_back();
    // Group 3 belongs to the second alternative, so when it took part groups 1 and 2 are unset.
    // Otherwise "<#42>" gives "#" and "42", a channel with id 42.
    if (m.took_part(3)) {
      item.value = MarkupItem::Broadcast{std::string(m.group(in, 3))};
    } else if (m.group(in, 1) == "@") {
      item.value = MarkupItem::User{token_id(m.group(in, 2))};
    } else {
      item.value = MarkupItem::Channel{token_id(m.group(in, 2))};
    }
  });
}

std::string emphasis_pass(const Emphasis &emphasis, std::string text) {
  if (text.find(emphasis.marker) == std::string::npos) {
    return text;
  }
  return replace_all(*emphasis.pattern, text, [&](std::string &out, const Pattern::Search &m) {
    // Group 1 is part of the match and has to be put back, or the space in "a *b*" would vanish
    // along with the asterisks.
    out.append(m.group(text, 1));
    out.append(emphasis.on);
    out.append(m.group(text, 2));
    out.append(emphasis.off);
  });
}

// The scalar at the start of the text and its length in bytes, or none for ill-formed bytes.
std::optional<std::pair<char32_t, std::size_t>> first_scalar(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    return std::pair{char32_t{lead}, std::size_t{1}};
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length; a lower result is an overlong form. C0 A0 decodes
  // to 0x20, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 80 83 goes from 2 to 0x80 to 0x2003, an em space of
    // length 3.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{value, length};
}

// Splitting into lines comes after the passes, so a ">" that closed a token is already gone.
// Consecutive ">" lines collect in one open quote, and another line closes it: ">a", ">b", "c"
// give a quote of two lines, then a paragraph.
void segment_blocks(std::string_view segment, std::vector<RichBlock> &blocks) {
  std::vector<MarkupItem> items;
  std::string text = code_pass(segment, items);
  text = link_pass(std::move(text), items);
  text = token_pass(std::move(text), items);
  for (const Emphasis &emphasis : emphasis_regexes()) {
    text = emphasis_pass(emphasis, std::move(text));
  }

  std::optional<RichBlock::Quote> quote;
  std::string_view rest = text;
  while (true) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.front() == '>') {
      line.remove_prefix(1);
      // At most one white-space character after ">" is dropped, whatever its byte length; further
      // indentation is kept.
      if (auto scalar = first_scalar(line); scalar && i18n::is_white_space(scalar->first)) {
        line.remove_prefix(scalar->second);
      }
      if (!quote) {
        quote.emplace();
      }
      quote->lines.push_back(runs(line, items));
    } else {
      if (quote) {
        blocks.push_back({std::move(*quote)});
        // Moving out of an optional leaves it engaged, so without the reset the next quote would
        // continue in the moved-from value.
        quote.reset();
      }
      blocks.push_back({RichBlock::Paragraph{runs(line, items)}});
    }
    // Tested after the line is handled, so an empty segment still yields one empty paragraph.
    if (newline == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(newline + 1);
  }
  if (quote) {
    blocks.push_back({std::move(*quote)});
  }
}

using code_spans::next_fence;

std::string_view drop_one_newline(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return text;
}

// Parses the unsigned decimal of a placeholder: an optional "+", then ASCII digits only.
std::optional<std::uint64_t> placeholder_index(std::string_view text) {
  // from_chars doesn't accept a leading plus, so it is removed here; a lone "+" then counts as
  // empty.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Undoes what the passes encoded. All three flags start off for each line, which works because
// emphasis content can't hold a line feed and so both marks of a pair lie on one line.
Line runs(std::string_view line, std::span<const MarkupItem> items) {
  Line out;
  std::string buffer;
  bool bold = false;
  bool italic = false;
  bool strike = false;
  auto flush = [&] {
    if (!buffer.empty()) {
      out.push_back({{MarkupItem::Text{std::move(buffer)}}, bold, italic, strike});
      // A moved-from string has unspecified content; clearing it makes the buffer reliably empty
      // for the next run.
      buffer.clear();
    }
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // The marks U+E000..U+E005 are EE 80 80..EE 80 85 in UTF-8.
    if (c == '\xEE' && i + 2 < line.size() && line[i + 1] == '\x80' &&
        static_cast<unsigned char>(line[i + 2]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 2]) <= 0x85) {
      // Text gathered so far must go out under the old flags before the mark changes them.
      flush();
      // Byte 0x83 gives mark 3: odd, so off, and 3 / 2 = 1, so italic.
      const int mark = static_cast<unsigned char>(line[i + 2]) - 0x80;
      const bool on = mark % 2 == 0;
      switch (mark / 2) {
      case 0:
        bold = on;
        break;
      case 1:
        italic = on;
        break;
      default:
        strike = on;
        break;
      }
      i += 3;
    } else if (c == '\0') {
      flush();
      const std::size_t close = line.find('\0', i + 1);
      const std::size_t stop = close == std::string_view::npos ? line.size() : close;
      const auto index = placeholder_index(line.substr(i + 1, stop - i - 1));
      // An unreadable or out-of-range index adds nothing to the line. A valid item takes the flags
      // in force where it stands.
      if (index && *index < items.size()) {
        out.push_back({items[*index], bold, italic, strike});
      }
      i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      buffer.push_back(c);
      ++i;
    }
  }
  flush();
  return out;
}

std::vector<RichBlock> parse(std::string_view input) {
  // Placeholders are built from U+0000, so none may come from the text itself.
  std::string without_nul;
  std::string_view all = input;
  if (input.find('\0') != std::string_view::npos) {
    without_nul.reserve(input.size());
    for (std::size_t from = 0; from < input.size();) {
      const std::size_t nul = input.find('\0', from);
      const std::size_t stop = nul == std::string_view::npos ? input.size() : nul;
      without_nul.append(input.substr(from, stop - from));
      from = stop + 1;
    }
    // The view now points into without_nul, which is declared at function level so that it
    // outlives the loop below.
    all = without_nul;
  }

  std::vector<RichBlock> blocks;
  std::size_t segment_begin = 0;
  // An opener with no closer yields no fence, so its backquotes stay in the tail and are parsed as
  // ordinary text.
  while (auto fence = next_fence(all, segment_begin)) {
    const auto segment = drop_one_newline(all.substr(segment_begin, fence->begin - segment_begin));
    if (!segment.empty()) {
      segment_blocks(segment, blocks);
    }
    // next_fence already skipped a line feed after the opener; this drops the one before the
    // closer, so a fence holding "x" on its own line gives just "x".
    const auto code =
        drop_one_newline(all.substr(fence->code_begin, fence->code_end - fence->code_begin));
    blocks.push_back({RichBlock::Code{std::string(code)}});
    segment_begin = fence->end;
  }
  const auto tail = drop_one_newline(all.substr(segment_begin));
  // The second condition gives empty input one paragraph, while text that ends with a fence gets
  // no empty paragraph after it.
  if (!tail.empty() || blocks.empty()) {
    segment_blocks(tail, blocks);
  }
  return blocks;
}

}  // namespace dwen::core::markup
