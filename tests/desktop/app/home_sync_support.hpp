// Scripted app services for the home sync tests: stored accounts, a recording accounts writer,
// sessions that always open, first loads that answer at once (recording the token they carry)
// and token revocations that are recorded.
#pragma once

#include "app/app.hpp"
#include "shell/theme.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/vault.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace dwen::app::testing_support {

namespace api = core::api;
namespace vault = core::vault;

inline boost::asio::awaitable<api::Result<core::session::Bootstrap>> unreachable_load() {
  co_return std::unexpected(api::ApiError{"Offline in this test.", 502});
}

inline boost::asio::awaitable<api::Result<void>> ended() {
  co_return api::Result<void>{};
}

struct AppScript {
  vault::Accounts stored;
  std::mutex mutex;
  std::vector<vault::Accounts> written;
  std::vector<std::string> loads;    // the token of each first load, in start order
  std::vector<std::string> revoked;  // tokens ended at their servers

  Services services() {
    Services s;
    s.load_accounts = [this] { return stored; };
    s.save_accounts = [this](const vault::Accounts &accounts) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      written.push_back(accounts);
      return {};
    };
    s.open_saved = [](const vault::Saved &saved) -> api::Result<core::session::Session> {
      core::session::Session session;
      session.api = api::connect(saved.server, saved.token);
      session.server_id = saved.server_id;
      return session;
    };
    s.first_load = [this](api::ApiCtx ctx, std::optional<std::string>, core::keyring::Shared) {
      loads.push_back(ctx.token.value_or(""));
      return unreachable_load();
    };
    s.build_workspace = [](core::session::Bootstrap first, core::session::Session session,
                           std::shared_ptr<const workspace::DialogBuilders> dialogs,
                           QObject *parent) {
      return workspace::Workspace::build(std::move(first), std::move(session), std::move(dialogs),
                                         parent);
    };
    s.revoke = [this](api::ApiCtx ctx) {
      revoked.push_back(ctx.token.value_or(""));
      return ended();
    };
    s.appearance = [] { return theme::Appearance::Light; };
    return s;
  }

  void reset() {
    stored = {};
    written.clear();
    loads.clear();
    revoked.clear();
  }

  vault::Accounts last_written() {
    std::lock_guard lock(mutex);
    return written.empty() ? vault::Accounts{} : written.back();
  }
};

}  // namespace dwen::app::testing_support
