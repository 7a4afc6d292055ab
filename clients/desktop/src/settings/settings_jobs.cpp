/*
 * Builds the two tables of job starters: one that runs the account and password tasks through
 * io::run_io, and one whose starters do nothing. Callers such as Settings go through the table and
 * get the result in `done`, so they work with either.
 */
#include "settings/settings_jobs.hpp"

#include <utility>

#include "dwen/core/api/account.hpp"
#include "shell/io.hpp"

namespace dwen::settings {

Jobs Jobs::standard() {
  Jobs jobs;
  // Each starter takes its inputs by value and moves them into the task, so the caller need not
  // keep them alive while it runs.
  jobs.save_me = [](QObject *guard, core::api::ApiCtx api, boost::json::object body,
                    Done<UserResult> done) {
    io::run_io(guard, core::account::save_me(std::move(api), std::move(body)), std::move(done));
  };
  jobs.list_devices = [](QObject *guard, core::api::ApiCtx api, Done<DevicesResult> done) {
    io::run_io(guard, core::account::list_devices(std::move(api)), std::move(done));
  };
  jobs.revoke_device = [](QObject *guard, core::api::ApiCtx api, std::uint64_t id,
                          Done<DevicesResult> done) {
    io::run_io(guard, core::account::revoke_device(std::move(api), id), std::move(done));
  };
  // No separate ApiCtx here: the caller puts it into the ChangeInput.
  jobs.change_password = [](QObject *guard, core::home::ChangeInput input,
                            Done<ChangeResult> done) {
    io::run_io(guard, core::home::change_password_task(std::move(input)), std::move(done));
  };
  jobs.store_list = [](QObject *guard, core::api::ApiCtx api, core::vault::Home list,
                       Done<StoreResult> done) {
    io::run_io(guard, core::home::finish_reseal(std::move(api), std::move(list)), std::move(done));
  };
  return jobs;
}

// The members are set to empty lambdas because calling an unset std::function throws. As `done` is
// never called, a Settings that starts a save here stays busy.
Jobs Jobs::idle() {
  Jobs jobs;
  jobs.save_me = [](QObject *, core::api::ApiCtx, boost::json::object, Done<UserResult>) {};
  jobs.list_devices = [](QObject *, core::api::ApiCtx, Done<DevicesResult>) {};
  jobs.revoke_device = [](QObject *, core::api::ApiCtx, std::uint64_t, Done<DevicesResult>) {};
  jobs.change_password = [](QObject *, core::home::ChangeInput, Done<ChangeResult>) {};
  jobs.store_list = [](QObject *, core::api::ApiCtx, core::vault::Home, Done<StoreResult>) {};
  return jobs;
}

}  // namespace dwen::settings
