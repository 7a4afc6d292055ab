/*
 * Checks the path of a typed search from text to request and from reply to page. The parser splits
 * the text into filters kept as typed, wanted words, excluded words and a link flag; the request
 * builder then turns the words into tokens under each key and lays out the JSON body. Reply
 * reading is tested apart from these, with literal JSON.
 */
#include "dwen/core/conversation/search.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace search = dwen::core::search;
namespace codec = dwen::proto::codec;
using Words = std::vector<std::string>;

namespace {

TEST(SearchQuery, Syntax) {
  struct QueryCase {
    std::string text;
    std::string q;
    Words words;
    Words exclude;
    bool link;
  };
  // A colon makes a filter only after a known name, so "to:bob" gives two plain words. Repeats
  // collapse among the wanted words and inside one excluded term ("-bar-bar"), but two separate
  // "-bar" terms stay two. One-character words are dropped, and the 30-letter word is cut to its
  // first 24.
  const std::vector<QueryCase> queries = {
      {"hello world", "", {"hello", "world"}, {}, false},
      {"  hello\t\xE3\x80\x80world  ", "", {"hello", "world"}, {}, false},
      {"IN:General hello", "IN:General", {"hello"}, {}, false},
      {"in:", "", {"in"}, {}, false},
      {"to:bob", "", {"to", "bob"}, {}, false},
      {"12:30", "", {"12", "30"}, {}, false},
      {"has:link", "has:link", {}, {}, true},
      {"HAS:Link", "HAS:Link", {}, {}, true},
      {"has:links", "has:links", {}, {}, false},
      {"before:2026-01-01 from:@ana", "before:2026-01-01 from:@ana", {}, {}, false},
      {"-lunch", "", {}, {"lunch"}, false},
      {"-", "", {}, {}, false},
      {"-a", "", {}, {}, false},
      {"- lunch", "", {"lunch"}, {}, false},
      {"-in:general", "", {}, {"in", "general"}, false},
      {"\"big plan\"", "", {"big", "plan"}, {}, false},
      {"a b c", "", {}, {}, false},
      {"foo foo -bar -bar", "", {"foo"}, {"bar", "bar"}, false},
      {"-bar-bar", "", {}, {"bar"}, false},
      {"Caf\xC3\xA9 CAFE", "", {"cafe"}, {}, false},
      {"abcdefghijklmnopqrstuvwxyzabcd", "", {"abcdefghijklmnopqrstuvwx"}, {}, false},
      {"", "", {}, {}, false},
  };
  for (const auto &c : queries) {
    const auto got = search::parse_query(c.text);
    EXPECT_EQ(got.q, c.q) << c.text;
    EXPECT_EQ(got.words, c.words) << c.text;
    EXPECT_EQ(got.exclude, c.exclude) << c.text;
    EXPECT_EQ(got.link, c.link) << c.text;
  }
}

TEST(SearchQuery, RequestBody) {
  codec::SymmetricKey a{}, b{};
  // The fills must differ: equal keys would give equal tokens, which word_tokens merges, and each
  // word would then have one token instead of two.
  a.fill(1);
  b.fill(2);
  const std::vector<codec::SymmetricKeyView> keys = {a, b};

  auto query = search::parse_query("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 -nope has:link in:x");
  // Parsing keeps all twelve words; the cut to ten happens later, in request_body.
  ASSERT_EQ(query.words.size(), 12u);
  const auto body = search::request_body(query, keys);
  std::vector<std::string> order;
  for (const auto &member : body)
    order.emplace_back(member.key());
  EXPECT_EQ(order, (std::vector<std::string>{"q", "words", "exclude", "link", "page"}));
  EXPECT_EQ(body.at("q"), "has:link in:x");
  EXPECT_EQ(body.at("page"), 0);
  const auto &words = body.at("words").as_array();
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words[0].as_array().size(), 2u);
  const auto expected = search::word_tokens("w1", keys);
  EXPECT_EQ(std::string(words[0].as_array()[0].as_string()), expected[0]);
  EXPECT_EQ(std::string(words[0].as_array()[1].as_string()), expected[1]);
  EXPECT_EQ(body.at("exclude").as_array().size(), 1u);
  // The link list is the tokens of "http" followed by those of "www", joined without sorting the
  // whole again, so the order matters here.
  auto link = search::word_tokens("http", keys);
  const auto www = search::word_tokens("www", keys);
  link.insert(link.end(), www.begin(), www.end());
  const auto &sent = body.at("link").as_array();
  ASSERT_EQ(sent.size(), link.size());
  for (std::size_t i = 0; i < link.size(); ++i)
    EXPECT_EQ(std::string(sent[i].as_string()), link[i]);

  // No keys: every word is still sent, as an empty list.
  const auto bare = search::request_body(search::parse_query("hello world"), {});
  // Compared as exact text, so member order and the empty lists count too.
  EXPECT_EQ(boost::json::serialize(bare),
            R"({"q":"","words":[[],[]],"exclude":[],"link":[],"page":0})");
}

TEST(SearchQuery, ReplyPage) {
  // Unknown members are ignored, and absent ones take defaults.
  auto only_messages = search::read_search_page(R"({"messages":[],"extra":{"x":[1]}})");
  ASSERT_TRUE(only_messages.has_value());
  EXPECT_FALSE(only_messages->more);
  EXPECT_EQ(only_messages->page, 0);
  EXPECT_TRUE(only_messages->conversations.empty());
  auto full = search::read_search_page(R"({"more":true,"page":3})");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->more);
  EXPECT_EQ(full->page, 3);
  // Refused in turn: a repeated member, a page that is text, a fractional page, cut-off JSON, a
  // top level that is no object, null for a list, and text after the end.
  for (const char *bad : {R"({"more":true,"more":false})", R"({"page":"1"})", R"({"page":1.5})",
                          R"([)", R"("text")", R"({"messages":null})", R"({} x)"}) {
    EXPECT_FALSE(search::read_search_page(bad).has_value()) << bad;
  }
}

}  // namespace
