// The account settings' decisions and state machine, with the jobs replaced by a runner that
// holds every started job until the test completes it, in the order the test chooses.
#include <gtest/gtest.h>

#include <Qt>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include <boost/json/serialize.hpp>

#include "dialogs/dialog.hpp"
#include "dwen/i18n/time.hpp"
#include "settings/settings.hpp"
#include "shell/modal.hpp"

namespace {

namespace api = dwen::core::api;
namespace password = dwen::core::home;
using dwen::core::records::Device;
using dwen::core::records::User;
using dwen::settings::Jobs;
using dwen::settings::ListHandoff;
using dwen::settings::Settings;
using dwen::workspace::SettingsEvent;

api::ApiError failure(std::string text) {
  api::ApiError error;
  error.message = std::move(text);
  return error;
}

// A started job: what it was given, and its completion, which runs only while its guard lives
// (as io::run_io does).
template <class T> struct Held {
  QPointer<QObject> guard;
  std::function<void(T)> done;
  // (Out of line: inlined into a test that completes with a value, GCC 12 warns that the
  // expected's error, which such a value does not hold, may be read uninitialised.)
  [[gnu::noinline]] void complete(T value) {
    if (!guard.isNull()) {
      done(std::move(value));
    }
  }
};

struct FakeRunner {
  struct Save {
    boost::json::object body;
    Held<Jobs::UserResult> held;
  };
  struct List {
    std::optional<std::uint64_t> revoked;  // none: a plain load
    Held<Jobs::DevicesResult> held;
  };
  struct Change {
    password::ChangeInput input;
    Held<Jobs::ChangeResult> held;
  };
  struct Store {
    api::ApiCtx api;
    dwen::core::vault::Home list;
    Held<Jobs::StoreResult> held;
  };
  std::vector<Save> saves;
  std::vector<List> lists;
  std::vector<Change> changes;
  std::vector<Store> stores;

  Jobs jobs() {
    Jobs j;
    j.save_me = [this](QObject *g, api::ApiCtx, boost::json::object body,
                       Jobs::Done<Jobs::UserResult> done) {
      saves.push_back({std::move(body), {g, std::move(done)}});
    };
    j.list_devices = [this](QObject *g, api::ApiCtx, Jobs::Done<Jobs::DevicesResult> done) {
      lists.push_back({std::nullopt, {g, std::move(done)}});
    };
    j.revoke_device = [this](QObject *g, api::ApiCtx, std::uint64_t id,
                             Jobs::Done<Jobs::DevicesResult> done) {
      lists.push_back({id, {g, std::move(done)}});
    };
    j.change_password = [this](QObject *g, password::ChangeInput input,
                               Jobs::Done<Jobs::ChangeResult> done) {
      changes.push_back({std::move(input), {g, std::move(done)}});
    };
    j.store_list = [this](QObject *g, api::ApiCtx api, dwen::core::vault::Home list,
                          Jobs::Done<Jobs::StoreResult> done) {
      stores.push_back({std::move(api), std::move(list), {g, std::move(done)}});
    };
    return j;
  }
};

User own(std::optional<std::string> notify = std::nullopt) {
  User me;
  me.id = 7;
  me.name = "Ada Lovelace";
  me.handle = "ada";
  me.title = "Engines";
  me.email = "ada@example.org";
  me.notify = std::move(notify);
  return me;
}

Device device(std::uint64_t id, bool current, std::string name = "Laptop") {
  Device d;
  d.id = id;
  d.name = std::move(name);
  d.created_at = "2026-01-02T10:00:00Z";
  d.current = current;
  return d;
}

// The account's home as a test keeps it: the stored record, and the servers whose pending keys
// were kept.
struct StoredHome final : dwen::settings::AccountHome {
  mutable std::optional<dwen::core::vault::Home> stored;
  mutable std::vector<std::string> kept;
  std::optional<dwen::core::vault::Home> home_for(std::string_view address) const override {
    if (stored && stored->server == address) {
      return stored;
    }
    return std::nullopt;
  }
  void keep_pending(std::string_view address, std::string key, std::string old_key) const override {
    kept.push_back(std::string(address));
    if (stored && stored->server == address) {
      stored->listk = std::move(key);
      stored->listk_old = std::move(old_key);
    }
  }
};

struct SettingsFixture : ::testing::Test {
  FakeRunner runner;
  // No server is the account's home until a test stores one.
  std::shared_ptr<const StoredHome> home = std::make_shared<const StoredHome>();
  QObject workspace;  // stands for the workspace that owns the hand-off
  ListHandoff *handoff = new ListHandoff(runner.jobs(), home, &workspace);
  std::unique_ptr<Settings> view = make();
  std::vector<SettingsEvent> events;
  std::vector<std::string> keys;

