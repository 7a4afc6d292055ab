// The account and server records read from JSON: object and array forms, absent, null,
// duplicate, wrong-typed and unknown members, and the nesting bound of the first load.
#include <gtest/gtest.h>

#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/api/records.hpp"

namespace {

namespace records = dwen::core::records;
namespace json = dwen::proto::json;

// Tells only whether the text reads as a T, dropping the value and the reason of a failure.
template <class T> bool reads(std::string_view text) {
  return json::read<T>(text).has_value();
}

// One row of a table: a JSON text and whether it should read. The pointer is meant for string
// literals, which live as long as the program.
struct ReadCase {
  const char *text;
  bool ok;
};

// Uses EXPECT, so a failing row does not hide those after it, and prints the row's text because
// the line number is the same for all.
template <class T> void check_table(std::initializer_list<ReadCase> cases) {
  for (const auto &c : cases) {
    EXPECT_EQ(reads<T>(c.text), c.ok) << c.text;
  }
}

// ---- People ------------------------------------------------------------------------------------

TEST(UserRecord, EmptyObjectGivesEveryDefault) {
  // No member of a user is required: an empty object reads and equals a default User. notify stays
  // unset, and notify_level() turns that into "all".
  const auto user = records::read_user("{}");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(*user, records::User{});
  EXPECT_EQ(user->id, 0);
  EXPECT_EQ(user->status, records::Status{});
  EXPECT_FALSE(user->is_admin);
  EXPECT_FALSE(user->email.has_value());
  EXPECT_EQ(user->notify_level(), "all");
}

TEST(UserRecord, MembersByTypeNullAndRange) {
  // Integers must be written as integers and fit in 64 signed bits: 9223372036854775807 reads and
  // one more does not, while 1e3 fails although it is whole. Null is accepted only for optional
  // members such as email, keys_version and notify. Unknown members are skipped however deep, yet
  // a repeated name fails even when unknown. dnd_until is kept as text, so "not a time" reads. The
  // empty array is the array form with no fields given, and nothing may follow the value.
  check_table<records::User>({
      {R"({"id":-3})", true},
      {R"({"id":9223372036854775807})", true},
      {R"({"id":-9223372036854775808})", true},
      {R"({"id":9223372036854775808})", false},
      {R"({"id":1.5})", false},
      {R"({"id":1e3})", false},
      {R"({"id":"7"})", false},
      {R"({"name":null})", false},
      {R"({"status":null})", false},
      {R"({"is_admin":null})", false},
      {R"({"is_admin":"true"})", false},
      {R"({"email":null,"keys_version":null,"notify":null})", true},
      {R"({"keys_version":"1"})", false},
      {R"({"status":{"emoji":1}})", false},
      {R"({"status":["🙂"]})", true},
      {R"({"dnd_until":"not a time"})", true},
      {R"({"extra":{"deep":[1,{"x":null}]},"handle":"ada"})", true},
      {R"({"handle":"a","handle":"a"})", false},
      {R"({"extra":1,"extra":2})", false},
      {R"({"status":{"text":"a","text":"b"}})", false},
      {R"([])", true},
      {R"(null)", false},
      {R"("ada")", false},
      {R"({} x)", false},
  });
}

TEST(UserRecord, ValuesAreKeptAndArraysReadInDeclarationOrder) {
  // The members come in another order than the declaration, and an unknown one is skipped in
  // between. The status object leaves out text, which keeps its default without making the record
  // fail.
  auto user = records::read_user(
      R"({"notify":"mentions","id":-3,"extra":{"a":[1,2]},"status":{"emoji":"🌴","expires_at":"2026-01-01T00:00:00Z"},"email":null})");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->id, -3);
  EXPECT_EQ(user->notify_level(), "mentions");
  EXPECT_EQ(user->status.emoji, "🌴");
  EXPECT_EQ(user->status.text, "");
  EXPECT_EQ(user->status.expires_at, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(user->email.has_value());

  // In the array form the position decides the field, so 7 is the id and "ada" the handle. A short
  // array leaves the remaining fields at their defaults.
  user = records::read_user(R"([7, "ada"])");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->id, 7);
  EXPECT_EQ(user->handle, "ada");
  EXPECT_EQ(user->name, "");

