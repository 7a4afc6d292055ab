// The app settings: the frame's geometry and row looks, what each page shows (theme chips,
// Connect rows, server rows and the home block), and the view-model over an app view with
// scripted services: opening closes a workspace's dialog, pages and Escape, the theme choice
// that shows only while its write runs, the page's error line, signing out (every token held for
// the server ends, and a server that could not be told is named), moving home, adding a server.
#include "app/app_settings.hpp"
#include "settings/settings_frame.hpp"

#include "app_settings_script.hpp"

#include "dialogs/dialog.hpp"
#include "dwen/core/reach/resolve.hpp"
#include "shell/modal.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace dwen::app_settings {
namespace {

using namespace testing;
using dwen::testing::wait_until;

// ---- The frame ---------------------------------------------------------------------------------

TEST(SettingsFrame, BoxSizeFollowsTheWindowUpToItsOwnSize) {
  struct Case {
    double width, height;
    settings_frame::BoxSize box;
  };
  // Each side is the smaller of its share of the window and the box's own 880 or 620, cut
  // independently: at 900x700 the width is 0.94 * 900 = 846, while 0.92 * 700 = 644 is over 620
  // and stays 620. Zero and negative windows give an empty box.
  const std::vector<Case> cases = {
      {800, 600, {752, 552}},     // 94 % × 92 %
      {1280, 800, {880, 620}},    // the box's own size
      {900, 700, {846, 620}},     // only the width is cut
      {1000, 640, {880, 588.8}},  // only the height is cut
      {0, 0, {0, 0}},
      {-5, -1, {0, 0}},  // before layout
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const auto box = settings_frame::box_size(c.width, c.height);
    // Compared as doubles with a small tolerance: 0.92 * 640 need not come out as exactly the
    // nearest double to 588.8.
    EXPECT_DOUBLE_EQ(box.width, c.box.width);
    EXPECT_DOUBLE_EQ(box.height, c.box.height);
  }
  // The left column takes a fixed 232 of the box: 752 - 232 = 520. A box of 100 is narrower than
  // that, so the rest is held at 0.
  EXPECT_DOUBLE_EQ(settings_frame::right_column_width(752), 520);
  EXPECT_DOUBLE_EQ(settings_frame::right_column_width(100), 0) << "never negative";
  // The rules object must give the same numbers as the free functions: 0.94 * 800 = 752 and 0.92 *
  // 600 = 552.
  EXPECT_DOUBLE_EQ(settings_frame::SettingsFrameRules::boxWidth(800, 600), 752);
  EXPECT_DOUBLE_EQ(settings_frame::SettingsFrameRules::boxHeight(800, 600), 552);
}

// Selecting a row changes two of its three roles: the label goes from 11 to 10 and a background,
// 17, appears. The icon is 11 either way, and the names checked below follow the same pattern.
TEST(SettingsFrame, ASelectedRowKeepsItsIconSecondary) {
  using settings_frame::nav_row_look;
  EXPECT_EQ(nav_row_look(true), (settings_frame::NavRowLook{10, 17, 11}));
  EXPECT_EQ(nav_row_look(false), (settings_frame::NavRowLook{11, std::nullopt, 11}));
  using Rules = settings_frame::SettingsFrameRules;
  EXPECT_EQ(Rules::navLabelRole(true), "text_primary");
  EXPECT_EQ(Rules::navLabelRole(false), "text_muted");
  EXPECT_EQ(Rules::navIconRole(true), "text_muted");
  EXPECT_EQ(Rules::navBackgroundRole(true), "selected_bg");
  // A row that is not selected has no background role at all, which reaches the caller as an empty
  // string.
  EXPECT_TRUE(Rules::navBackgroundRole(false).isEmpty());
  // An index outside the palette gives an empty name instead of a read past the table's end.
  EXPECT_EQ(settings_frame::role_name(22), "") << "past the palette";
}

// ---- What the pages show ------------------------------------------------------------------------

TEST(AppSettingsPages, TableOrderLabelsAndIcons) {
  const auto &table = pages();
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The pages are passed around as plain ints and start at 0, so a table reordered without its
    // enum would open one page under another's title.
    EXPECT_EQ(int(table[i].page), int(i)) << "a page's value is its place";
    seen.push_back(std::string(table[i].label) + "/" + std::string(table[i].icon));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Appearance/sliders", "Servers/devices",
                                            "Dwen Connect/link", "About/about"}));
  EXPECT_EQ(page_info(AppSettingsPage::Connect).label, "Dwen Connect");
}

