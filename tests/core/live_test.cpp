// The readers of live payloads: records from a parsed value in object and array form, defaults,
// nulls, wrong types and integer bounds, and the element steps with their three outcomes; and the
// reader of whole live events, from a frame's text and from its parsed value.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/live/live.hpp"
#include "dwen/proto/json.hpp"

namespace {

namespace live = dwen::core::live;
namespace records = dwen::core::records;

// The throwing form of the Boost.JSON parser is used, so malformed fixture text raises an
// exception here instead of passing for a refusal by the reader under test.
boost::json::value v(const char *text) {
  return boost::json::parse(text);
}

TEST(LiveUser, Table) {
  struct Case {
    const char *json;
    bool ok;
  };
  // Integers are judged by how they parse: 5.0 becomes a double and is refused although it is
  // whole, and 9223372036854775808 is one past the largest signed 64-bit value. Null depends on
  // the member: avatar_url takes it, handle and status do not.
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
    // The JSON text is streamed into the failure because the loop carries on after a failed row,
    // and the text is what tells the rows apart.
    EXPECT_EQ(live::read_user_value(v(c.json)).has_value(), c.ok) << c.json;
  }
  // Comparing the whole record, not just id, also proves that the members absent from the text
  // keep the values of a default-constructed User.
  const auto user = live::read_user_value(v(R"({"id":5})"));
  records::User expected;
  expected.id = 5;
  EXPECT_EQ(user.value(), expected);
  // The array form goes by position, id first and handle second, and may stop early: two elements
  // are enough.
  const auto array = live::read_user_value(v(R"([7,"h"])"));
  EXPECT_EQ(array->id, 7);
  EXPECT_EQ(array->handle, "h");
  EXPECT_EQ(live::read_user_value(v(R"({"id":-1})"))->id, -1);
  // An absent status gives the default one, whereas the table above refuses a status that is
  // present but null.
  EXPECT_EQ(live::read_user_value(v(R"({})"))->status, records::Status{});
}

TEST(LiveStatus, Table) {
  // An absent text becomes the empty string, while an absent expiry stays nullopt, so "no expiry"
  // cannot be mistaken for a time.
  EXPECT_EQ(live::read_status_value(v(R"({"emoji":"x"})")).value(),
            (records::Status{"x", "", std::nullopt}));
  // A null expiry reads the same as a missing one, which makes the result equal to a default
  // Status. The status as a whole may not be null, as the next check shows.
  EXPECT_EQ(live::read_status_value(v(R"({"expires_at":null})")).value(), records::Status{});
  EXPECT_FALSE(live::read_status_value(v("null")).has_value());
}