  // Every field in the array form reads; one value more than the record has fields does not.
  std::string all_fields = R"([0,"","","","",false,false,null,{},false,null,"")";
  // The string above holds 12 values, and the loop adds 11 nulls for indexes 12 to 22, which makes
  // 23, one for each field. A new field in User changes this count and the indexes in the next
  // test.
  for (int i = 12; i < 23; ++i) {
    all_fields += ",null";
  }
  EXPECT_TRUE(reads<records::User>(all_fields + "]"));
  EXPECT_FALSE(reads<records::User>(all_fields + ",null]"));

  // A nested record follows the same rule: one value fills emoji and leaves the other two fields
  // at their defaults.
  const auto status = records::read_status(R"(["🙂"])");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (records::Status{"🙂", "", std::nullopt}));
}

TEST(UserRecord, FieldIndexesFollowTheDeclaration) {
  // A field's index is its position in the array form. A name that is not found gives the number
  // of fields, 23 for a user and 3 for a status, so the result must be compared with that count
  // before it is used as an index. Names are case-sensitive: "notify" is 22, "Notify" is not
  // found.
  EXPECT_EQ(records::user_field("id"), 0u);
  EXPECT_EQ(records::user_field("status"), 8u);
  EXPECT_EQ(records::user_field("notify"), 22u);
  EXPECT_EQ(records::user_field("Notify"), 23u);
  EXPECT_EQ(records::user_field(""), 23u);
  EXPECT_EQ(records::status_field("emoji"), 0u);
  EXPECT_EQ(records::status_field("expires_at"), 2u);
  EXPECT_EQ(records::status_field("id"), 3u);
}

TEST(UserRecord, ListsAndPresence) {
  // A list must be an array; neither null nor an object stands for an empty one.
  EXPECT_FALSE(records::read_users("null").has_value());
  EXPECT_FALSE(records::read_users("{}").has_value());
  EXPECT_TRUE(records::read_users("[]")->empty());
  // The elements of one list may mix the object and the array form.
  const auto users = records::read_users(R"([{"id":1},[2,"b"]])");
  ASSERT_TRUE(users.has_value());
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[1].handle, "b");
  // One bad element fails the whole list; it is not skipped.
  EXPECT_FALSE(records::read_users(R"([{"id":1},null])").has_value());

  EXPECT_TRUE(records::read_presence("{}")->active.empty());
  EXPECT_TRUE(records::read_presence("[]")->active.empty());
  // Ids are kept in the order given, and negative ones are not filtered out.
  EXPECT_EQ(records::read_presence(R"({"active":[3,-1]})")->active,
            (std::vector<std::int64_t>{3, -1}));
  // Elements follow the same strict integer rule as single members, so even 1.0 fails.
  check_table<records::Presence>({
      {R"({"active":null})", false},
      {R"({"active":["1"]})", false},
      {R"({"active":[1.0]})", false},
  });
}

// ---- Servers -----------------------------------------------------------------------------------

