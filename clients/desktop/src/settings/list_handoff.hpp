// The password hand-off of the account settings, and where it finds and keeps the home
// account's list keys.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/password_change.hpp"
#include "dwen/core/keys/vault.hpp"
#include "settings/settings_jobs.hpp"

namespace dwen::settings {

// The account's home as the app keeps it. The app gives it to the builders of the settings
// (see workspace::DialogBuilders), which give it to every hand-off they make.
class AccountHome {
 public:
  AccountHome() = default;
  AccountHome(const AccountHome &) = delete;
  AccountHome &operator=(const AccountHome &) = delete;
  AccountHome(AccountHome &&) = delete;
  AccountHome &operator=(AccountHome &&) = delete;
  virtual ~AccountHome() = default;

  // The stored home account of the server at `address`; none when it is not the account's home.
  virtual std::optional<core::vault::Home> home_for(std::string_view address) const = 0;
  // A list left under the old key at the account's home (`address`): the app stores `key` as
  // the home's list key and `old_key` as the key kept beside it, and saves.
  virtual void keep_pending(std::string_view address, std::string key,
                            std::string old_key) const = 0;
};

// Carries the outcome of a password change past the settings window: it lives as long as the
// server's workspace and is the guard of the change and of every later retry of the list, so the
// new list key reaches the app even when the window was closed before the answer.
//
// When the server took the new password but the list could not be stored, the list at the server
// is still sealed under the old key. For the account's home the app view keeps both keys with its
// home record (and in the accounts file), so home sync goes on reading and writing the list and
// the re-seal can be finished later, after a restart too; the hand-off keeps them as well, for as
// long as the workspace lives, for any other server (or a home signed out meanwhile). A retry
// reads the list as the server holds it then.
class ListHandoff : public QObject {
  Q_OBJECT

 public:
  // `home` is where the account's home is found and kept; none: no server is the account's
  // home.
  ListHandoff(Jobs jobs, std::shared_ptr<const AccountHome> home, QObject *parent);

  // How a change or a retry ended, for the window that asked, when it still exists.
  struct Outcome {
    std::optional<std::string> error;
    bool password_changed = false;  // the server took the new password
  };
  using Reply = std::function<void(Outcome)>;

  // Runs the change. The key is announced before `reply` runs; `reply` runs only while `view`
  // exists.
  void change(core::home::ChangeInput input, QObject *view, Reply reply);
  // Finishes sealing the list of the server `api` reaches; false when nothing waits there or a
  // job runs already.
  bool retry(core::api::ApiCtx api, QObject *view, Reply reply);

  // Whether a list of the server at `address` waits to be sealed again: for the account's home,
  // as its stored record says; otherwise as this hand-off keeps it.
  bool pending(std::string_view address) const;
  bool running() const { return running_; }

  // The stored home account of the server at `address`, as the account's home gives it.
  std::optional<core::vault::Home> home_for(std::string_view address) const;
  // The home account the list is locked and sealed for, looked up when a change starts.
  void set_home(std::optional<core::vault::Home> home) { home_ = std::move(home); }

 signals:
  // The list is stored under this key now (base64url), or there is none to store.
  void listKeyChanged(const std::string &key);

 private:
  static void answer(QPointer<QObject> view, const Reply &reply, Outcome outcome);
  // What a retry works from: the home's stored record, or the one kept here.
  std::optional<core::vault::Home> waiting(std::string_view address) const;

  Jobs jobs_;
  std::shared_ptr<const AccountHome> account_home_;
  std::optional<core::vault::Home> home_;
  // The last list left under the old key: the keys, owner and token. For the home, its stored
  // record decides while it exists.
  std::optional<core::vault::Home> kept_;
  bool running_ = false;
};

}  // namespace dwen::settings
