// The decisions of the dialogs: names, candidates and their order, the rules of the members
// dialog, the security state line, the status minutes under fixed time zones, and input reading.
#include <gtest/gtest.h>

#include <Qt>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <boost/json/serialize.hpp>

#include "dialogs/dialog.hpp"
#include "dialogs/members.hpp"
#include "dialogs/message_dialogs.hpp"
#include "dialogs/new_channel.hpp"
#include "dialogs/new_dm.hpp"
#include "dialogs/security_dialog.hpp"
#include "dialogs/status_dialog.hpp"
#include "dwen/i18n/time.hpp"
#include "shell/modal.hpp"

namespace {

namespace chrono = std::chrono;
using dwen::core::conversation::Conversation;
using dwen::core::conversation::Membership;
using dwen::core::members::Member;
using dwen::core::records::User;

// Builds a record with the four fields the dialogs compare or show. Everything else, such as
// account and is_admin, keeps its default, so a test that depends on one of those sets it
// afterwards.
User user(std::int64_t id, std::string display, std::string handle, bool active = true) {
  User u;
  u.id = id;
  u.display_name = std::move(display);
  u.handle = std::move(handle);
  u.is_active = active;
  return u;
}

// Lets the tests write instants as RFC 3339 text. value() makes a mistyped literal stop the test
// instead of letting it go on with a wrong time.
dwen::i18n::Instant at(std::string_view text) {
  return dwen::i18n::parse_rfc3339(text).value();
}

TEST(DialogInput, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char *typed;
    const char *read;
  };
  const Case cases[] = {
      {"  plans  ", "plans"},         {"\u00A0plans\u00A0", "plans"},  // no-break space
      {"\u3000plans\u3000", "plans"},                                  // ideographic space
      {"\u2028plans\u2028", "plans"},                                  // line separator
      {"\t\n a b \r\n", "a b"},                                        // inner space stays
      {"\u00A0\u3000\u2028", ""},     {"a\u00A0b", "a\u00A0b"},
  };
  // Both overloads go through the same table, so text that arrives as UTF-8 and text that arrives
  // as a QString must be read alike, down to the row that holds nothing but white space.
  for (const auto &c : cases) {
    EXPECT_EQ(dwen::dialog::input_text(std::string_view(c.typed)), c.read) << c.typed;
    EXPECT_EQ(dwen::dialog::input_text(QString::fromUtf8(c.typed)), c.read) << c.typed;
  }
}

TEST(DialogFrame, EscapeClosesWhateverModifiersAreHeld) {
  // closes_modal is given the key alone, so a held modifier has no way to change its answer.
  EXPECT_TRUE(dwen::modal::closes_modal(Qt::Key_Escape));
  EXPECT_FALSE(dwen::modal::closes_modal(Qt::Key_Return));
  EXPECT_FALSE(dwen::modal::closes_modal(Qt::Key_Q));
  dwen::workspace::DialogEvent created{dwen::workspace::DialogEvent::Created{}};
  EXPECT_EQ(created.tag(), dwen::workspace::DialogEvent::Tag::Created);
  // An event built without a payload means Close. Reordering the alternatives of DialogEvent could
  // change that default.
  EXPECT_EQ(dwen::workspace::DialogEvent{}.tag(), dwen::workspace::DialogEvent::Tag::Close);
  EXPECT_EQ(dwen::workspace::DialogEvent{dwen::workspace::DialogEvent::ShowSecurityCode{7}}.tag(),
            dwen::workspace::DialogEvent::Tag::ShowSecurityCode);
}

TEST(NewChannel, NameIsTrimmedThenLosesItsLeadingHashSigns) {
  struct Case {
    const char *typed;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"plans", "plans"},         {"  ##plans  ", "plans"},
      {"# plans", " plans"},      {"#\u00A0plans", "\u00A0plans"},  // nothing is trimmed after them
      {" # # plans", " # plans"}, {"plans#", "plans#"},             // only leading hash signs go
      {"#", std::nullopt},        {"###", std::nullopt},
      {"  ", std::nullopt},       {"# \u3000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dwen::new_channel::channel_name(c.typed), c.name) << c.typed;
  }
}