TEST(ServerInfoRecord, DefaultsAndTheRulesOfTheDecisions) {
  const auto empty = records::read_server_info("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, records::ServerInfo{});
  // A server that says nothing about registration counts as closed.
  EXPECT_FALSE(empty->registration_open());

  // Only the exact text "open" opens registration. Other spellings still read as a record, so an
  // unexpected value leads to a closed server, not to an error.
  for (const char *registration : {"Open", "open ", "", "closed"}) {
    const auto info =
        records::read_server_info(std::string(R"({"registration":")") + registration + "\"}");
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->registration_open()) << registration;
  }
  EXPECT_TRUE(records::read_server_info(R"({"registration":"open"})")->registration_open());
  // A null home gives the same record as a missing one.
  EXPECT_EQ(*records::read_server_info(R"({"home":null})"), *records::read_server_info("{}"));
  // Member names are case-sensitive too: "Kind" is skipped as unknown and kind keeps its default.
  EXPECT_EQ(records::read_server_info(R"({"Kind":"connect"})")->kind, "");

  struct Takes {
    const char *accounts_from;
    bool takes_home;
  };
  // "any" takes every home, even with an empty list, while "list" takes only homes that are in it
  // and compares them exactly, so "Home.example" does not match "home.example". "none" refuses
  // even a home that is listed.
  for (const auto &c :
       {Takes{R"({"policy":"list"})", false}, Takes{R"({"policy":"any","homes":[]})", true},
        Takes{R"({"policy":"list","homes":["home.example"]})", true},
        Takes{R"({"policy":"list","homes":["Home.example"]})", false},
        Takes{R"({"policy":"none","homes":["home.example"]})", false}}) {
    const auto info =
        records::read_server_info(std::string(R"({"accounts_from":)") + c.accounts_from + "}");
    // Both conditions are needed before the next line dereferences accounts_from.
    ASSERT_TRUE(info.has_value() && info->accounts_from.has_value()) << c.accounts_from;
    EXPECT_EQ(info->accounts_from->takes("home.example"), c.takes_home) << c.accounts_from;
  }
}

TEST(ServerInfoRecord, TypesDuplicatesAndArrays) {
  // icon_url, home and accounts_from may be null, but name and the homes list may not. A home
  // reads from an empty object or an empty array, since all its fields have defaults, but not from
  // a string. An error inside a nested record fails the whole one. The array form takes up to
  // seven values, and an eighth fails it.
  check_table<records::ServerInfo>({
      {R"({"name":null})", false},
      {R"({"name":"a","name":"a"})", false},
      {R"({"icon_url":null,"home":null,"accounts_from":null})", true},
      {R"({"home":{"passports":"yes"}})", false},
      {R"({"home":[]})", true},
      {R"({"home":"d.example"})", false},
      {R"({"home":{}})", true},
      {R"({"accounts_from":{"homes":[1]}})", false},
      {R"({"accounts_from":{"homes":null}})", false},
      {R"({"unknown":[{"a":1}],"also":null})", true},
      {R"(["connect","Name",null,"id","open",{"domain":"d"},["any"]])", true},
      {R"(["connect","Name",null,"id","open",null,null,"extra"])", false},
  });
  // The home is itself in array form inside the outer array. The seventh value is left out, so
  // accounts_from stays unset.
  const auto info =
      records::read_server_info(R"(["connect","Name","/icon.png","id","open",["d","k",true]])");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->kind, "connect");
  EXPECT_EQ(info->icon_url, "/icon.png");
  EXPECT_EQ(info->home, (records::HomeInfo{"d", "k", true}));
  EXPECT_FALSE(info->accounts_from.has_value());

  // Reads from a JSON value that is already parsed, not from text.
  const auto value = boost::json::value{{"name", "Parsed"}, {"registration", "open"}};
  EXPECT_EQ(records::server_info_from(value)->name, "Parsed");
}

TEST(ServerRecord, TheServerMemberIsRequired) {
  // Here the one member has no default, so an empty object and an empty array both fail. The
  // server inside may still be empty, as its own fields are all optional.
  check_table<records::Server>({
      {"{}", false},
      {R"({"server":null})", false},
      {R"({"server":{}})", true},
      {"[]", false},
      {"[{}]", true},
  });
  // A further member beside server does not stop the reading.
  EXPECT_EQ(records::read_server(R"({"server":{"name":"N"},"version":2})")->server.name, "N");
}

