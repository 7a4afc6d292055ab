// The accounts file: the stored sessions, the home account and the settings (plus the legacy
// single-session file that is folded into it once), kept in the configuration folder through the
// private files of store/private_files.hpp.
//
// All of this runs on the UI thread, one call at a time; jobs get copies of the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/store/private_files.hpp"
#include "dwen/core/reach/via.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::core::vault {

// The configuration folder by the names the accounts file's users know it.
using store::config_dir;
using store::set_config_dir_for_tests;

// The password stretching a server answered for an account at its last sign-in here: the email
// it was asked for, its count and its salt. A later sign-in with that email is refused when the
// server answers with fewer rounds or a shorter salt.
struct Stretch {
  std::string email;  // trimmed, as sent
  std::uint32_t iterations = 0;
  std::string salt;  // base64url, as the server gave it
  friend bool operator==(const Stretch &, const Stretch &) = default;
};

// What a server answered for an account's password stretching at its last sign-in here, kept in
// the accounts file beyond the session (a sign-out or a removal forgets the session, not this):
// the server address (as Saved::server) and the stretching.
struct KnownStretch {
  std::string server;
  Stretch stretch;
  friend bool operator==(const KnownStretch &, const KnownStretch &) = default;
};

// The most stretchings the accounts file keeps; the ones of the longest unused accounts go first.
inline constexpr std::size_t stretches_kept = 64;

// One stored session. The keys stay in their text form until the session is opened.
struct Saved {
  std::string server;  // the server address the session's context carries
  std::string token;   // bearer token
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
  std::string ecdh;  // base64url PKCS#8
  std::string sign;  // base64url PKCS#8
  std::optional<reach::Via> via;
  std::optional<std::string> server_id;
  std::optional<std::string> home;        // domain of the home whose passport opened the session
  std::optional<std::string> expires_at;  // RFC 3339
  std::optional<Stretch> stretch;         // of the last sign-in with a password; none for a join

  Saved() = default;
  Saved(const Saved &) = default;
  Saved(Saved &&) noexcept = default;
  Saved &operator=(const Saved &) = default;
  Saved &operator=(Saved &&) noexcept = default;
  ~Saved();  // clears the token and key texts
  friend bool operator==(const Saved &, const Saved &) = default;
};

// The home account.
struct Home {
  std::string server;
  std::string token;
  std::string handle;  // "@{name}@{domain}"
  std::string domain;
  std::string account;
  std::string listk;  // base64url of the 32-byte list key
  std::string ecdh;
  std::string sign;
  std::int64_t keys_version = 0;
  // After a password change whose list could not be sealed again, the key the home's list may
  // still be sealed under (base64url), kept until the list is stored under `listk`. Readers of
  // the list try `listk` first, then this one; writers always seal under `listk`.
  std::optional<std::string> listk_old;

  Home() = default;
  Home(const Home &) = default;
  Home(Home &&) noexcept = default;
  Home &operator=(const Home &) = default;
  Home &operator=(Home &&) noexcept = default;
  ~Home();  // clears the token, list key and key texts
  friend bool operator==(const Home &, const Home &) = default;
};

// The whole accounts file.
struct Accounts {
  std::optional<std::string> active;
  std::vector<Saved> sessions;
  std::string theme;
  std::vector<std::string> connects;
  std::optional<Home> home;
  // The stretching each account was last answered at each server, the latest last; absent in
  // older files, whose readers skip it.
  std::vector<KnownStretch> stretches;
  friend bool operator==(const Accounts &, const Accounts &) = default;
};

// ---- Accounts file -----------------------------------------------------------------------------

// The compact written form, keys in their fixed order, null for absent optional values.
std::string write_accounts(const Accounts &accounts);
std::string write_saved(const Saved &saved);
// The strict reader of both files; Malformed "accounts" / "session" when the text is not one.
proto::codec::Result<Accounts> read_accounts(std::string_view text);
proto::codec::Result<Saved> read_saved(std::string_view text);

