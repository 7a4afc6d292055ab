/*
 * Runs a password change or a later retry of the list through the jobs table and reports each
 * result twice: as a signal for the app and as a reply for the window that asked. A change that
 * leaves the list unsaved records both keys in kept_, and also at the account's home when there is
 * one. waiting picks the record that pending and retry work from, and running_ keeps a retry from
 * starting beside another job.
 */
#include "settings/list_handoff.hpp"

#include <utility>

namespace dwen::settings {

ListHandoff::ListHandoff(Jobs jobs, std::shared_ptr<const AccountHome> home, QObject *parent)
    : QObject(parent), jobs_(std::move(jobs)), account_home_(std::move(home)) {}

std::optional<core::vault::Home> ListHandoff::home_for(std::string_view address) const {
  if (!account_home_) {
    return std::nullopt;
  }
  return account_home_->home_for(address);
}

void ListHandoff::answer(QPointer<QObject> view, const Reply &reply, Outcome outcome) {
  // The QPointer turns null when the window is destroyed, so a late result never runs a reply
  // belonging to a closed window.
  if (!view.isNull()) {
    reply(std::move(outcome));
  }
}

void ListHandoff::change(core::home::ChangeInput input, QObject *view, Reply reply) {
  running_ = true;
  input.home = home_;
  QPointer<QObject> asked(view);
  // Copied before input is moved into the job, because the callback still needs the server and
  // token to describe an unsaved list.
  const core::api::ApiCtx api = input.api;
  jobs_.change_password(
      this, std::move(input),
      [this, asked, api, reply = std::move(reply)](Jobs::ChangeResult result) {
        running_ = false;
        if (result) {
          // The list is under the new key now, or there is none: nothing of an earlier
          // change waits any longer.
          kept_.reset();
          emit listKeyChanged(*result);
          answer(asked, reply, Outcome{std::nullopt, true});
          return;
        }
        auto &unsaved = result.error().unsaved;
        if (unsaved) {
          core::vault::Home list;
          if (home_) {
            list = *home_;
          } else {
            list.server = api.server;
            list.token = api.token.value_or(std::string{});
            list.account = unsaved->owner;
          }
          list.listk = unsaved->list_key;
          list.listk_old = unsaved->old_key;
          if (home_ && account_home_) {
            account_home_->keep_pending(api.server, unsaved->list_key, unsaved->old_key);
          }
          // Also kept here, for when the home is gone by the time of a retry.
          kept_ = std::move(list);
        }
        // An unsaved list means the server did take the new password, so the outcome carries an
        // error together with password_changed true; a failure without one reports false.
        answer(asked, reply, Outcome{result.error().error.message, unsaved.has_value()});
      });
}

std::optional<core::vault::Home> ListHandoff::waiting(std::string_view address) const {
  if (auto home = home_for(address)) {
    // An existing home record settles the question alone: without an old key nothing waits, even
    // if kept_ holds an entry for this address.
    if (home->listk_old) {
      return home;
    }
    return std::nullopt;
  }
  if (kept_ && kept_->server == address) {
    return kept_;
  }
  return std::nullopt;
}

bool ListHandoff::pending(std::string_view address) const {
  return waiting(address).has_value();
}

bool ListHandoff::retry(core::api::ApiCtx api, QObject *view, Reply reply) {
  auto list = waiting(api.server);
  // On false the reply is never called, so the caller must handle that case itself.
  if (!list || running_) {
    return false;
  }
  running_ = true;
  QPointer<QObject> asked(view);
  // Taken before the list is moved into the job; the callback compares and announces it.
  const std::string key = list->listk;
  jobs_.store_list(this, std::move(api), std::move(*list),
                   [this, asked, key, reply = std::move(reply)](Jobs::StoreResult result) {
                     running_ = false;
                     if (!result) {
                       // The password was changed earlier, so the flag stays true here, and kept_
                       // is left in place for another retry.
                       answer(asked, reply, Outcome{result.error().message, true});
                       return;
                     }
                     // kept_ may describe another server's list or a different key by now; it is
                     // dropped only if it holds the key just stored.
                     if (kept_ && kept_->listk == key) {
                       kept_.reset();
                     }
                     emit listKeyChanged(key);
                     answer(asked, reply, Outcome{std::nullopt, true});
                   });
  return true;
}

}  // namespace dwen::settings