  std::unique_ptr<Settings> make(User me = own()) {
    auto made = std::make_unique<Settings>(
        api::ApiCtx("https://chat.example.org/", "https://chat.example.org/", "tok", {}),
        std::move(me), "Example", runner.jobs(), handoff);
    QObject::connect(made.get(), &Settings::settingsEvent,
                     [this](const SettingsEvent &e) { events.push_back(e); });
    return made;
  }

  void SetUp() override {
    QObject::connect(handoff, &ListHandoff::listKeyChanged,
                     [this](const std::string &key) { keys.push_back(key); });
  }

  void type_passwords(const char *current, const char *next, const char *again) {
    view->setCurrentPassword(QString::fromUtf8(current));
    view->setNewPassword(QString::fromUtf8(next));
    view->setConfirmPassword(QString::fromUtf8(again));
  }
};

// ---- Pages --------------------------------------------------------------------------------------

TEST_F(SettingsFixture, PageSelectionClearsLinesAndOnlyDevicesLoads) {
  struct Step {
    int page;
    int shown;
    std::size_t loads;  // device loads started so far
  };
  const Step steps[] = {
      {1, 1, 0},  {2, 2, 0}, {3, 3, 1}, {3, 3, 2},  // the current page again loads again
      {4, 3, 2},                                    // Emoji cannot be chosen
      {-1, 3, 2}, {9, 3, 2}, {0, 0, 2},
  };
  EXPECT_EQ(view->page(), 0);
  EXPECT_EQ(view->pageTitle(), "Profile");
  for (const auto &step : steps) {
    view->selectPage(2);
    view->changePassword();  // an empty current password: an error line
    ASSERT_FALSE(view->error().isEmpty());
    view->selectPage(step.page);
    const bool chosen = dwen::settings::selectable(step.page);
    EXPECT_EQ(view->page(), chosen ? step.page : 2) << step.page;
    EXPECT_EQ(view->error().isEmpty(), chosen) << step.page;
    EXPECT_EQ(runner.lists.size(), step.loads) << step.page;
  }
  const auto rows = view->navRows();
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[4].toMap()["id"].toString(), "Emoji");
  EXPECT_FALSE(rows[4].toMap()["selectable"].toBool());
  EXPECT_EQ(view->serverHost(), "chat.example.org");
}

TEST_F(SettingsFixture, CloseEmptiesThePasswordsAndReportsClosed) {
  type_passwords("old secret", "new secret", "new secret");
  view->setName("Typed");
  int finished = 0;
  QObject::connect(view.get(), &Settings::finished, [&] { ++finished; });
  view->requestClose();
  EXPECT_TRUE(view->currentPassword().isEmpty());
  EXPECT_TRUE(view->newPassword().isEmpty());
  EXPECT_TRUE(view->confirmPassword().isEmpty());
  EXPECT_EQ(view->name(), "Typed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SettingsEvent::Closed>(events[0].value));
  EXPECT_EQ(finished, 1);
}

TEST(SettingsEscape, ClosesWithAnyModifierHeld) {
  // The frame reads only the key; Shift, Ctrl and Alt change the event's modifiers, never it.
  for (const int key : {int(Qt::Key_Escape)}) {
    EXPECT_TRUE(dwen::modal::closes_modal(key));
  }
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Shift), int(Qt::Key_Control), 0}) {
    EXPECT_FALSE(dwen::modal::closes_modal(key));
  }
}

