// The table of jobs the account settings start: saving the own record, the devices, the
// password change and the finish of a list's re-seal. Tests replace it to choose when and in
// which order results come back.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/home/password_change.hpp"
#include "dwen/core/keys/vault.hpp"

namespace dwen::settings {

using core::records::Device;
using core::records::User;

// Each starter runs its job and hands the result to `done` on the UI thread, only while `guard`
// still exists (io::run_io in the program).
struct Jobs {
  template <class T> using Done = std::function<void(T)>;
  using UserResult = core::api::Result<User>;
  using DevicesResult = core::api::Result<std::vector<Device>>;
  using ChangeResult = core::home::ChangeResult<std::string>;
  using StoreResult = core::api::Result<void>;

  std::function<void(QObject *guard, core::api::ApiCtx, boost::json::object, Done<UserResult>)>
      save_me;
  std::function<void(QObject *guard, core::api::ApiCtx, Done<DevicesResult>)> list_devices;
  std::function<void(QObject *guard, core::api::ApiCtx, std::uint64_t, Done<DevicesResult>)>
      revoke_device;
  std::function<void(QObject *guard, core::home::ChangeInput, Done<ChangeResult>)> change_password;
  // Finishes sealing a list that a change left under the old key (core::home::finish_reseal).
  std::function<void(QObject *guard, core::api::ApiCtx, core::vault::Home, Done<StoreResult>)>
      store_list;

  static Jobs standard();
  // Starters that hold nothing and never answer.
  static Jobs idle();
};

}  // namespace dwen::settings