TEST(AppSettingsPages, ThemeChipSelection) {
  struct Case {
    const char *stored;
    std::vector<bool> selected;  // light, dark, system
  };
  // Only an empty choice falls back to system. A stored text that is not one of the keys selects
  // no chip, so "sepia" does not pass for system.
  const std::vector<Case> cases = {
      {"", {false, false, true}},
      {"system", {false, false, true}},
      {"light", {true, false, false}},
      {"dark", {false, true, false}},
      {"sepia", {false, false, false}},
      {"Dark", {false, false, false}},  // keys match byte for byte
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    const auto chips = theme_chips(c.stored);
    // Stops the case here on a wrong size, since the lines below index three chips.
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].key, "light");
    EXPECT_EQ(chips[1].key, "dark");
    EXPECT_EQ(chips[2].key, "system");
    EXPECT_EQ(chips[2].label, "System");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(chips[i].selected, c.selected[i]) << chips[i].key;
    }
  }
}

TEST(AppSettingsPages, TheBuiltInConnectComesFirstOnceAndCannotBeRemoved) {
  const std::string builtin(core::reach::builtin_connect());
  EXPECT_EQ(connect_rows({}), (std::vector<ConnectRow>{{builtin, true, ""}}));
  // The built-in host is also in the middle of the stored list. It is dropped there, and the
  // remove ids count the rows shown: two.example:8443 is row 2, and the built-in's row 0 has an
  // empty id.
  const auto rows = connect_rows({"one.example", builtin, "two.example:8443"});
  EXPECT_EQ(rows, (std::vector<ConnectRow>{{builtin, true, ""},
                                           {"one.example", false, "remove-connect-1"},
                                           {"two.example:8443", false, "remove-connect-2"}}));
  EXPECT_EQ(add_connect_label(true), "Checking\u2026");
  EXPECT_EQ(add_connect_label(false), "Add");
}

TEST(AppSettingsPages, ServerRowsStateTextsAdminAndIds) {
  Script script;
  script.stored.sessions = {saved_for("https://a.test", "ta"), saved_for("https://b.test", "tb"),
                            saved_for("https://c.test", "tc")};
  // c.test is both an admin's server and a failing one, so its missing admin button below can only
  // come from the failed load.
  script.admins = {"https://a.test", "https://c.test"};
  script.failing = {"https://c.test"};
  auto app = start_app(script);
  // Done after the first loads have settled, so b.test has been open and is then moved to the
  // signed-out state.
  app->mark_signed_out("https://b.test", std::nullopt);
  const auto rows = server_rows(app->entries());
  ASSERT_EQ(rows.size(), 3u);
  // The label is the name the scripted first load gave; the detail line takes the address without
  // its scheme.
  EXPECT_EQ(rows[0].label, "Server a.test");
  EXPECT_EQ(rows[0].detail, "a.test \u00b7 Connected");
  EXPECT_TRUE(rows[0].admin);
  EXPECT_EQ(rows[0].admin_id, "admin-server-0");
  EXPECT_EQ(rows[0].sign_out_id, "sign-out-server-0");
  EXPECT_EQ(rows[1].detail, "b.test \u00b7 Signed out. Select it on the left to sign in again.");
  EXPECT_FALSE(rows[1].admin);
  // An admin's server that failed to open has no admin button; its failure text stands as is.
  EXPECT_EQ(rows[2].detail, "c.test \u00b7 Down for the test.");
  EXPECT_FALSE(rows[2].admin);
  // The number is the row's place in the list, whatever state the rows before it are in.
  EXPECT_EQ(rows[2].sign_out_id, "sign-out-server-2");

  // start_app returns only once no entry is Opening, so that state's text is checked on an entry
  // made by hand, left in its default state.
  app::ServerEntry opening;
  opening.address = "https://d.test";
  EXPECT_EQ(state_text(opening), "Opening\u2026");

  // The home block's own "Sign out" only when the home is none of the rail's servers.
  vault::Home home;
  home.handle = "@ada@b.test";
  home.server = "https://b.test";
  // The home is matched to the rail by server address: the handle stays the same in both cases and
  // only the server changes. b.test is signed out here and still counts as one of the rail's
  // servers.
  EXPECT_EQ(home_block(home, app->entries()), (HomeBlock{"@ada@b.test", false}));
  home.server = "https://home.test";
  EXPECT_EQ(home_block(home, app->entries()), (HomeBlock{"@ada@b.test", true}));
  EXPECT_EQ(home_block(std::nullopt, app->entries()), std::nullopt);
  EXPECT_EQ(version_text(), "Version 1.0.0-beta.2");
}

