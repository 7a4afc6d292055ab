// Removing a server: its stored sessions and trust files go, and every token held for it is
// ended at the server in the background.
#include "app/app.hpp"

#include "shell/io.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <algorithm>

namespace dwen::app {

namespace api = core::api;
namespace vault = core::vault;

void DwenApp::sign_out_server(const std::string &address, bool revoke,
                              std::optional<std::string> ended) {
  // Every token held for the server: its stored sessions' and, when it is the home, the home
  // account's. Each distinct one is ended once.
  std::vector<std::string> tokens;
  const auto hold = [&](const std::string &token) {
    if (!token.empty() && token != ended &&
        std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(token);
    }
  };
  for (const auto &saved : accounts_.sessions) {
    if (saved.server == address) {
      hold(saved.token);
    }
  }
  if (accounts_.home && accounts_.home->server == address) {
    hold(accounts_.home->token);
  }
  const std::vector<std::string> kept =
      vault::forget_server_accounts(accounts_, address, services_.remove_trust);
  save();
  if (auto row = find_entry(entries_, address)) {
    entries_.erase(entries_.begin() + std::ptrdiff_t(*row));
    list_.removed(*row);
  }
  active_index_ = index_of_active(entries_, accounts_.active);
  if (entries_.empty()) {
    settings_page_.reset();
    add_server_ = make_sign_in(address, std::nullopt);
    emit settingsPageChanged();
  }
  list_.all_changed();
  if (!kept.empty()) {
    // What this device learned of people's keys there stays on disk: the person hears of it.
    set_message(QString::fromStdString(
        i18n::fill_placeholders(i18n::t("The trust file of {server} could not be deleted: {err}"),
                                {{"server", address}, {"err", kept.front()}})));
  }
  if (revoke) {
    revoke_tokens(std::move(tokens), address);
  }
  repaint();
}

void DwenApp::revoke_tokens(std::vector<std::string> tokens, const std::string &address) {
  for (const auto &token : tokens) {
    io::run_io(this, services_.revoke(api::connect(address, token)),
               [this, address](api::Result<void> result) { on_token_ended(address, result); });
  }
}

void DwenApp::on_token_ended(const std::string &address, const api::Result<void> &result) {
  // A server that ended the token, or no longer knew it (401), is done with it; one that could
  // not be reached or did not end it may still take it.
  if (!result && result.error().status != 401) {
    set_message(QString::fromStdString(i18n::fill_placeholders(
        i18n::t("Could not reach {server} to end your session there: {err}"),
        {{"server", address}, {"err", i18n::bound_text(result.error().message)}})));
  }
}

}  // namespace dwen::app
