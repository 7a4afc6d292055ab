#include "app/home_sync.hpp"

#include "app/app.hpp"
#include "shell/device.hpp"
#include "shell/io.hpp"

#include "dwen/core/home/password_change.hpp"
#include "dwen/i18n/i18n.hpp"

#include <algorithm>
#include <chrono>

namespace dwen::app::home_sync {

namespace asio = boost::asio;
namespace core_sync = core::home;

namespace {

asio::awaitable<Result<std::vector<Opened>>> join_listed_here(Home home, std::vector<Held> held) {
  co_return co_await core_sync::join_listed_task(std::move(home), std::move(held),
                                                 device::device_name());
}

asio::awaitable<Result<Opened>> renew_here(Home home, Saved saved) {
  co_return co_await core_sync::renew_task(std::move(home), std::move(saved),
                                           device::device_name());
}

asio::awaitable<Result<void>> reseal_here(Home home) {
  co_return co_await core::home::finish_reseal(core::api::connect(home.server, home.token), home);
}

Saved *first_stored(std::vector<Saved> &sessions, const std::string &address) {
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const Saved &saved) { return saved.server == address; });
  return found == sessions.end() ? nullptr : &*found;
}

}  // namespace

Jobs Jobs::standard() {
  Jobs jobs;
  jobs.join_listed = join_listed_here;
  jobs.add_to_list = core_sync::add_to_list_task;
  jobs.renew = renew_here;
  jobs.sign_out_home = core_sync::sign_out_home_task;
  jobs.reseal = reseal_here;
  return jobs;
}

// ---- Plain decisions -------------------------------------------------------------------------

HomeTag tag_of(const Home &home) {
  return {home.server, home.account, home.token};
}

bool same_home(const std::optional<Home> &stored, const HomeTag &started) {
  return stored && tag_of(*stored) == started;
}

std::vector<Held> known_list(const std::vector<Saved> &sessions) {
  std::vector<Held> known;
  known.reserve(sessions.size());
  for (const Saved &saved : sessions) {
    known.push_back({saved.server_id, saved.server});
  }
  return known;
}

std::optional<Listed> list_entry_for(const Saved &saved, const std::optional<Home> &home) {
  if (!saved.home || !home || !saved.server_id) {
    return std::nullopt;
  }
  return Listed{*saved.server_id, saved.server};
}

std::vector<std::string> due_servers(const std::vector<Saved> &sessions,
                                     const std::optional<Home> &home, i18n::Instant now,
                                     const std::set<std::string> &in_flight,
                                     const std::map<std::string, std::string> &refused) {
  std::vector<std::string> due;
  if (!home) {
    return due;
  }
  std::set<std::string> seen;
  for (const Saved &saved : sessions) {
    // A result applies to the first stored record of its server; later ones are not renewed.
    if (!seen.insert(saved.server).second || in_flight.contains(saved.server)) {
      continue;
    }
    const auto ended = refused.find(saved.server);
    if (ended != refused.end() && ended->second == saved.token) {
      continue;
    }
    if (core_sync::needs_renewal(saved, now)) {
      due.push_back(saved.server);
    }
  }
  return due;
}

// ---- The app view's side ---------------------------------------------------------------------

HomeSync::HomeSync(DwenApp *app, Jobs jobs) : QObject(app), app_(app), jobs_(std::move(jobs)) {
  timer_.setInterval(
      std::chrono::duration_cast<std::chrono::milliseconds>(core_sync::renewal_interval));
  connect(&timer_, &QTimer::timeout, this, &HomeSync::run_renewal);
}

template <typename T, typename Apply> void HomeSync::run(asio::awaitable<T> job, Apply apply) {
  ++running_;
  io::run_io(this, std::move(job), [this, apply = std::move(apply)](T outcome) mutable {
    --running_;
    apply(std::move(outcome));
  });
}

void HomeSync::start() {
  start_renewal();
  finish_reseal();
  timer_.start();
}

void HomeSync::on_sign_in_done(sign_in::SignedInEvent event) {
  if (event.home && event.at_connect) {
    // A Connect serving as the home keeps only the home account: no rail entry. The new
    // add-server view carries the home's notice.
    apply_home_sync(std::move(*event.home));
    app_->show_add_server();
    return;
  }
  std::optional<Home> home = std::move(event.home);
  const std::optional<Listed> entry = list_entry_for(event.saved, app_->accounts_.home);
  app_->add_session(std::move(event.session), std::move(event.saved), true);
  if (entry) {
    // Putting the server into the list shows nothing, whatever it gives.
    run(jobs_.add_to_list(*app_->accounts_.home, *entry), [](Result<void>) {});
  }
  if (home) {
    apply_home_sync(std::move(*home));
  }
}