// ---- The view-model over the app view ----------------------------------------------------------

struct AppSettingsView : ::testing::Test {
  // The order of the members matters: they are destroyed from the last to the first, so the
  // settings go before the app view they point to, and the app view before the script its services
  // capture.
  Script script;
  std::unique_ptr<app::DwenApp> app;
  AppSettings settings;

  // A test fills in the script before calling this, because the stored accounts are read while the
  // app view starts.
  void start() {
    app = start_app(script);
    settings.setApp(app.get());
  }
  void settle() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(wait_until([&] { return app->pending_saves() == 0; }));
  }
  void TearDown() override {
    // Queued writes call back into the script, so they are waited for while it is still there. A
    // test that never called start() has no app view to settle.
    if (app) {
      settle();
    }
  }
};

TEST_F(AppSettingsView, OpeningClosesTheWorkspacesDialogAndEveryPageClosesOnEscape) {
  script.stored.sessions = {saved_for("https://a.test", "ta")};
  start();
  workspace::Workspace *open = app->entries()[0].workspace.get();
  ASSERT_NE(open, nullptr);
  // A bare QObject will do as the dialog's object: the test only looks at whether the workspace
  // has a dialog.
  open->open_dialog(new QObject, QUrl("qrc:/Dwen/dialogs/NewChannelDialog.qml"));
  ASSERT_NE(open->dialog(), nullptr);
  // -1 is the page while the settings are closed.
  EXPECT_EQ(settings.page(), -1);

  app->open_app_settings();
  EXPECT_EQ(open->dialog(), nullptr) << "a dialog over the workspace closes";
  EXPECT_EQ(settings.page(), int(AppSettingsPage::Appearance));
  EXPECT_EQ(settings.pageTitle(), "Appearance");

  // Appearance comes last because the settings open on it: starting with page 1 makes the first
  // openPage a real change.
  const std::vector<std::pair<int, const char *>> titles = {
      {1, "Servers"}, {2, "Dwen Connect"}, {3, "About"}, {0, "Appearance"}};
  // Connected before the loop, so that it counts one finished signal for each of the four closes.
  QSignalSpy finished(&settings, &dialog::Modal::finished);
  for (const auto &[page, title] : titles) {
    SCOPED_TRACE(title);
    settings.openPage(page);
    EXPECT_EQ(settings.page(), page);
    EXPECT_EQ(settings.pageTitle(), title);
    const auto rows = settings.navRows();
    for (int i = 0; i < rows.size(); ++i) {
      // Checked for each row, so the row of the page left behind must also have lost its mark.
      EXPECT_EQ(rows[i].toMap().value("selected").toBool(), i == page);
    }
    // Escape (any modifiers: the frame's rule) runs the close action.
    EXPECT_TRUE(modal::closes_modal(Qt::Key_Escape));
    // No key event is sent: the line above checks that Escape counts as closing, and this runs the
    // action it leads to.
    settings.requestClose();
    EXPECT_EQ(settings.page(), -1);
    // Opened again for the next title. After the last one this leaves the settings on page 0,
    // which the check of page 7 relies on.
    app->open_app_settings();
  }
  EXPECT_EQ(finished.count(), 4);
  settings.openPage(7);
  EXPECT_EQ(settings.page(), 0) << "no such page: nothing changes";
}

