// The rail's and the app settings' actions: the entry shown, the settings pages, the theme, the
// Connect directories and the sign-out requests.
#include "app/app.hpp"

#include "shell/theme.hpp"

#include "dwen/core/reach/resolve.hpp"

#include <algorithm>

namespace dwen::app {

void DwenApp::select_server(int index) {
  if (index < 0 || std::size_t(index) >= entries_.size()) {
    return;
  }
  accounts_.active = entries_[std::size_t(index)].address;
  save();
  active_index_ = std::size_t(index);
  add_server_.reset();
  list_.all_changed();
  repaint();
}

void DwenApp::open_app_settings() {
  open_settings_page(int(AppSettingsPage::Appearance));
}

void DwenApp::open_settings_page(int page) {
  if (page < int(AppSettingsPage::Appearance) || page > int(AppSettingsPage::About)) {
    return;
  }
  // A dialog open over the active server's workspace closes, and its composer takes the focus
  // (the settings take it from there).
  if (active_index_ < entries_.size() && entries_[active_index_].state == ServerState::Open &&
      entries_[active_index_].workspace) {
    entries_[active_index_].workspace->closeDialog();
  }
  settings_page_ = AppSettingsPage(page);
  emit settingsPageChanged();
  repaint();
}

void DwenApp::close_app_settings() {
  settings_page_.reset();
  emit settingsPageChanged();
  // Once the page is gone: the active server's composer takes the keyboard back.
  if (active_index_ < entries_.size() && entries_[active_index_].state == ServerState::Open &&
      entries_[active_index_].workspace) {
    entries_[active_index_].workspace->closeDialog();
  }
  repaint();
}

void DwenApp::add_server_from_settings() {
  settings_page_.reset();
  emit settingsPageChanged();
  show_add_server();
}

void DwenApp::on_theme_chosen(const QString &key) {
  // The choice stands and shows at once; a write that fails says so in the message line, and
  // the next save writes it again.
  accounts_.theme = key.toStdString();
  save();
  theme::set_theme(accounts_.theme, services_.appearance());
  repaint();
}

bool DwenApp::begin_connect_check() {
  if (connect_busy_) {
    return false;
  }
  connect_busy_ = true;
  connect_error_.reset();
  repaint();
  return true;
}

void DwenApp::on_connect_added(const std::string &address, std::optional<std::string> error) {
  connect_busy_ = false;
  if (error) {
    connect_error_ = std::move(error);
    repaint();
    return;
  }
  if (address != core::reach::builtin_connect() &&
      std::find(accounts_.connects.begin(), accounts_.connects.end(), address) ==
          accounts_.connects.end()) {
    accounts_.connects.push_back(address);
    save();
  }
  repaint();
}

void DwenApp::remove_connect(const QString &address) {
  const std::string text = address.toStdString();
  std::erase(accounts_.connects, text);
  save();
  repaint();
}

void DwenApp::sign_out_request(const QString &address_text) {
  const std::string address = address_text.toStdString();
  const auto row = find_entry(entries_, address);
  if (!row) {
    return;
  }
  ServerEntry &entry = entries_[*row];
  if (entry.state == ServerState::Open && entry.workspace) {
    entry.leaving = true;
    entry.workspace->sign_out();
    return;
  }
  sign_out_server(address);
}

void DwenApp::sign_out_home() {
  home_sync_->sign_out_home();
}

void DwenApp::dismiss_message() {
  set_message({});
}

void DwenApp::setConnectInput(const QString &text) {
  if (text != connect_input_) {
    connect_input_ = text;
    emit changed();
  }
}

}  // namespace dwen::app
