// The jobs that keep this device in step with the home account: putting a server into the home's
// list, joining the listed servers this device does not hold yet, renewing the sessions opened
// with a passport, and ending the home's own token. The app view starts them on the I/O runtime
// with copies of what they need and applies their results on the UI thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::home {

namespace asio = boost::asio;
using api::ApiCtx;
using api::ApiError;
using api::Result;

// The reply of POST "/api/v1/auth/renew": the session's new end.
struct Renewed {
  std::string expires_at;  // RFC 3339
};

// What the join is told of one stored session: its server id and its address.
struct Held {
  std::optional<std::string> server_id;
  std::string server;
};

// A passport session is renewed once fewer than this many seconds are left of it.
inline constexpr std::chrono::seconds renewal_threshold{43'200};
// How often the app view looks for sessions that are due.
inline constexpr std::chrono::seconds renewal_interval{3'600};

// Puts a server into the home's list: every entry with the same id is taken out and the entry is
// appended at the end. The round runs under the home's list lock (home::update_home_servers), so
// additions that overlap all stay in the list. Nothing is written when the list cannot be read.
asio::awaitable<Result<void>> add_to_list_task(vault::Home home, Listed entry);

// Ends the home account's token at the home (DELETE "/api/v1/auth/token").
asio::awaitable<Result<void>> sign_out_home_task(ApiCtx home_ctx);

// Reads the home's list and joins, one after another in list order, every entry whose id is no
// held server id and whose address is no held address (exact comparisons), each with a passport,
// the device name and the entry's id as the server id expected. An entry that cannot be joined is
// left out; the others are still tried. Fails only when the list cannot be read.
asio::awaitable<Result<std::vector<Opened>>>
join_listed_task(vault::Home home, std::vector<Held> held, std::string device);

// Renews a passport session: a new passport from the home presented to POST "/api/v1/auth/renew"
// with the session's token. On success the stored session gets the new `expires_at` (token and
// the rest unchanged) and is opened again. When the server answers 401 the server is joined
// afresh through the home, expecting the session's server id (or its Connect record's id, or
// else the id the server's description gives). Any other failure is returned.
asio::awaitable<Result<Opened>> renew_task(vault::Home home, vault::Saved saved,
                                           std::string device);

// Whether a stored session is due for renewal at `now`: never without `home`; always with `home`
// when `expires_at` is absent or not an RFC 3339 time; otherwise when fewer than 43,200 whole
// seconds are left (a time already past included).
bool needs_renewal(const vault::Saved &saved, i18n::Instant now);

}  // namespace dwen::core::home

template <> struct dwen::proto::json::Record<dwen::core::home::Renewed> {
  using T = dwen::core::home::Renewed;
  static constexpr std::string_view what = "renewal";
  static constexpr auto fields = std::tuple{field("expires_at", &T::expires_at)};
};
