// The Workspace view-model around its state: construction, the dialog slot, the me menu, the
// stand-in composers and the sidebar rows.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "../navigation/sidebar_sections.hpp"
#include "fake_effects.hpp"
#include "navigation/navigator.hpp"
#include "workspace/workspace.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// The address is on the loopback interface and no test here waits for a reply; they check what the
// workspace does by itself.
core::session::Session session() {
  core::session::Session s;
  s.api = core::api::connect("http://127.0.0.1:9", std::string("token"));
  s.keyring = test_keyring(1);
  s.user_id = 1;
  return s;
}

// User 1 is signed in. Channel 10 is the default, 11 is the unread DM with Alan (user 2), who is
// active, and channel 12 comes last although its name sorts first.
core::session::Bootstrap first_load() {
  core::session::Bootstrap b;
  b.server.name = "North";
  b.me = user(1, "Ada", "ada");
  b.users = {user(2, "Alan", "alan")};
  auto general = conversation(10, "channel", "general");
  general.is_default = true;
  auto dm = conversation(11, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  dm.unread = 2;
  b.conversations = {general, dm, conversation(12, "channel", "alpha")};
  b.presence.active = {2};
  return b;
}

// Records the dialogs the workspace asks for instead of opening them.
struct RecordingDialogs final : DialogBuilders {
  // The builder methods are const and the workspace shares a const object, so the records have to
  // be mutable.
  mutable int members_asked = 0;
  mutable std::vector<std::int64_t> security_codes;
  mutable std::vector<std::int64_t> edited;
  mutable std::vector<std::int64_t> deleted;
  mutable int settings_asked = 0;
  void members(Workspace &) const override { ++members_asked; }
  void security_code(Workspace &, std::int64_t user_id) const override {
    security_codes.push_back(user_id);
  }
  void edit_message(Workspace &, const MessageListEntry &entry) const override {
    edited.push_back(entry.message.id);
  }
  void delete_message(Workspace &, const MessageListEntry &entry) const override {
    deleted.push_back(entry.message.id);
  }
  void settings(Workspace &) const override { ++settings_asked; }
};

// The dialogs are declared before the workspace because members are initialised in that order and
// the workspace is built with them. Each test gets a new fixture, so the records start empty.
struct WorkspaceFixture : ::testing::Test {
  std::shared_ptr<const RecordingDialogs> dialogs = std::make_shared<const RecordingDialogs>();
  std::unique_ptr<Workspace> w{Workspace::build(first_load(), session(), dialogs, nullptr,
                                                Workspace::BuildOptions{.live = false})};
};

TEST_F(WorkspaceFixture, BuiltFromTheFirstLoad) {
  EXPECT_EQ(w->serverName(), "North");
  EXPECT_EQ(w->conversations().size(), 3u);
  // Without an argument this reads the open conversation's id; with one it opens that
  // conversation. The default channel is open from the start.
  EXPECT_EQ(w->openConversation(), 10);
  EXPECT_EQ(w->openTitle(), "general");
  EXPECT_EQ(w->openKindIcon(), "hash");
  EXPECT_EQ(w->composerPlaceholder(), "Message #general");
  ASSERT_NE(w->openList(), nullptr);
  // The list exists at once, but its messages have not been loaded.
  EXPECT_FALSE(w->openList()->loaded());
  EXPECT_TRUE(w->state().active_users.contains(2));
  EXPECT_EQ(w->state().stored_server_id, std::nullopt);
}

// The sidebar the window draws over this workspace (its navigator).
TEST_F(WorkspaceFixture, SidebarRows) {
  auto *nav = dwen::navigation::Navigator::of(w.get());
  ASSERT_NE(nav, nullptr);
  auto channels = dwen::navigation::testing::section_rows(*nav, 0);
  // Section 0 holds the two channels and section 1 the DM.
  ASSERT_EQ(channels.size(), 2);
  // Channel 12 stands before channel 10, so the rows do not keep the order of the first load.
  EXPECT_EQ(channels[0].toMap()["title"].toString(), "alpha");
  EXPECT_EQ(channels[1].toMap()["open"].toBool(), true);
  auto others = dwen::navigation::testing::section_rows(*nav, 1);
  ASSERT_EQ(others.size(), 1);
  // The DM has no name of its own; its title is the other member's name.
  EXPECT_EQ(others[0].toMap()["title"].toString(), "Alan");
  EXPECT_TRUE(others[0].toMap()["unread"].toBool());
  EXPECT_TRUE(others[0].toMap()["memberActive"].toBool());
}

TEST_F(WorkspaceFixture, DialogSlotHoldsOneDialog) {
  QSignalSpy changed(w.get(), &Workspace::changed);
  // A QPointer turns null when its object is destroyed, which lets the test see the deletion.
  QPointer<QObject> first = new QObject;
  w->open_dialog(first, QUrl("qrc:/Dwen/dialogs/First.qml"));
  EXPECT_EQ(w->dialog(), first.data());
  // The workspace takes ownership of the dialog it is given.
  EXPECT_EQ(first->parent(), w.get());
  QPointer<QObject> second = new QObject;
  w->open_dialog(second, QUrl("qrc:/Dwen/dialogs/Second.qml"));
  EXPECT_EQ(w->dialog(), second.data());
  EXPECT_EQ(w->dialogView(), QUrl("qrc:/Dwen/dialogs/Second.qml"));
  // No event loop runs here, so the deferred deletion of the replaced dialog has to be delivered
  // by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the replaced dialog is gone";

  QSignalSpy focus(w.get(), &Workspace::focusComposer);
  w->on_dialog_event(DialogEvent{DialogEvent::Close{}});
  EXPECT_EQ(w->dialog(), nullptr);
  EXPECT_EQ(focus.count(), 1);
  // Two openings and one closing make at least three changes; further signals are allowed.
  EXPECT_GE(changed.count(), 3);
}

TEST_F(WorkspaceFixture, DialogReportsAConversation) {
  w->open_dialog(new QObject, QUrl("qrc:/x.qml"));
  // Conversation 20 is not in the first load. The one event closes the dialog, adds the
  // conversation and opens it.
  w->on_dialog_event(DialogEvent{DialogEvent::Created{conversation(20, "channel", "made")}});
  EXPECT_EQ(w->dialog(), nullptr);
  EXPECT_EQ(w->openConversation(), 20);
  EXPECT_TRUE(w->conversations().contains(20));
}

// The members, security-code and settings dialogs go through the builders the workspace was
// built with; a channel has no partner to show the code of.
TEST_F(WorkspaceFixture, DialogsThroughTheGivenBuilders) {
  // Channel 10 is still open here, so nothing is asked for.
  w->openSecurityCode();
  EXPECT_TRUE(dialogs->security_codes.empty());
  w->openMembers();
  EXPECT_EQ(dialogs->members_asked, 1);
  // The event names user 2 itself. After it, the menu call and the banner click both find user 2
  // as the partner in DM 11, which gives three records of the same id.
  w->on_dialog_event(DialogEvent{DialogEvent::ShowSecurityCode{2}});
  w->openConversation(11);
  w->openSecurityCode();
  w->trustBannerClicked();
  EXPECT_EQ(dialogs->security_codes, (std::vector<std::int64_t>{2, 2, 2}));
  EXPECT_EQ(dialogs->members_asked, 1);
  // The me menu's settings item, through the workspace's navigation.
  EXPECT_EQ(dialogs->settings_asked, 0);
  dwen::navigation::Navigator::of(w.get())->openSettings();
  EXPECT_EQ(dialogs->settings_asked, 1);
  // The recording builders never fill the dialog slot, so it stays empty throughout.
  EXPECT_EQ(w->dialog(), nullptr);
}

TEST_F(WorkspaceFixture, SettingsEvents) {
  QSignalSpy keys(w.get(), &Workspace::listKeyChanged);
  auto me = user(1, "Ada Lovelace", "ada");
  // The saved user has to reach both places that hold a name: the signed-in user and the table of
  // users.
  w->on_settings_event(SettingsEvent{SettingsEvent::UserSaved{me}});
  EXPECT_EQ(w->state().me.display_name, "Ada Lovelace");
  EXPECT_EQ(w->state().users.at(1).display_name, "Ada Lovelace");
  w->on_settings_event(SettingsEvent{SettingsEvent::ListKeyChanged{"new-key"}});
  ASSERT_EQ(keys.count(), 1);
  EXPECT_EQ(keys.at(0).at(0).toString(), "new-key");
}

TEST_F(WorkspaceFixture, MeMenu) {
  QSignalSpy focus(w.get(), &Workspace::focusMeMenu);
  // The property is a plain int, so the enum values are converted for the comparison.
  const auto shown = [](dwen::workspace::MeMenu state) { return static_cast<int>(state); };
  using dwen::workspace::MeMenu;
  // The path is Closed, Open, Choices, Open, Closed. A toggle of the choices moves only between
  // Open and Choices and does nothing on a closed menu.
  w->toggleMeMenu();
  EXPECT_EQ(w->meMenu(), shown(MeMenu::Open));
  EXPECT_EQ(focus.count(), 1);
  w->togglePauseChoices();
  EXPECT_EQ(w->meMenu(), shown(MeMenu::Choices));
  w->togglePauseChoices();
  EXPECT_EQ(w->meMenu(), shown(MeMenu::Open));
  w->toggleMeMenu();
  EXPECT_EQ(w->meMenu(), shown(MeMenu::Closed));
  w->togglePauseChoices();
  EXPECT_EQ(w->meMenu(), shown(MeMenu::Closed)) << "the pause choices need an open menu";
}

TEST_F(WorkspaceFixture, ListViews) {
  const int search = static_cast<int>(dwen::workspace::ListKind::Search);
  w->openThread(10, 5);
  w->openListView(search);
  EXPECT_EQ(w->listView(), search);
  EXPECT_TRUE(w->threadOpen()) << "hidden, not closed";
  // 42 is no list kind, so the call is ignored and the search view stays.
  w->openListView(42);
  EXPECT_EQ(w->listView(), search);
  // Opening a conversation, even the one already open, leaves the list view (-1 means none) and
  // the thread behind it is still there.
  w->openConversation(10);
  EXPECT_EQ(w->listView(), -1);
  EXPECT_TRUE(w->threadOpen());
}

TEST_F(WorkspaceFixture, SignOutEmitsAtOnce) {
  QSignalSpy signed_out(w.get(), &Workspace::signedOut);
  w->sign_out();
  // Checked without waiting: the signal comes during the call and does not depend on an answer
  // from the server.
  EXPECT_EQ(signed_out.count(), 1);
}

}  // namespace
}  // namespace dwen::workspace
