// The member list reply as the members dialog reads it.
#include "dwen/core/api/members.hpp"

#include <gtest/gtest.h>

namespace {

namespace members = dwen::core::members;

// The list is read from a "members" key or from inside an outer array. One bad element refuses the
// whole reply, as does a repeated "members" key, while an unknown key such as "more" is ignored.
TEST(MembersReply, ObjectOrArrayFormAllOrNothing) {
  struct Case {
    const char *text;
    int count;  // -1: refused
  };
  // An empty list is a valid reply with count 0, so refusal needs its own mark, -1. A bare []
  // holds no inner list and is refused.
  const Case cases[] = {
      {R"({"members":[{"id":1,"role":"owner"},{"id":2}]})", 2},
      {R"({"more":true,"members":[]})", 0},
      {R"( [[{"id":3}]] )", 1},
      {R"({})", -1},
      {R"({"members":null})", -1},
      {R"({"members":[],"members":[]})", -1},
      {R"({"members":[1]})", -1},
      {R"({"members":[[1]]})", -1},
      {R"({"members":[{"id":"x"}]})", -1},
      {R"([])", -1},
      {R"({"members":[]} x)", -1},
      {R"(not json)", -1},
  };
  for (const auto &c : cases) {
    const auto read = members::read_members_reply(c.text);
    if (c.count < 0) {
      EXPECT_FALSE(read) << c.text;
    } else {
      // Stops the test here on a refusal, since the next line dereferences the result.
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(read->size(), std::size_t(c.count)) << c.text;
    }
  }
  const auto one =
      members::read_members_reply(R"({"members":[{"id":7,"role":"owner","is_admin":true}]})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at(0).id, 7);
  EXPECT_EQ(one->at(0).role, "owner");
  EXPECT_TRUE(one->at(0).is_admin);
}

}  // namespace
