// The dialogs over a workspace: each opener puts its dialog into the one slot, the dialog's
// events reach the workspace, and the openers that may not open leave the slot alone.
#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "../workspace/fake_effects.hpp"
#include "dialogs/members.hpp"
#include "dialogs/new_channel.hpp"
#include "dialogs/new_dm.hpp"
#include "app/dialog_builders.hpp"
#include "dialogs/open_dialogs.hpp"
#include "dialogs/security_dialog.hpp"
#include "dialogs/status_dialog.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/workspace_messages.hpp"
#include "workspace/workspace.hpp"

namespace {

using namespace dwen::workspace::testing;
using dwen::workspace::DialogEvent;
using dwen::workspace::Workspace;

// Port 9 on the loopback address has no listener, so a dialog's request ends in an error instead
// of an answer. The tests wait for that error as the sign that a job is over. The user id 1 has to
// match the id of me in first_load().
dwen::core::session::Session session() {
  dwen::core::session::Session s;
  s.api = dwen::core::api::connect("http://127.0.0.1:9", std::string("token"));
  s.keyring = test_keyring(1);
  s.user_id = 1;
  return s;
}

// The signed-in person is given as me alone, and the user list holds just Alan. The DM's members
// are 1 and 2, so its partner, seen from user 1, is Alan.
dwen::core::session::Bootstrap first_load() {
  dwen::core::session::Bootstrap b;
  b.me = user(1, "Ada", "ada");
  auto alan = user(2, "Alan", "alan");
  alan.is_active = true;
  b.users = {alan};
  auto general = conversation(10, "channel", "general");
  general.is_default = true;
  auto dm = conversation(11, "dm");
  dm.member_ids = std::vector<std::int64_t>{1, 2};
  b.conversations = {general, dm};
  return b;
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own workspace
// and no dialog carries over from another test.
struct OpenDialogs : ::testing::Test {
  std::unique_ptr<Workspace> w{Workspace::build(first_load(), session(),
                                                dwen::app::make_dialog_builders(nullptr), nullptr,
                                                Workspace::BuildOptions{.live = false})};

  // Gives null both for an empty slot and for a dialog of another type, so a non-null result
  // proves that the expected kind is showing.
  template <class T> T *shown() const { return qobject_cast<T *>(w->dialog()); }
  QString view() const { return w->dialogView().toString(); }
};

TEST_F(OpenDialogs, OneSlotAndTheEventsReachTheWorkspace) {
  dwen::new_channel::build_new_channel(*w);
  // A QPointer turns null when its object is destroyed, so it can still be asked about the dialog
  // after the next opener has replaced it. A raw pointer would dangle.
  QPointer<dwen::new_channel::NewChannel> first = shown<dwen::new_channel::NewChannel>();
  ASSERT_TRUE(first);
  EXPECT_EQ(view(), "qrc:/Dwen/dialogs/NewChannelDialog.qml");

  dwen::new_dm::build_new_dm(*w);
  auto *dm = shown<dwen::new_dm::NewDm>();
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->people().size(), 1U);  // not the signed-in person
  // No event loop is running at this point, so the deferred deletion of the replaced dialog has to
  // be delivered by hand before the pointer can be seen to clear.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  auto made = conversation(30, "private", "plans");
  // The event is emitted directly because no server can answer a real create request. This one
  // event must empty the slot, add conversation 30 and open it.
  dm->emit_dialog_event(DialogEvent{DialogEvent::Created{made}});
  EXPECT_EQ(w->dialog(), nullptr);
  EXPECT_TRUE(w->conversations().contains(30));
  EXPECT_EQ(w->openConversation(), 30);

  dwen::security_dialog::build_security_code(*w, 2);
  auto *code = shown<dwen::security_dialog::SecurityCode>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->name(), "Alan");
  // Its code job ends (nobody listens at the address) before the dialog goes.
  ASSERT_TRUE(dwen::testing::wait_until([&] { return !code->error().isEmpty(); }));
  code->requestClose();
  EXPECT_EQ(w->dialog(), nullptr);
}

TEST_F(OpenDialogs, MembersOpenForTheOpenConversationAndHandOverToTheCode) {
  // openMembers() takes no id and works on the open conversation, so the DM has to be opened
  // first.
  w->openConversation(11);
  w->openMembers();
  auto *members = shown<dwen::members::Members>();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(view(), "qrc:/Dwen/dialogs/MembersDialog.qml");
  // Every job ends before its dialog goes (nobody listens at the address).
  ASSERT_TRUE(dwen::testing::wait_until([&] { return !members->error().isEmpty(); }));
  // The code dialog takes the slot from the members dialog, so the members pointer is not used
  // after this call.
  members->showCode(2);
  auto *code = shown<dwen::security_dialog::SecurityCode>();
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(dwen::testing::wait_until([&] { return !code->error().isEmpty(); }));
  // Emptying the slot first means the next check cannot pass on the dialog that showCode() left
  // there.
  w->closeDialog();

  w->openSecurityCode();  // the pane's button for the partner of the open DM
  code = shown<dwen::security_dialog::SecurityCode>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->name(), "Alan");
  ASSERT_TRUE(dwen::testing::wait_until([&] { return !code->error().isEmpty(); }));
}

