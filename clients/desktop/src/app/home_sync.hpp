// The app view's side of the home account: answering a finished sign-in (storing the session,
// putting a passport-joined server into the home's list, storing the home and joining its listed
// servers), renewing the passport sessions at start and every hour, and signing out at the home.
// The jobs themselves are the core's (dwen/core/home/sync.hpp); this file starts them on the I/O
// runtime and applies their results to the app view on the UI thread.
//
// Every result is checked against what the app holds when it arrives: a job belongs to the home
// it started under and its result is dropped once that home is signed out or replaced; a renewal
// applies only to the stored record it started from (same server, same token). A token made for
// a dropped result is ended at its server.
#pragma once

#include "sign_in/sign_in.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/home.hpp"
#include "dwen/core/home/sync.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/time.hpp"

#include <QObject>
#include <QTimer>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dwen::app {
class DwenApp;
}

namespace dwen::app::home_sync {

using core::api::ApiCtx;
using core::api::Result;
using core::home::Held;
using core::home::Listed;
using core::home::Opened;
using core::vault::Home;
using core::vault::Saved;

// The jobs the home sync starts, so that tests can script them. The time of a renewal pass is
// i18n::now(), read once per pass.
struct Jobs {
  std::function<boost::asio::awaitable<Result<std::vector<Opened>>>(Home, std::vector<Held>)>
      join_listed;
  std::function<boost::asio::awaitable<Result<void>>(Home, Listed)> add_to_list;
  std::function<boost::asio::awaitable<Result<Opened>>(Home, Saved)> renew;
  std::function<boost::asio::awaitable<Result<void>>(ApiCtx)> sign_out_home;
  // Finishes sealing the home's list under its new key (core::home::finish_reseal at the
  // home); none: never tried.
  std::function<boost::asio::awaitable<Result<void>>(Home)> reseal;
  // The core's jobs, with this device's name read on the I/O runtime.
  static Jobs standard();
};

// What identifies the home a job started under: the home's address, account and session token.
// A sign-out, a sign-in that brings another home session or a move all change it.
struct HomeTag {
  std::string server;
  std::string account;
  std::string token;
  friend bool operator==(const HomeTag &, const HomeTag &) = default;
};
HomeTag tag_of(const Home &home);
// Whether a result of a job started under `started` still belongs to the stored home.
bool same_home(const std::optional<Home> &stored, const HomeTag &started);

// The known list: the (server id, address) of every stored session, in stored order.
std::vector<Held> known_list(const std::vector<Saved> &sessions);

// The list entry a finished sign-in puts into the home's list: only for a session made with the
// home's passport, while a home is stored, when the session knows its server id.
std::optional<Listed> list_entry_for(const Saved &saved, const std::optional<Home> &home);

// The servers one renewal pass starts, in stored order: none without a home; otherwise every
// stored session due at `now` whose server has no renewal in flight and whose token the server
// has not refused on renewal.
std::vector<std::string> due_servers(const std::vector<Saved> &sessions,
                                     const std::optional<Home> &home, i18n::Instant now,
                                     const std::set<std::string> &in_flight,
                                     const std::map<std::string, std::string> &refused);

// What becomes of a renewal result.
enum class RenewalOutcome {
  Stored,     // the record is replaced; the open server keeps its session
  Reopened,   // the record is replaced and the server opened with the new session
  Dropped,    // the record is gone, holds another token, or the home changed
  SignedOut,  // the server ended the session: the entry shows a sign-in view
  Failed,     // any other failure: nothing changes
};

class HomeSync : public QObject {
  Q_OBJECT

 public:
  HomeSync(DwenApp *app, Jobs jobs);

  // For tests: replaces the jobs (before the app view starts).
  void set_jobs(Jobs jobs) { jobs_ = std::move(jobs); }

  // The construction step: the first renewal pass and the hourly timer.
  void start();
  // The answer to a finished sign-in.
  void on_sign_in_done(sign_in::SignedInEvent event);
  // Stores the home account, saves, and joins the home's listed servers not yet stored.
  void apply_home_sync(Home home);
  // Renews every due session (one clock reading for the pass).
  void start_renewal();
  // The hourly timer's pass.
  void run_renewal() { start_renewal(); }
  // The home account's "Sign out": forgets the home here and ends its token at the home.
  void sign_out_home();
  // When the stored home still keeps the key its list was left under by a password change, seals
  // the list again under the home's key; once that is done the old key is dropped and saved. A
  // failure changes nothing (the account settings offer the retry and say why).
  void finish_reseal();

  // Applies a join of the home's servers started under `started`.
  void on_home_servers_joined(const HomeTag &started, Result<std::vector<Opened>> outcome);
  // Applies a renewal of the record with `old_token`, started under `started`.
  RenewalOutcome on_session_renewed(const HomeTag &started, const std::string &address,
                                    const std::string &old_token, Result<Opened> outcome);

  const QTimer &timer() const { return timer_; }
  const std::set<std::string> &renewing() const { return renewing_; }
  // Jobs started and not yet applied or dropped.
  int running() const { return running_; }

 private:
  void renew(const Saved &saved, const Home &home);
  // Ends a token that no stored record holds at its server, in the background.
  void end_token(const ApiCtx &ctx);
  template <typename T, typename Apply> void run(boost::asio::awaitable<T> job, Apply apply);

  DwenApp *app_;
  Jobs jobs_;
  QTimer timer_;
  std::set<std::string> renewing_;              // servers with a renewal in flight
  std::map<std::string, std::string> refused_;  // server to the token its renewal refused
  bool resealing_ = false;
  int running_ = 0;
};

}  // namespace dwen::app::home_sync
