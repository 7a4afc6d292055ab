/*
 * Builds the rows and texts of the settings pages from the app view's accounts and server entries,
 * and passes the user's actions back to it. Free functions make plain structs from plain data, and
 * the AppSettings getters turn those into QVariant maps for QML. The view-model stores no page
 * data: getters compute their answer on each call, and the app view's changed signal is forwarded
 * so that bindings read again. The app pointer becomes null when the app view is destroyed, so
 * code that uses it tests it first.
 */
#include "app/app_settings.hpp"

#include "app/servers.hpp"
#include "app/app_connects.hpp"
#include "shell/ui.hpp"

#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <QVariantMap>

namespace dwen::app_settings {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString translated(std::string_view english) {
  return QString::fromStdString(i18n::t(std::string(english)));
}

constexpr std::string_view version = "1.0.0-beta.2";

}  // namespace

const std::array<PageInfo, 4> &pages() {
  // The static table lives until the program ends, so the references that page_info hands out stay
  // valid.
  static const std::array<PageInfo, 4> table{{
      {AppSettingsPage::Appearance, "Appearance", "sliders"},
      {AppSettingsPage::Servers, "Servers", "devices"},
      {AppSettingsPage::Connect, "Dwen Connect", "link"},
      {AppSettingsPage::About, "About", "about"},
  }};
  return table;
}

// The enum value is used directly as the index, with no range check. The table's order must
// therefore follow the values of AppSettingsPage, and a new page needs its row at the matching
// place.
const PageInfo &page_info(AppSettingsPage page) {
  return pages()[std::size_t(page)];
}

std::vector<ThemeChip> theme_chips(std::string_view stored_theme) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> table{{
      {"light", "Light"},
      {"dark", "Dark"},
      {"system", "System"},
  }};
  const std::string_view current = stored_theme.empty() ? std::string_view("system") : stored_theme;
  std::vector<ThemeChip> chips;
  // The chips hold views of the literals in the static table, not of stored_theme, so they may
  // outlive the argument.
  for (const auto &[key, label] : table) {
    chips.push_back({key, label, key == current});
  }
  return chips;
}

