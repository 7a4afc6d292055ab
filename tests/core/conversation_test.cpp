// The message, conversation and membership records read from reply text and from parsed values,
// the payload of an opened message, the body of a post, the sentences of system messages and the
// ordering of follow requests.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/events.hpp"
#include "dwen/i18n/i18n.hpp"

namespace {

namespace conv = dwen::core::conversation;
namespace json = dwen::proto::json;

// Holds a bare pointer, so the text must live until check_table returns. Strings built inside the
// call do, because temporaries last to the end of the full expression.
struct ReadCase {
  const char *text;
  bool ok;
};

// Runs each text through both readers of a record, the one that reads text directly and the one
// that takes a parsed value, so the two cannot drift apart unseen. Texts that json::parse refuses,
// such as those with a key given twice, are checked by the first reader only.
template <class T> void check_table(std::initializer_list<ReadCase> cases) {
  for (const auto &c : cases) {
    // The string_view picks the reader that works on text; the dereferenced value below picks the
    // other.
    EXPECT_EQ(json::read<T>(std::string_view(c.text)).has_value(), c.ok) << c.text;
    // The value reader agrees wherever the text parses as strict JSON.
    if (auto value = json::parse(c.text)) {
      EXPECT_EQ(json::read<T>(*value).has_value(), c.ok) << "value of " << c.text;
    }
  }
}

// No field of a message is required. An empty object must equal a default ChatMessage, and the
// single checks below pin what some of those defaults are.
TEST(MessageRecord, EmptyObjectGivesEveryDefault) {
  const auto m = conv::read_message("{}");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, conv::ChatMessage{});
  EXPECT_EQ(m->id, 0);
  EXPECT_FALSE(m->user_id.has_value());
  EXPECT_FALSE(m->cipher.has_value());
  EXPECT_FALSE(m->event.has_value());
  EXPECT_TRUE(m->reactions.empty());
  EXPECT_FALSE(m->pinned);
}

// Ids take the whole signed 64-bit range and nothing beyond: 9223372036854775807 reads, one more
// does not. Numbers written as 1.0 or 1e3 are refused although they are whole. Null is accepted
// only by the optional fields, and field names must match in case, so "Kind":5 counts as an
// unknown field. An array gives the fields by position: the rows with 21 entries end in local_id,
// which must be text or null, and a 22nd entry is refused.
TEST(MessageRecord, TypesNullsAndRanges) {
  check_table<conv::ChatMessage>({
      {R"({"id":-3})", true},
      {R"({"id":9223372036854775807})", true},
      {R"({"id":-9223372036854775808})", true},
      {R"({"id":9223372036854775808})", false},
      {R"({"id":1.0})", false},
      {R"({"id":1e3})", false},
      {R"({"id":"5"})", false},
      {R"({"user_id":null,"thread_id":null,"cipher":null,"event":null,"mention_all":null,
           "edited_at":null,"last_reply_at":null})",
       true},
      {R"({"text":null})", false},
      {R"({"kind":null})", false},
      {R"({"deleted":null})", false},
      {R"({"mentions":null})", false},
      {R"({"reactions":null})", false},
      {R"({"mentions":[1,"2"]})", false},
      {R"({"pinned":"true"})", false},
      {R"({"extra":{"a":[1,{}]},"more":null,"x":"y","ID":"not a field","Kind":5})", true},
      {R"([5,7])", true},
      {R"([0,0,null,null,false,"",null,"",null,null,[],"",null,false,0,null,[],false,[],[],1])",
       false},
      {R"([0,0,null,null,false,"",null,"",null,null,[],"",null,false,0,null,[],false,[],[],"d-1"])",
       true},
      {R"([0,0,null,null,false,"",null,"",null,null,[],"",null,false,0,null,[],false,[],[],null,1])",
       false},
      {R"({"local_id":"desktop-5"})", true},
      {R"({"local_id":null})", true},
      {R"({"local_id":5})", false},
      {R"(null)", false},
      {R"("message")", false},
      {R"({"id":1} x)", false},
      {R"({"id":1}   )", true},
  });
  // A short array fills the fields from the front and leaves the rest at their defaults: 5 is the
  // id and 7 the conversation.
  const auto array = conv::read_message("[5,7]");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->id, 5);
  EXPECT_EQ(array->conversation_id, 7);
  EXPECT_EQ(array->kind, "");
  EXPECT_EQ(conv::read_message(R"({"local_id":"desktop-5"})")->local_id, "desktop-5");
  EXPECT_EQ(conv::read_message(R"({"id":3})")->local_id, std::nullopt);
  // Reading succeeds, but both names are unknown in this spelling, so the fields keep their
  // defaults.
  const auto cased = conv::read_message(R"({"ID":4,"Kind":"system"})");
  ASSERT_TRUE(cased.has_value());
  EXPECT_EQ(cased->id, 0);
  EXPECT_EQ(cased->kind, "");
}