void HomeSync::apply_home_sync(Home home) {
  core::home::keep_pending_list_key(app_->accounts_.home, home);
  app_->accounts_.home = home;
  app_->save();
  finish_reseal();
  const HomeTag started = tag_of(home);
  run(jobs_.join_listed(std::move(home), known_list(app_->accounts_.sessions)),
      [this, started](Result<std::vector<Opened>> outcome) {
        on_home_servers_joined(started, std::move(outcome));
      });
}

void HomeSync::on_home_servers_joined(const HomeTag &started, Result<std::vector<Opened>> outcome) {
  if (!outcome) {
    return;
  }
  if (!same_home(app_->accounts_.home, started)) {
    // The home was signed out or replaced meanwhile: nothing joins, and the sessions made for
    // it end at their servers.
    for (const auto &[session, saved] : *outcome) {
      end_token(session.api);
    }
    return;
  }
  for (auto &[session, saved] : *outcome) {
    app_->add_session(std::move(session), std::move(saved), false);
  }
}

void HomeSync::start_renewal() {
  const auto &accounts = app_->accounts_;
  if (!accounts.home) {
    return;
  }
  const Home home = *accounts.home;
  const i18n::Instant now = i18n::now();
  for (const std::string &server :
       due_servers(accounts.sessions, accounts.home, now, renewing_, refused_)) {
    if (const Saved *stored = first_stored(app_->accounts_.sessions, server)) {
      renew(*stored, home);
    }
  }
}

void HomeSync::renew(const Saved &saved, const Home &home) {
  renewing_.insert(saved.server);
  const HomeTag started = tag_of(home);
  run(jobs_.renew(home, saved),
      [this, started, address = saved.server, old_token = saved.token](Result<Opened> outcome) {
        renewing_.erase(address);
        on_session_renewed(started, address, old_token, std::move(outcome));
      });
}

RenewalOutcome HomeSync::on_session_renewed(const HomeTag &started, const std::string &address,
                                            const std::string &old_token, Result<Opened> outcome) {
  Saved *stored = first_stored(app_->accounts_.sessions, address);
  const bool current =
      same_home(app_->accounts_.home, started) && stored && stored->token == old_token;
  if (!outcome) {
    // The server ended the session: the entry asks for a sign-in and keeps its stored record
    // and files; later passes leave that token alone.
    if (outcome.error().status == 401 && current) {
      refused_[address] = old_token;
      app_->mark_signed_out(
          address, i18n::translate("desktop", "This server signed you out. Sign in again."));
      return RenewalOutcome::SignedOut;
    }
    return RenewalOutcome::Failed;
  }
  auto &[session, renewed] = *outcome;
  const bool new_token = renewed.token != old_token;
  if (!current) {
    // Removed, signed in afresh or the home gone meanwhile: a token made for this renewal is
    // held by nothing, so it ends at the server.
    if (new_token) {
      end_token(session.api);
    }
    return RenewalOutcome::Dropped;
  }
  *stored = std::move(renewed);
  app_->save();
  if (!new_token) {
    return RenewalOutcome::Stored;
  }
  if (find_entry(app_->entries_, address)) {
    app_->open_server(std::move(session));
  }
  return RenewalOutcome::Reopened;
}

void HomeSync::sign_out_home() {
  auto &accounts = app_->accounts_;
  if (!accounts.home) {
    return;
  }
  ApiCtx ctx = core::api::connect(accounts.home->server, accounts.home->token);
  accounts.home.reset();
  app_->save();
  // The token is ended at the home in the background; whatever the home answers, nothing shows
  // (the account is forgotten here either way).
  run(jobs_.sign_out_home(std::move(ctx)), [](Result<void>) {});
  if (app_->entries_.empty()) {
    app_->settings_page_.reset();
    emit app_->settingsPageChanged();
    app_->show_add_server();
    return;
  }
  app_->repaint();
}

void HomeSync::finish_reseal() {
  const auto &stored = app_->accounts_.home;
  if (!stored || !stored->listk_old || !jobs_.reseal || resealing_) {
    return;
  }
  resealing_ = true;
  run(jobs_.reseal(*stored), [this, sealed_for = *stored](Result<void> outcome) {
    resealing_ = false;
    auto &home = app_->accounts_.home;
    // Dropped only while the record is still the one the job sealed for.
    if (!outcome) {
      return;
    }
    if (same_home(home, tag_of(sealed_for)) && home->listk == sealed_for.listk &&
        home->listk_old == sealed_for.listk_old) {
      home->listk_old.reset();
      app_->save();
      return;
    }
    // Another record came meanwhile; its own list may still wait.
    finish_reseal();
  });
}

void HomeSync::end_token(const ApiCtx &ctx) {
  run(app_->services_.revoke(ctx), [](Result<void>) {});
}

}  // namespace dwen::app::home_sync