TEST(SettingsPages, SignInBlockAndPasswordPlaceFollowTheHome) {
  struct Case {
    std::optional<std::string> home, home_name, email;
    const char *label, *value;
    bool elsewhere;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ada@example.org", "Email", "ada@example.org", false},
      {std::nullopt, std::nullopt, std::nullopt, "Email", "", false},
      {"home.example", "ada", "ada@example.org", "Account", "@ada@home.example", true},
      {"home.example", std::nullopt, "ada@example.org", "Account", "ada@example.org", true},
      {"home.example", std::nullopt, std::nullopt, "Account", "", true},
  };
  for (const auto &c : cases) {
    User me = own();
    me.home = c.home;
    me.home_name = c.home_name;
    me.email = c.email;
    const auto block = dwen::settings::sign_in_block(me);
    EXPECT_EQ(block.label, c.label);
    EXPECT_EQ(block.value, c.value);
    EXPECT_EQ(block.hint, c.home ? "Your account lives at home.example, where you sign in."
                                 : "You sign in with it. It cannot be changed here.");
    const auto elsewhere = dwen::settings::password_elsewhere(me);
    EXPECT_EQ(elsewhere.has_value(), c.elsewhere);
    if (elsewhere) {
      EXPECT_EQ(*elsewhere, "Your password is kept at your home, home.example. Change it there.");
    }
  }
}

// ---- Profile and notifications ------------------------------------------------------------------

TEST(SettingsBodies, ProfileTrimsAndKeepsEveryKey) {
  EXPECT_EQ(boost::json::serialize(dwen::settings::profile_body("  Ada  ", "ada\t", "")),
            R"({"name":"Ada","handle":"ada","title":""})");
  EXPECT_EQ(boost::json::serialize(dwen::settings::notify_body("mentions")),
            R"({"notify":"mentions"})");
}

TEST_F(SettingsFixture, ProfileSaveReplacesTheRecordAndTellsTheWorkspace) {
  view->setName("  Ada L.  ");
  view->saveProfile();
  ASSERT_EQ(runner.saves.size(), 1u);
  EXPECT_EQ(boost::json::serialize(runner.saves[0].body),
            R"({"name":"Ada L.","handle":"ada","title":"Engines"})");
  EXPECT_TRUE(view->busy());
  User saved = own();
  saved.name = "Ada L.";
  runner.saves[0].held.complete(saved);
  EXPECT_FALSE(view->busy());
  EXPECT_EQ(view->me(), saved);
  EXPECT_EQ(view->name(), "  Ada L.  ");  // the input keeps what was typed
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<SettingsEvent::UserSaved>(events[0].value).user, saved);
}

TEST_F(SettingsFixture, APendingLevelShowsOnlyWhileItsRequestRuns) {
  struct Case {
    std::optional<std::string> stored;
    const char *clicked;
    bool refused;
    const char *after;
  };
  const Case cases[] = {
      {std::nullopt, "none", false, "none"},
      {std::nullopt, "mentions", true, "all"},  // refused: the server's value comes back
      {"none", "none", false, "none"},          // the selected level is sent again
      {"mentions", "all", true, "mentions"},
  };
  for (const auto &c : cases) {
    runner.saves.clear();
    events.clear();
    view = make(own(c.stored));
    EXPECT_EQ(view->shown_notify(), c.stored.value_or("all"));
    view->chooseNotify(QString::fromUtf8(c.clicked));
    ASSERT_EQ(runner.saves.size(), 1u);
    EXPECT_EQ(boost::json::serialize(runner.saves[0].body),
              std::string(R"({"notify":")") + c.clicked + "\"}");
    EXPECT_EQ(view->shown_notify(), c.clicked);
    if (c.refused) {
      runner.saves[0].held.complete(std::unexpected(failure("No.")));
      EXPECT_EQ(view->error(), "No.");
      EXPECT_TRUE(events.empty());
    } else {
      runner.saves[0].held.complete(own(std::string(c.clicked)));
      EXPECT_TRUE(view->error().isEmpty());
    }
    EXPECT_EQ(view->shown_notify(), c.after) << c.clicked;
    EXPECT_FALSE(view->busy());
  }
}

TEST_F(SettingsFixture, UnknownStoredLevelMarksNoRowAndUnknownKeysSendNothing) {
  view = make(own("weekly"));
  for (const auto &level : dwen::settings::notify_levels) {
    EXPECT_NE(level.key, view->shown_notify());
  }
  view->chooseNotify("weekly");
  EXPECT_TRUE(runner.saves.empty());
}