TEST(LiveIds, Table) {
  EXPECT_EQ(dwen::core::conversation::read_ids_value(v("[1,2,3]")).value(),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(dwen::core::conversation::read_ids_value(v("[]"))->empty());
  // One bad element refuses the whole list, so [1,"2"] does not yield a partial {1}. Null is not
  // taken for an empty list, and 18446744073709551615 fits an unsigned 64-bit integer but not the
  // signed ids returned here.
  for (const char *bad : {R"([1,"2"])", "null", "[1.5]", "[18446744073709551615]", "{}"}) {
    EXPECT_FALSE(dwen::core::conversation::read_ids_value(v(bad)).has_value()) << bad;
  }
}

TEST(LiveSteps, EndElementOrError) {
  // The order of these nine elements is tied to the nine steps below, each of which takes one.
  // Adding, removing or moving an element shifts what the later steps see.
  const auto elements =
      v(R"(["t", null, true, 5, [1,2], [{"emoji":"a"}], [{"id":1}], {"role":"owner"}, "x"])");
  // get_array gives a reference into the parsed value, so the value is kept in a named local while
  // the cursor walks it.
  live::Cursor cursor(elements.get_array());
  EXPECT_EQ(live::next_text_value(cursor).value(), std::optional<std::string>("t"));
  // Two optionals are nested here: the outer one says whether an element was there, the inner one
  // whether it was null. A null element thus gives a filled outer optional around an empty inner
  // one, which differs from the end of the array.
  EXPECT_EQ(live::next_optional_text_value(cursor).value(),
            std::optional<std::optional<std::string>>(std::optional<std::string>{}));
  EXPECT_EQ(live::next_flag_value(cursor).value(), std::optional<bool>(true));
  // Three layers are peeled off in turn: the read result, the optional for the end of the array,
  // and the optional for a null element.
  EXPECT_EQ(live::next_optional_number_value(cursor).value()->value(), 5);
  EXPECT_EQ(live::next_ids_value(cursor).value()->size(), 2u);
  // The reaction and file steps take one element that is itself a list of records, hence the at(0)
  // on what they return.
  EXPECT_EQ(live::next_reaction_value(cursor).value()->at(0).emoji, "a");
  EXPECT_EQ(live::next_file_value(cursor).value()->at(0).id, 1);
  EXPECT_EQ(live::next_membership_value(cursor).value()->role, "owner");
  // If a failed step left the cursor where it was, the text step that follows would return "x"
  // instead of reporting the end.
  EXPECT_FALSE(live::next_flag_value(cursor).has_value());  // "x" is no flag; used up
  // At the end every step reports the end, not an error.
  EXPECT_EQ(live::next_text_value(cursor).value(), std::nullopt);
  // The comparison is with the outer optional, so this means "no element left", not "a null flag".
  EXPECT_EQ(live::next_optional_flag_value(cursor).value(), std::nullopt);

  // Each element is wrong for the step that meets it: null for a required text, 1 for a text, "s"
  // for a number, a mixed list for ids, null for a required flag. This relies on failed steps
  // moving on, since otherwise the second step would meet the first null and accept it.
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
  // The outer record is in object form while its reactions and files are in array form, so both
  // forms must work nested in one value. The members left out take their defaults.
  const auto m = conv::read_message_value(
      v(R"({"id":3,"conversation_id":4,"reactions":[["x",1,[2]]],"files":[[1,2,"image","/f"]]})"));
  // A fatal check is needed before the dereferences below, because reading through an empty result
  // is undefined behaviour.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->reactions.at(0), (conv::Reaction{"x", 1, {2}}));
  EXPECT_EQ(m->files.at(0), (conv::FileInfo{1, 2, "image", "/f"}));
  // The mention 1.0 parses as a double, so it is refused like a double id, and the refusal inside
  // the list reaches the whole message.
  EXPECT_FALSE(conv::read_message_value(v(R"({"mentions":[1.0]})")).has_value());
  EXPECT_FALSE(conv::read_message_value(v("null")).has_value());
  const auto c = conv::read_conversation_value(v(R"({"id":2,"membership":{"muted":true}})"));
  ASSERT_TRUE(c.has_value());
  // This goes through two layers, the conversation's result and its optional membership. An object
  // holding just muted is enough to fill the latter.
  EXPECT_TRUE(c->membership->muted);
  // For a membership or an event, null is a good value meaning "none": the read succeeds with an
  // empty optional. Messages and files refuse null instead.
  EXPECT_EQ(conv::read_membership_value(v("null")).value(), std::nullopt);
  EXPECT_FALSE(conv::read_membership_value(v("[1]")).has_value());
  EXPECT_EQ(conv::read_event_value(v("null")).value(), std::nullopt);
  EXPECT_EQ(conv::read_reaction_value(v("[]"))->size(), 0u);
  EXPECT_FALSE(conv::read_file_value(v("null")).has_value());
  // A cipher is not filled up with defaults: v alone is refused, unlike a user, where {} is
  // accepted.
  EXPECT_FALSE(conv::read_cipher_value(v(R"({"v":1})")).has_value());
}

// ---- Live events ---------------------------------------------------------------------------

// What reading an event's text gives: the event (by its place among live::event_names), none for
// a type this client does not know, or an error.
constexpr int unknown = -1;
// Both special outcomes are negative because a real event is represented by its variant index,
// which starts at 0.
constexpr int refused = -2;

// Three-way results are flattened to one int so that a table row can hold its expectation as plain
// data. The error has to be tested first, since the optional may be looked at only when the read
// succeeded.
int outcome(const dwen::proto::codec::Result<std::optional<live::LiveEvent>> &read) {
  if (!read) {
    return refused;
  }
  // The index equals the result of kind() only while the alternatives of LiveEvent stand in the
  // same order as live::event_names.
  return *read ? static_cast<int>((*read)->index()) : unknown;
}

// A name that is not listed gives unknown, the same value as a skipped event. A caller that needs
// a real kind has to check for that, as the ASSERT_NE in the member test does.
int kind(std::string_view name) {
  for (std::size_t i = 0; i < live::event_names.size(); ++i) {
    if (live::event_names[i] == name) {
      return static_cast<int>(i);
    }
  }
  return unknown;
}

TEST(LiveEvents, GoodAndBadEvents) {
  const std::string envelope = R"({"eph":"e","iv":"i","ct":"c","by":2,"kv":1,"rv":1,"sig":"s"})";
  // The bound is inclusive: exactly emoji_limit characters are accepted and one more is refused.
  // Plain ASCII keeps the number of bytes and of characters equal.
  const std::string emoji_at_limit(live::emoji_limit, 'x');
  const std::string emoji_past_limit(live::emoji_limit + 1, 'x');
  struct Case {
    std::string text;
    int expected;  // the kind of event, unknown or refused
  };
  // Skipping an unused member does not excuse its contents: keys.needed accepts an odd
  // conversation_id, yet is refused when an extra object holds "a" twice. The ids are tested at
  // the edge, where 9223372036854775807 passes and 9223372036854775808 does not. The
  // 100,000-character type shows that a long type is still merely unknown.
  const std::vector<Case> cases = {
      // Every type, with its members in any order and members of other keys skipped.
      {R"({"type":"presence","user_id":7,"presence":"active"})", kind("presence")},
      {R"({"user_id":-7,"type":"presence"})", kind("presence")},
      {R"({"type":"presence","user_id":7,"presence":null})", kind("presence")},
      {R"({"type":"keys.added","conversation_id":4,"epoch":3,"envelope":)" + envelope + "}",
       kind("keys.added")},
      {R"({"type":"keys.needed"})", kind("keys.needed")},
      {R"({"type":"keys.needed","conversation_id":[1,{"a":null}]})", kind("keys.needed")},
      {R"({"type":"message.new","message":{"id":5,"conversation_id":2}})", kind("message.new")},
      {R"({"type":"message.updated","message":[5,2]})", kind("message.updated")},
      {R"({"type":"user.updated","user":{"id":4,"display_name":"Ann"}})", kind("user.updated")},
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"conversation_id":3,"emoji":"👍"})",
       kind("reaction.added")},
      {R"({"type":"reaction.removed","message_id":1,"user_id":2,"conversation_id":3})",
       kind("reaction.removed")},
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"conversation_id":3,"emoji":")" +
           emoji_at_limit + R"("})",
       kind("reaction.added")},
      {R"({"type":"conversation.read","conversation_id":9,"at":"2026-12-16T00:00:00Z"})",
       kind("conversation.read")},
      {R"({"type":"conversation.added","conversation":{"id":9,"kind":"channel"}})",
       kind("conversation.added")},
      {R"({"type":"conversation.updated","conversation":{"id":9}})", kind("conversation.updated")},
      {R"({"type":"conversation.epoch","conversation_id":9,"epoch":2})",
       kind("conversation.epoch")},
      {R"({"type":"conversation.rotate","conversation_id":9})", kind("conversation.rotate")},
      {R"({"type":"conversation.removed","conversation_id":9223372036854775807})",
       kind("conversation.removed")},
      // Types this client does not know are skipped, whatever their members.
      {R"({"type":"typing","user_id":"x","user_id2":[]})", unknown},
      {R"({"type":""})", unknown},
      {R"({"type":"Presence","user_id":7})", unknown},
      {R"({"type":"message.new.more","message":5})", unknown},
      {R"({"type":")" + std::string(100'000, 'p') + R"("})", unknown},
      // Not an event.
      {R"(["presence",7,"active"])", refused},
      {R"("presence")", refused},
      {R"(null)", refused},
      {R"({"user_id":7})", refused},
      {R"({"type":7})", refused},
      {R"({"type":null})", refused},
      {R"({"type":"keys.needed"} {})", refused},
      {R"({"type":"keys.needed")", refused},
      // A member given twice, at the top or inside.
      {R"({"type":"presence","user_id":7,"user_id":8})", refused},
      {R"({"type":"presence","type":"presence","user_id":7})", refused},
      {R"({"type":"keys.needed","extra":{"a":1,"a":2}})", refused},
      {R"({"type":"user.updated","user":{"id":4,"id":5}})", refused},
      // Members of the wrong type, and required ones missing.
      {R"({"type":"presence","user_id":"7"})", refused},
      {R"({"type":"presence","user_id":7.0})", refused},
      {R"({"type":"presence","user_id":9223372036854775808})", refused},
      {R"({"type":"presence","user_id":7,"presence":1})", refused},
      {R"({"type":"presence","presence":"active"})", refused},
      {R"({"type":"keys.added","conversation_id":4,"envelope":)" + envelope + "}", refused},
      {R"({"type":"keys.added","conversation_id":4,"epoch":3,"envelope":{"eph":"e"}})", refused},
      {R"({"type":"message.new"})", refused},
      {R"({"type":"message.new","message":5})", refused},
      {R"({"type":"message.new","message":{"id":"5"}})", refused},
      {R"({"type":"user.updated","user":null})", refused},
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"emoji":"x"})", refused},
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"conversation_id":3,"emoji":5})",
       refused},
      {R"({"type":"conversation.read"})", refused},
      {R"({"type":"conversation.read","conversation_id":null})", refused},
      {R"({"type":"conversation.added","conversation":{"id":9,"name":7}})", refused},
      {R"({"type":"conversation.epoch","conversation_id":9})", refused},
      {R"({"type":"conversation.rotate","conversation_id":1.5})", refused},
      {R"({"type":"conversation.removed","conversation_id":"9"})", refused},
      // Texts past their bound.
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"conversation_id":3,"emoji":")" +
           emoji_past_limit + R"("})",
       refused},
      {R"({"type":"reaction.removed","message_id":1,"user_id":2,"conversation_id":3,"emoji":")" +
           std::string(1 << 20, 'x') + R"("})",
       refused},
      // Invalid UTF-8 in a text.
      {"{\"type\":\"reaction.added\",\"message_id\":1,\"user_id\":2,\"conversation_id\":3,"
       "\"emoji\":\"\xff\"}",
       refused},
  };
  for (const auto &c : cases) {
    // The trace names the failing row and is cut to 160 bytes because one of the texts holds a
    // member of 1,048,576 characters.
    SCOPED_TRACE(c.text.substr(0, 160));
    const auto read = live::read_event(c.text);
    EXPECT_EQ(outcome(read), c.expected);
    // The parsed value reads the same way (a text the strict parser refuses has no value).
    if (auto value = dwen::proto::json::parse(c.text)) {
      EXPECT_EQ(outcome(live::read_event_value(*value)), c.expected);
      // Equal outcomes prove just that the kinds match. When the text gave an event, the two
      // events are also compared by content; refused and unknown rows have nothing to compare.
      if (read && *read) {
        EXPECT_EQ(live::read_event_value(*value).value(), *read);
      }
    } else {
      // Text that does not parse must be listed as refused. An unknown type does not turn broken
      // JSON into a skipped event.
      EXPECT_EQ(c.expected, refused);
    }
  }
}