TEST(WellKnownRecord, TaggedByKind) {
  // The kind comes last here, so the reader must find the tag wherever it stands before it can
  // choose which record to fill.
  const auto server =
      records::read_well_known(R"({"name":"Chat","registration":"open","kind":"server"})");
  ASSERT_TRUE(server.has_value());
  // The accessor gives null when the record is of the other kind, so it is checked before use.
  ASSERT_NE(server->server(), nullptr);
  EXPECT_EQ(server->server()->name, "Chat");
  // The tag is used up in choosing the record and is not passed on to the kind field of the
  // server.
  EXPECT_EQ(server->server()->kind, "");

  const auto connect = records::read_well_known(R"({"kind":"connect"})");
  ASSERT_TRUE(connect.has_value());
  ASSERT_NE(connect->connect(), nullptr);
  EXPECT_EQ(*connect->connect(), records::WellKnownConnect{});

  // In the array form the tag comes first and the fields of the chosen record follow in order:
  // version, home, sign_ups.
  const auto array = records::read_well_known(R"(["connect",3,{"domain":"c.example"},true])");
  ASSERT_TRUE(array.has_value());
  ASSERT_NE(array->connect(), nullptr);
  EXPECT_EQ(array->connect()->version, 3);
  EXPECT_TRUE(array->connect()->sign_ups);
  EXPECT_EQ(array->connect()->home->domain, "c.example");

  // The tag is required, must be a string, may appear once and must match exactly, so "Server"
  // fails. After that the rules of the chosen record hold: a null name fails a server, and a
  // connect's version must be an integer within 64 signed bits. Text that is not JSON at all, such
  // as an HTML page, gives no value.
  check_table<records::WellKnown>({
      {R"({"name":"x"})", false},
      {R"({"kind":"server","kind":"server"})", false},
      {R"({"kind":"Server"})", false},
      {R"({"kind":"other"})", false},
      {R"({"kind":1})", false},
      {R"({"kind":"connect","version":1.5})", false},
      {R"({"kind":"connect","version":"1"})", false},
      {R"({"kind":"connect","version":-9223372036854775808})", true},
      {R"({"kind":"connect","version":9223372036854775808})", false},
      {R"({"kind":"connect","home":null,"extra":[1]})", true},
      {R"({"kind":"server","name":null})", false},
      {"<html></html>", false},
      {"", false},
  });
}

// ---- Account replies ---------------------------------------------------------------------------