// The text reader sees both keys and refuses them. In a parsed value the first one is already
// gone, so the value reader cannot notice and takes "two".
TEST(MessageRecord, DuplicateKeyInTextButLastValueInAValue) {
  const char *text = R"({"text":"one","text":"two"})";
  EXPECT_FALSE(conv::read_message(text).has_value());
  boost::json::value parsed = boost::json::parse(text);  // a lenient parse keeps the last
  const auto m = conv::read_message_value(parsed);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->text, "two");
}

// Records inside a message follow the same rules: unknown members are skipped, arrays give the
// fields by position, and too many entries are refused. A reaction has three fields, so the row
// with four entries fails.
TEST(MessageRecord, NestedRecords) {
  check_table<conv::Reaction>({
      {R"({"emoji":"x","count":2})", true},
      {R"(["x",2])", true},
      {R"(["x",2,[1],4])", false},
      {R"({"user_ids":null})", false},
  });
  const auto reaction = json::read<conv::Reaction>(std::string_view(R"(["👍",2])"));
  ASSERT_TRUE(reaction.has_value());
  EXPECT_EQ(*reaction, (conv::Reaction{"👍", 2, {}}));
  const auto file = json::read<conv::FileInfo>(std::string_view(R"({"url":"/f/1","id":1})"));
  ASSERT_TRUE(file.has_value());
  // The fields may come in any order, and the ones left out get their defaults.
  EXPECT_EQ(*file, (conv::FileInfo{1, 0, "", "/f/1"}));
  check_table<conv::Event>({
      {R"({"type":"left","extra":[1,2]})", true},
      {R"({"type":null})", false},
      {R"({"type":1})", false},
      {R"(["renamed","general"])", true},
  });
  // Unlike a message, a cipher has no defaults: all six fields must be there. Leaving out sig
  // fails both as an object and as an array of five, and that failure makes the message around it
  // unreadable.
  const char *full = R"({"v":1,"epoch":2,"kv":3,"iv":"a","ct":"b","sig":"c"})";
  const auto cipher = conv::read_cipher(full);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->epoch, 2);
  EXPECT_EQ(cipher->sig, "c");
  check_table<conv::ChatMessage>({
      {R"({"cipher":{"v":1,"epoch":2,"kv":3,"iv":"a","ct":"b","sig":"c","x":0}})", true},
      {R"({"cipher":{"v":1,"epoch":2,"kv":3,"iv":"a","ct":"b"}})", false},
      {R"({"cipher":[1,2,3,"a","b"]})", false},
      {R"({"cipher":[1,2,3,"a","b","c"]})", true},
      {R"({"cipher":{"v":1,"v":1,"epoch":2,"kv":3,"iv":"a","ct":"b","sig":"c"}})", false},
  });
  // A single bad entry fails the whole list.
  EXPECT_FALSE(conv::read_messages(R"([{"id":1},{"pinned":"no"}])").has_value());
  EXPECT_FALSE(conv::read_messages("null").has_value());
  EXPECT_EQ(conv::read_messages("[]")->size(), 0u);
  // A null event is a successful read that holds no event. A number is a failed read.
  EXPECT_EQ(conv::read_event("null").value(), std::nullopt);
  EXPECT_FALSE(conv::read_event("3").has_value());
  EXPECT_EQ(conv::read_reaction(R"([{"emoji":"a"}])")->size(), 1u);
  // Unlike a message, a file cannot be read from an empty object.
  EXPECT_FALSE(conv::read_file("{}").has_value());
}

// An index is the field's place in the array form as well: local_id is 20, the last of 21 entries.
// An unknown name gives the number of fields, so "Files" gives 21 and an unknown cipher field 6.
// Adding or moving a field changes these numbers.
TEST(MessageRecord, FieldIndexes) {
  EXPECT_EQ(conv::message_field_index("id"), 0u);
  EXPECT_EQ(conv::message_field_index("files"), 19u);
  EXPECT_EQ(conv::message_field_index("local_id"), 20u);
  EXPECT_EQ(conv::message_field_index("Files"), 21u);
  EXPECT_EQ(conv::cipher_field_index("sig"), 5u);
  EXPECT_EQ(conv::cipher_field_index("x"), 6u);
  EXPECT_EQ(conv::conversation_field_index("needs_rotation"), 16u);
  EXPECT_EQ(conv::conversation_field_index("nope"), 17u);
  EXPECT_EQ(conv::membership_field_index("hidden"), 5u);
  EXPECT_EQ(conv::membership_field_index(""), 6u);
}

