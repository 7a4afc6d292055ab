// The notification decision and its text, and where arriving messages are put.
#include <gtest/gtest.h>

#include <functional>

#include "dwen/i18n/text.hpp"
#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;
using namespace std::chrono;

// Checks when an arriving message raises a notification, what the notification says, and what
// happens to the message list and the read marks. Scene and Msg describe a situation in plain
// values whose defaults lead to a notification, so a case states just what differs. state_for and
// opened turn them into workspace state and a message, which go to should_notify or
// notify_incoming with this fixed time, 01:00 UTC, so that do-not-disturb results don't depend on
// the clock. Throughout, user 1 is the one being notified and user 2 the usual author.
const i18n::Instant now = sys_days{2026y / December / 16} + 1h;

struct Scene {
  std::string kind = "channel";
  std::string level;      // membership level; empty for none set
  std::string own_level;  // the person's level; empty for none
  bool muted = false;
  std::optional<std::string> dnd;
  bool open = false;       // the conversation is open in the pane
  bool active = true;      // the window is active
  bool list_view = false;  // a list view is shown instead
};

struct Msg {
  std::string text = "hello";
  std::optional<std::int64_t> author = 2;
  std::optional<std::int64_t> thread;
  bool broadcast = false;
  std::optional<std::string> all;
  std::string kind;
  bool rich = true;
};

// The conversation is 10 whatever its kind, with members 1 and 2, so a scene of kind "dm" has user
// 2 as the partner.
WorkspaceState state_for(const Scene &s) {
  auto c = conversation(10, s.kind, "general");
  c.membership->notify = s.level;
  c.membership->muted = s.muted;
  c.member_ids = std::vector<std::int64_t>{1, 2};
  auto state = make_state({c});
  // An empty own level leaves the value from make_state alone, whereas the membership level above
  // is assigned even when empty.
  if (!s.own_level.empty()) {
    state.me.notify = s.own_level;
  }
  state.me.dnd_until = s.dnd;
  if (s.open) {
    state.open_conversation = 10;
  }
  state.window_active = s.active;
  if (s.list_view) {
    state.list_view = ListKind::Activity;
  }
  return state;
}

// Each message gets id 70 in conversation 10. A test that needs a second message or another
// conversation must change those fields on the result, or the list will treat it as the same
// message.
OpenedMessage opened(const Msg &m) {
  auto chat = message(70, 10, m.author);
  chat.thread_id = m.thread;
  chat.broadcast = m.broadcast;
  chat.mention_all = m.all;
  chat.kind = m.kind;
  // A message that is not rich gets a body still waiting for its key, so there is no text to look
  // for mentions in.
  return {chat, m.rich ? rich(m.text) : MessageBody{MessageBody::KeyPending{}}};
}

using SceneChange = std::function<void(Scene &)>;
using MsgChange = std::function<void(Msg &)>;

// The table writes {} for "no change", which makes an empty std::function; calling one throws,
// hence the check.
Scene scene(const SceneChange &change = {}) {
  Scene s;
  if (change) {
    change(s);
  }
  return s;
}

Msg msg(const MsgChange &change = {}) {
  Msg m;
  if (change) {
    change(m);
  }
  return m;
}