TEST(SignedRecord, RequiredAndOptionalMembers) {
  // Every optional member is given here, so that the table below can leave them out one by one.
  const auto full = json::read<records::Signed>(
      R"({"token":"t","user":{"id":5},"identity":{"public_key":"pk","keys_version":2},"device_id":9,"route_secret":"r","expires_at":"2026-02-01T00:00:00Z","new":true})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->token, "t");
  EXPECT_EQ(full->user.id, 5);
  EXPECT_EQ(full->identity.public_key, "pk");
  EXPECT_EQ(full->identity.keys_version, 2);
  EXPECT_EQ(full->device_id, 9u);
  EXPECT_EQ(full->route_secret, "r");

  // The least that reads: token, user and identity must be there, though the last two may be empty
  // objects.
  const auto bare = json::read<records::Signed>(R"({"token":"t","user":{},"identity":{}})");
  ASSERT_TRUE(bare.has_value());
  // Passes only if all three optional members are unset.
  EXPECT_FALSE(bare->device_id || bare->route_secret || bare->expires_at);
  EXPECT_EQ(bare->identity, records::IdentityInfo{});

  // Null does not replace a required member, but it does unset an optional one. device_id is
  // unsigned, so -1 fails. The array form needs at least the three required values, which is why
  // ["t",{}] is too short, unlike a User, where any length up to the full one reads.
  check_table<records::Signed>({
      {R"({"token":"t","user":{}})", false},
      {R"({"token":"t","user":{},"identity":null})", false},
      {R"({"user":{},"identity":{}})", false},
      {R"({"token":null,"user":{},"identity":{}})", false},
      {R"({"token":"t","user":null,"identity":{}})", false},
      {R"({"token":"t","user":{},"identity":{},"device_id":-1})", false},
      {R"({"token":"t","user":{},"identity":{},"device_id":null,"route_secret":null})", true},
      {R"(["t",{},{}])", true},
      {R"(["t",{}])", false},
  });
}

TEST(AccountReplies, DevicesMeListAndIdentity) {
  // tokens is required but may be empty. "[[]]" is the array form with an empty list as its one
  // value, while "[]" lacks that value. A device may be an empty object, but a negative id or a
  // null current fails the whole reply.
  check_table<records::DevicesReply>({
      {"{}", false},
      {R"({"tokens":null})", false},
      {R"({"tokens":[]})", true},
      {R"({"tokens":[{}]})", true},
      {R"({"tokens":[{"id":-1}]})", false},
      {R"({"tokens":[{"current":null}]})", false},
      {"[[]]", true},
      {"[]", false},
  });
  const auto device = json::read<records::Device>("{}");
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, (records::Device{0, "", "", std::nullopt, false}));
  // All five fields by position; the null in fourth place stands for an unset optional.
  const auto listed =
      json::read<records::Device>(R"([4,"laptop","2026-01-01T00:00:00Z",null,true])");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->id, 4u);
  EXPECT_TRUE(listed->current);

  // A reply without its user is no own record, never a blank one.
  EXPECT_FALSE(reads<records::Me>("{}"));
  EXPECT_FALSE(reads<records::Me>("[]"));
  // The user is there, so the reply reads even though only the id is given.
  EXPECT_EQ(json::read<records::Me>(R"({"user":{"id":3}})")->user.id, 3);
  EXPECT_FALSE(reads<records::Me>(R"({"user":null})"));

  // A missing list and a null one both read and leave servers unset, so a caller cannot tell them
  // apart.
  EXPECT_FALSE(json::read<records::List>("{}")->servers.has_value());
  EXPECT_FALSE(json::read<records::List>(R"({"servers":null})")->servers.has_value());
  EXPECT_EQ(json::read<records::List>(R"({"servers":"sealed"})")->servers, "sealed");
  // The array form must hold its one member.
  EXPECT_FALSE(json::read<records::List>("[]").has_value());
  // An explicit null fills the place and reads as unset, unlike the empty array above.
  EXPECT_FALSE(json::read<records::List>(R"([null])")->servers.has_value());
  EXPECT_EQ(json::read<records::List>(R"(["sealed"])")->servers, "sealed");
  EXPECT_FALSE(reads<records::List>(R"({"servers":1})"));

  // A null version gives the same record as an empty object.
  EXPECT_EQ(*json::read<records::IdentityInfo>(R"({"keys_version":null})"),
            records::IdentityInfo{});
  // The second place of the array form is signing_key.
  EXPECT_EQ(json::read<records::IdentityInfo>(R"(["a","b"])")->signing_key, "b");
  EXPECT_FALSE(reads<records::IdentityInfo>(R"({"key_backup":false})"));
}

// ---- First load --------------------------------------------------------------------------------

std::string nested_limits(int arrays) {
  // Builds limits from arrays nested in each other: 2 gives {"limits":[[]]}. The object around
  // them is one more level, so the whole text is arrays + 1 deep.
  return R"({"limits":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(BootstrapRecord, DefaultsAndMemberRules) {
  const auto empty = dwen::core::session::read_bootstrap("{}");
  // Stops here if nothing was read, since the lines below dereference the result.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->server, records::ServerInfo{});
  EXPECT_EQ(empty->me.id, 0);
  EXPECT_TRUE(empty->users.empty() && empty->conversations.empty() &&
              empty->presence.active.empty());
  // Missing limits are held as a JSON null, not as an empty object.
  EXPECT_TRUE(empty->limits.is_null());

  struct Case {
    std::string text;
    bool ok;
  };
  // limits may be any JSON value, yet a repeated name inside it still fails. The other members
  // must have their own type, and null does not stand for an empty list or record. Whitespace may
  // follow the text, but a second value may not. Depth is bounded at 127 levels: 126 arrays and
  // the object around them read, one more array does not.
  const std::vector<Case> cases = {
      {R"({"limits":null})", true},
      {R"({"limits":5})", true},
      {R"({"limits":{"a":[1,2,{"b":[]}]}})", true},
      {R"({"limits":{"a":1,"a":2}})", false},
      {R"({"users":null})", false},
      {R"({"conversations":null})", false},
      {R"({"presence":null})", false},
      {R"({"thread_unreads":[]})", false},
      {R"({"thread_unreads":{"1":1.5}})", false},
      {R"({"saved_ids":[1,"2"]})", false},
      {R"({"server":null})", false},
      {R"({"me":null})", false},
      {R"({"conversations":[{"id":1},[2]]})", true},
      {R"({"conversations":[3]})", false},
      {R"({"conversations":[null]})", false},
      {"{} \n\t ", true},
      {"{} {}", false},
      {"{} x", false},
      {nested_limits(126), true},
      {nested_limits(127), false},
  };
  for (const auto &c : cases) {
    // Only the first 80 characters are printed, because the nested rows are long runs of brackets.
    EXPECT_EQ(dwen::core::session::read_bootstrap(c.text).has_value(), c.ok)
        << c.text.substr(0, 80);
  }
}