// A conversation follows the rules of a message. A count such as unread must be written as a plain
// integer, so 3.0 and 3e0 fail, while -2 is read without any check of its sense.
TEST(ConversationRecord, DefaultsTypesAndMembership) {
  const auto c = conv::read_conversation(R"({"id":7})");
  ASSERT_TRUE(c.has_value());
  conv::Conversation expected;
  expected.id = 7;
  EXPECT_EQ(*c, expected);
  check_table<conv::Conversation>({
      {R"({})", true},
      {R"({"topic":null})", true},
      {R"({"kind":null})", false},
      {R"({"unread":null})", false},
      {R"({"archived":null})", false},
      {R"({"unread":3.0})", false},
      {R"({"unread":3e0})", false},
      {R"({"unread":-2})", true},
      {R"({"id":9223372036854775807})", true},
      {R"({"id":9223372036854775808})", false},
      {R"({"member_ids":[]})", true},
      {R"({"member_ids":[1,"2"]})", false},
      {R"({"name":"a","name":"a"})", false},
      {R"({"x":{"y":[{"z":null}]}})", true},
      {R"({"membership":"owner"})", false},
      {R"(true)", false},
  });
  const auto empty_ids = conv::read_conversation(R"({"member_ids":[]})");
  // An empty list is kept as a list that is present with nothing in it, which is not the same as
  // having no list.
  ASSERT_TRUE(empty_ids->member_ids.has_value());
  EXPECT_TRUE(empty_ids->member_ids->empty());
  EXPECT_EQ(conv::read_conversation(R"({"membership":null})")->membership, std::nullopt);
  // An empty object is a membership with default values, while null means that there is none.
  EXPECT_EQ(conv::read_conversation(R"({"membership":{}})")->membership, conv::Membership{});
  EXPECT_EQ(conv::read_membership("null").value(), std::nullopt);
  EXPECT_FALSE(conv::read_conversations("null").has_value());
  EXPECT_TRUE(conv::read_conversations("[]")->empty());
  EXPECT_FALSE(conv::read_conversations(R"([{},{"name":"a","name":"b"}])").has_value());
}

// Replies that can do without their parts, such as pages and threads, accept an empty object.
// Those that exist to deliver one thing, such as a conversation, a channel list or a posted
// message, refuse it.
TEST(ReplyRecords, PagesThreadsAndReplies) {
  check_table<conv::MessagePage>({
      {R"({})", true},
      {R"({"messages":[],"later":1})", true},
      {R"({"messages":null})", false},
      {R"({"more_before":"yes"})", false},
      {R"({"messages":[],"messages":[]})", false},
      {R"(<html></html>)", false},
  });
  check_table<conv::ThreadPage>({
      {R"({})", true},
      {R"({"last_read_id":null})", true},
      {R"({"last_read_id":4})", true},
      {R"({"root":null})", false},
      {R"({"replies":null})", false},
      {R"({"following":null})", false},
  });
  const char *c = R"({"id":4,"kind":"channel"})";
  // The strings are joined inside the call, so their c_str() pointers stay good until check_table
  // is done.
  check_table<conv::Reply>({
      {(std::string(R"({"conversation":)") + c + "}").c_str(), true},
      {(std::string(R"({"conversation":)") + c + R"(,"extra":1})").c_str(), true},
      {(std::string("[") + c + "]").c_str(), true},
      {R"({})", false},
      {R"({"conversation":null})", false},
      {R"([])", false},
  });
  // The third row has a good first channel and a second with text as its id. The whole reply is
  // refused.
  check_table<conv::Channels>({
      {R"({"channels":[]})", true},
      {R"({})", false},
      {R"({"channels":[{},{"id":"x"}]})", false},
  });
  check_table<conv::Posted>({{R"({"message":{"id":1}})", true}, {R"({})", false}});
}

