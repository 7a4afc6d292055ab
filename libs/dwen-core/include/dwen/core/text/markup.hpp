#pragma once

// The small line-based markup of message texts: fenced code between three backquotes, inline
// code between single backquotes, bare http(s) links, the stored mention tokens, emphasis with
// "*" (bold), "_" (italic) and "~" (strike), and quote lines that begin with ">". Parsing is a
// pure function of the text; it looks nothing up and may run on any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dwen::core::markup {

// The content of one run.
struct MarkupItem {
  struct Text {
    std::string text;
    friend bool operator==(const Text &, const Text &) = default;
  };
  // An inline code span, without its backquotes.
  struct Code {
    std::string text;
    friend bool operator==(const Code &, const Code &) = default;
  };
  // The whole matched link, as written; it is also the link's target.
  struct Link {
    std::string url;
    friend bool operator==(const Link &, const Link &) = default;
  };
  // A user id from "<@id>"; 0 when the digits do not make a signed 64-bit number.
  struct User {
    std::int64_t id = 0;
    friend bool operator==(const User &, const User &) = default;
  };
  // A conversation id from "<#id>"; 0 as for User.
  struct Channel {
    std::int64_t id = 0;
    friend bool operator==(const Channel &, const Channel &) = default;
  };
  // "here", "channel" or "everyone" from "<!word>".
  struct Broadcast {
    std::string word;
    friend bool operator==(const Broadcast &, const Broadcast &) = default;
  };

  std::variant<Text, Code, Link, User, Channel, Broadcast> value;

  friend bool operator==(const MarkupItem &, const MarkupItem &) = default;
};

struct StyledRun {
  MarkupItem item;
  bool bold = false;
  bool italic = false;
  bool strike = false;

  friend bool operator==(const StyledRun &, const StyledRun &) = default;
};

using Line = std::vector<StyledRun>;

struct RichBlock {
  // The runs of one line (empty for an empty line).
  struct Paragraph {
    Line runs;
    friend bool operator==(const Paragraph &, const Paragraph &) = default;
  };
  // Consecutive quote lines, each without its ">".
  struct Quote {
    std::vector<Line> lines;
    friend bool operator==(const Quote &, const Quote &) = default;
  };
  // A fenced code block, verbatim.
  struct Code {
    std::string text;
    friend bool operator==(const Code &, const Code &) = default;
  };

  std::variant<Paragraph, Quote, Code> value;

  friend bool operator==(const RichBlock &, const RichBlock &) = default;
};

// The blocks of a message text, in text order; never empty (an empty text gives one empty
// paragraph). Runs in time linear in the text's length.
std::vector<RichBlock> parse(std::string_view text);

// The runs of one line of marked text, where U+0000 index U+0000 stands for items[index] and the
// private-use characters U+E000..U+E005 switch bold, italic and strike on and off.
Line runs(std::string_view line, std::span<const MarkupItem> items);

}  // namespace dwen::core::markup