// Every member of every kind of event, taken away or given a value of no member's type: a
// required member missing, or any member of the wrong type, refuses the whole event with the one
// error of the live reader; the same member under a type this client does not know is skipped.
TEST(LiveEvents, EveryMemberMissingOrOfTheWrongType) {
  struct Kind {
    const char *event;
    std::vector<std::string> optional;  // members that may be absent
  };
  // The variations below are made from the members present in these texts, so an event has to
  // carry its optional members too; one left out here is not tested. keys.needed has just its type
  // and therefore gets no variations.
  const std::vector<Kind> kinds = {
      {R"({"type":"presence","user_id":7,"presence":"active"})", {"presence"}},
      {R"({"type":"keys.added","conversation_id":4,"epoch":3,)"
       R"("envelope":{"eph":"e","iv":"i","ct":"c","by":2,"kv":1,"rv":1,"sig":"s"}})",
       {}},
      {R"({"type":"keys.needed"})", {}},
      {R"({"type":"message.new","message":{"id":5,"conversation_id":2}})", {}},
      {R"({"type":"message.updated","message":{"id":5,"conversation_id":2}})", {}},
      {R"({"type":"user.updated","user":{"id":4,"display_name":"Ann"}})", {}},
      {R"({"type":"reaction.added","message_id":1,"user_id":2,"conversation_id":3,"emoji":"x"})",
       {"emoji"}},
      {R"({"type":"reaction.removed","message_id":1,"user_id":2,"conversation_id":3,"emoji":"x"})",
       {"emoji"}},
      {R"({"type":"conversation.read","conversation_id":9})", {}},
      {R"({"type":"conversation.added","conversation":{"id":9,"kind":"channel"}})", {}},
      {R"({"type":"conversation.updated","conversation":{"id":9}})", {}},
      {R"({"type":"conversation.epoch","conversation_id":9,"epoch":2})", {}},
      {R"({"type":"conversation.rotate","conversation_id":9})", {}},
      {R"({"type":"conversation.removed","conversation_id":9})", {}},
  };
  // Indices are collected in a set so that a kind listed twice counts once in the final check.
  std::set<int> covered;
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.event);
    // The object is held by value, since v returns a temporary, and stays const so that each
    // variation starts from an unchanged copy.
    const boost::json::object whole = v(k.event).as_object();
    const int expected = kind(whole.at("type").as_string());
    // Without this check a misspelled type would give unknown on both sides of the next assertion
    // and pass.
    ASSERT_NE(expected, unknown);
    // The unaltered event has to be read correctly first; otherwise a refusal further down would
    // say nothing about the altered member.
    ASSERT_EQ(outcome(live::read_event_value(whole)), expected);
    covered.insert(expected);
    for (const auto &member : whole) {
      // Changing the type would change which kind is being tested. Missing and mistyped types have
      // their own rows in the table of good and bad events.
      if (member.key() == "type") {
        continue;
      }
      SCOPED_TRACE(std::string(member.key()));
      const bool optional =
          std::find(k.optional.begin(), k.optional.end(), member.key()) != k.optional.end();
      boost::json::object missing = whole;
      missing.erase(member.key());
      // For a presence event, removing presence still gives that event, while removing user_id
      // refuses it.
      EXPECT_EQ(outcome(live::read_event_value(missing)), optional ? expected : refused);
      // The altered object is written back to text so that the text reader faces the same change
      // as the value reader.
      EXPECT_EQ(outcome(live::read_event(boost::json::serialize(missing))),
                optional ? expected : refused);

      boost::json::object wrong = whole;
      // A boolean suits none of the members in the table, which are numbers, texts and objects.
      // Being optional does not help here: a member may be absent, but not of the wrong type.
      wrong[member.key()] = true;
      const auto read = live::read_event_value(wrong);
      ASSERT_FALSE(read.has_value());
      // The message is the same whichever member is at fault, so callers cannot learn the member's
      // name from it.
      EXPECT_EQ(read.error().to_string(), "malformed live event");
      EXPECT_EQ(outcome(live::read_event(boost::json::serialize(wrong))), refused);

      // The copy is taken from wrong, so the bad member is still there. The result is unknown only
      // if the type is settled before the other members are judged.
      boost::json::object other = wrong;
      other["type"] = "later.kind";
      EXPECT_EQ(outcome(live::read_event_value(other)), unknown);
    }
  }
  // The indices are distinct and come from event_names, so equal sizes mean full coverage. A name
  // added to that list fails here until an event for it joins the table.
  EXPECT_EQ(covered.size(), live::event_names.size()) << "every kind of event is in the table";
}

