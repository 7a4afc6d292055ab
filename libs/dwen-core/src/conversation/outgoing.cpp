#include "dwen/core/conversation/outgoing.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "dwen/core/text/code_spans.hpp"
#include "dwen/i18n/text.hpp"
#include "text/pattern.hpp"

namespace dwen::core::outgoing {
namespace {

using text::detail::Pattern;

// Look-around patterns get a step limit; the others need none.
text::detail::PatternOptions outgoing_options(bool look_around) {
  return {.match_limit = look_around ? std::optional<std::uint32_t>(text::detail::look_around_limit)
                                     : std::nullopt};
}

const Pattern &handle_regex() {
  static const Pattern p(R"((?i)(^|[^\w<@.])@([a-z0-9][a-z0-9._-]{0,39})(?![\w-]))",
                         outgoing_options(true));
  return p;
}
const Pattern &channel_regex() {
  static const Pattern p(R"((?i)(^|[^\w<&#])#([a-z0-9][a-z0-9_-]{0,79})(?![\w-]))",
                         outgoing_options(true));
  return p;
}
const Pattern &stored_token_regex() {
  static const Pattern p(R"(<@(\d+)>|<#(\d+)>|<!(here|channel)>)", outgoing_options(false));
  return p;
}
const Pattern &user_token_regex() {
  static const Pattern p(R"(<@(\d+)>)", outgoing_options(false));
  return p;
}

// Replaces every match, left to right and not overlapping. `replace` appends the replacement of a
// match to the output. When a search gives up at its step limit the rest of the text is copied
// unchanged: a pass always yields a text, at worst with some mentions left as typed.
std::string
replace_all(const Pattern &pattern, std::string_view in,
            const std::function<void(std::string &, const Pattern::Search &)> &replace) {
  std::string out;
  out.reserve(in.size());
  Pattern::Search search(pattern);
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= in.size() && search.find(in, from) == Pattern::Outcome::Match) {
    out.append(in.substr(copied, search.begin() - copied));
    replace(out, search);
    copied = search.end();
    from = search.end() > search.begin() ? search.end() : search.end() + 1;
  }
  out.append(in.substr(copied));
  return out;
}

std::optional<std::int64_t> parse_id(std::string_view digits) {
  std::int64_t value = 0;
  const auto *end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

void append_id(std::string &out, std::int64_t id) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, id);
  out.append(buf, r.ptr);
}

// Walks the text as the markup reads it: fenced blocks (three backquotes to the next three) and,
// between them, inline code spans. `text` is called for each stretch outside code (possibly
// empty), `code` for each stretch of code including its backquotes.
void walk_code(std::string_view all, const std::function<void(std::string_view)> &text,
               const std::function<void(std::string_view)> &code) {
  auto inline_spans = [&](std::string_view segment) {
    std::size_t copied = 0;
    for (std::size_t from = 0; auto span = code_spans::next_code_span(segment, from);) {
      text(segment.substr(copied, span->begin - copied));
      code(segment.substr(span->begin, span->end - span->begin));
      copied = from = span->end;
    }
    text(segment.substr(copied));
  };
  // The fences are found as the markup finds them; the line feed after a closing fence stays
  // with the text that follows.
  std::size_t segment = 0;
  while (auto fence = code_spans::next_fence(all, segment)) {
    const std::size_t after_close = fence->code_end + 3;
    inline_spans(all.substr(segment, fence->begin - segment));
    code(all.substr(fence->begin, after_close - fence->begin));
    segment = after_close;
  }
  inline_spans(all.substr(segment));
}