TEST(Notify, Decision) {
  struct Case {
    const char *what;
    SceneChange scene;
    MsgChange message;
    bool notify;
  };
  // `<@1>` names the user being notified, which is what lets a message through "mentions" or a
  // mute.
  const MsgChange named = [](Msg &m) { m.text = "hi <@1>"; };
  // Root 5 is not loaded in these scenes, so nothing shows that the user takes part in the thread,
  // and a plain reply stays quiet.
  const MsgChange reply = [](Msg &m) { m.thread = 5; };
  // The do-not-disturb cases compare instants, not text: 03:30+02:00 is 01:30 UTC, half an hour
  // after the fixed time, so it still silences, while 00:59:59Z is one second past. A time that
  // can't be parsed counts as none set, so the message notifies.
  const Case cases[] = {
      {"all: channel message", {}, {}, true},
      {"own message", {}, [](Msg &m) { m.author = 1; }, false},
      {"no author", {}, [](Msg &m) { m.author.reset(); }, true},
      {"system line", {}, [](Msg &m) { m.kind = "system"; }, false},
      {"sealed body", {}, [](Msg &m) { m.rich = false; }, false},
      {"in view", [](Scene &s) { s.open = true; }, named, false},
      {"open dm in view",
       [](Scene &s) {
         s.kind = "dm";
         s.open = true;
       },
       {},
       false},
      {"open but window inactive",
       [](Scene &s) {
         s.open = true;
         s.active = false;
       },
       {},
       true},
      {"open but a list view shown",
       [](Scene &s) {
         // A conversation counts as in view when it is open, the window is active and no list view
         // covers it; this case and the one before each break one of those.
         s.open = true;
         s.list_view = true;
       },
       {},
       true},
      {"mentions: plain channel", [](Scene &s) { s.level = "mentions"; }, {}, false},
      {"mentions: named", [](Scene &s) { s.level = "mentions"; }, named, true},
      {"mentions: everyone", [](Scene &s) { s.level = "mentions"; }, [](Msg &m) { m.all = "here"; },
       true},
      {"mentions: direct",
       [](Scene &s) {
         s.kind = "dm";
         s.level = "mentions";
       },
       {},
       true},
      {"mentions: group",
       [](Scene &s) {
         // Under "mentions", a dm or a group notifies without naming anyone, unlike a channel.
         s.kind = "group";
         s.level = "mentions";
       },
       {},
       true},
      {"own level mentions", [](Scene &s) { s.own_level = "mentions"; }, {}, false},
      {"default falls back",
       [](Scene &s) {
         // "default" on the membership defers to the person's own level, here "mentions", so a
         // plain message is quiet.
         s.level = "default";
         s.own_level = "mentions";
       },
       {},
       false},
      {"membership wins",
       [](Scene &s) {
         s.level = "all";
         s.own_level = "none";
       },
       {},
       true},
      {"none never", [](Scene &s) { s.level = "none"; }, named, false},
      {"own none", [](Scene &s) { s.own_level = "none"; }, named, false},
      {"muted: plain", [](Scene &s) { s.muted = true; }, {}, false},
      {"muted: everyone", [](Scene &s) { s.muted = true; }, [](Msg &m) { m.all = "channel"; },
       false},
      {"muted dm",
       [](Scene &s) {
         // Muting is stricter than "mentions": a plain dm is silenced, and so is an everyone
         // mention in a channel. Naming the user still gets through, as the next case shows.
         s.kind = "dm";
         s.muted = true;
       },
       {},
       false},
      {"muted dm named",
       [](Scene &s) {
         s.kind = "dm";
         s.muted = true;
       },
       named, true},
      {"dnd in force", [](Scene &s) { s.dnd = "2026-12-16T02:00:00Z"; }, named, false},
      {"dnd in force, other zone", [](Scene &s) { s.dnd = "2026-12-16T03:30:00+02:00"; }, named,
       false},
      {"dnd past", [](Scene &s) { s.dnd = "2026-12-16T00:59:59Z"; }, {}, true},
      {"dnd unreadable", [](Scene &s) { s.dnd = "tomorrow"; }, {}, true},
      {"all: plain thread reply", {}, reply, false},
      {"all: broadcast reply",
       {},
       [](Msg &m) {
         m.thread = 5;
         m.broadcast = true;
       },
       true},
      {"all: reply naming me",
       {},
       [](Msg &m) {
         m.text = "<@1>";
         m.thread = 5;
       },
       true},
  };
  for (const auto &c : cases) {
    auto state = state_for(scene(c.scene));
    EXPECT_EQ(should_notify(state, opened(msg(c.message)), true, now), c.notify) << c.what;
  }
}

TEST(Notify, EditsAndUnknownConversationsNever) {
  auto state = state_for(scene());
  EXPECT_FALSE(should_notify(state, opened(msg()), false, now));
  auto elsewhere = opened(msg());
  // Conversation 404 is not in the state, so there are no membership settings to decide by.
  elsewhere.message.conversation_id = 404;
  EXPECT_FALSE(should_notify(state, elsewhere, true, now));
}

TEST(Notify, InvolvedThroughTheLoadedRoot) {
  auto state = state_for(scene());
  FakeEffects effects;
  state.open_conversation = 10;
  load_first_page(state, 10, effects);
  auto mine = message(5, 10, 1);
  auto theirs = message(6, 10, 3);
  theirs.reply_user_ids = {1};
  auto other = message(7, 10, 3);
  // The result carries the generation of the request just made, which ties it to that request.
  // Messages and bodies are parallel lists, so each message needs its body at the same position.
  load_page_done(state, 10, effects.pages.back().generation,
                 core::conversation::PageResult{{{mine, theirs, other}, false, false},
                                                {rich("a"), rich("b"), rich("c")}},
                 effects);
  state.open_conversation = 11;  // out of view
  // Root 5 was written by the user and root 6 lists them among its repliers, so both count as
  // involved. Root 7 has neither, and root 8 is not loaded, which counts as not involved.
  for (auto [root, involved] : {std::pair{5, true}, {6, true}, {7, false}, {8, false}}) {
    EXPECT_EQ(should_notify(state, opened(msg([root](Msg &m) { m.thread = root; })), true, now),
              involved)
        << root;
  }
}