TEST_F(AppSettingsView, AThemeChoiceStandsAlsoWhenItsWriteFails) {
  script.stored.theme = "light";
  start();
  app->open_app_settings();
  // Gives the key of the first selected chip, or an empty string when none is selected.
  const auto selected_key = [&] {
    for (const QVariant &chip : settings.themeChips()) {
      if (chip.toMap().value("selected").toBool()) {
        return chip.toMap().value("key").toString();
      }
    }
    return QString();
  };
  EXPECT_EQ(selected_key(), "light");

  // Written: the choice stays, applied.
  settings.chooseTheme("dark");
  // Read before settle(), so the choice must show at once and not wait for its write to end.
  EXPECT_EQ(selected_key(), "dark");
  EXPECT_EQ(theme::theme_choice(), "dark");
  settle();
  EXPECT_EQ(selected_key(), "dark");
  EXPECT_EQ(script.last_written().theme, "dark");
  EXPECT_TRUE(app->message().isEmpty());

  // The same chip again: stored, written and applied again.
  const auto writes = script.writes();
  settings.chooseTheme("dark");
  settle();
  // Exactly one more write: choosing the stored theme again is not skipped as unchanged.
  EXPECT_EQ(script.writes(), writes + 1);

  // Not written: the choice still stands and shows, and the app's message line says why.
  script.fail_writes("disk full");
  // The earlier writes have settled, so the error meets only this one. The script records a write
  // even when it then fails it, so last_written() would not show whether this one was stored; the
  // app's own state is checked instead.
  settings.chooseTheme("system");
  settle();
  EXPECT_EQ(selected_key(), "system");
  EXPECT_EQ(app->accounts().theme, "system");
  EXPECT_EQ(theme::theme_choice(), "system");
  EXPECT_EQ(app->message().toStdString(), "Your servers could not be saved: disk full");

  // The next good write stores it with the rest and clears the line.
  script.fail_writes(std::nullopt);
  // A write carries the whole accounts, so one that succeeds also brings the file up to date with
  // what failed before, and the error no longer holds.
  settings.chooseTheme("light");
  settle();
  EXPECT_TRUE(app->message().isEmpty());
  EXPECT_EQ(selected_key(), "light");
  EXPECT_EQ(script.last_written().theme, "light");
}

TEST_F(AppSettingsView, ConnectRowsFollowTheStoredListAndAFailedWriteShows) {
  start();
  // Gives the outcome of a check directly, with no error, so the hosts are added without a server
  // being asked.
  app->on_connect_added("one.example", std::nullopt);
  app->on_connect_added("two.example", std::nullopt);
  settle();
  auto rows = settings.connectRows();
  // The built-in Connect and the two added ones.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1].toMap().value("removeId").toString(), "remove-connect-1");
  script.fail_writes("read-only file system");
  settings.removeConnect("one.example");
  // Fetched again because the list already held is a copy from before the removal. This comes
  // before settle(), so the row must go without waiting for the write.
  rows = settings.connectRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1].toMap().value("host").toString(), "two.example");
  settle();
  EXPECT_TRUE(app->message().contains("read-only file system"));
  EXPECT_EQ(app->accounts().connects, std::vector<std::string>{"two.example"})
      << "the change stands in memory";
}

TEST_F(AppSettingsView, SigningOutOfAnOpenServerEndsEveryTokenHeldForIt) {
  vault::Home home;
  home.server = "https://a.test";
  home.handle = "@ada@a.test";
  home.token = "home-token";
  script.stored.home = home;
  script.stored.sessions = {saved_for("https://a.test", "ta"), saved_for("https://b.test", "tb")};
  // An error without a status: the server was never reached. The token "ta" needs no answer, since
  // its workspace does not end it through this service.
  script.revoke_answers["home-token"] = std::unexpected(api::ApiError{"Could not connect.", {}});
  start();
  app->open_app_settings();
  settings.openPage(int(AppSettingsPage::Servers));
  // The home block is still shown, only without its own button, so one server does not offer two
  // ways to sign out.
  EXPECT_FALSE(settings.homeSignOut()) << "the home is in the rail: its row signs it out";
  EXPECT_TRUE(settings.homeShown());

  settings.signOutServer("https://a.test");
  // The Workspace ends its own session's token; the app ends the home account's, held for the
  // same server, and never the session's a second time.
  ASSERT_TRUE(wait_until([&] { return !script.revoked_tokens().empty(); }));
  // The whole list is compared: "ta" in it would mean that the app had also ended the session's
  // token.
  EXPECT_EQ(script.revoked_tokens(), std::vector<std::string>{"home-token"});
  EXPECT_FALSE(app::find_entry(app->entries(), "https://a.test"));
  EXPECT_FALSE(app->accounts().home) << "the home account goes with its server";
  EXPECT_FALSE(settings.homeShown());
  // The home could not be told: the app's message line says so.
  ASSERT_TRUE(wait_until([&] { return !app->message().isEmpty(); }));
  EXPECT_TRUE(app->message().contains("https://a.test"));
  EXPECT_TRUE(app->message().contains("Could not connect."));
  EXPECT_EQ(settings.page(), int(AppSettingsPage::Servers)) << "a server is left";
  // Nor could the session's own server (nothing listens there): a notification says so.
  ASSERT_TRUE(wait_until([&] { return !script.notifications().empty(); }));
  const auto notes = script.notifications();
  ASSERT_EQ(notes.size(), 1u);
  // "Server a.test" is the name from the scripted first load, while the message line above names
  // the server by its address.
  EXPECT_EQ(notes[0].summary, "Signed out of Server a.test");
  EXPECT_NE(notes[0].body.find("your session there may still be valid"), std::string::npos)
      << notes[0].body;
  // The accounts without the home and the session are written off the UI thread, so the last write
  // is read only once nothing is pending.
  settle();
  EXPECT_FALSE(script.last_written().home);
  EXPECT_EQ(script.last_written().sessions.size(), 1u);
}