std::vector<ConnectRow> connect_rows(const std::vector<std::string> &saved) {
  std::vector<ConnectRow> rows;
  const auto list = core::reach::connect_list(saved);
  for (std::size_t i = 0; i < list.size(); ++i) {
    ConnectRow row;
    row.host = list[i];
    row.builtin = list[i] == core::reach::builtin_connect();
    if (!row.builtin) {
      // The number is the row's place in the merged list, so it belongs to the position and not to
      // the host: when an earlier row goes, the later ids shift down by one.
      row.remove_id = ui::dynamic_id("remove-connect", std::int64_t(i));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string_view add_connect_label(bool checking) {
  return checking ? std::string_view("Checking\u2026") : std::string_view("Add");
}

std::string state_text(const app::ServerEntry &entry) {
  switch (entry.state) {
  case app::ServerState::Opening:
    return i18n::t("Opening\u2026");
  case app::ServerState::Open:
    return i18n::t("Connected");
  case app::ServerState::SignedOut:
    return i18n::t("Signed out. Select it on the left to sign in again.");
  case app::ServerState::Failed:
    return entry.error;
  }
  // Reached only when the state is none of the four values above. Leaving out a default case lets
  // the compiler warn when a new state is added to the enum.
  return {};
}

std::vector<ServerRow> server_rows(const std::vector<app::ServerEntry> &entries) {
  std::vector<ServerRow> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const app::ServerEntry &entry = entries[i];
    // The workspace counts only while the entry is Open. In another state the badge gets null and
    // the admin flag stays false, even if the entry still holds a workspace.
    const workspace::Workspace *open =
        entry.state == app::ServerState::Open ? entry.workspace.get() : nullptr;
    ServerRow row;
    row.address = entry.address;
    row.label = servers::server_badge(entry.address, open).label;
    // For an open server at the host "a.example" the English detail reads "a.example · Connected".
    row.detail =
        std::string(server_names::address_host(entry.address)) + " \u00b7 " + state_text(entry);
    row.admin = open != nullptr && open->state().me.is_admin;
    row.admin_id = ui::dynamic_id("admin-server", std::int64_t(i));
    row.sign_out_id = ui::dynamic_id("sign-out-server", std::int64_t(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<HomeBlock> home_block(const std::optional<core::vault::Home> &home,
                                    const std::vector<app::ServerEntry> &entries) {
  if (!home) {
    return std::nullopt;
  }
  // With the home server among the entries, find_entry gives a row and sign_out is false; with no
  // such entry it is true, and the home block needs its own button.
  return HomeBlock{home->handle, !app::find_entry(entries, home->server).has_value()};
}

std::string version_text() {
  return i18n::fill_placeholders(i18n::t("Version {version}"), {{"version", version}});
}

// ---- The view-model ---------------------------------------------------------------------------

void AppSettings::setApp(app::DwenApp *app) {
  if (app_ == app) {
    return;
  }
  // The old link is cut before app_ changes, otherwise the previous app view would go on
  // triggering updates here. On the first call watch_ is still empty and disconnecting it does
  // nothing.
  disconnect(watch_);
  app_ = app;
  if (app_) {
    // Signal is connected to signal, so one change in the app view makes QML read again every
    // property that notifies through changed.
    watch_ = connect(app_, &app::DwenApp::changed, this, &AppSettings::changed);
  }
  // The app property has its own signal; the second one refreshes the properties derived from it.
  emit appChanged();
  emit changed();
}

// -1 stands for no selected page, or no app view, and equals none of the table's page values that
// navRows compares it with.
int AppSettings::page() const {
  return app_ && app_->settings_page() ? int(*app_->settings_page()) : -1;
}

QString AppSettings::pageTitle() const {
  if (!app_ || !app_->settings_page()) {
    return {};
  }
  return translated(page_info(*app_->settings_page()).label);
}

QVariantList AppSettings::navRows() const {
  QVariantList rows;
  for (const PageInfo &info : pages()) {
    rows.append(QVariantMap{{"page", int(info.page)},
                            {"label", qs(info.label)},
                            {"icon", qs(info.icon)},
                            {"selected", page() == int(info.page)}});
  }
  return rows;
}

QVariantList AppSettings::themeChips() const {
  QVariantList chips;
  if (!app_) {
    return chips;
  }
  for (const ThemeChip &chip : theme_chips(app_->accounts().theme)) {
    chips.append(QVariantMap{
        {"key", qs(chip.key)}, {"label", translated(chip.label)}, {"selected", chip.selected}});
  }
  return chips;
}

QVariantList AppSettings::connectRows() const {
  QVariantList rows;
  if (!app_) {
    return rows;
  }
  for (const ConnectRow &row : connect_rows(app_->accounts().connects)) {
    rows.append(QVariantMap{{"host", QString::fromStdString(row.host)},
                            {"builtin", row.builtin},
                            {"removeId", QString::fromStdString(row.remove_id)}});
  }
  return rows;
}

QString AppSettings::addConnectLabel() const {
  return translated(add_connect_label(connectBusy()));
}

bool AppSettings::connectBusy() const {
  return app_ && app_->connect_busy();
}

QString AppSettings::connectError() const {
  return app_ ? app_->connectError() : QString();
}

QString AppSettings::connectInput() const {
  return app_ ? app_->connectInput() : QString();
}

void AppSettings::setConnectInput(const QString &text) {
  if (app_) {
    app_->setConnectInput(text);
  }
}

QString AppSettings::connectPlaceholder() {
  return QStringLiteral("connect.example.org");
}

bool AppSettings::homeShown() const {
  return app_ && app_->accounts().home.has_value();
}

// homeShown covers both a missing app view and a missing home, which makes the dereference of home
// valid.
QString AppSettings::homeHandle() const {
  return homeShown() ? QString::fromStdString(app_->accounts().home->handle) : QString();
}

bool AppSettings::homeSignOut() const {
  if (!app_) {
    return false;
  }
  const auto block = home_block(app_->accounts().home, app_->entries());
  return block && block->sign_out;
}

QVariantList AppSettings::serverRows() const {
  QVariantList rows;
  if (!app_) {
    return rows;
  }
  const auto &entries = app_->entries();
  const auto made = server_rows(entries);
  // server_rows pushes exactly one row per entry in the same order, so made[i] and entries[i] are
  // the same server. Filtering or sorting there would put icons on the wrong rows.
  for (std::size_t i = 0; i < made.size(); ++i) {
    const ServerRow &row = made[i];
    const workspace::Workspace *open =
        entries[i].state == app::ServerState::Open ? entries[i].workspace.get() : nullptr;
    // The image is null when the server isn't open or its workspace has no icon; hasIcon tells QML
    // which case it has.
    const QImage icon = open ? open->icon() : QImage();
    rows.append(QVariantMap{{"address", QString::fromStdString(row.address)},
                            {"label", QString::fromStdString(row.label)},
                            {"detail", QString::fromStdString(row.detail)},
                            {"admin", row.admin},
                            {"adminId", QString::fromStdString(row.admin_id)},
                            {"signOutId", QString::fromStdString(row.sign_out_id)},
                            {"icon", icon},
                            {"hasIcon", !icon.isNull()}});
  }
  return rows;
}

QString AppSettings::versionText() {
  return QString::fromStdString(version_text());
}

// The app view closes its page first, then finished is emitted, which happens even without an app
// view.
void AppSettings::requestClose() {
  if (app_) {
    app_->close_app_settings();
  }
  emit finished();
}

void AppSettings::openPage(int page) {
  if (app_) {
    app_->open_settings_page(page);
  }
}

void AppSettings::chooseTheme(const QString &key) {
  if (app_) {
    app_->on_theme_chosen(key);
  }
}

void AppSettings::removeConnect(const QString &host) {
  if (app_) {
    app_->remove_connect(host);
  }
}

void AppSettings::addConnect() {
  if (app_) {
    app_connects::on_add_connect(*app_);
  }
}

void AppSettings::signOutServer(const QString &address) {
  if (app_) {
    app_->sign_out_request(address);
  }
}

// The entry is looked up by address and its state and admin right are tested again at the time of
// the call, since the list may have changed after the row was drawn. An unknown address does
// nothing.
void AppSettings::openAdmin(const QString &address) {
  if (!app_) {
    return;
  }
  const auto row = app::find_entry(app_->entries(), address.toStdString());
  if (!row) {
    return;
  }
  const app::ServerEntry &entry = app_->entries()[*row];
  if (entry.state == app::ServerState::Open && entry.workspace &&
      entry.workspace->state().me.is_admin) {
    entry.workspace->openAdminConsole();
  }
}

void AppSettings::moveHome() {
  if (app_) {
    app_->move_home();
  }
}

void AppSettings::signOutHome() {
  if (app_) {
    app_->sign_out_home();
  }
}

void AppSettings::addServer() {
  if (app_) {
    app_->add_server_from_settings();
  }
}

}  // namespace dwen::app_settings
