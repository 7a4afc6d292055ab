// A move to another home: the sign-in view that makes the account there, and what the app view
// keeps of its answer.
#include "app/app.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::app {

std::string move_report(const std::optional<core::api::ApiError> &failure,
                        const std::vector<core::home::Refused> &refused) {
  std::string report;
  if (failure) {
    report = i18n::fill_placeholders(
        i18n::t("Your account is at its new home, but the move did not finish: {err}"),
        {{"err", failure->message}});
  }
  if (!refused.empty()) {
    std::string servers;
    for (const auto &server : refused) {
      if (!servers.empty()) {
        servers += "; ";
      }
      servers +=
          i18n::fill_placeholders(i18n::t("{server} ({err})"), {{"server", server.entry.address},
                                                                {"err", server.error.message}});
    }
    if (!report.empty()) {
      report += " ";
    }
    report += i18n::fill_placeholders(
        i18n::t("These servers did not take the move and keep your earlier sign-in: {servers}"),
        {{"servers", servers}});
  }
  return report;
}

void DwenApp::on_new_home(sign_in::HomeMovedEvent event) {
  accounts_.home = std::move(event.home);
  save();
  for (auto &[session, saved] : event.sessions) {
    add_session(std::move(session), std::move(saved), false);
  }
  // The move view goes away now: what did not move is told on the app's own message line.
  if (auto report = move_report(event.failure, event.refused); !report.empty()) {
    set_message(QString::fromStdString(report));
  }
  close_add_server();
}

void DwenApp::move_home() {
  if (!accounts_.home) {
    return;
  }
  add_server_ = make_sign_in(std::nullopt, std::nullopt);
  add_server_->start_new_home(*accounts_.home);
  settings_page_.reset();
  emit settingsPageChanged();
  list_.all_changed();
  repaint();
}

}  // namespace dwen::app