TEST_F(SettingsFixture, ASaveWhileAnotherRunsIsDroppedWithoutAWord) {
  // Each first action makes the view busy; each second one must send nothing and show nothing.
  enum Action { Profile, Notify, Password };
  const auto act = [&](Action action) {
    switch (action) {
    case Profile:
      view->saveProfile();
      break;
    case Notify:
      view->chooseNotify("none");
      break;
    case Password:
      type_passwords("old secret", "new secret", "new secret");
      view->changePassword();
      break;
    }
  };
  for (const Action first : {Profile, Notify, Password}) {
    for (const Action second : {Profile, Notify, Password}) {
      runner = FakeRunner{};
      handoff->deleteLater();
      handoff = new ListHandoff(runner.jobs(), home, &workspace);
      view = make();
      act(first);
      ASSERT_TRUE(view->busy());
      const std::size_t started = runner.saves.size() + runner.changes.size();
      const std::string shown = view->shown_notify();
      act(second);
      EXPECT_EQ(runner.saves.size() + runner.changes.size(), started) << first << second;
      EXPECT_EQ(view->error(), "") << first << second;
      // A level clicked meanwhile shows as chosen, though it was not sent.
      EXPECT_EQ(view->shown_notify(), second == Notify ? "none" : shown) << first << second;
    }
  }
  // While a change runs the password checks still replace the error line.
  type_passwords("old secret", "short", "short");
  view->changePassword();
  EXPECT_EQ(view->error(), "Passwords need at least 8 characters.");
  EXPECT_EQ(runner.changes.size(), 1u);
}

// A level clicked while a save runs shows until the running save's answer, which brings what the
// server holds.
TEST_F(SettingsFixture, ALevelClickedWhileBusyShowsUntilTheAnswer) {
  view->saveProfile();
  view->chooseNotify("mentions");
  ASSERT_EQ(runner.saves.size(), 1u);
  EXPECT_EQ(view->shown_notify(), "mentions");
  User answer = own("all");
  runner.saves[0].held.complete(answer);
  EXPECT_EQ(view->shown_notify(), "all");
}

// ---- Devices ------------------------------------------------------------------------------------

TEST(SettingsDevices, RowsOfferSignOutOnlyWhenTheServerNamesThisApp) {
  const auto now = dwen::i18n::parse_rfc3339("2026-03-10T12:00:00Z").value();
  std::vector<Device> list{device(1, true, "This laptop"), device(2, false), device(3, false)};
  list[1].last_used_at = "2026-03-10T11:55:00Z";
  list[2].last_used_at = "2026-03-10T12:30:00Z";  // later than the clock: "now"
  const auto rows = dwen::settings::device_rows(list, now);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].can_sign_out);
  EXPECT_TRUE(rows[1].can_sign_out);
  EXPECT_EQ(rows[1].button_id, "sign-out-device-2");
  EXPECT_EQ(rows[1].when, "Last used 5m");
  EXPECT_EQ(rows[2].when, "Last used now");

  list[0].current = false;
  list[0].created_at = "not a time";
  list[0].last_used_at = "yesterday";
  const auto none = dwen::settings::device_rows(list, now);
  for (const auto &row : none) {
    EXPECT_FALSE(row.can_sign_out) << row.id;
  }
  EXPECT_EQ(none[0].when, "");
  EXPECT_FALSE(dwen::settings::names_this_app({}));
}

TEST(SettingsDevices, IdsTravelAsTheirDecimalText) {
  struct Case {
    const char *text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"2", 2},
      {"9007199254740993", 9007199254740993ull},  // 2^53 + 1: a JavaScript number rounds it
      {"9223372036854775808", 9223372036854775808ull},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // past the range
      {"-1", std::nullopt},
      {"+2", std::nullopt},
      {" 2", std::nullopt},
      {"2.0", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dwen::settings::device_id(c.text), c.id) << c.text;
  }
}

