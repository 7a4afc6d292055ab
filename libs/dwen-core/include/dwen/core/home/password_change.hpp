// Changing the account's password at a server. The password never leaves this computer: the job
// derives the secrets of the current and of the new password from the server's prelogin answers,
// sends the two login secrets with the key backup sealed again under the new password, and seals
// the home's list of servers again under the new list key.
//
// The job is an asio awaitable that runs inside an I/O job and owns copies of everything it uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/vault.hpp"

namespace dwen::core::home {

namespace asio = boost::asio;
using api::ApiCtx;
using api::ApiError;

// What the job is given. The two password texts are cleared when it goes.
struct ChangeInput {
  ApiCtx api;
  std::string email;    // of the account's own record; empty when it has none
  std::string current;  // as typed, never trimmed
  std::string next;     // as typed, never trimmed
  std::int64_t user_id = 0;
  // The stored home account when this server is its home: its `account` is the owner text the
  // list is sealed for, and the list is re-sealed under that home's list lock, so no other list
  // writer of this process can store the list under the old key in between.
  std::optional<vault::Home> home;
  // Set by the person's "Cancel": the stretching of either password stops, and nothing is sent.
  std::shared_ptr<std::atomic<bool>> stop;

  ChangeInput() = default;
  ChangeInput(const ChangeInput &) = default;
  ChangeInput(ChangeInput &&) noexcept = default;
  ChangeInput &operator=(const ChangeInput &) = default;
  ChangeInput &operator=(ChangeInput &&) noexcept = default;
  ~ChangeInput();
};

// When the server took the new password but the list sealed again could not be stored: the list
// at the server is still sealed under `old_key`. The caller keeps both keys where it keeps the
// home's list key (never in the clear elsewhere) until finish_reseal has stored the list under
// `list_key`.
struct Unsaved {
  std::string owner;     // the text the list is sealed for (the home record's account)
  std::string list_key;  // base64url of the new list key (43 characters)
  std::string old_key;   // base64url of the key the list at the server is sealed under

  Unsaved() = default;
  Unsaved(const Unsaved &) = default;
  Unsaved(Unsaved &&) noexcept = default;
  Unsaved &operator=(const Unsaved &) = default;
  Unsaved &operator=(Unsaved &&) noexcept = default;
  ~Unsaved();  // clears the key texts
};

struct ChangeError {
  ApiError error;
  // Set only when the server took the new password and the re-sealed list was not stored; the
  // error's message then is text_list_not_saved().
  std::optional<Unsaved> unsaved;
};

template <class T> using ChangeResult = std::expected<T, ChangeError>;

// The steps, each finished before the next: prelogin and stretching of the current password, then
// of the new one (an answer with fewer iterations or a shorter salt than the first is refused
// before anything else is sent); the identity record, whose key backup is opened under the current
// password and sealed again under the new one; the home's list opened and sealed again (under the
// list lock when `home` is given, and under its `listk_old` when the current password's key does
// not open it); POST "/api/v1/me/password"; PUT "/api/v1/me/servers" with the re-sealed list. Gives
// the new list key as base64url. Every derived secret, opened key and opened list byte is cleared
// once used.
asio::awaitable<ChangeResult<std::string>> change_password_task(ChangeInput input);

// Finishes sealing the list again after a change whose list was not stored. `home` names the
// home (address and account, whose list lock is taken), the new key (`listk`) and the key the
// list was left under (`listk_old`). Under the lock, the list is read as the server holds it now,
// so whatever a list writer stored meanwhile stays: a list that already opens under `listk` is
// left as it is; one that opens under `listk_old` is sealed under `listk` and stored with
// PUT "/api/v1/me/servers". Without `listk_old` there is nothing to do. A list that is gone or
// opens under neither key gives text_list_gone() / text_list_damaged(), and nothing is written.
asio::awaitable<api::Result<void>> finish_reseal(ApiCtx ctx, vault::Home home);

// "Your current password is not right."
std::string text_current_not_right();
// "The server answered with weaker password settings than before, so nothing was changed."
std::string text_weaker_prelogin();
// "Your password was changed, but your list of servers could not be saved. Try saving it again."
std::string text_list_not_saved();
// "Your list of servers is no longer at the server, so it was not saved again."
std::string text_list_gone();
// "Your list of servers at the server opens with neither your old nor your new password, so it
// was not saved again."
std::string text_list_damaged();

}  // namespace dwen::core::home