TEST_F(AppSettingsView, ARevocationTheServerRefusedIsReportedButAnUnknownTokenIsNot) {
  struct Case {
    const char *what;
    api::Result<void> answer;
    bool reported;
  };
  // A 401 means the token is already worth nothing there, which is what signing out wants, so it
  // passes as success. A 500, or no status at all, leaves the token possibly valid and has to be
  // told.
  const std::vector<Case> cases = {
      {"ended", {}, false},
      {"already unknown", std::unexpected(api::ApiError{"Unauthorized.", 401}), false},
      {"server error", std::unexpected(api::ApiError{"Something broke.", 500}), true},
      {"unreachable", std::unexpected(api::ApiError{"Could not connect.", {}}), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Script local;
    // A failed first load: its row signs out at once, with the stored token ended by the app.
    local.stored.sessions = {saved_for("https://a.test", "ta"), saved_for("https://b.test", "tb")};
    local.failing = {"https://a.test"};
    local.revoke_answers["ta"] = c.answer;
    auto view = start_app(local);
    view->sign_out_request("https://a.test");
    ASSERT_TRUE(wait_until([&] { return local.revoked_tokens().size() == 1; }));
    // wait_until gives false when its time runs out. A message that is due ends the wait early, so
    // it may have 5 s; one that must not come always costs the full time, so it gets 200 ms.
    EXPECT_EQ(wait_until([&] { return !view->message().isEmpty(); },
                         std::chrono::milliseconds(c.reported ? 5000 : 200)),
              c.reported);
    // The view's writes record into the case's own script, so they end before both go out of
    // scope.
    ASSERT_TRUE(wait_until([&] { return view->pending_saves() == 0; }));
  }
}

// A trust file left on disk at sign-out shows in the error line, as a failed accounts write does;
// the session is removed all the same.
TEST_F(AppSettingsView, ATrustFileThatCouldNotBeDeletedShowsInTheErrorLine) {
  struct Case {
    const char *what;
    std::optional<std::string> trust_error;
  };
  for (const Case &c : {Case{"deleted", std::nullopt}, Case{"not deleted", "permission denied"}}) {
    SCOPED_TRACE(c.what);
    Script local;
    vault::Saved a = saved_for("https://a.test", "ta");
    a.user_id = 42;
    local.stored.sessions = {a, saved_for("https://b.test", "tb")};
    local.failing = {"https://a.test"};  // its row has no workspace: the app signs it out
    if (c.trust_error) {
      local.trust_errors["https://a.test"] = *c.trust_error;
    }
    auto view = start_app(local);
    AppSettings page;
    page.setApp(view.get());
    view->open_app_settings();
    page.openPage(int(AppSettingsPage::Servers));
    page.signOutServer("https://a.test");
    // Checked without a wait: the trust file is dealt with inside the sign-out call, before the
    // token's answer or the accounts write.
    EXPECT_EQ(local.trust_removed, std::vector<std::string>{"https://a.test|42"});
    EXPECT_FALSE(app::find_entry(view->entries(), "https://a.test"));
    ASSERT_TRUE(wait_until([&] { return local.revoked_tokens().size() == 1; }));
    ASSERT_TRUE(wait_until([&] { return view->pending_saves() == 0; }));
    // In both cases: the trust file's error does not keep the session in the accounts.
    ASSERT_EQ(local.last_written().sessions.size(), 1u);
    EXPECT_EQ(local.last_written().sessions[0].server, "https://b.test");
    if (c.trust_error) {
      // Read after the sign-out's own accounts write has succeeded: that write must not wipe the
      // line before anyone sees it. The revocation succeeds here, so the text can only come from
      // the trust file.
      EXPECT_EQ(view->message().toStdString(),
                "The trust file of https://a.test could not be deleted: permission denied");
    } else {
      EXPECT_TRUE(view->message().isEmpty()) << view->message().toStdString();
    }
  }
}

TEST_F(AppSettingsView, SigningOutOfTheLastServerClosesTheSettingsOnItsAddress) {
  script.stored.sessions = {saved_for("https://a.test", "ta")};
  // Without a workspace, the app itself signs the server out, and its entry is gone when the call
  // returns.
  script.failing = {"https://a.test"};
  start();
  app->open_app_settings();
  settings.openPage(int(AppSettingsPage::Servers));
  settings.signOutServer("https://nowhere.test");
  EXPECT_EQ(app->entries().size(), 1u) << "no entry with that address: nothing happens";
  settings.signOutServer("https://a.test");
  EXPECT_EQ(settings.page(), -1);
  ASSERT_NE(app->add_server(), nullptr);
  // The add-server view starts with the address just left, so signing in again needs no typing.
  EXPECT_EQ(app->add_server()->state().fields.server, "https://a.test");
}

TEST_F(AppSettingsView, MovingHomeAndAddingAServerCloseTheSettings) {
  vault::Home home;
  home.server = "https://home.test";
  home.handle = "@ada@home.test";
  home.domain = "home.test";
  home.token = "home-token";
  script.stored.home = home;
  script.stored.sessions = {saved_for("https://a.test", "ta")};
  start();
  app->open_app_settings();
  settings.openPage(int(AppSettingsPage::Servers));
  // home.test is not in the rail, so no server row could sign it out and the home block has to.
  EXPECT_TRUE(settings.homeSignOut());
  EXPECT_EQ(settings.homeHandle(), "@ada@home.test");

  settings.moveHome();
  EXPECT_EQ(settings.page(), -1);
  ASSERT_NE(app->add_server(), nullptr);
  // Moving home and adding a server share this view; creating tells them apart.
  EXPECT_TRUE(app->add_server()->state().creating);
  EXPECT_EQ(app->add_server()->notice().toStdString(),
            "Make your account at the new home. Your keys, your security code and your list of "
            "servers come with it.");

  app->open_app_settings();
  settings.addServer();
  EXPECT_EQ(settings.page(), -1);
  ASSERT_NE(app->add_server(), nullptr);
  // The view was last open for moving home, and that mode must not carry over into a plain add.
  EXPECT_FALSE(app->add_server()->state().creating);

  // Signing out of the home: forgotten here and in the accounts file; the rail stays.
  app->open_app_settings();
  settings.signOutHome();
  EXPECT_FALSE(settings.homeShown());
  // Unlike signing out of the last server, this leaves the settings open, on the page they opened
  // with: a.test is still in the rail.
  EXPECT_EQ(settings.page(), int(AppSettingsPage::Appearance));
  settle();
  EXPECT_FALSE(script.last_written().home);
}

TEST_F(AppSettingsView, AServerAdminButtonOnlyOpensForAnAdminOfAnOpenServer) {
  script.stored.sessions = {saved_for("https://a.test", "ta"), saved_for("https://b.test", "tb")};
  // Both servers open, so the admin flag in the first load is the only difference between the two
  // rows.
  script.admins = {"https://a.test"};
  start();
  const auto rows = settings.serverRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].toMap().value("admin").toBool());
  EXPECT_FALSE(rows[1].toMap().value("admin").toBool());
  EXPECT_EQ(rows[1].toMap().value("signOutId").toString(), "sign-out-server-1");
}

}  // namespace
}  // namespace dwen::app_settings