TEST(LiveEvents, WhatTheEventsHold) {
  const auto presence = live::read_event(R"({"type":"presence","user_id":7,"presence":"active"})");
  // Both layers are checked before the double dereference below: the read succeeded, and it gave
  // an event rather than a skipped type.
  ASSERT_TRUE(presence && *presence);
  EXPECT_EQ(std::get<live::Presence>(**presence).user_id, 7);
  EXPECT_TRUE(std::get<live::Presence>(**presence).active());
  // The comparison is exact: another word, other letter case and an absent presence are all
  // inactive, and none of them is an error.
  for (const char *inactive : {R"({"type":"presence","user_id":7,"presence":"away"})",
                               R"({"type":"presence","user_id":7,"presence":"ACTIVE"})",
                               R"({"type":"presence","user_id":7})"}) {
    // The event is a temporary that lives until the end of this expression, so active() is called
    // on it directly and no reference is kept.
    EXPECT_FALSE(std::get<live::Presence>(*live::read_event(inactive).value()).active())
        << inactive;
  }

  // The type stands after the envelope, so the reader cannot depend on meeting it first. rv is 3
  // while kv is 1, so a mix-up of the two would show.
  const auto added = live::read_event(
      R"({"envelope":{"eph":"e","iv":"i","ct":"c","by":2,"kv":1,"rv":3,"sig":"s"},)"
      R"("epoch":3,"type":"keys.added","conversation_id":-4})");
  ASSERT_TRUE(added && *added);
  // This reference points into added, which has to outlive it.
  const auto &keys = std::get<live::KeysAdded>(**added);
  EXPECT_EQ(keys.conversation_id, -4);
  EXPECT_EQ(keys.epoch, 3);
  EXPECT_EQ(keys.envelope.rv, 3);
  EXPECT_EQ(keys.envelope.sig, "s");

  const auto message =
      live::read_event(R"({"type":"message.new","message":{"id":5,"conversation_id":2}})");
  ASSERT_TRUE(message && *message);
  EXPECT_EQ(std::get<live::MessageNew>(**message).message.id, 5);
  EXPECT_EQ(std::get<live::MessageNew>(**message).message.conversation_id, 2);

  // The three ids differ and come in another order than the array below, so swapped members would
  // be noticed.
  const auto reaction = live::read_event(
      R"({"type":"reaction.removed","conversation_id":3,"message_id":1,"user_id":2})");
  ASSERT_TRUE(reaction && *reaction);
  const auto &removed = std::get<live::ReactionRemoved>(**reaction);
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ((std::array{removed.message_id, removed.user_id, removed.conversation_id}),
            (std::array<std::int64_t, 3>{1, 2, 3}));
  EXPECT_EQ(removed.emoji, "") << "an absent emoji is the empty one";

  const auto epoch =
      live::read_event(R"({"type":"conversation.epoch","conversation_id":9,"epoch":2})");
  ASSERT_TRUE(epoch && *epoch);
  EXPECT_EQ(std::get<live::ConversationEpoch>(**epoch).epoch, 2);

  const auto user =
      live::read_event(R"({"type":"user.updated","user":{"id":4,"display_name":"Ann"}})");
  ASSERT_TRUE(user && *user);
  EXPECT_EQ(std::get<live::UserUpdated>(**user).user.display_name, "Ann");
}

}  // namespace