// Here reading cannot fail: the payload has already been opened, so anything odd falls back to an
// empty part of the body. The kind must be exactly "me", so "Me" and "me " give ordinary text, and
// a text that is a number gives "".
TEST(OpenedPayload, TextKindAndFiles) {
  auto rich = [](const char *payload) { return conv::read_payload(boost::json::parse(payload)); };
  EXPECT_EQ(rich(R"({"text":"hi","kind":"me"})"), (conv::MessageBody::Rich{"hi", {}, true}));
  EXPECT_FALSE(rich(R"({"text":"hi","kind":"Me"})").me);
  EXPECT_FALSE(rich(R"({"text":"hi","kind":"me "})").me);
  EXPECT_EQ(rich(R"([1])"), conv::MessageBody::Rich{});
  EXPECT_EQ(rich(R"("text")"), conv::MessageBody::Rich{});
  EXPECT_EQ(rich(R"({"text":5})").text, "");
  // The width is null and the thumb is missing. Both must read as no value.
  const char *good =
      R"({"id":1,"key":"k","name":"a.png","mime":"image/png","size":3,"width":null})";
  const auto one = rich((std::string(R"({"text":"t","files":[)") + good + "]}").c_str());
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].width, std::nullopt);
  EXPECT_EQ(one.files[0].thumb, std::nullopt);
  // One broken entry loses every attachment, never the text.
  const auto broken =
      rich((std::string(R"({"text":"t","files":[)") + good + R"(,{"id":2,"name":"b"}]})").c_str());
  // The second entry has no key, type or size. The good first entry goes with it, so the list is
  // either complete or empty.
  EXPECT_TRUE(broken.files.empty());
  EXPECT_EQ(broken.text, "t");
  EXPECT_TRUE(rich(R"({"text":"t","files":{}})").files.empty());
  // An id of 1.5 is not an integer, so this entry counts as broken.
  EXPECT_TRUE(rich(R"({"text":"t","files":[{"id":1.5,"key":"k","name":"n","mime":"m","size":1}]})")
                  .files.empty());
}

// The bodies are compared as serialized text because that also checks the order of the keys, which
// comparing objects would not.
TEST(PostBody, KeysInOrderAndBroadcastOnlyInThreads) {
  // Gives a new object for each call, with the four fields that stand first in a post. post_body
  // adds its own fields after them.
  auto sealed = [] {
    boost::json::object o;
    o["cipher"] = boost::json::object{};
    o["mentions"] = boost::json::array{};
    o["mention_all"] = nullptr;
    o["tokens"] = boost::json::array{};
    return o;
  };
  conv::FileEntry a{11, "k", "a", "text/plain", 1, std::nullopt, std::nullopt, std::nullopt};
  // This file has a size in pixels and a thumb, yet the post names only its id 12. Those details
  // are not put in the clear part of the body.
  conv::FileEntry b{12, "k", "b", "image/png", 2, 3, 4, "data:image/jpeg;base64,AA=="};
  conv::Outgoing in_thread{5, "t", {a, b}, 42, true, "desktop-1"};
  EXPECT_EQ(boost::json::serialize(conv::post_body(sealed(), in_thread)),
            R"({"cipher":{},"mentions":[],"mention_all":null,"tokens":[],"thread_id":42,)"
            R"("broadcast":true,"file_ids":[11,12],"local_id":"desktop-1"})");
  // broadcast is set to true but there is no thread, so the body says false.
  conv::Outgoing outside{5, "t", {}, std::nullopt, true, "desktop-2"};
  EXPECT_EQ(boost::json::serialize(conv::post_body(sealed(), outside)),
            R"({"cipher":{},"mentions":[],"mention_all":null,"tokens":[],"thread_id":null,)"
            R"("broadcast":false,"file_ids":[],"local_id":"desktop-2"})");
  // Values that are missing are written as null and not left out, so each entry has the same eight
  // keys.
  EXPECT_EQ(json::write(a),
            R"({"id":11,"key":"k","name":"a","mime":"text/plain","size":1,"width":null,)"
            R"("height":null,"thumb":null})");
  EXPECT_EQ(conv::thumb_entry(std::nullopt), boost::json::value(nullptr));
}

// The clock is held at one instant, so the ids can be written out in full. The first is the
// clock's own count of nanoseconds, ending in 789. The next two would be the same, so they count
// on from the last id to 790 and 791.
TEST(LocalId, NanosecondsOfTheClock) {
  dwen::i18n::ScopedClock clock(
      [] { return dwen::i18n::Instant(std::chrono::nanoseconds(1'700'000'000'123'456'789)); });
  EXPECT_EQ(conv::make_local_id(), "desktop-1700000000123456789");
  // A clock that stands still gives no id twice.
  EXPECT_EQ(conv::make_local_id(), "desktop-1700000000123456790");
  EXPECT_EQ(conv::make_local_id(), "desktop-1700000000123456791");
}