TEST_F(OpenDialogs, StatusDialogSavesIntoTheWorkspace) {
  dwen::status_dialog::build_status_dialog(*w);
  auto *status = shown<dwen::status_dialog::StatusDialog>();
  ASSERT_NE(status, nullptr);
  // The id stays 1, so the event is about the signed-in person; the changed name and status show
  // which copies were updated.
  auto saved = user(1, "Ada Byron", "ada");
  saved.status.text = "Away";
  emit status->settingsEvent(
      dwen::workspace::SettingsEvent{dwen::workspace::SettingsEvent::UserSaved{saved}});
  EXPECT_EQ(w->state().me.display_name, "Ada Byron");
  // The save must reach the user map as well as me, although first_load() lists only Alan among
  // the users.
  EXPECT_EQ(w->state().users.at(1).status.text, "Away");
  status->requestClose();
  EXPECT_EQ(w->dialog(), nullptr);
}

TEST_F(OpenDialogs, MessageActions) {
  using dwen::message_dialogs::MessageAction;
  dwen::workspace::MessageListEntry entry;
  entry.message = message(500, 10);
  entry.body = rich("hello");
  // Not in any list: the edit dialog does not open; delete opens whatever the body.
  dwen::message_dialogs::message_action(*w, MessageAction::Edit, entry);
  EXPECT_EQ(w->dialog(), nullptr);
  dwen::message_dialogs::message_action(*w, MessageAction::Delete, entry);
  EXPECT_NE(qobject_cast<dwen::message_dialogs::DeleteMessage *>(w->dialog()), nullptr);
  w->closeDialog();

  // The list belongs to the workspace, so an entry inserted through this pointer is there for the
  // next action to find.
  auto *list = w->state().list_of(10);
  ASSERT_NE(list, nullptr);
  list->insert_sorted(entry);
  dwen::message_dialogs::message_action(*w, MessageAction::Edit, entry);
  auto *edit = qobject_cast<dwen::message_dialogs::EditMessage *>(w->dialog());
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->initialText(), "hello");
  w->closeDialog();

  // A body still waiting for its key has no text to edit, so Edit leaves the slot empty even with
  // message 500 put in the list.
  entry.body = {dwen::core::conversation::MessageBody::KeyPending{}};
  list->insert_sorted(entry);
  dwen::message_dialogs::message_action(*w, MessageAction::Edit, entry);
  EXPECT_EQ(w->dialog(), nullptr);

  dwen::message_dialogs::message_action(*w, MessageAction::Thread, entry);
  EXPECT_TRUE(w->threadOpen());
}

// The rows' hover bar reaches the edit and delete dialogs through the builders the workspace was
// built with.
TEST_F(OpenDialogs, RowActionsOpenTheGivenDialogs) {
  dwen::workspace::MessageListEntry entry;
  entry.message = message(500, 10);
  entry.body = rich("hello");
  auto *list = w->state().list_of(10);
  ASSERT_NE(list, nullptr);
  list->insert_sorted(entry);
  // Declared inside the test, so it is destroyed before the fixture's workspace that it points to.
  dwen::messages::WorkspaceMessages rows;
  rows.setWorkspace(w.get());

  const int edit = static_cast<int>(dwen::messages::MessageAction::Edit);
  const int remove = static_cast<int>(dwen::messages::MessageAction::Delete);
  // Only the id is passed, so the row has to be in the workspace's list already for its text to
  // reach the dialog.
  rows.runAction(edit, 500);
  auto *shown_edit = qobject_cast<dwen::message_dialogs::EditMessage *>(w->dialog());
  ASSERT_NE(shown_edit, nullptr);
  EXPECT_EQ(shown_edit->initialText(), "hello");
  w->closeDialog();
  rows.runAction(remove, 500);
  EXPECT_NE(qobject_cast<dwen::message_dialogs::DeleteMessage *>(w->dialog()), nullptr);
  // With the slot emptied here, the null check below shows that id 501 opened nothing, since only
  // 500 was inserted.
  w->closeDialog();
  rows.runAction(remove, 501);  // no such row
  EXPECT_EQ(w->dialog(), nullptr);
}

}  // namespace