TEST_F(SettingsFixture, SignOutOfEveryRowReachesTheJobWithItsExactId) {
  view->selectPage(3);
  std::vector<Device> list{device(1, true)};
  for (const std::uint64_t id : {2ull, 9007199254740993ull, 18446744073709551615ull}) {
    list.push_back(device(id, false));
  }
  runner.lists[0].held.complete(list);
  const auto rows = view->deviceRows();
  ASSERT_EQ(rows.size(), 4);
  for (int i = 1; i < 4; ++i) {
    const QVariant id = rows[i].toMap()["id"];
    ASSERT_EQ(id.typeId(), QMetaType::QString) << "a QML number would round it";
    EXPECT_EQ(rows[i].toMap()["buttonId"].toString(), "sign-out-device-" + id.toString());
    view->revokeDevice(id.toString());
    ASSERT_EQ(runner.lists.size(), std::size_t(i) + 1);
    EXPECT_EQ(runner.lists.back().revoked, list[std::size_t(i)].id);
  }
}

TEST_F(SettingsFixture, AnOlderListNeverReplacesANewerOne) {
  view->selectPage(3);      // load 1
  view->revokeDevice("2");  // sign-out 2, then its list
  view->selectPage(3);      // load 3
  ASSERT_EQ(runner.lists.size(), 3u);
  EXPECT_EQ(runner.lists[1].revoked, 2u);
  EXPECT_FALSE(view->devicesLoaded());

  runner.lists[2].held.complete(std::vector<Device>{device(1, true)});
  ASSERT_TRUE(view->devicesLoaded());
  runner.lists[0].held.complete(std::vector<Device>{device(1, true), device(2, false)});
  runner.lists[1].held.complete(std::vector<Device>{device(1, true), device(2, false)});
  EXPECT_EQ(view->devices()->size(), 1u);  // both answers were older than the one shown
  EXPECT_FALSE(view->oldServer());

  view->revokeDevice("9");
  runner.lists[3].held.complete(std::unexpected(failure("Refused.")));
  EXPECT_EQ(view->error(), "Refused.");
  EXPECT_EQ(view->devices()->size(), 1u);
  view->selectPage(3);
  runner.lists[4].held.complete(std::vector<Device>{});
  EXPECT_TRUE(view->devicesLoaded());  // an empty list is a list, not "Loading…"
  EXPECT_TRUE(view->deviceRows().isEmpty());
  EXPECT_TRUE(view->oldServer());
}

TEST_F(SettingsFixture, AFailedFirstLoadKeepsLoading) {
  view->selectPage(3);
  runner.lists[0].held.complete(std::unexpected(failure("Offline.")));
  EXPECT_FALSE(view->devicesLoaded());
  EXPECT_FALSE(view->oldServer());
  EXPECT_EQ(view->error(), "Offline.");
}

// ---- Password -----------------------------------------------------------------------------------