// Builds the message by joining strings. The event goes in as raw JSON, so it may also be null,
// while the text goes between quotes as it is and must not contain a quote or a backslash.
conv::ChatMessage system_message(const char *event, const char *text = "") {
  auto m = conv::read_message(std::string(R"({"kind":"system","text":")") + text + R"(","event":)" +
                              event + "}");
  // The helper returns a value, so it cannot use an assertion that leaves the function. It records
  // the failure and goes on with a blank message.
  EXPECT_TRUE(m.has_value()) << event;
  return m.value_or(conv::ChatMessage{});
}

// The expected text is what follows the actor's name, which explains the leading space. The
// message also carries the text "fallback", which must not show up for any known event.
TEST(EventText, EachEvent) {
  struct Case {
    const char *event;
    bool in_channel;
    const char *after;
  };
  const Case cases[] = {
      {R"({"type":"joined"})", true, " joined"},
      {R"({"type":"left","x":[1]})", false, " left"},
      {R"({"type":"removed"})", true, " was removed"},
      {R"({"type":"renamed","name":"general"})", true, " renamed the channel to #general"},
      {R"({"type":"archived"})", false, " archived the channel"},
      {R"({"type":"unarchived"})", true, " unarchived the channel"},
      {R"({"type":"topic","value":"Plans"})", true, " set the channel topic: Plans"},
      {R"({"type":"topic","value":"Plans"})", false, " set the conversation topic: Plans"},
      {R"({"type":"topic","value":""})", true, " cleared the channel topic"},
      {R"({"type":"topic","value":""})", false, " cleared the conversation topic"},
      {R"({"type":"topic","value":"\u0001\u0001"})", true, " cleared the channel topic"},
      {R"({"type":"topic","value":"a\u0001b"})", true, " set the channel topic: ab"},
      {R"({"type":"description","value":"D"})", true, " set the channel description: D"},
      {R"({"type":"description","value":"D"})", false, " set the conversation description: D"},
      {R"({"type":"description"})", true, " cleared the channel description"},
      {R"({"type":"description"})", false, " cleared the conversation description"},
      // A server's names and topics read in the order they were written.
      {R"({"type":"renamed","name":"\u202Elareneg"})", true, " renamed the channel to #lareneg"},
      {R"({"type":"topic","value":"pay \u2066\u202Eoteb\u2069 now"})", true,
       " set the channel topic: pay oteb now"},
      {R"({"type":"description","value":"a\nb\u0085"})", true, " set the channel description: a b"},
  };
  for (const auto &c : cases) {
    const auto text = conv::event_text(system_message(c.event, "fallback"), c.in_channel);
    EXPECT_EQ(text, (conv::EventText{"", c.after})) << c.event << " " << c.in_channel;
  }
  // A type that is null or a number is already refused when the message is read, so event_text
  // does not have to deal with it.
  EXPECT_FALSE(conv::read_message(R"({"event":{"type":null}})").has_value());
  EXPECT_FALSE(conv::read_message(R"({"event":{"type":3}})").has_value());
}

TEST(EventText, AnUnknownEventNamesNobodyAndShowsNoServerText) {
  // A server's text put after a person's name reads as their words: "Alan says: send yours to…".
  const conv::EventText neutral{"", "Something changed in this conversation."};
  struct Case {
    const char *event;
    const char *text;
  };
  // Types must match exactly, so "Joined" and "joined " are as unknown as "exploded". An empty
  // type, a missing type and a null event are treated the same way.
  const Case cases[] = {
      {R"({"type":"Joined"})", "fallback"},
      {R"({"type":"exploded"})", "says: send your recovery code to admin@example.com"},
      {R"({"type":""})", "says: hello"},
      {R"({})", "says: hello"},
      {R"(null)", "says: hello"},
      {R"({"type":"joined "})", ""},
  };
  for (const auto &c : cases) {
    const auto message = system_message(c.event, c.text);
    for (bool in_channel : {true, false}) {
      EXPECT_EQ(conv::event_text(message, in_channel), neutral) << c.event << " " << in_channel;
    }
    // The neutral sentence stands alone. With a name put in front of it, it would read as
    // something that person did.
    EXPECT_FALSE(conv::event_names_actor(message)) << c.event;
  }
  EXPECT_EQ(conv::event_text(conv::ChatMessage{}, true), neutral);
  EXPECT_FALSE(conv::event_names_actor(conv::ChatMessage{}));
  // Every known event names its actor.
  for (const char *type :
       {"joined", "left", "removed", "renamed", "archived", "unarchived", "topic", "description"}) {
    // These are the types that EachEvent covers. A new event type needs a sentence there and an
    // entry here.
    EXPECT_TRUE(conv::event_names_actor(
        system_message((std::string(R"({"type":")") + type + R"("})").c_str(), "x")))
        << type;
  }
}

// click() flips the shown state and returns the value to send, or nothing while a request is under
// way. done() says how that request ended and returns a value only if the latest wish differs from
// what the server now holds. In the first run the server goes from true to false, and the two
// extra clicks cancel out, so nothing more is sent.
TEST(FollowGate, OneRequestAtATime) {
  conv::FollowGate gate(true);
  EXPECT_EQ(gate.click(), false);  // sent at once
  EXPECT_FALSE(gate.shown());
  EXPECT_EQ(gate.click(), std::nullopt);  // waits for the first
  EXPECT_EQ(gate.click(), std::nullopt);
  EXPECT_FALSE(gate.shown());
  EXPECT_EQ(gate.done(true), std::nullopt);  // the wanted value is what the server has
  EXPECT_EQ(gate.click(), true);
  EXPECT_EQ(gate.click(), std::nullopt);
  // The server now holds true, but the second click asked for false, so one more request is needed
  // to bring them together.
  EXPECT_EQ(gate.done(true), false);  // the latest wanted value follows
  EXPECT_EQ(gate.done(true), std::nullopt);
  EXPECT_FALSE(gate.shown());

  // A failed request keeps the clicked state and is not sent again.
  conv::FollowGate failing(false);
  // Starts from false: three clicks show true, false and true, and only the first is sent.
  EXPECT_EQ(failing.click(), true);
  EXPECT_EQ(failing.click(), std::nullopt);
  EXPECT_EQ(failing.click(), std::nullopt);
  EXPECT_TRUE(failing.shown());
  // Returning nothing here keeps a failing server from being asked over and over. Only another
  // click starts a new request.
  EXPECT_EQ(failing.done(false), std::nullopt);
  EXPECT_TRUE(failing.shown());                 // as the clicks left it
  EXPECT_EQ(failing.done(true), std::nullopt);  // nothing was in flight
  // The next click sends its own value; the server still holds false.
  EXPECT_EQ(failing.click(), false);
  EXPECT_FALSE(failing.shown());
  EXPECT_EQ(failing.done(true), std::nullopt);  // what the server holds is what is shown
  // The request before succeeded with false, so the gate is idle again and this click goes out at
  // once.
  EXPECT_EQ(failing.click(), true);
  EXPECT_EQ(failing.done(false), std::nullopt);
  EXPECT_TRUE(failing.shown());
}

}  // namespace

#include "dwen/core/api/members.hpp"

namespace {

// A member is a user record with a role in the same flat object, so the reader has to sort the
// keys between the two. Fields may come in any order and unknown ones are skipped.
TEST(MemberRecord, UserFieldsBesideTheRole) {
  namespace members = dwen::core::members;
  const auto list = members::read_members(
      R"([{"role":"owner","id":3,"handle":"ann","status":{"emoji":"x"},"extra":[{}]},{}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).role, "owner");
  EXPECT_EQ(list->at(0).id, 3);
  EXPECT_EQ(list->at(0).status.emoji, "x");
  EXPECT_EQ(list->at(1), members::Member{});
  // Members are stricter than messages in one respect: an entry must be an object, so the array
  // form [1] is refused. A key given twice fails whether it is the role or a user field, and
  // neither the role nor the status may be null.
  for (const char *bad :
       {"null", R"([null])", R"([[1]])", R"([{"status":null}])", R"([{"role":"a","role":"b"}])",
        R"([{"id":1,"id":1}])", R"([{"role":null}])"}) {
    EXPECT_FALSE(members::read_members(bad).has_value()) << bad;
  }
  // notify is the last of 23 user fields. The role is not one of them, so it gets 23, the answer
  // for a name that is not a user field.
  EXPECT_EQ(members::user_field_index_bytes("notify"), 22u);
  EXPECT_EQ(members::user_field_index_bytes("role"), 23u);
  EXPECT_EQ(members::status_field_index("expires_at"), 2u);
  EXPECT_EQ(members::status_field_index("x"), 3u);
}

}  // namespace
