// The readers of live payloads: records from a parsed value in object and array form, defaults,
// nulls, wrong types and integer bounds, and the element steps with their three outcomes.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "dwen/core/live/live.hpp"

namespace {

namespace live = dwen::core::live;
namespace records = dwen::core::records;

boost::json::value v(const char *text) {
  return boost::json::parse(text);
}

TEST(LiveUser, Table) {
  struct Case {
    const char *json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":5})", true},
      {R"({"id":"5"})", false},
      {R"({"id":5.0})", false},
      {R"({"id":-1})", true},
      {R"({"id":9223372036854775808})", false},
      {R"({"avatar_url":null})", true},
      {R"({"handle":null})", false},
      {R"({"status":null})", false},
      {R"({"id":1,"color":[1,2]})", true},
      {R"([7,"h"])", true},
      {R"([1,"","","","",false,false,null,{},false,null,"",null,null,null,null,null,null,null,
           null,null,null,null,null])",
       false},
      {R"("user")", false},
      {R"(5)", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(live::read_user_value(v(c.json)).has_value(), c.ok) << c.json;
  }
  const auto user = live::read_user_value(v(R"({"id":5})"));
  records::User expected;
  expected.id = 5;
  EXPECT_EQ(user.value(), expected);
  const auto array = live::read_user_value(v(R"([7,"h"])"));
  EXPECT_EQ(array->id, 7);
  EXPECT_EQ(array->handle, "h");
  EXPECT_EQ(live::read_user_value(v(R"({"id":-1})"))->id, -1);
  EXPECT_EQ(live::read_user_value(v(R"({})"))->status, records::Status{});
}

TEST(LiveStatus, Table) {
  EXPECT_EQ(live::read_status_value(v(R"({"emoji":"x"})")).value(),
            (records::Status{"x", "", std::nullopt}));
  EXPECT_EQ(live::read_status_value(v(R"({"expires_at":null})")).value(), records::Status{});
  EXPECT_FALSE(live::read_status_value(v("null")).has_value());
}

TEST(LiveIds, Table) {
  EXPECT_EQ(dwen::core::conversation::read_ids_value(v("[1,2,3]")).value(),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(dwen::core::conversation::read_ids_value(v("[]"))->empty());
  for (const char *bad : {R"([1,"2"])", "null", "[1.5]", "[18446744073709551615]", "{}"}) {
    EXPECT_FALSE(dwen::core::conversation::read_ids_value(v(bad)).has_value()) << bad;
  }
}

TEST(LiveSteps, EndElementOrError) {
  const auto elements =
      v(R"(["t", null, true, 5, [1,2], [{"emoji":"a"}], [{"id":1}], {"role":"owner"}, "x"])");
  live::Cursor cursor(elements.get_array());
  EXPECT_EQ(live::next_text_value(cursor).value(), std::optional<std::string>("t"));
  EXPECT_EQ(live::next_optional_text_value(cursor).value(),
            std::optional<std::optional<std::string>>(std::optional<std::string>{}));
  EXPECT_EQ(live::next_flag_value(cursor).value(), std::optional<bool>(true));
  EXPECT_EQ(live::next_optional_number_value(cursor).value()->value(), 5);
  EXPECT_EQ(live::next_ids_value(cursor).value()->size(), 2u);
  EXPECT_EQ(live::next_reaction_value(cursor).value()->at(0).emoji, "a");
  EXPECT_EQ(live::next_file_value(cursor).value()->at(0).id, 1);
  EXPECT_EQ(live::next_membership_value(cursor).value()->role, "owner");
  EXPECT_FALSE(live::next_flag_value(cursor).has_value());  // "x" is no flag; used up
  // At the end every step reports the end, not an error.
  EXPECT_EQ(live::next_text_value(cursor).value(), std::nullopt);
  EXPECT_EQ(live::next_optional_flag_value(cursor).value(), std::nullopt);

  const auto wrong = v(R"([null, 1, "s", [1,"2"], null])");
  live::Cursor errors(wrong.get_array());
  EXPECT_FALSE(live::next_text_value(errors).has_value());
  EXPECT_FALSE(live::next_optional_text_value(errors).has_value());
  EXPECT_FALSE(live::next_optional_number_value(errors).has_value());
  EXPECT_FALSE(live::next_ids_value(errors).has_value());
  EXPECT_FALSE(live::next_flag_value(errors).has_value());
}

TEST(LiveMessages, ConversationAndMessageFromValues) {
  namespace conv = dwen::core::conversation;
  const auto m = conv::read_message_value(
      v(R"({"id":3,"conversation_id":4,"reactions":[["x",1,[2]]],"files":[[1,2,"image","/f"]]})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->reactions.at(0), (conv::Reaction{"x", 1, {2}}));
  EXPECT_EQ(m->files.at(0), (conv::FileInfo{1, 2, "image", "/f"}));
  EXPECT_FALSE(conv::read_message_value(v(R"({"mentions":[1.0]})")).has_value());
  EXPECT_FALSE(conv::read_message_value(v("null")).has_value());
  const auto c = conv::read_conversation_value(v(R"({"id":2,"membership":{"muted":true}})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->membership->muted);
  EXPECT_EQ(conv::read_membership_value(v("null")).value(), std::nullopt);
  EXPECT_FALSE(conv::read_membership_value(v("[1]")).has_value());
  EXPECT_EQ(conv::read_event_value(v("null")).value(), std::nullopt);
  EXPECT_EQ(conv::read_reaction_value(v("[]"))->size(), 0u);
  EXPECT_FALSE(conv::read_file_value(v("null")).has_value());
  EXPECT_FALSE(conv::read_cipher_value(v(R"({"v":1})")).has_value());
}

}  // namespace