TEST(NewChannel, BodyKeysInOrderWithEmptyMembers) {
  // The serialized text is compared, so the order in which channel_body inserts its keys is part
  // of the check. An empty purpose and an empty member list are still sent, not left out.
  EXPECT_EQ(boost::json::serialize(dwen::new_channel::channel_body("plans", "", true)),
            R"({"name":"plans","purpose":"","private":true,"member_ids":[]})");
}

TEST(NewChannel, EmptyNameShowsTheLineAndLeavesBusyAlone) {
  dwen::new_channel::NewChannel dialog;
  // " ## " leaves no name once trimmed and stripped, so createChannel stops at the error line
  // before the dialog turns busy. That is why a dialog built without arguments is enough here.
  dialog.createChannel(" ## ", "x");
  EXPECT_EQ(dialog.error(), "Give the channel a name.");
  EXPECT_FALSE(dialog.busy());
  dialog.togglePrivate();
  EXPECT_TRUE(dialog.isPrivate());
  dialog.togglePrivate();
  EXPECT_FALSE(dialog.isPrivate());
}

// The keys compared are "ab", "abe", "bea", "bea" and the one that starts with byte 0xC3. The two
// equal keys must stay in the order of the map, ascending by id, so the sort has to be a stable
// one or break ties by id.
TEST(NewDm, PeopleSortedByLowerCasedNameBytesWithoutMeAndInactive) {
  std::map<std::int64_t, User> users;
  users[1] = user(1, "Me", "me");
  users[2] = user(2, "bea", "b");
  users[3] = user(3, "Ángel", "angel");  // "á" (0xC3 0xA1) sorts after every ASCII letter
  users[4] = user(4, "Abe", "abe");
  users[5] = user(5, "ab", "ab");  // a prefix sorts first
  users[6] = user(6, "Zed", "zed", false);
  users[7] = user(7, "BEA", "b2");  // equal key: keeps the map's order after 2
  const auto people = dwen::new_dm::dm_people(users, 1);
  std::vector<std::int64_t> ids;
  for (const auto &p : people) {
    ids.push_back(p.id);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 4, 2, 7, 3}));
}

