// The dialogs end to end on a virtual X display: two windows of the real program against the
// seeded demo server, ada's and alan's. Ada makes a private channel through the New channel
// dialog and adds alan through the Members dialog; alan's window lists the channel as soon as
// the server tells it. Ada then edits and deletes her welcome message through the Edit and
// Delete dialogs, and both windows show the change.
#include "program_driver.hpp"

#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>

Q_IMPORT_QML_PLUGIN(DwenPlugin)

namespace dwen {
namespace {

using testing::Program;
using testing::wait_until;

QString id_of(const char *prefix, std::int64_t id) {
  return QString::fromLatin1(prefix) + QString::number(id);
}

// Signs in at the server from the add-server card, which opens in create mode.
::testing::AssertionResult sign_in(Program &program, const QString &url, const QString &email) {
  if (!wait_until([&] { return program.window()->isExposed(); }, Program::patience)) {
    return ::testing::AssertionFailure() << "the window is not shown";
  }
  if (!program.replace("server-input", url) || !program.click("sign-in") ||
      program.wait_for_drawn("name-field") == nullptr) {
    return ::testing::AssertionFailure() << "the server did not open in create mode";
  }
  if (!program.open_sign_in_tab()) {
    return ::testing::AssertionFailure() << "the sign-in tab did not open";
  }
  if (!program.replace("email-input", email) ||
      !program.replace("password-input", QString::fromLatin1(testing::demo_password)) ||
      !program.click("sign-in")) {
    return ::testing::AssertionFailure() << "the sign-in fields are missing";
  }
  if (!program.wait_text("pane-title", "general")) {
    return ::testing::AssertionFailure() << "the workspace did not open #general";
  }
  return ::testing::AssertionSuccess();
}

bool is_member(testing::DemoServer &server, std::int64_t user, std::int64_t conversation) {
  for (const auto &value : server.conversations().conversations_of(user)) {
    if (value.as_object().at("id").as_int64() == conversation) {
      return true;
    }
  }
  return false;
}

TEST(DialogsLive, PrivateChannelReachesTheAddedMemberAndAMessageIsEditedAndDeleted) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // A profile each: a program opens the sessions stored in its profile at start.
  testing::TempDir seed_profile;
  testing::TempDir alan_profile;
  testing::TempDir ada_profile;
  setenv("XDG_CONFIG_HOME", seed_profile.path().c_str(), 1);
  testing::DemoServer::Options options;
  options.info.name = "Dwen Demo";
  testing::DemoServer server(options);
  testing::Runner run;
  const testing::DemoSeed seed = testing::seed_demo(server, run);
  const QString url = QString::fromStdString(server.url());

  setenv("XDG_CONFIG_HOME", alan_profile.path().c_str(), 1);
  Program alan;
  ASSERT_NE(alan.window(), nullptr);
  ASSERT_TRUE(sign_in(alan, url, "alan@example.com"));
  setenv("XDG_CONFIG_HOME", ada_profile.path().c_str(), 1);
  Program ada;
  ASSERT_NE(ada.window(), nullptr);
  ASSERT_TRUE(sign_in(ada, url, "ada@example.com"));

  // A private channel: the spaces around the name and its leading hash signs are dropped.
  ASSERT_TRUE(ada.click("new-channel"));
  ASSERT_TRUE(ada.replace("channel-name-input", " ##plans "));
  ASSERT_TRUE(ada.click("private"));
  ASSERT_TRUE(ada.click("create-channel"));
  ASSERT_TRUE(ada.wait_gone("dialog")) << "the dialog closes once the channel is made";
  ASSERT_TRUE(ada.wait_text("pane-title", "plans")) << "the new channel opens";
  const auto listed = server.conversations().conversations_of(seed.ada);
  ASSERT_FALSE(listed.empty());
  const auto &made = listed.back().as_object();  // by id: the newest last
  const std::int64_t plans = made.at("id").as_int64();
  EXPECT_EQ(made.at("name"), "plans");
  EXPECT_EQ(made.at("kind"), "private");
  EXPECT_FALSE(is_member(server, seed.alan, plans));
  EXPECT_EQ(alan.now(id_of("conv-", plans)), nullptr);

  // Ada owns it: the Members dialog offers the others; adding alan lists him among the members.
  ASSERT_TRUE(ada.click("members"));
  ASSERT_TRUE(ada.replace("members-search-input", "alan"));
  ASSERT_TRUE(ada.click(id_of("add-", seed.alan)));
  ASSERT_NE(ada.wait_for_drawn(id_of("remove-", seed.alan)), nullptr)
      << "the list is fetched again";
  EXPECT_TRUE(is_member(server, seed.alan, plans));

  // Alan's window learns of it live, and it opens there.
  ASSERT_TRUE(alan.wait_text(id_of("conv-", plans) + "-title", "plans"));
  ASSERT_TRUE(alan.click(id_of("conv-", plans)));
  EXPECT_TRUE(alan.wait_text("pane-title", "plans"));

  // The close button ends the Members dialog. Opened again, it still has ada as the owner, who
  // may remove alan: what the server told alan did not change ada's own record.
  ASSERT_TRUE(ada.click("dialog-close"));
  ASSERT_TRUE(ada.wait_gone("dialog"));
  ASSERT_TRUE(ada.click("members"));
  EXPECT_NE(ada.wait_for_drawn(id_of("remove-", seed.alan)), nullptr);
  ASSERT_TRUE(ada.click("dialog-close"));
  ASSERT_TRUE(ada.wait_gone("dialog"));

  // Ada's welcome in #general, edited through the Edit dialog; alan's window shows the edit.
  const std::int64_t welcome = seed.general_messages.front();
  const QString row = id_of("msg-", welcome);
  ASSERT_TRUE(ada.click(id_of("conv-", seed.general)));
  ASSERT_TRUE(ada.wait_text("pane-title", "general"));
  ASSERT_TRUE(alan.click(id_of("conv-", seed.general)));
  ASSERT_TRUE(alan.wait_shows(row, "Welcome to the Dwen demo"));
  ASSERT_TRUE(ada.hover(row));
  ASSERT_TRUE(ada.click(id_of("Edit-", welcome)));
  ASSERT_TRUE(ada.wait_text("edit-text", "Welcome to the Dwen demo"));
  ASSERT_TRUE(ada.replace("edit-text", "  Welcome, everyone: the plans are in #general.  "));
  ASSERT_TRUE(ada.click("edit-save"));
  ASSERT_TRUE(ada.wait_gone("dialog"));
  EXPECT_NE(alan.wait_for_drawn(id_of("edited-", welcome)), nullptr);
  EXPECT_TRUE(alan.wait_shows(row, "Welcome, everyone: the plans are in"));
  EXPECT_TRUE(ada.wait_shows(row, "Welcome, everyone: the plans are in"));
  const auto edited = server.conversations().message(welcome);
  ASSERT_TRUE(edited.has_value());
  EXPECT_FALSE(edited->at("edited_at").is_null());

  // Deleted through the Delete dialog: both windows show the row as deleted.
  ASSERT_TRUE(ada.hover(row));
  ASSERT_TRUE(ada.click(id_of("Delete-", welcome)));
  ASSERT_TRUE(ada.click("delete-confirm"));
  ASSERT_TRUE(ada.wait_gone("dialog"));
  EXPECT_TRUE(alan.wait_shows(row, "This message was deleted."));
  EXPECT_TRUE(ada.wait_shows(row, "This message was deleted."));
  const auto deleted = server.conversations().message(welcome);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->at("deleted"), true);
}

}  // namespace
}  // namespace dwen