std::string convert_outside_code(std::string_view text,
                                 const std::function<std::string(std::string_view)> &convert) {
  std::string out;
  out.reserve(text.size());
  walk_code(
      text, [&](std::string_view piece) { out += convert(piece); },
      [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace

std::string encode_segment(std::string_view text, const MentionDirectory &directory) {
  const std::string handles =
      replace_all(handle_regex(), text, [&](std::string &out, const Pattern::Search &m) {
        const std::string_view before = m.group(text, 1);
        std::string name = i18n::to_lower(m.group(text, 2));
        std::size_t keep = name.size();
        while (keep > 0 && name[keep - 1] == '.') {
          --keep;
        }
        const std::string_view tail = std::string_view(name).substr(keep);
        const std::string_view word = std::string_view(name).substr(0, keep);
        if (word == "here") {
          out.append(before).append("<!here>").append(tail);
        } else if (word == "channel" || word == "everyone") {
          out.append(before).append("<!channel>").append(tail);
        } else if (auto it = directory.by_handle.find(word); it != directory.by_handle.end()) {
          out.append(before).append("<@");
          append_id(out, it->second);
          out.append(">").append(tail);
        } else {
          out.append(text.substr(m.begin(), m.end() - m.begin()));
        }
      });
  const std::string_view in = handles;
  return replace_all(channel_regex(), in, [&](std::string &out, const Pattern::Search &m) {
    const std::string name = i18n::to_lower(m.group(in, 2));
    if (auto it = directory.by_name.find(name); it != directory.by_name.end()) {
      out.append(m.group(in, 1)).append("<#");
      append_id(out, it->second);
      out.append(">");
    } else {
      out.append(in.substr(m.begin(), m.end() - m.begin()));
    }
  });
}

std::string decode_segment(std::string_view text, const MentionNames &names) {
  return replace_all(stored_token_regex(), text, [&](std::string &out, const Pattern::Search &m) {
    const std::string_view whole = text.substr(m.begin(), m.end() - m.begin());
    auto lookup = [&](std::uint32_t group, const std::map<std::int64_t, std::string> &map,
                      char sign) {
      const auto id = parse_id(m.group(text, group));
      const auto it = id ? map.find(*id) : map.end();
      if (it == map.end()) {
        out.append(whole);
      } else {
        out.push_back(sign);
        out.append(it->second);
      }
    };
    if (m.took_part(1)) {
      lookup(1, names.handles, '@');
    } else if (m.took_part(2)) {
      lookup(2, names.channel_names, '#');
    } else {
      out.push_back('@');
      out.append(m.group(text, 3));
    }
  });
}

std::string prepare_text(std::string_view text, const MentionDirectory &directory) {
  std::string unix_lines;
  unix_lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    unix_lines.push_back(text[i]);
  }
  return convert_outside_code(i18n::trim_white_space(unix_lines), [&](std::string_view piece) {
    return encode_segment(piece, directory);
  });
}

std::string editable_text(std::string_view text, const MentionNames &names) {
  return convert_outside_code(text,
                              [&](std::string_view piece) { return decode_segment(piece, names); });
}

std::vector<std::int64_t> mention_ids(std::string_view text) {
  std::vector<std::int64_t> out;
  Pattern::Search search(user_token_regex());
  std::size_t from = 0;
  while (from <= text.size() && search.find(text, from) == Pattern::Outcome::Match) {
    if (auto id = parse_id(search.group(text, 1))) {
      out.push_back(*id);
    }
    from = search.end();
  }
  return out;
}

MentionTargets mention_targets(std::string_view text) {
  // Each stretch outside code is looked at on its own, so that characters on the two sides of a
  // code span never join into a token the message does not show.
  MentionTargets out;
  bool channel = false;
  bool here = false;
  walk_code(
      text,
      [&](std::string_view piece) {
        const auto ids = mention_ids(piece);
        out.mentions.insert(out.mentions.end(), ids.begin(), ids.end());
        channel = channel || piece.find("<!channel>") != std::string_view::npos;
        here = here || piece.find("<!here>") != std::string_view::npos;
      },
      [](std::string_view) {});
  std::sort(out.mentions.begin(), out.mentions.end());
  out.mentions.erase(std::unique(out.mentions.begin(), out.mentions.end()), out.mentions.end());
  if (channel) {
    out.mention_all = "channel";
  } else if (here) {
    out.mention_all = "here";
  }
  return out;
}

}  // namespace dwen::core::outgoing