TEST(SettingsPassword, ChecksInOrderCountingCharacters) {
  struct Case {
    const char *current, *next, *again;
    const char *error;  // "" when the checks pass
  };
  const Case cases[] = {
      {"", "longenough", "longenough", "Enter your current password."},
      {"   ", "longenough", "longenough", ""},  // spaces are a password
      {"old", "1234567", "1234567", "Passwords need at least 8 characters."},
      {"old", "12345", "other", "Passwords need at least 8 characters."},
      {"old", "12345678", "12345678", ""},
      {"old", "12345678", "12345679", "Passwords do not match."},
      {"old", "\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9",
       "Passwords need at least 8 characters."},  // eight bytes, four characters
      {"old", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", ""},
      {"old", " longenough ", "longenough", "Passwords do not match."},  // never trimmed
  };
  for (const auto &c : cases) {
    EXPECT_EQ(dwen::settings::password_check(c.current, c.next, c.again).value_or(""), c.error)
        << c.current << "/" << c.next;
  }
}

TEST_F(SettingsFixture, APasswordChangeHandsTheKeyUpAndEmptiesTheForm) {
  view->selectPage(2);
  type_passwords("old secret", "new secret", "new secret");
  view->changePassword();
  ASSERT_EQ(runner.changes.size(), 1u);
  const auto &input = runner.changes[0].input;
  EXPECT_EQ(input.email, "ada@example.org");
  EXPECT_EQ(input.current, "old secret");
  EXPECT_EQ(input.next, "new secret");
  EXPECT_EQ(input.user_id, 7);
  EXPECT_EQ(runner.changes[0].held.guard.data(), handoff);  // not the window
  EXPECT_TRUE(view->busy());

  type_passwords("", "", "");
  view->changePassword();  // a failing check still replaces the error line while busy
  EXPECT_EQ(view->error(), "Enter your current password.");
  EXPECT_EQ(runner.changes.size(), 1u);
  type_passwords("old secret", "new secret", "new secret");

  runner.changes[0].held.complete(std::string(43, 'k'));
  EXPECT_EQ(keys, std::vector<std::string>{std::string(43, 'k')});
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(view->error().isEmpty());
  EXPECT_EQ(view->notice(), "Password changed. Your other apps were signed out.");
  EXPECT_TRUE(view->currentPassword().isEmpty());
  EXPECT_TRUE(view->newPassword().isEmpty());
  EXPECT_TRUE(view->confirmPassword().isEmpty());
  view->selectPage(2);
  EXPECT_TRUE(view->notice().isEmpty());
}

// "Stop" while the change's passwords are stretched: the job's flag is set, its end (the
// runtime's cancelled text) shows nothing, and the form keeps what was typed.
TEST_F(SettingsFixture, AStoppedChangeSetsItsFlagAndEndsQuietly) {
  EXPECT_FALSE(view->canStopPassword());
  type_passwords("old secret", "new secret", "new secret");
  view->changePassword();
  ASSERT_EQ(runner.changes.size(), 1u);
  ASSERT_TRUE(runner.changes[0].input.stop);
  EXPECT_FALSE(runner.changes[0].input.stop->load());
  EXPECT_TRUE(view->canStopPassword());
  view->stopPasswordChange();
  EXPECT_TRUE(runner.changes[0].input.stop->load());
  EXPECT_FALSE(view->canStopPassword());
  EXPECT_TRUE(view->busy()) << "busy until the job has ended";
  runner.changes[0].held.complete(
      std::unexpected(password::ChangeError{failure("Operation canceled"), {}}));
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(view->error().isEmpty());
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(view->currentPassword(), "old secret");

  // The next change has a flag of its own.
  view->changePassword();
  ASSERT_EQ(runner.changes.size(), 2u);
  EXPECT_FALSE(runner.changes[1].input.stop->load());
  EXPECT_TRUE(view->canStopPassword());
}

TEST_F(SettingsFixture, AFailedChangeKeepsTheFormAndPassesNoKey) {
  type_passwords("wrong", "new secret", "new secret");
  view->changePassword();
  runner.changes[0].held.complete(
      std::unexpected(password::ChangeError{failure("Your current password is not right."), {}}));
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(view->error(), "Your current password is not right.");
  EXPECT_TRUE(view->notice().isEmpty());
  EXPECT_EQ(view->currentPassword(), "wrong");
  EXPECT_FALSE(view->listUnsaved());
}

TEST_F(SettingsFixture, TheKeyReachesTheWorkspaceWhenTheWindowClosedFirst) {
  type_passwords("old secret", "new secret", "new secret");
  view->changePassword();
  view->requestClose();
  view.reset();  // the workspace dropped the window
  runner.changes[0].held.complete(std::string(43, 'n'));
  EXPECT_EQ(keys, std::vector<std::string>{std::string(43, 'n')});
}

password::ChangeError list_not_saved() {
  password::Unsaved unsaved;
  unsaved.owner = "acct-ada";
  unsaved.list_key = std::string(43, 'u');
  unsaved.old_key = std::string(43, 'o');
  return password::ChangeError{failure(password::text_list_not_saved()), std::move(unsaved)};
}

// A server that is not the account's home: the hand-off keeps the two keys while the workspace
// lives, and each retry works from them.
TEST_F(SettingsFixture, AnUnsavedListIsKeptAndRetriedUntilStored) {
  type_passwords("old secret", "new secret", "new secret");
  view->changePassword();
  runner.changes[0].held.complete(std::unexpected(list_not_saved()));
  EXPECT_TRUE(keys.empty());  // the list at the server is still under the old key
  EXPECT_EQ(view->error().toStdString(), password::text_list_not_saved());
  EXPECT_TRUE(view->listUnsaved());
  EXPECT_TRUE(view->currentPassword().isEmpty());  // the typed password is no longer the account's

  // Closing and opening the window again keeps the list and says so.
  view.reset();
  view = make();
  EXPECT_TRUE(view->listUnsaved());
  EXPECT_EQ(view->error().toStdString(), password::text_list_not_saved());

  view->retryListSave();
  ASSERT_EQ(runner.stores.size(), 1u);
  const auto &asked = runner.stores[0];
  EXPECT_EQ(asked.api.server, "https://chat.example.org/");
  EXPECT_EQ(asked.list.server, "https://chat.example.org/");
  EXPECT_EQ(asked.list.token, "tok");
  EXPECT_EQ(asked.list.account, "acct-ada");
  EXPECT_EQ(asked.list.listk, std::string(43, 'u'));
  EXPECT_EQ(asked.list.listk_old, std::string(43, 'o'));
  EXPECT_EQ(asked.held.guard.data(), handoff);
  view->retryListSave();  // one at a time
  EXPECT_EQ(runner.stores.size(), 1u);
  runner.stores[0].held.complete(std::unexpected(failure(password::text_list_damaged())));
  EXPECT_EQ(view->error().toStdString(), password::text_list_damaged());
  EXPECT_TRUE(view->listUnsaved());
  EXPECT_TRUE(keys.empty());

  view->retryListSave();
  ASSERT_EQ(runner.stores.size(), 2u);
  EXPECT_EQ(runner.stores[1].list.listk_old, std::string(43, 'o'));
  runner.stores[1].held.complete({});
  EXPECT_EQ(keys, std::vector<std::string>{std::string(43, 'u')});
  EXPECT_FALSE(view->listUnsaved());
  EXPECT_TRUE(view->error().isEmpty());
  EXPECT_EQ(view->notice(), "Password changed. Your other apps were signed out.");
  view->retryListSave();  // nothing waits any longer
  EXPECT_EQ(runner.stores.size(), 2u);
}

// The account's home: the app view keeps both keys with its home record, so what waits, and what
// a retry works from, is that record, as it is when the retry starts (after a restart too).
TEST_F(SettingsFixture, AtTheHomeTheStoredRecordKeepsTheKeysAndTheRetryUsesIt) {
  // The hand-offs were made with the account's home; it is this server from now on.
  auto &stored = home->stored;
  stored.emplace();
  stored->server = "https://chat.example.org/";
  stored->token = "home-tok";
  stored->account = "acct-ada";
  stored->listk = std::string(43, 'o');

  type_passwords("old secret", "new secret", "new secret");
  view->changePassword();
  ASSERT_EQ(runner.changes.size(), 1u);
  ASSERT_TRUE(runner.changes[0].input.home);
  EXPECT_EQ(runner.changes[0].input.home->token, "home-tok");
  runner.changes[0].held.complete(std::unexpected(list_not_saved()));
  EXPECT_EQ(home->kept, std::vector<std::string>{"https://chat.example.org/"});
  EXPECT_EQ(stored->listk, std::string(43, 'u'));
  EXPECT_EQ(stored->listk_old, std::string(43, 'o'));
  EXPECT_TRUE(view->listUnsaved());

  // A new hand-off (the program started again) still finds it through the stored record.
  auto *fresh = new ListHandoff(runner.jobs(), home, &workspace);
  view.reset();
  view = std::make_unique<Settings>(
      api::ApiCtx("https://chat.example.org/", "https://chat.example.org/", "tok", {}), own(),
      "Example", runner.jobs(), fresh);
  EXPECT_TRUE(view->listUnsaved());
  EXPECT_EQ(view->error().toStdString(), password::text_list_not_saved());
  stored->token = "home-tok-2";  // renewed meanwhile
  view->retryListSave();
  ASSERT_EQ(runner.stores.size(), 1u);
  EXPECT_EQ(runner.stores[0].list.token, "home-tok-2");
  EXPECT_EQ(runner.stores[0].list.listk_old, std::string(43, 'o'));

  // Finished elsewhere (the home sync's retry at sign-in): nothing waits for the window either.
  stored->listk_old.reset();
  EXPECT_FALSE(view->listUnsaved());
  runner.stores[0].held.complete({});
  EXPECT_TRUE(view->error().isEmpty());
}

}  // namespace
