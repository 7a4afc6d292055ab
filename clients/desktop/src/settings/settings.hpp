// The account settings of one server: profile, notification level, password and the signed-in
// devices, shown as a modal window over the server's workspace.
//
// What the pages show is decided by the plain functions below and by the view-model's state;
// QML (settings/SettingsWindow.qml and its pages) only binds. The requests are the core's jobs,
// started through a Jobs table that tests replace to choose when and in which order results
// come back.
//
// The jobs table is settings_jobs.hpp, the password hand-off list_handoff.hpp; the view-model's
// member functions live in a file a job: settings.cpp (the window and its pages),
// settings_profile.cpp (Profile and Notifications), settings_password.cpp (Account) and
// settings_devices.cpp (Devices).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "dialogs/dialog.hpp"
#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/home/password_change.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/time.hpp"
#include "settings/list_handoff.hpp"
#include "settings/settings_jobs.hpp"
#include "settings/settings_rows.hpp"

namespace dwen::workspace {
class Workspace;
}

namespace dwen::settings {

using core::records::Device;
using core::records::User;

// ---- The pages --------------------------------------------------------------------------------

enum class SettingsPage : std::uint8_t {
  Profile = 0,
  Notifications = 1,
  Account = 2,
  Devices = 3,
  Emoji = 4
};

struct PageRow {
  std::string_view label;  // English; also the nav row's element id
  std::string_view icon;
  std::string_view group;  // English
};
inline constexpr std::array<PageRow, 5> page_table{{
    {"Profile", "account", "Your account"},
    {"Notifications", "bell", "Your account"},
    {"Account", "key", "Your account"},
    {"Devices", "devices", "Your account"},
    {"Emoji", "emoji", "This server"},
}};

// Only the four pages of "Your account" can be chosen.
bool selectable(int page);
// The translated label of a page; Profile for a value outside the table.
std::string page_title(int page);

struct NotifyLevel {
  std::string_view key;
  std::string_view label;
  std::string_view description;
};
inline constexpr std::array<NotifyLevel, 3> notify_levels{{
    {"all", "All new messages", "Every message in your conversations, as it arrives."},
    {"mentions", "Mentions and direct messages",
     "When someone names you, calls on everyone, or writes to you directly."},
    {"none", "Nothing", "No notifications from this server."},
}};

// ---- What the pages decide --------------------------------------------------------------------

// The sign-in block of the Profile page.
struct SignInBlock {
  std::string label;  // "Account" for an account that lives at another home, else "Email"
  std::string value;  // "@{home_name}@{home}", else the email (empty when none)
  std::string hint;
};
SignInBlock sign_in_block(const User &me);

// The Account page of an account whose home is elsewhere: the hint that replaces the form.
std::optional<std::string> password_elsewhere(const User &me);

// The checks of a password change, in order: the current password, then the new one's length
// (characters, not bytes), then the two new texts. None when they pass. Nothing is trimmed.
std::optional<std::string> password_check(std::string_view current, std::string_view next,
                                          std::string_view again);

// {"name", "handle", "title"}, each trimmed; all three always present.
boost::json::object profile_body(std::string_view name, std::string_view handle,
                                 std::string_view title);
// {"notify": key}.
boost::json::object notify_body(std::string_view key);

// One row of the Devices page.
struct DeviceRow {
  std::uint64_t id = 0;
  std::string name;
  bool current = false;
  std::string when;           // "Last used {when}", "Signed in {day}", or empty
  bool can_sign_out = false;  // not this app, and the server says which one this app is
  std::string button_id;      // "sign-out-device-{id}"
  friend bool operator==(const DeviceRow &, const DeviceRow &) = default;
};
std::vector<DeviceRow> device_rows(const std::vector<Device> &devices, i18n::Instant now);
// Whether the list names this app; false also for an empty list.
bool names_this_app(const std::vector<Device> &devices);

// A device id as the Devices page passes it: the decimal text of the whole 64-bit range, nothing
// else (no sign, no spaces). None otherwise.
std::optional<std::uint64_t> device_id(std::string_view text);

// ---- The view-model -------------------------------------------------------------------------

class Settings : public dwen::dialog::Modal {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QString serverName READ serverName NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString serverHost READ serverHost NOTIFY stateChanged FINAL)
  Q_PROPERTY(int page READ page NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY stateChanged FINAL)
  // {id, label, icon, group, selectable}, in table order; the selected one is `page`.
  Q_PROPERTY(QVariantList navRows READ navRowViews CONSTANT FINAL)
  Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString notice READ notice NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged FINAL)
  // A password change runs and can still be stopped (its passwords are being stretched).
  Q_PROPERTY(bool canStopPassword READ canStopPassword NOTIFY stateChanged FINAL)
  // Profile
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputsChanged FINAL)
  Q_PROPERTY(QString handle READ handle WRITE setHandle NOTIFY inputsChanged FINAL)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY inputsChanged FINAL)
  Q_PROPERTY(QString signInLabel READ signInLabel NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString signInValue READ signInValue NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString signInHint READ signInHint NOTIFY stateChanged FINAL)
  // Notifications: {key, label, description}; the marked one is `shownNotify`.
  Q_PROPERTY(QVariantList notifyRows READ notifyRowViews CONSTANT FINAL)
  Q_PROPERTY(QString shownNotify READ shownNotifyText NOTIFY stateChanged FINAL)
  // Account
  Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY
                 inputsChanged FINAL)
  Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY inputsChanged FINAL)
  Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY
                 inputsChanged FINAL)
  // Empty when the form is shown; otherwise the hint that the password is kept at the home.
  Q_PROPERTY(QString passwordElsewhere READ passwordElsewhere NOTIFY stateChanged FINAL)
  // The re-sealed list waits for a retry.
  Q_PROPERTY(bool listUnsaved READ listUnsaved NOTIFY stateChanged FINAL)
  // Devices: {id (decimal text), name, current, when, canSignOut, buttonId}.
  Q_PROPERTY(bool devicesLoaded READ devicesLoaded NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList deviceRows READ deviceRowViews NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool oldServer READ oldServer NOTIFY stateChanged FINAL)

 public:
  // A window over no server whose jobs never answer: for the view tests, with loadSnapshot.
  explicit Settings(QObject *parent = nullptr);
  Settings(core::api::ApiCtx api, User me, std::string server_name, Jobs jobs, ListHandoff *handoff,
           QObject *parent = nullptr);
  ~Settings() override;

  // ---- State, as the tests read it ----
  const User &me() const { return me_; }
  const std::optional<std::vector<Device>> &devices() const { return devices_; }
  // The notification level the page marks: the one being saved, else the server's.
  std::string shown_notify() const;

  QString serverName() const { return QString::fromStdString(server_name_); }
  QString serverHost() const;
  int page() const { return static_cast<int>(page_); }
  QString pageTitle() const;
  QVariantList navRows() const;
  // As QML reads them: settingsNavRow values.
  QVariantList navRowViews() const { return ui::map_row_views<SettingsNavView>(navRows()); }
  QString error() const { return error_; }
  QString notice() const { return notice_; }
  bool busy() const { return busy_; }
  bool canStopPassword() const { return password_stop_ && !password_stop_->load(); }
  QString name() const { return name_; }
  void setName(const QString &text);
  QString handle() const { return handle_; }
  void setHandle(const QString &text);
  QString title() const { return title_; }
  void setTitle(const QString &text);
  QString signInLabel() const;
  QString signInValue() const;
  QString signInHint() const;
  QVariantList notifyRows() const;
  // As QML reads them: notifyLevel values.
  QVariantList notifyRowViews() const { return ui::map_row_views<NotifyLevelView>(notifyRows()); }
  QString shownNotifyText() const { return QString::fromStdString(shown_notify()); }
  QString currentPassword() const { return current_; }
  void setCurrentPassword(const QString &text);
  QString newPassword() const { return next_; }
  void setNewPassword(const QString &text);
  QString confirmPassword() const { return again_; }
  void setConfirmPassword(const QString &text);
  QString passwordElsewhere() const;
  bool listUnsaved() const;
  bool devicesLoaded() const { return devices_.has_value(); }
  QVariantList deviceRows() const;
  // As QML reads them: deviceRow values.
  QVariantList deviceRowViews() const { return ui::map_row_views<DeviceRowView>(deviceRows()); }
  bool oldServer() const;

  // Shows a state for the view tests: JSON {"server_name", "server", "me" (a User), "devices"
  // (the Device list), "error", "notice", "page"}, each optional. Gives an error text, or "";
  // a snapshot that does not read changes nothing.
  Q_INVOKABLE QString loadSnapshot(const QString &json);

  // ---- Actions ----
  // Close button and Escape: the password inputs are emptied, then Closed.
  void requestClose() override;
  Q_INVOKABLE void selectPage(int page);
  Q_INVOKABLE void saveProfile();
  Q_INVOKABLE void chooseNotify(const QString &key);
  Q_INVOKABLE void changePassword();
  // "password-stop": the change's stretching stops; nothing is sent, nothing changes.
  Q_INVOKABLE void stopPasswordChange();
  Q_INVOKABLE void retryListSave();
  // The row's "Sign out": the device id as its decimal text.
  Q_INVOKABLE void revokeDevice(const QString &id);

 signals:
  void settingsEvent(const dwen::workspace::SettingsEvent &event);
  void stateChanged();
  void inputsChanged();

 private:
  // Starts a PATCH of the own record; false, and nothing sent or shown, when one save or change
  // runs already.
  bool save_me(boost::json::object body);
  void on_me_saved(core::api::Result<User> result);
  void load_devices();
  void on_devices(std::uint64_t generation, core::api::Result<std::vector<Device>> result);
  void on_password(ListHandoff::Outcome outcome);
  void empty_passwords();

  core::api::ApiCtx api_;
  User me_;
  std::string server_name_;
  Jobs jobs_;
  QPointer<ListHandoff> handoff_;
  SettingsPage page_ = SettingsPage::Profile;
  QString error_;
  QString notice_;
  bool busy_ = false;
  // The stop flag of the password change that runs; none otherwise.
  std::shared_ptr<std::atomic<bool>> password_stop_;
  std::optional<std::string> pending_notify_;
  QString name_;
  QString handle_;
  QString title_;
  QString current_;
  QString next_;
  QString again_;
  std::optional<std::vector<Device>> devices_;
  // Every load and sign-out gets the next number; a list replaces the shown one only when it
  // comes from a later request than the list shown.
  std::uint64_t device_requests_ = 0;
  std::uint64_t devices_shown_from_ = 0;
};

// Opens the account settings over the workspace (closing its me menu), in its dialog slot; the
// workspace's password hand-off, made on first use, finds and keeps the home through `home`
// (none: no server is the account's home).
void build_settings(workspace::Workspace &workspace, std::shared_ptr<const AccountHome> home);

}  // namespace dwen::settings
