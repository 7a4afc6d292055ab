// Blind search tokens: the shared normalisation (tokens blanked, full lower case, NFKD, marks
// removed, letter and number runs), the terms of a message with their cut and limit, and golden
// token vectors under fixed keys (computed independently with Python's hmac module).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dwen/core/conversation/search_tokens.hpp"

namespace {

namespace search = dwen::core::search;
namespace codec = dwen::proto::codec;

codec::SymmetricKey counting_key() {
  codec::SymmetricKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(i);
  }
  return key;
}

codec::SymmetricKey filled_key(std::uint8_t byte) {
  codec::SymmetricKey key;
  key.fill(byte);
  return key;
}

std::vector<std::string> words(std::initializer_list<const char *> list) {
  return {list.begin(), list.end()};
}

TEST(SearchNormalize, Words) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"Café-Bar <@12> 2026-01-01", words({"cafe", "bar", "2026", "01", "01"})},
      {"<@12>hello<#3>world", words({"hello", "world"})},
      {"don't", words({"don", "t"})},
      {"\xEF\xBC\xA6\xEF\xBD\x8F\xEF\xBD\x8F \xEF\xAC\x81ne x\xC2\xB2",
       words({"foo", "fine", "x2"})},
      {"\xC3\x84rger arger", words({"arger", "arger"})},
      {"Stra\xC3\x9F"
       "e",
       words({"stra\xC3\x9F"
              "e"})},
      {"\xC4\xB0stanbul", words({"istanbul"})},  // U+0130: i and a combining dot, the dot removed
      {"\xF0\x9F\x91\x8D !!! <!here> <@1>", words({})},
      {"<@ unclosed", words({"unclosed"})},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C",
       words({"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE4\xB8\x96\xE7\x95\x8C"})},
      {"", words({})},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(search::normalize(c.text), c.words) << c.text;
  }
}

TEST(SearchTokens, GoldenVectors) {
  const auto key = counting_key();
  // The worked example: terms cafe, caf, bar, 2026, 202 and 01, sorted by token.
  EXPECT_EQ(search::message_tokens("Café-Bar <@12> 2026-01-01", key),
            words({"0caabc3e8a4e4382f8dc124ba987515955cc750a00d3bda8c2d902ae210c1342",
                   "258ffbc373e09ea18e7d9c1457b8b811fac6ddc4b831a777d57888d7e4b893e3",
                   "3926525aa00cd4d4f7cb5afd6f8687c760a4edd6f98915af98112db324c5a686",
                   "594144681f14e3707b180ee458d3d97548e026f7fa148369b483a917612770f6",
                   "5a773fe5e60136d98e488e7f23331bf85da9bc5a34e358a284218633990f8ec2",
                   "76c42bd8fabb5366029701e4a8e5138965fa11777c8b2c57c8faaf5ecdfbb5ca"}));
  EXPECT_EQ(search::token(filled_key(0x42), "hello"),
            "80b8db3cef474c5ab5a69b0a2fd2826559ae25cd8883bd5ee820f2e6ae50c599");
  EXPECT_EQ(search::token(key, "\xC3\xA4rger"),
            "417abb5007563b22a73e67efaadf2bda98f21feebb68d58136b00d6f1bb69337");
}

TEST(SearchTokens, TermsOfAMessage) {
  const auto key = counting_key();
  auto tokens_of = [&](std::initializer_list<const char *> terms) {
    std::vector<std::string> out;
    for (const char *t : terms) {
      out.push_back(search::token(key, t));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char *text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a b c", {}},                         // one-character words give nothing
      {"ok", tokens_of({"ok"})},             // two characters: the word alone
      {"abc", tokens_of({"abc"})},           // three: the word alone
      {"word", tokens_of({"word", "wor"})},  // beginnings of 3..n-1
      {"don't", tokens_of({"don"})},
      {"word word WORD", tokens_of({"word", "wor"})},
      {"\xC3\x84rger", tokens_of({"arger", "arg", "arge"})},
      {"\xF0\x9F\x98\x80 <@5> ...", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(search::message_tokens(c.text, key), c.tokens) << c.text;
  }
  // Straße keeps its ß and does not meet strasse.
  EXPECT_NE(search::message_tokens("Stra\xC3\x9F"
                                   "e",
                                   key),
            search::message_tokens("strasse", key));
}

TEST(SearchTokens, LongWordsAndTheTermLimit) {
  const auto key = counting_key();
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz1234";
  std::vector<std::string> expected;
  for (std::size_t n = 3; n <= 24; ++n) {
    expected.push_back(search::token(key, thirty.substr(0, n)));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(search::message_tokens(thirty, key), expected);

  // Characters, not bytes, are counted: 25 two-byte letters are cut to 24.
  std::string cyrillic;
  for (int i = 0; i < 25; ++i) {
    cyrillic += "\xD0\xB6";
  }
  EXPECT_EQ(search::message_tokens(cyrillic, key).size(), 22u);

  // Distinct long words of 22 terms each: the set passes 399 terms on the 19th word (418), after
  // which nothing more is taken.
  std::string text;
  for (int w = 0; w < 25; ++w) {
    std::string word(24, 'a');
    word[0] = static_cast<char>('a' + w);
    text += word + " ";
  }
  const auto limited = search::message_tokens(text, key);
  EXPECT_EQ(limited.size(), 19u * 22u);
  EXPECT_LE(limited.size(), 421u);
  const std::set<std::string> set(limited.begin(), limited.end());
  EXPECT_FALSE(set.contains(search::token(key, "t" + std::string(23, 'a'))));  // the 20th word
  EXPECT_TRUE(set.contains(search::token(key, "s" + std::string(23, 'a'))));   // the 19th

  // Repeats never count towards the limit.
  std::string repeats;
  for (int i = 0; i < 500; ++i) {
    repeats += "alpha beta ";
  }
  repeats += "omega";
  EXPECT_TRUE(std::ranges::binary_search(search::message_tokens(repeats, key),
                                         search::token(key, "omega")));
}

TEST(SearchTokens, WordUnderSeveralKeys) {
  const auto a = counting_key();
  const auto b = filled_key(0x42);
  const codec::SymmetricKeyView both[] = {a, b, a};
  const auto tokens = search::word_tokens("hello", both);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_TRUE(std::is_sorted(tokens.begin(), tokens.end()));
  EXPECT_TRUE(std::ranges::binary_search(tokens, search::token(b, "hello")));
  EXPECT_TRUE(search::word_tokens("hello", {}).empty());
  // The word is used as given, without normalising.
  const codec::SymmetricKeyView one[] = {a};
  EXPECT_EQ(search::word_tokens("Hello", one), words({search::token(a, "Hello").c_str()}));
  EXPECT_NE(search::token(a, "Hello"), search::token(a, "hello"));
}

}  // namespace