TEST(Notify, ThreadReplyInViewOnlyWhenItsThreadIsOpen) {
  auto state = state_for(scene([](Scene &s) { s.open = true; }));
  FakeEffects effects;
  // A broadcast is used because a plain reply to an unloaded root would be quiet anyway, and the
  // test could not tell whether opening the thread made the difference.
  const Msg broadcast = msg([](Msg &m) {
    m.thread = 5;
    m.broadcast = true;
  });
  EXPECT_TRUE(should_notify(state, opened(broadcast), true, now));
  open_thread(state, 10, 5, effects);
  EXPECT_FALSE(should_notify(state, opened(broadcast), true, now));
}

TEST(Notify, Text) {
  auto group = conversation(12, "group");
  group.member_ids = std::vector<std::int64_t>{1, 2, 3};
  auto dm = conversation(13, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  auto state = make_state({conversation(10, "channel", "general"), group, dm});
  auto text_of = [&](std::int64_t conversation, std::string text, std::size_t files,
                     std::optional<std::int64_t> author = 2) {
    auto m = message(70, conversation, author);
    return compose_notification(state, {m, rich(std::move(text), files)});
  };
  auto n = text_of(10, "hi <@2> in <#10>, <!here>", 0);
  EXPECT_EQ(n.summary, "#general");
  EXPECT_EQ(n.body, "Alan: hi @Alan in #general, @here");
  // An unknown user id stays as written, and so does a known one inside a code span.
  EXPECT_EQ(text_of(10, "<@99> `<@2>`", 0).body, "Alan: <@99> `<@2>`");
  // Text of blanks alone counts as empty, so the files are described instead. A dm has no "Alan: "
  // before the body because its summary already names the partner.
  EXPECT_EQ(text_of(13, "  ", 2).body, "Shared 2 files");
  EXPECT_EQ(text_of(13, "", 1).summary, "Alan");
  EXPECT_EQ(text_of(13, "", 1).body, "Shared a file");
  EXPECT_EQ(text_of(12, "x", 0, 404).body, "Someone: x");
  EXPECT_EQ(text_of(12, "x", 0).summary, "Alan, Grace");
  // 181 characters, the first ones two bytes each.
  std::string long_text;
  for (int i = 0; i < 181; ++i) {
    long_text += i < 10 ? "é" : "a";
  }
  // The limit is 180 characters, not bytes: 10 "é" and 170 "a" are kept and the ellipsis makes
  // 181. Exactly 180 characters pass uncut, as checked below.
  const std::string cut = text_of(13, long_text, 0).body;
  EXPECT_EQ(i18n::scalar_count(cut), 181u);
  EXPECT_TRUE(cut.ends_with("a…"));
  std::string exactly(180, 'b');
  EXPECT_EQ(text_of(13, exactly, 0).body, exactly);
  // Other people's words stay as written here; the notification code escapes them for a
  // service that reads markup.
  EXPECT_EQ(text_of(13, "<b>&</b>", 0).body, "<b>&</b>");
}

TEST(NotifyIncoming, NotifiesThenInsertsAndAsksForAReadMarkInView) {
  auto state = state_for(scene([](Scene &s) { s.open = true; }));
  FakeEffects effects;
  // Without this request conversation 10 has no list and the message would not be kept. Its page
  // never arrives here, yet incoming messages are inserted all the same.
  load_first_page(state, 10, effects);
  notify_incoming(state, opened(msg()), true, true, effects, now);
  EXPECT_TRUE(effects.notifications.empty()) << "in view";
  EXPECT_EQ(state.list_of(10)->count(), 1);
  EXPECT_EQ(effects.scheduled_read_marks, std::vector<std::int64_t>{10});

  state.window_active = false;
  auto second = opened(msg());
  // A new id is needed, or the message would replace 70 and the count would stay at 1.
  second.message.id = 71;
  notify_incoming(state, second, true, true, effects, now);
  EXPECT_EQ(effects.notifications.size(), 1u);
  EXPECT_EQ(effects.scheduled_read_marks.size(), 1u) << "no read mark for an inactive window";
  EXPECT_EQ(state.list_of(10)->count(), 2);

  // An edit replaces its entry; no notification, no read mark.
  auto edit = opened(msg([](Msg &m) { m.text = "edited"; }));
  notify_incoming(state, edit, false, true, effects, now);
  EXPECT_EQ(effects.notifications.size(), 1u);
  EXPECT_EQ(state.list_of(10)->count(), 2);
  EXPECT_EQ(std::get<MessageBody::Rich>(state.list_of(10)->find(70)->body.value).text, "edited");
}

// A conversation without a list still notifies, but the message must not create one.
TEST(NotifyIncoming, NoListKeepsNothing) {
  auto state = state_for(scene());
  FakeEffects effects;
  notify_incoming(state, opened(msg()), true, true, effects, now);
  EXPECT_EQ(effects.notifications.size(), 1u);
  EXPECT_TRUE(state.message_lists.empty());
}

}  // namespace
}  // namespace dwen::workspace
