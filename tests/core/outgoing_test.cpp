// Mentions between typed and stored form: line ends and trimming, the handle, broadcast and
// channel rules, code left alone exactly where the markup shows code, writing tokens back as
// names, and the mention targets of a stored text.
#include <gtest/gtest.h>

#include "dwen/core/conversation/outgoing.hpp"

namespace {

namespace outgoing = dwen::core::outgoing;

outgoing::MentionDirectory directory() {
  outgoing::MentionDirectory d;
  d.by_handle = {{"ops", 7}, {"ops-x", 8}, {"here", 9}, {"a.b", 10}, {"Upper", 11}};
  d.by_name = {{"general", 3}, {std::string(80, 'c'), 4}, {std::string(81, 'c'), 5}};
  return d;
}

struct Case {
  const char *in;
  std::string out;
};

TEST(PrepareText, LineEndsAndTrimming) {
  const Case cases[] = {
      {"  hi\r\n\r\n", "hi"},
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\rb"},
      {"\xE3\x80\x80 x \xC2\xA0", "x"},  // U+3000 and U+00A0 are White_Space
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::prepare_text(c.in, {}), c.out) << c.in;
  }
}

TEST(EncodeSegment, Handles) {
  const std::string h41 = "@" + std::string(41, 'a');
  const std::string h40 = "@" + std::string(40, 'a');
  auto d = directory();
  d.by_handle[std::string(40, 'a')] = 40;
  const Case cases[] = {
      {"@ops", "<@7>"},         {"@Ops", "<@7>"},
      {"@ops.", "<@7>."},       {"@ops...", "<@7>..."},
      {"(@ops)", "(<@7>)"},     {"hi @ops and @ops", "hi <@7> and <@7>"},
      {"@ops-x", "<@8>"},       {"@a.b", "<@10>"},
      {"name@ops", "name@ops"}, {"x.@ops", "x.@ops"},
      {"@@ops", "@@ops"},       {"<@7>", "<@7>"},
      {"@nobody", "@nobody"},   {"@NoBody.", "@NoBody."},
      {"@upper", "@upper"},  // a directory key with capitals is never found
      {"@ops_x", "@ops_x"},  // stops before a word character: no match at all
      {h40.c_str(), "<@40>"},   {h41.c_str(), h41},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::encode_segment(c.in, d), c.out) << c.in;
  }
}

TEST(EncodeSegment, BroadcastsWinOverPeople) {
  const Case cases[] = {
      {"@here", "<!here>"},        {"@HERE", "<!here>"},   {"@channel", "<!channel>"},
      {"@everyone", "<!channel>"}, {"@here.", "<!here>."}, {"@Everyone!", "<!channel>!"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::encode_segment(c.in, directory()), c.out) << c.in;
    EXPECT_EQ(outgoing::encode_segment(c.in, {}), c.out) << c.in;
  }
}

TEST(EncodeSegment, Channels) {
  const std::string c80 = "#" + std::string(80, 'c');
  const std::string c81 = "#" + std::string(81, 'c');
  const Case cases[] = {
      {"#general", "<#3>"},
      {"#General", "<#3>"},
      {"see #general.", "see <#3>."},
      {"&#39;", "&#39;"},
      {"a#general", "a#general"},
      {"##general", "##general"},
      {"#unknown", "#unknown"},
      {c80.c_str(), "<#4>"},
      {c81.c_str(), c81},
      {"@ops in #general", "<@7> in <#3>"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::encode_segment(c.in, directory()), c.out) << c.in;
  }
}

TEST(PrepareText, CodeIsLeftAlone) {
  const Case cases[] = {
      {"`@ops`", "`@ops`"},
      {"```\n@ops\n```", "```\n@ops\n```"},
      {"```@ops```", "```@ops```"},
      {"``@ops", "``<@7>"},        // an empty span is no code
      {"`x`@ops", "`x`<@7>"},      // right after a closing backquote
      {"`a\n@ops`", "`a\n<@7>`"},  // a span does not cross a line feed
      {"@ops `@ops` @ops", "<@7> `@ops` <@7>"},
      // The markup takes fences first, so the inline-looking span inside this fence is code too.
      {"`a```@ops```", "`a```@ops```"},
      {"```open @ops", "```open <@7>"},  // an unclosed fence is text
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::prepare_text(c.in, directory()), c.out) << c.in;
  }
}

TEST(EditableText, TokensBackToNames) {
  outgoing::MentionNames names;
  names.handles = {{7, "ops"}};
  names.channel_names = {{3, "general"}};
  const Case cases[] = {
      {"<@7> and <#3>", "@ops and #general"},
      {"<@8>", "<@8>"},
      {"<!here>", "@here"},
      {"<!channel>", "@channel"},
      {"<!everyone>", "<!everyone>"},
      {"<@99999999999999999999>", "<@99999999999999999999>"},
      {"`<@7>` <@7>", "`<@7>` @ops"},
      {"  <@7>\r\n", "  @ops\r\n"},  // neither trimmed nor changed at line ends
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::editable_text(c.in, names), c.out) << c.in;
  }
}

TEST(MentionTargets, IdsAndBroadcast) {
  struct TargetCase {
    const char *text;
    outgoing::MentionTargets targets;
  };
  const TargetCase cases[] = {
      {"<@5> <@3> <@5>", {{3, 5}, std::nullopt}},
      {"<!here> <!channel>", {{}, "channel"}},
      {"<!here>", {{}, "here"}},
      {"`<@5>`", {{}, std::nullopt}},
      {"```\n<!channel>\n```", {{}, std::nullopt}},
      {"<@99999999999999999999> <@-1>", {{}, std::nullopt}},
      {"<@5>", {{5}, std::nullopt}},
      // Characters on the two sides of a code span never join into a token.
      {"<@`x`5>", {{}, std::nullopt}},
      {"nobody", {{}, std::nullopt}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outgoing::mention_targets(c.text), c.targets) << c.text;
  }
  EXPECT_EQ(outgoing::mention_ids("<@2> <@1> <@2> <@x>"), (std::vector<std::int64_t>{2, 1, 2}));
}

TEST(Mentions, RoundTrip) {
  outgoing::MentionNames names;
  names.handles = {{7, "ops"}};
  names.channel_names = {{3, "general"}};
  const std::string typed = "hey @ops, see #general and `@ops` @here";
  const std::string stored = outgoing::prepare_text(typed, directory());
  EXPECT_EQ(stored, "hey <@7>, see <#3> and `@ops` <!here>");
  EXPECT_EQ(outgoing::editable_text(stored, names), typed);
}

}  // namespace
