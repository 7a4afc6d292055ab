// An app view over scripted services for the app settings' tests: stored accounts, an accounts
// writer that records each write (and fails while told to), sessions that open, first loads
// that answer at once with a chosen own record, token revocations with a chosen answer per
// token, and trust files that are deleted, or not, per server. The workspaces' desktop
// notifications are recorded, never shown.
#pragma once

#include "app/app.hpp"
#include "shell/theme.hpp"

#include "dwen/testing/qt_wait.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dwen::app_settings::testing {

namespace api = core::api;
namespace vault = core::vault;

inline vault::Saved saved_for(std::string server, std::string token) {
  vault::Saved saved;
  saved.server = std::move(server);
  saved.token = std::move(token);
  return saved;
}

inline boost::asio::awaitable<api::Result<core::session::Bootstrap>>
answer_load(api::Result<core::session::Bootstrap> outcome) {
  co_return outcome;
}

inline boost::asio::awaitable<api::Result<void>> answer_revoke(api::Result<void> outcome) {
  co_return outcome;
}

struct Script {
  vault::Accounts stored;
  std::set<std::string> admins;                             // servers whose own record says admin
  std::set<std::string> failing;                            // servers whose first load fails
  std::map<std::string, api::Result<void>> revoke_answers;  // by token; success otherwise
  std::map<std::string, std::string> trust_errors;  // by server: its trust file is not deleted

  std::mutex mutex;
  std::vector<vault::Accounts> written;
  std::optional<std::string> write_error;
  std::vector<std::string> revoked;        // tokens, in the order asked
  std::vector<std::string> trust_removed;  // "{server}|{user id}", in the order asked
  // Shared with the workspaces' sinks: a sign-out's notification can come after the test.
  struct Notified {
    std::mutex mutex;
    std::vector<notifications::Notification> notes;
  };
  std::shared_ptr<Notified> notified = std::make_shared<Notified>();

  app::Services services() {
    app::Services s;
    s.load_accounts = [this] { return stored; };
    s.save_accounts = [this](const vault::Accounts &accounts) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      written.push_back(accounts);
      if (write_error) {
        return std::unexpected(*write_error);
      }
      return {};
    };
    s.open_saved = [](const vault::Saved &saved) -> api::Result<core::session::Session> {
      core::session::Session session;
      session.api = api::connect("http://127.0.0.1:9", saved.token);
      session.api.server = saved.server;
      return session;
    };
    s.first_load = [this](api::ApiCtx ctx, std::optional<std::string>, core::keyring::Shared) {
      if (failing.contains(ctx.server)) {
        return answer_load(std::unexpected(api::ApiError{"Down for the test.", 503}));
      }
      core::session::Bootstrap first;
      first.server.name = "Server " + std::string(servers_name(ctx.server));
      first.me.id = 7;
      first.me.display_name = "Ada";
      first.me.is_admin = admins.contains(ctx.server);
      return answer_load(std::move(first));
    };
    s.build_workspace =
        [notified = notified](core::session::Bootstrap first, core::session::Session session,
                              std::shared_ptr<const workspace::DialogBuilders> dialogs,
                              QObject *parent) {
          return workspace::Workspace::build(
              std::move(first), std::move(session), std::move(dialogs), parent,
              workspace::Workspace::BuildOptions{
                  .live = false, .notify = [notified](notifications::Notification note) {
                    std::lock_guard lock(notified->mutex);
                    notified->notes.push_back(std::move(note));
                  }});
        };
    s.revoke = [this](api::ApiCtx ctx) {
      const std::string token = ctx.token.value_or("");
      std::lock_guard lock(mutex);
      revoked.push_back(token);
      const auto answer = revoke_answers.find(token);
      return answer_revoke(answer == revoke_answers.end() ? api::Result<void>{} : answer->second);
    };
    s.appearance = [] { return theme::Appearance::Light; };
    s.remove_trust = [this](std::string_view server,
                            std::int64_t user) -> std::expected<void, std::string> {
      trust_removed.push_back(std::string(server) + "|" + std::to_string(user));
      const auto failing = trust_errors.find(std::string(server));
      if (failing != trust_errors.end()) {
        return std::unexpected(failing->second);
      }
      return {};
    };
    return s;
  }

  static std::string_view servers_name(std::string_view address) {
    const auto slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
  }

  std::size_t writes() {
    std::lock_guard lock(mutex);
    return written.size();
  }
  vault::Accounts last_written() {
    std::lock_guard lock(mutex);
    return written.empty() ? vault::Accounts{} : written.back();
  }
  std::vector<std::string> revoked_tokens() {
    std::lock_guard lock(mutex);
    return revoked;
  }
  std::vector<notifications::Notification> notifications() {
    std::lock_guard lock(notified->mutex);
    return notified->notes;
  }
  void fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex);
    write_error = std::move(error);
  }
};

// Starts the app view and waits until every stored server has left Opening.
inline std::unique_ptr<app::DwenApp> start_app(Script &script) {
  auto made = std::make_unique<app::DwenApp>(script.services(), nullptr);
  made->start();
  const bool settled = dwen::testing::wait_until([&] {
    for (const auto &entry : made->entries()) {
      if (entry.state == app::ServerState::Opening) {
        return false;
      }
    }
    return made->pending_saves() == 0;
  });
  EXPECT_TRUE(settled) << "the stored servers open";
  return made;
}

}  // namespace dwen::app_settings::testing