// What a load found, beside the record: a sentence for the person when something about the stored
// file needs saying, and whether the file must be kept as it is.
struct Loaded {
  Accounts accounts;
  // "Your servers could not be read: {err}" (the file is there but cannot be read), "Your
  // servers file was damaged, so it was kept as {file} and the app started without it." (it was
  // moved aside), or "Your configuration folder {folder} belongs to another user, so your
  // servers were not read from it."; none when all went well.
  std::optional<std::string> notice;
  // The stored file is there but could not be used: nothing may be saved over it in this run.
  bool keep_file = false;

  Loaded() = default;
  Loaded(Accounts accounts) : accounts(std::move(accounts)) {}  // NOLINT: a plain load
};

// Reads "accounts.json", after removing the temporaries that interrupted saves left in the
// configuration folder and its trust folder. A file that does not parse is moved aside (and the
// notice names where); one that cannot be read (no permission, an I/O error, not a regular file,
// too large) is left as it is and nothing is written over it; a folder of another user is not
// read at all. A missing or moved-aside file falls back on the legacy "session.json" (folded in,
// saved, and deleted only after the save succeeded), else the default record. Never fails.
Loaded load_accounts_checked();
// The record of load_accounts_checked alone.
Accounts load_accounts();

// Writes the whole record to "accounts.json" (folder made private first). Fails with the I/O
// error's text, or "no config directory" when there is no configuration folder.
//
// Blocking: the write syncs the file and its folder to disk. Never call it on the UI thread nor
// under a lock the UI thread takes. Saves must land in the order they were asked for, so callers
// hand each copy of the record to one serial queue on the I/O runtime's blocking pool (the
// desktop's app::AccountsStore does this: the view changes its accounts, then queues a save of a
// copy, and hears the outcome back on the UI thread); two saves never run at once.
std::expected<void, std::string> save_accounts(const Accounts &accounts);

// Selects the session's server and replaces the stored session of that server in place, or
// appends it; the stretching it remembers is kept beyond it (remember_stretch).
void upsert_account(Accounts &accounts, Saved saved);

// Keeps what `server` answered for the stretching of `stretch.email`, in place of what was kept
// for that server and email before (emails compared in lower case), as the latest; the oldest go
// past `stretches_kept`.
void remember_stretch(Accounts &accounts, std::string_view server, const Stretch &stretch);
// What `server` answered for the stretching of `email` (in any case) among the kept ones; none
// when it is not kept. Addresses are compared as server_url gives them.
std::optional<Stretch> known_stretch(const std::vector<KnownStretch> &stretches,
                                     std::string_view server, std::string_view email);

// Deletes a session's trust file: the text of the failure, when a file that is there could not be
// deleted. A missing file, or no configuration folder, is no failure.
using TrustRemover =
    std::function<std::expected<void, std::string>(std::string_view server, std::int64_t user_id)>;

// Takes out every session of the server with its trust file (deleted through `remove`), drops the
// home when it is that server, and moves "active" to the first remaining session when it named
// that server. The stretching the sessions remember stays (remember_stretch). No save. Gives the
// failure text of every trust file that could not be deleted; its session is taken out all the
// same.
std::vector<std::string> forget_server_accounts(Accounts &accounts, std::string_view server,
                                                const TrustRemover &remove);
std::vector<std::string> forget_server_accounts(Accounts &accounts, std::string_view server);

// ---- Trust files -------------------------------------------------------------------------------

// "{config}/trust/{16 hex digits of SHA-256(server|user id)}.json"; none without a folder.
std::optional<std::filesystem::path> trust_path(std::string_view server, std::int64_t user_id);
// The file name part alone (the hex digits and ".json").
std::string trust_file_name(std::string_view server, std::int64_t user_id);
// Deletes the session's trust file (a TrustRemover).
std::expected<void, std::string> remove_trust_file(std::string_view server, std::int64_t user_id);

}  // namespace dwen::core::vault