// dm_candidates takes a list that is already prepared and keeps its order. An empty query matches
// everybody, a chosen person is left out, and the result stops at eight.
TEST(NewDm, QueryAndCandidates) {
  std::vector<User> people;
  for (int i = 0; i < 10; ++i) {
    people.push_back(user(10 + i, "Person " + std::to_string(i), "h" + std::to_string(i)));
  }
  people.push_back(user(30, "Quinn", "QuinnX"));
  // The candidates come back as pointers to users, so the helper turns them into ids, which can be
  // compared with a plain list and show the order as well.
  auto ids = [&](const std::vector<std::int64_t> &chosen, std::string_view typed) {
    std::vector<std::int64_t> out;
    for (const auto *p :
         dwen::new_dm::dm_candidates(people, chosen, dwen::new_dm::dm_query(typed))) {
      out.push_back(p->id);
    }
    return out;
  };
  // Trimmed first, then freed of its leading "@" signs, then lower-cased. The query is therefore
  // in lower case before it meets any name or handle.
  EXPECT_EQ(dwen::new_dm::dm_query("  @@QuInn "), "quinn");
  EXPECT_EQ(ids({}, "").size(), 8U);  // at most eight
  EXPECT_EQ(ids({}, "@@@").size(), 8U);
  EXPECT_EQ(ids({}, "  ").size(), 8U);
  // Chosen people are taken out before the limit is applied. Cutting to eight first would give 10
  // to 17, and only six would remain without 10 and 11; the expected list still has eight.
  EXPECT_EQ(ids({10, 11}, "person"), (std::vector<std::int64_t>{12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(ids({}, "@PERSON 3"), (std::vector<std::int64_t>{13}));
  EXPECT_EQ(ids({}, "h9"), (std::vector<std::int64_t>{19}));  // through the handle
  EXPECT_EQ(ids({}, "x"), (std::vector<std::int64_t>{}));     // "QuinnX" is not lower-cased
  EXPECT_EQ(ids({}, "nobody"), (std::vector<std::int64_t>{}));
}

// Follows one dialog through its states: nobody chosen, a changed choice, one person too many, and
// back within the limit. Each step builds on the ids chosen before it, so the calls can't be
// reordered freely.
TEST(NewDm, ChoosingOrderLimitAndBody) {
  std::vector<User> people;
  for (int i = 0; i < 10; ++i) {
    people.push_back(user(10 + i, "P" + std::to_string(i), "p" + std::to_string(i)));
  }
  dwen::new_dm::NewDm dialog({}, people);
  EXPECT_FALSE(dialog.canStart());
  dialog.openDm();  // nobody chosen: nothing
  EXPECT_FALSE(dialog.busy());
  // Choosing somebody clears the typed query, so the next search starts from an empty field.
  dialog.setQuery("p1");
  dialog.togglePerson(13);
  EXPECT_EQ(dialog.query(), "");
  dialog.togglePerson(11);
  dialog.togglePerson(12);
  // togglePerson adds an id at the end or removes it if it is already there. 13, 11, 12 and then
  // 11 again leaves 13, 12: the order of choosing, not of ids, and dm_body sends it in that order.
  dialog.togglePerson(11);  // removed again, the others keep their order
  EXPECT_EQ(dialog.chosen_ids(), (std::vector<std::int64_t>{13, 12}));
  EXPECT_EQ(boost::json::serialize(dwen::new_dm::dm_body(dialog.chosen_ids())),
            R"({"user_ids":[13,12]})");
  // Seven more ids on top of 13 and 12 make nine. The user counts too, so that would be a group of
  // ten. The dialog accepts the ninth choice but refuses to start.
  for (std::int64_t id : {10, 11, 14, 15, 16, 17, 18}) {
    dialog.togglePerson(id);
  }
  EXPECT_EQ(dialog.chosen_ids().size(), 9U);
  EXPECT_FALSE(dialog.canStart());
  EXPECT_EQ(dialog.message(), "A group message has at most nine people, you included.");
  dialog.openDm();
  EXPECT_FALSE(dialog.busy());
  // Toggling 18 a second time removes it. Eight others and the user make nine, the largest group
  // allowed, and the message goes away by itself.
  dialog.togglePerson(18);
  EXPECT_TRUE(dialog.canStart());
  EXPECT_EQ(dialog.message(), "");
  dialog.setQuery("zzz");
  EXPECT_TRUE(dialog.noMatch());
  // White space is trimmed to an empty query, which isn't a search, so the line about no match
  // must not show.
  dialog.setQuery("   ");
  EXPECT_FALSE(dialog.noMatch());
}

// The id is 5 whatever key a test stores the result under. Without a role there is no membership
// at all, which the rules treat differently from the role "member".
Conversation conversation(std::string kind, std::optional<std::string> role,
                          bool is_default = false, bool archived = false) {
  Conversation c;
  c.id = 5;
  c.kind = std::move(kind);
  c.is_default = is_default;
  c.archived = archived;
  if (role) {
    c.membership = Membership{};
    c.membership->role = *role;
  }
  return c;
}

// Managing needs a channel or private conversation that isn't the default one, and either the
// owner's role or a server admin. Adding needs membership in such a conversation and that it isn't
// archived; can_add isn't told who the user is, so being a server admin gives nothing there.
TEST(Members, ManageAndAddRules) {
  User plain = user(1, "Me", "me");
  User admin = plain;
  admin.is_admin = true;
  struct Case {
    const char *what;
    Conversation conversation;
    // Points at plain or admin above, which must outlive the table. Both have the same id and
    // differ in is_admin alone.
    const User *me;
    bool manage;
    bool add;
  };
  const Case cases[] = {
      {"owner of a channel", conversation("channel", "owner"), &plain, true, true},
      {"owner of a private channel", conversation("private", "owner"), &plain, true, true},
      {"server admin, not a member", conversation("channel", std::nullopt), &admin, true, false},
      {"plain member of a private channel", conversation("private", "member"), &plain, false, true},
      {"member role admin gives nothing", conversation("channel", "admin"), &plain, false, true},
      {"the default channel", conversation("channel", "owner", true), &admin, false, false},
      {"a direct conversation", conversation("dm", "owner"), &admin, false, false},
      {"a group conversation", conversation("group", "member"), &plain, false, false},
      {"archived: remove but not add", conversation("channel", "owner", false, true), &plain, true,
       false},
      {"archived, admin", conversation("private", std::nullopt, false, true), &admin, true, false},
      {"not a member, not admin", conversation("channel", std::nullopt), &plain, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dwen::members::can_manage(c.conversation, *c.me), c.manage) << c.what;
    EXPECT_EQ(dwen::members::can_add(c.conversation), c.add) << c.what;
  }
}

// Unlike the search for a new direct message, an empty query finds nobody here and the result
// stops at six. A missing member list means that it hasn't loaded yet: nobody is left out then,
// not even the user.
TEST(Members, QueryAndCandidates) {
  std::map<std::int64_t, User> users;
  for (int i = 0; i < 9; ++i) {
    users[10 + i] = user(10 + i, "Sam " + std::to_string(i), "s" + std::to_string(i));
  }
  users[1] = user(1, "Me Myself", "me");
  users[2] = user(2, "Gone", "gone", false);
  users[3] = user(3, "Riley", "RILEY");
  users[4] = user(4, "Kim", "kqQX");
  const auto people = dwen::members::active_people(users);
  auto ids = [&](const std::optional<std::vector<Member>> &members, std::string_view typed) {
    std::vector<std::int64_t> out;
    for (const auto *p :
         dwen::members::member_candidates(people, members, dwen::members::search_query(typed))) {
      out.push_back(p->id);
    }
    return out;
  };
  EXPECT_EQ(dwen::members::search_query("  @@SAM"), "sam");
  EXPECT_EQ(dwen::members::search_query("@ sam"), " sam");  // nothing trimmed after the "@"
  // Only the first "@" is stripped, because the space after it ends the run. What is left is " @",
  // which no name or handle contains.
  EXPECT_TRUE(ids(std::nullopt, " @ @").empty());
  EXPECT_TRUE(ids(std::nullopt, "").empty());
  EXPECT_EQ(ids(std::nullopt, "SAM"), (std::vector<std::int64_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(ids(std::nullopt, "me"), (std::vector<std::int64_t>{1}));  // before the first load
  Member m1;
  m1.id = 1;
  Member m10;
  m10.id = 10;
  // Person 1 matches "me" but is already a member, so nothing is left. In the next check, member
  // 10 drops out before the limit of six, and 16 moves up to fill the place.
  EXPECT_EQ(ids(std::vector<Member>{m1, m10}, "me"), (std::vector<std::int64_t>{}));
  EXPECT_EQ(ids(std::vector<Member>{m1, m10}, "sam"),
            (std::vector<std::int64_t>{11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(ids(std::nullopt, "gone").empty());
  EXPECT_TRUE(ids(std::nullopt, "riley").size() == 1);  // the name, lower-cased
  EXPECT_TRUE(ids(std::nullopt, "QX").empty());         // a handle is compared as stored
  EXPECT_EQ(ids(std::nullopt, "kq"), (std::vector<std::int64_t>{4}));  // through the handle
}

// The label "Owner" comes from the role in the conversation, but "Admin" comes from is_admin. A
// row with the role "admin" and no is_admin therefore gets no label.
TEST(Members, Rows) {
  Member owner;
  owner.id = 1;
  owner.display_name = "Ada";
  owner.handle = "ada";
  owner.role = "owner";
  Member admin;
  admin.id = 2;
  admin.display_name = "Bo";
  admin.is_admin = true;
  admin.role = "member";
  Member fake_admin;
  fake_admin.id = 3;
  fake_admin.role = "admin";
  using dwen::members::member_row;
  // The row's own id equals the id passed as the second argument. Both flags are passed as true,
  // yet the user's own row offers neither the code nor removal and reports no changed keys.
  const auto own = member_row(owner, 1, true, true);
  EXPECT_EQ(own.name_line, "Ada (you)");
  EXPECT_EQ(own.label, "Owner");
  EXPECT_FALSE(own.code);
  EXPECT_FALSE(own.remove);
  EXPECT_FALSE(own.keys_changed);
  const auto other = member_row(admin, 1, true, true);
  EXPECT_EQ(other.name_line, "Bo");
  EXPECT_EQ(other.label, "Admin");
  EXPECT_TRUE(other.code);
  EXPECT_TRUE(other.remove);
  EXPECT_TRUE(other.keys_changed);
  const auto plain = member_row(fake_admin, 1, false, false);
  EXPECT_EQ(plain.label, "");
  EXPECT_TRUE(plain.code);
  EXPECT_FALSE(plain.remove);
}

// The first argument numbers the loads. Answers may arrive out of order, so one with a lower
// number than the load already shown is dropped, whether it brings rows or an error.
TEST(Members, OlderLoadNeverReplacesNewer) {
  dwen::members::Members dialog;
  Member a;
  a.id = 1;
  Member b;
  b.id = 2;
  dialog.on_members_loaded(2, std::vector<Member>{a, b});
  dialog.on_members_loaded(1, std::vector<Member>{a});
  // Stops the test here if no rows were stored, because the next line dereferences them.
  ASSERT_TRUE(dialog.members());
  EXPECT_EQ(dialog.members()->size(), 2U);
  dialog.on_members_loaded(1, std::unexpected(dwen::core::api::ApiError{"old", 500}));
  EXPECT_EQ(dialog.error(), "");
  dialog.on_members_loaded(3, std::unexpected(dwen::core::api::ApiError{"new", 500}));
  EXPECT_EQ(dialog.error(), "new");
  EXPECT_EQ(dialog.members()->size(), 2U);  // a failure keeps the rows
  dialog.on_members_loaded(4, std::vector<Member>{a});
  EXPECT_EQ(dialog.members()->size(), 1U);
  EXPECT_EQ(dialog.error(), "new");  // a later success does not clear it
}

// A change of keys outranks verification, and verification outranks renewal. Verifying is offered
// unless the code is verified and unchanged: verified and changed offers it again, verified and
// renewed does not.
TEST(SecurityCode, StateLine) {
  using dwen::security_dialog::StateLine;
  struct Case {
    bool verified, changed, renewed;
    StateLine line;
    bool verify;
  };
  const Case cases[] = {
      {false, false, false, StateLine::None, true},
      {true, false, false, StateLine::Verified, false},
      {true, true, false, StateLine::Changed, true},
      {false, true, true, StateLine::Changed, true},
      {false, false, true, StateLine::Renewed, true},
      {true, false, true, StateLine::Verified, false},
  };
  for (const auto &c : cases) {
    dwen::core::trust::MemberTrust t;
    t.verified = c.verified;
    t.changed = c.changed;
    t.renewed = c.renewed;
    EXPECT_EQ(dwen::security_dialog::state_line(t), c.line);
    EXPECT_EQ(dwen::security_dialog::offers_verify(t), c.verify);
  }
  EXPECT_EQ(dwen::security_dialog::state_text(StateLine::Verified, "Ada"),
            "You and Ada compared this code and it matched.");
  EXPECT_EQ(dwen::security_dialog::state_text(StateLine::Renewed, "Ada"),
            "Ada's security code changed, usually because their password was reset.");
  EXPECT_EQ(dwen::security_dialog::state_text(StateLine::None, "Ada"), "");
}

// The code is split into rows of four groups. Twelve groups fill three rows; six give a row of
// four and a row of two, without padding.
TEST(SecurityCode, RowsNamesAndIds) {
  std::vector<std::string> code;
  for (int i = 0; i < 12; ++i) {
    // The remainder keeps each group at five digits: i = 11 gives "00001", where the plain number
    // would give six.
    code.push_back("0000" + std::to_string(i % 10));
  }
  const auto rows = dwen::security_dialog::code_rows(code);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[2].size(), 4U);
  code.resize(6);
  const auto short_rows = dwen::security_dialog::code_rows(code);
  ASSERT_EQ(short_rows.size(), 2U);
  EXPECT_EQ(short_rows[1].size(), 2U);

  std::map<std::int64_t, User> users;
  users[9] = user(9, "", "nine");
  users[9].account = "nine@home";
  User me = user(1, "Me", "me");
  // A known user with an empty name keeps that empty name. The substitute text is for ids that
  // aren't in the map.
  EXPECT_EQ(dwen::security_dialog::display_name(users, 9), "");
  EXPECT_EQ(dwen::security_dialog::display_name(users, 42), "this person");
  // An account is used where there is one, otherwise the id as text. The user "me" has none and
  // gives "1"; -42 isn't in the map and also falls back to its number.
  EXPECT_EQ(dwen::security_dialog::trust_ids(me, users, 9),
            (std::pair<std::string, std::string>{"1", "nine@home"}));
  EXPECT_EQ(dwen::security_dialog::trust_ids(me, users, -42),
            (std::pair<std::string, std::string>{"1", "-42"}));
}

TEST(MessageActions, MentionNamesAndEditSources) {
  std::map<std::int64_t, User> users{{4, user(4, "Dee", "dee")}};
  std::map<std::int64_t, Conversation> conversations;
  // The helper sets the id to 5, but the text below refers to 8. The names are thus found by the
  // key of the map, not by the id inside the conversation.
  conversations[8] = conversation("channel", "member");
  conversations[8].name = "plans";
  conversations[9] = conversation("dm", "member");
  conversations[9].name = "secret";
  const auto names = dwen::message_dialogs::mention_names(users, conversations);
  // The direct conversation is left out even though it has a name, so a reference to it can't be
  // turned into that name.
  EXPECT_EQ(names.channel_names.size(), 1U);

  using Body = dwen::core::conversation::MessageBody;
  // Turns stored references back into what a person would type: <@4> becomes the handle, not the
  // display name. <#9> has no entry in the names and stays as it is.
  const auto source = dwen::message_dialogs::edit_source(
      Body{Body::Rich{"waves at <@4> in <#8> and <#9>", {}, true}}, names);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->text, "waves at @dee in #plans and <#9>");
  EXPECT_TRUE(source->me);  // an action message stays one
  EXPECT_FALSE(dwen::message_dialogs::edit_source(Body{Body::KeyPending{}}, names));
  EXPECT_FALSE(dwen::message_dialogs::edit_source(Body{Body::Unverified{}}, names));
  EXPECT_FALSE(dwen::message_dialogs::edit_source(Body{Body::Text{"x"}}, names));
  EXPECT_FALSE(dwen::message_dialogs::edit_source(Body{Body::Deleted{}}, names));

  // Empty text is refused only when the message has no files either, since one file is enough to
  // keep it a message.
  EXPECT_EQ(dwen::message_dialogs::edit_refusal("", {}),
            "A message needs some text. To remove it, delete it instead.");
  EXPECT_EQ(dwen::message_dialogs::edit_refusal("", {dwen::core::conversation::FileEntry{}}),
            std::nullopt);
  EXPECT_EQ(dwen::message_dialogs::edit_refusal("x", {}), std::nullopt);

  // Only an opened rich body opens the edit dialog.
  using dwen::message_dialogs::EditMessage;
  dwen::core::conversation::ChatMessage target;
  target.id = 1;
  // build returns a raw pointer, and the unique_ptr deletes the dialog when the test ends. A body
  // that can't be edited gives null, so the last check has nothing to delete.
  std::unique_ptr<EditMessage> edit(
      EditMessage::build({}, nullptr, target, Body{Body::Rich{"hi <@4>", {}, false}}, names, {}));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->initialText(), "hi @dee");
  EXPECT_EQ(EditMessage::build({}, nullptr, target, Body{Body::KeyPending{}}, names, {}), nullptr);
}

TEST(Members, OpensOnlyForAKnownOpenConversation) {
  std::map<std::int64_t, Conversation> conversations{{5, conversation("channel", "owner")}};
  using dwen::members::Members;
  // Null is returned both when no conversation is open and when the open one, 6, isn't among the
  // known ones.
  EXPECT_EQ(Members::build({}, nullptr, std::nullopt, conversations, {}, {}), nullptr);
  EXPECT_EQ(Members::build({}, nullptr, 6, conversations, {}, {}), nullptr);
}

// Runs a test under a POSIX time zone and puts the previous one back.
class StatusMinutes : public ::testing::Test {
 protected:
  // Changing TZ has no dependable effect on local time conversion until tzset reads it again. In
  // POSIX zone strings the sign is reversed: "XST-9" is nine hours ahead of UTC.
  void zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char *old = std::getenv("TZ")) {
      previous_ = old;
    }
  }
  // Runs after a failed assertion too, so the zone doesn't leak into later tests of the same
  // process. A TZ that wasn't set before is removed again.
  void TearDown() override {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST_F(StatusMinutes, TodayAndEveryWeekday) {
  zone("UTC0");
  using dwen::status_dialog::save_minutes;
  // The day ends at 23:59:00. From 09:00:30 that is 898.5 minutes, rounded down to 898. At
  // 23:59:30 the end has already passed, and the result is held at 1 instead of going to zero or
  // below.
  EXPECT_EQ(save_minutes("today", std::nullopt, at("2026-01-05T09:00:30Z")), 898);
  EXPECT_EQ(save_minutes("today", std::nullopt, at("2026-01-05T23:59:30Z")), 1);
  // 2026-01-04 is a Sunday: "This week" ends that day; any later day, on Sunday 2026-01-11.
  for (int n = 0; n < 7; ++n) {
    const auto now = at("2026-01-04T09:00:30Z") + chrono::days(n);
    EXPECT_EQ(dwen::status_dialog::local_weekday(now), n);
    // Weekdays count from Sunday as 0. Monday gives 6 days, so 6 * 1440 + 898 = 9538 minutes;
    // Saturday gives 1 day and 2338 minutes; Sunday itself ends the same evening.
    const std::int64_t days = n == 0 ? 0 : 7 - n;
    EXPECT_EQ(dwen::status_dialog::days_to_week_end(n), days);
    EXPECT_EQ(save_minutes("week", std::nullopt, now), days * 1440 + 898) << n;
  }
  // No minutes means that the status has no end. "keep" without a keep choice gives the same, and
  // so does "4h", because the whole text must be a number.
  EXPECT_EQ(save_minutes("never", std::nullopt, at("2026-01-05T09:00:00Z")), std::nullopt);
  EXPECT_EQ(save_minutes("keep", std::nullopt, at("2026-01-05T09:00:00Z")), std::nullopt);
  EXPECT_EQ(save_minutes("240", std::nullopt, at("2026-01-05T09:00:00Z")), 240);
  EXPECT_EQ(save_minutes("4h", std::nullopt, at("2026-01-05T09:00:00Z")), std::nullopt);
}

TEST_F(StatusMinutes, LocalZoneAndWeekday) {
  zone("XST-9");  // UTC+9: 20:00 UTC on Saturday is already Sunday there
  // It is 05:00 on Sunday in this zone, so 18 hours and 59 minutes remain. Taking the weekday from
  // UTC would make it Saturday and add a day.
  const auto now = at("2026-01-10T20:00:00Z");
  EXPECT_EQ(dwen::status_dialog::local_weekday(now), 0);
  // Sunday 23:59 local is 14:59 UTC on 2026-01-11.
  EXPECT_EQ(dwen::status_dialog::save_minutes("week", std::nullopt, now), 18 * 60 + 59);
}

// Winter time equals UTC and summer time is one hour ahead. The changes are placed around midnight
// so that 23:59, the end of the day, falls into the missing hour once and into the repeated hour
// once.
TEST_F(StatusMinutes, DaylightSavingGapAndOverlap) {
  // Summer time starts at 23:30 on the last Sunday of March (clocks jump to 00:30) and ends at
  // 00:30 summer time on the last Sunday of October (clocks go back to 23:30 of the Saturday).
  zone("AAA0BBB-1,M3.5.0/23:30,M10.5.0/0:30");
  using dwen::status_dialog::local_instant;
  using dwen::status_dialog::minutes_until_day_end;
  // Gives the wall clock reading as seconds counted as if it were UTC, the form local_instant
  // takes. The "Z" in these texts is there for the parser and doesn't mean that the time is UTC.
  const auto wall = [](std::string_view text) {
    return chrono::floor<chrono::seconds>(at(text)).time_since_epoch().count();
  };
  // 2026-03-29 23:59 does not exist: the first valid instant after it is the change at 23:30 UTC.
  EXPECT_EQ(local_instant(wall("2026-03-29T23:59:00Z")), at("2026-03-29T23:30:00Z"));
  // From 12:00 to the change at 23:30 UTC is 11.5 hours, or 690 minutes.
  EXPECT_EQ(minutes_until_day_end(0, at("2026-03-29T12:00:00Z")), 690);
  // 2026-10-24 23:59 happens twice (22:59 and 23:59 UTC): the earlier one.
  EXPECT_EQ(local_instant(wall("2026-10-24T23:59:00Z")), at("2026-10-24T22:59:00Z"));
  // From 12:00 to the earlier 23:59, at 22:59 UTC, is 659 minutes. The later one would give 719.
  EXPECT_EQ(minutes_until_day_end(0, at("2026-10-24T12:00:00Z")), 659);
  // An ordinary summer day.
  EXPECT_EQ(local_instant(wall("2026-06-01T23:59:00Z")), at("2026-06-01T22:59:00Z"));
}

TEST_F(StatusMinutes, KeepIsCountedWhenTheDialogOpens) {
  zone("UTC0");
  dwen::core::records::Status status;
  status.text = "In a meeting";
  status.expires_at = "2026-01-05T15:05:00Z";
  const auto opened = at("2026-01-05T13:34:30Z");
  // From 13:34:30 to 15:05:00 is 90.5 minutes, rounded down to 90. The count is stored in the
  // choice, and save_minutes returns it without looking at the instant it is given.
  const auto keep = dwen::status_dialog::keep_choice(status, opened);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->label, "Until 3:05 PM");
  EXPECT_EQ(keep->minutes, 90);
  using dwen::status_dialog::save_minutes;
  EXPECT_EQ(save_minutes("keep", keep, opened), 90);
  // A quarter of an hour later the choice still sends what was counted at opening.
  EXPECT_EQ(save_minutes("keep", keep, at("2026-01-05T13:49:30Z")), 90);
  // Already past when the dialog opens: 1.
  EXPECT_EQ(dwen::status_dialog::keep_choice(status, at("2026-01-05T16:00:00Z"))->minutes, 1);

  // A keep choice needs a text and an end time that can be parsed. Each of the three checks breaks
  // one of these conditions.
  status.text = "";
  EXPECT_FALSE(dwen::status_dialog::keep_choice(status, opened));
  status.text = "x";
  status.expires_at = "tomorrow";
  EXPECT_FALSE(dwen::status_dialog::keep_choice(status, opened));
  status.expires_at.reset();
  EXPECT_FALSE(dwen::status_dialog::keep_choice(status, opened));
}

TEST_F(StatusMinutes, DialogChoicesAndBody) {
  zone("UTC0");
  dwen::core::records::Status none;
  dwen::status_dialog::StatusDialog empty({}, none);
  EXPECT_EQ(empty.clearAfter(), "never");
  EXPECT_EQ(empty.chips().size(), 6);
  EXPECT_EQ(empty.presets().size(), 5);
  // A preset fills in the emoji, the text and the time to clear after, all at once.
  empty.choosePreset(3);
  EXPECT_EQ(empty.emoji(), QString::fromUtf8("🤒"));
  EXPECT_EQ(empty.text(), "Under the weather");
  EXPECT_EQ(empty.clearAfter(), "today");
  // A choice that this dialog doesn't offer is ignored, and the previous one stays selected.
  empty.chooseClearAfter("keep");  // no keep choice here
  EXPECT_EQ(empty.clearAfter(), "today");
  EXPECT_EQ(boost::json::serialize(dwen::status_dialog::status_body("", "", std::nullopt)),
            R"({"emoji":"","text":"","minutes":null})");

  dwen::core::records::Status kept;
  kept.text = "Out";
  kept.expires_at = "2026-01-05T15:05:00Z";
  dwen::status_dialog::StatusDialog dialog({}, kept);
  EXPECT_EQ(dialog.clearAfter(), "keep");
  // The keep choice is an extra chip in front of the usual six, and it is selected from the start.
  // The count is asserted because the next line reads the first chip. No instant is passed to the
  // dialog, so the label is checked but not the minutes.
  ASSERT_EQ(dialog.chips().size(), 7);
  EXPECT_EQ(dialog.chips()[0].toMap()["label"].toString(), "Until 3:05 PM");
  // Compares the exact bytes, so an emoji that looks alike but is encoded differently doesn't
  // pass.
  EXPECT_EQ(std::string(dwen::status_dialog::preset_list[0].emoji), "\xF0\x9F\x8D\xBD\xEF\xB8\x8F");
}

}  // namespace