TEST(BootstrapRecord, ValuesArraysAndRepeatedThreadKeys) {
  // thread_unreads is a map, not a record, so a repeated key does not fail the load: the last
  // value wins, and "10" ends at 4.
  const auto bootstrap = dwen::core::session::read_bootstrap(
      R"({"thread_unreads":{"10":1,"10":4,"11":2},"me":{"id":2},"users":[{"id":1},{"id":2,"handle":"old"}],"presence":{"active":[1]},"saved_ids":[5]})");
  ASSERT_TRUE(bootstrap.has_value());
  EXPECT_EQ(bootstrap->thread_unreads, (std::map<std::string, std::int64_t>{{"10", 4}, {"11", 2}}));
  EXPECT_EQ(bootstrap->me.id, 2);
  // me and the entry in users with the same id are read apart; neither replaces or removes the
  // other.
  EXPECT_EQ(bootstrap->users.size(), 2u);
  EXPECT_EQ(bootstrap->presence.active, (std::vector<std::int64_t>{1}));

  // The array form starts with the server and then me. The members after them are left out and
  // stay empty.
  const auto array = dwen::core::session::read_bootstrap(R"([{"name":"Srv"},{"id":9}])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->server.name, "Srv");
  EXPECT_EQ(array->me.id, 9);
  EXPECT_TRUE(array->users.empty());
  // The first eight values fill the eight members by position, with null for limits; the ninth is
  // one too many.
  EXPECT_FALSE(
      dwen::core::session::read_bootstrap(R"([{},{},[],[],{},[],{},null,"extra"])").has_value());

  const auto conversations = dwen::core::session::read_bootstrap(
      R"({"conversations":[{"id":7,"name":"general","current_epoch":3},{"id":8,"needs_rotation":true}]})");
  ASSERT_TRUE(conversations.has_value());
  // The size is checked before the entries are indexed.
  ASSERT_EQ(conversations->conversations.size(), 2u);
  EXPECT_EQ(conversations->conversations[0].name, "general");
  EXPECT_EQ(conversations->conversations[0].current_epoch, 3);
  EXPECT_TRUE(conversations->conversations[1].needs_rotation);
  // An id given as a string fails the whole load, not just that conversation.
  EXPECT_FALSE(
      dwen::core::session::read_bootstrap(R"({"conversations":[{"id":"7"}]})").has_value());

  // Read by itself, the map keeps the same rule for repeated keys, and it must be an object: an
  // array or null gives no value.
  EXPECT_EQ(dwen::core::session::read_thread_unreads(R"({"a":1,"a":2})").value(),
            (std::map<std::string, std::int64_t>{{"a", 2}}));
  EXPECT_FALSE(dwen::core::session::read_thread_unreads("[]").has_value());
  EXPECT_FALSE(dwen::core::session::read_thread_unreads("null").has_value());
}

}  // namespace
