#include "app/app.hpp"

#include "shell/chrome.hpp"
#include "shell/io.hpp"
#include "shell/ui.hpp"
#include "settings/settings.hpp"
#include "shell/window.hpp"
#include "workspace/first_load.hpp"

#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <cstdlib>

namespace dwen::app {

namespace api = core::api;
namespace vault = core::vault;
using core::session::Session;

// ---- Plain decisions -------------------------------------------------------------------------

Content content_of(bool add_server, const std::vector<ServerEntry> &entries,
                   std::size_t active_index) {
  if (add_server) {
    return Content::AddServer;
  }
  if (active_index >= entries.size()) {
    return Content::Empty;
  }
  switch (entries[active_index].state) {
  case ServerState::Opening:
    return Content::Opening;
  case ServerState::Open:
    return Content::Open;
  case ServerState::SignedOut:
    return Content::SignedOut;
  case ServerState::Failed:
    return Content::Failed;
  }
  return Content::Empty;
}

std::string failed_text(std::string_view address, std::string_view error) {
  // The error may be a server's own words: bounded before the status line wraps it.
  return i18n::fill_placeholders(
      i18n::t("Could not open {server}: {err}"),
      {{"server", address}, {"err", i18n::bound_text(error, i18n::shown_text_limit, true)}});
}

std::optional<std::size_t> find_entry(const std::vector<ServerEntry> &entries,
                                      std::string_view address) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].address == address) {
      return i;
    }
  }
  return std::nullopt;
}

namespace {

std::size_t index_of_active(const std::vector<ServerEntry> &entries,
                            const std::optional<std::string> &active) {
  if (!active) {
    return 0;
  }
  return find_entry(entries, *active).value_or(0);
}

// The first stored session of the server, replaced in place, or the record appended.
void replace_or_append(vault::Accounts &accounts, vault::Saved saved) {
  for (auto &stored : accounts.sessions) {
    if (stored.server == saved.server) {
      stored = std::move(saved);
      return;
    }
  }
  accounts.sessions.push_back(std::move(saved));
}

}  // namespace

Services Services::standard() {
  Services services;
  services.load_accounts = [] { return vault::load_accounts_checked(); };
  services.save_accounts = [](const vault::Accounts &accounts) {
    return vault::save_accounts(accounts);
  };
  services.open_saved = [](const vault::Saved &saved) { return core::session::open_saved(saved); };
  services.first_load = [](api::ApiCtx ctx, std::optional<std::string> id,
                           core::keyring::Shared keyring) {
    return workspace::first_load_task(std::move(ctx), std::move(id), std::move(keyring));
  };
  services.build_workspace = [](core::records::Bootstrap first, Session session, QObject *parent) {
    return workspace::Workspace::build(std::move(first), std::move(session), parent);
  };
  services.revoke = [](api::ApiCtx ctx) { return core::session::sign_out(std::move(ctx)); };
  services.appearance = [] { return chrome::shell().appearance(); };
  services.suggested_server = []() -> std::optional<std::string> {
    const char *demo = std::getenv("DWEN_DEMO_SERVER");
    if (demo == nullptr || *demo == '\0') {
      return std::nullopt;
    }
    return std::string(demo);
  };
  return services;
}

// ---- The rail's model --------------------------------------------------------------------------

ServerList::ServerList(DwenApp *app) : QAbstractListModel(app), app_(app) {}

int ServerList::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(app_->entries_.size());
}

QVariant ServerList::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || std::size_t(index.row()) >= app_->entries_.size()) {
    return {};
  }
  const auto row = std::size_t(index.row());
  const ServerEntry &entry = app_->entries_[row];
  const workspace::Workspace *open =
      entry.state == ServerState::Open ? entry.workspace.get() : nullptr;
  switch (role) {
  case Address:
    return QString::fromStdString(entry.address);
  case State:
    return int(entry.state);
  case Selected:
    return row == app_->active_index_ && !app_->add_server_;
  case TileColor:
    return servers::Servers::tileColor(QString::fromStdString(entry.address));
  default:
    break;
  }
  const servers::ServerBadge badge = servers::server_badge(entry.address, open);
  switch (role) {
  case Label:
    return QString::fromStdString(badge.label);
  case Tooltip:
    return QString::fromStdString(servers::rail_tooltip(badge.label, entry.address));
  case Count:
    return qint64(badge.count);
  case CountText:
    return QString::fromStdString(servers::count_text(badge.count));
  case Unread:
    return badge.unread;
  case Icon:
    return badge.icon;
  case HasIcon:
    return !badge.icon.isNull();
  case Initials:
    return QString::fromStdString(ui::initials(badge.label));
  default:
    return {};
  }
}

QHash<int, QByteArray> ServerList::roleNames() const {
  return {{Address, "address"}, {Label, "label"},         {Tooltip, "tooltip"},
          {State, "state"},     {Count, "count"},         {CountText, "countText"},
          {Unread, "unread"},   {Selected, "selected"},   {Icon, "icon"},
          {HasIcon, "hasIcon"}, {TileColor, "tileColor"}, {Initials, "initials"}};
}

void ServerList::reset_all() {
  beginResetModel();
  endResetModel();
}

void ServerList::row_changed(std::size_t row) {
  const QModelIndex at = index(int(row));
  emit dataChanged(at, at);
}

void ServerList::all_changed() {
  if (!app_->entries_.empty()) {
    emit dataChanged(index(0), index(int(app_->entries_.size()) - 1));
  }
}

void ServerList::inserted(std::size_t row) {
  beginInsertRows({}, int(row), int(row));
  endInsertRows();
}

void ServerList::removed(std::size_t row) {
  beginRemoveRows({}, int(row), int(row));
  endRemoveRows();
}

// ---- Construction -----------------------------------------------------------------------------

DwenApp::DwenApp(QObject *parent) : DwenApp(Services::standard(), parent) {
  start();
}

DwenApp::DwenApp(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)), list_(this),
      store_(new AccountsStore(this, services_.save_accounts)),
      home_sync_(new home_sync::HomeSync(this, home_sync::Jobs::standard())) {
  connect(store_, &AccountsStore::saved, this, &DwenApp::on_saved);
  // A password change at the home re-seals the home's list under that home's lock and owner.
  settings::set_home_source(
      [app = QPointer<DwenApp>(this)](std::string_view address) -> std::optional<vault::Home> {
        if (app && app->accounts_.home && app->accounts_.home->server == address) {
          return *app->accounts_.home;
        }
        return std::nullopt;
      });
  // A change whose list was not stored: the home keeps the new key and, beside it, the key the
  // list is still sealed under, in the accounts file, until the list is sealed again.
  settings::set_pending_sink([app = QPointer<DwenApp>(this)](std::string_view address,
                                                             std::string key, std::string old_key) {
    if (app && app->accounts_.home && app->accounts_.home->server == address) {
      app->accounts_.home->listk = std::move(key);
      app->accounts_.home->listk_old = std::move(old_key);
      app->save();
    }
  });
}

DwenApp::~DwenApp() = default;

void DwenApp::start() {
  vault::Loaded loaded = services_.load_accounts();
  accounts_ = std::move(loaded.accounts);
  keep_file_ = loaded.keep_file;
  if (loaded.notice) {
    set_message(QString::fromStdString(*loaded.notice));
  }
  theme_stored_ = accounts_.theme;
  theme::set_theme(accounts_.theme.empty() ? std::string_view("system")
                                           : std::string_view(accounts_.theme),
                   services_.appearance());
  const std::vector<vault::Saved> stored = accounts_.sessions;
  for (const vault::Saved &saved : stored) {
    ServerEntry entry;
    entry.address = saved.server;
    entries_.push_back(std::move(entry));
    list_.inserted(entries_.size() - 1);
  }
  // The rail shows the stored servers as opening in the first frame; their network (and the
  // core's set-up behind it) starts once that frame is out.
  after_first_frame(this, [this, stored] {
    for (const vault::Saved &saved : stored) {
      if (!find_entry(entries_, saved.server)) {
        continue;  // removed meanwhile
      }
      auto session = services_.open_saved(saved);
      if (!session) {
        mark_signed_out(saved.server, session.error().message);
        continue;
      }
      open_server(std::move(*session));
    }
  });
  active_index_ = index_of_active(entries_, accounts_.active);
  if (entries_.empty()) {
    show_add_server();
  }
  // Renewing the sessions joined through the home, and its hourly timer (after the first frame,
  // as the stored servers' network).
  after_first_frame(this, [this] { home_sync_->start(); });
  repaint();
}

// ---- Opening a server and its first load ------------------------------------------------------

void DwenApp::open_server(Session session) {
  const std::string address = session.api.server;
  std::uint64_t generation = 0;
  if (auto row = find_entry(entries_, address)) {
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::Opening);
    generation = ++entry.generation;
    list_.row_changed(*row);
  }
  auto job = services_.first_load(session.api, session.server_id, session.keyring);
  io::run_io(this, std::move(job),
             [this, address, generation,
              session = std::move(session)](api::Result<core::records::Bootstrap> outcome) mutable {
               apply_first_load(address, generation, std::move(session), std::move(outcome));
             });
  repaint();
}

void DwenApp::apply_first_load(const std::string &address, std::uint64_t generation,
                               Session session, api::Result<core::records::Bootstrap> outcome) {
  const auto row = find_entry(entries_, address);
  // Removed meanwhile, or opened again since: a newer load decides what the entry shows.
  if (!row || entries_[*row].generation != generation) {
    return;
  }
  if (!outcome) {
    if (outcome.error().status == 401) {
      mark_signed_out(address,
                      i18n::translate("desktop", "This server signed you out. Sign in again."));
      return;
    }
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::Failed);
    entry.error = outcome.error().message;
    list_.row_changed(*row);
    repaint();
    return;
  }
  workspace::Workspace *built =
      services_.build_workspace(std::move(*outcome), std::move(session), this);
  watch(built, address);
  const std::string &id = built->server().id;
  if (!id.empty()) {
    for (auto &stored : accounts_.sessions) {
      if (stored.server == address && !stored.server_id) {
        stored.server_id = id;
        save();
        break;
      }
    }
  }
  ServerEntry &entry = entries_[*row];
  set_state(entry, ServerState::Open);
  entry.workspace.reset(built);
  list_.row_changed(*row);
  repaint();
}

void DwenApp::watch(workspace::Workspace *workspace, const std::string &address) {
  connect(workspace, &workspace::Workspace::changed, this, [this, workspace] {
    for (std::size_t row = 0; row < entries_.size(); ++row) {
      if (entries_[row].workspace.get() == workspace) {
        list_.row_changed(row);
      }
    }
    emit changed();
  });
  connect(workspace, &workspace::Workspace::signedOut, this,
          [this, workspace, address] { on_workspace_signed_out(workspace, address); });
  connect(workspace, &workspace::Workspace::listKeyChanged, this,
          [this, address](const QString &key) {
            if (accounts_.home && accounts_.home->server == address) {
              // The list is under this key now (or there is none): no older key is needed.
              accounts_.home->listk = key.toStdString();
              accounts_.home->listk_old.reset();
              save();
            }
          });
}

void DwenApp::on_workspace_signed_out(workspace::Workspace *workspace, const std::string &address) {
  const auto row = find_entry(entries_, address);
  const bool current = row && entries_[*row].workspace.get() == workspace;
  // The person's own sign-out removes the server; a session the server ended keeps its stored
  // record and trust files, like a 401 at the first load, until the person signs in again.
  if (workspace->signed_out_by_person() || (current && entries_[*row].leaving)) {
    // The Workspace has ended its own token; every other one held for the server ends here.
    const auto &token = workspace->session().api.token;
    sign_out_server(address, true, token ? std::optional<std::string>(*token) : std::nullopt);
    return;
  }
  if (current) {
    mark_signed_out(address,
                    i18n::translate("desktop", "This server signed you out. Sign in again."));
  }
}

void DwenApp::mark_signed_out(const std::string &address, std::optional<std::string> error) {
  Owned<sign_in::SignIn> view = make_sign_in(address, std::move(error));
  if (auto row = find_entry(entries_, address)) {
    ServerEntry &entry = entries_[*row];
    set_state(entry, ServerState::SignedOut);
    ++entry.generation;
    entry.sign_in = std::move(view);
    list_.row_changed(*row);
  }
  repaint();
}

void DwenApp::retry_server(const QString &address_text) {
  const std::string address = address_text.toStdString();
  if (!find_entry(entries_, address)) {
    return;
  }
  const auto stored = std::find_if(accounts_.sessions.begin(), accounts_.sessions.end(),
                                   [&](const vault::Saved &s) { return s.server == address; });
  if (stored == accounts_.sessions.end()) {
    mark_signed_out(address, std::nullopt);
    return;
  }
  const vault::Saved copy = *stored;
  auto session = services_.open_saved(copy);
  if (!session) {
    mark_signed_out(address, session.error().message);
    return;
  }
  open_server(std::move(*session));
}

void DwenApp::set_state(ServerEntry &entry, ServerState state) {
  entry.state = state;
  entry.workspace.reset();
  entry.sign_in.reset();
  entry.error.clear();
  entry.leaving = false;
}

// ---- Sign-in views and results ------------------------------------------------------------------

Owned<sign_in::SignIn> DwenApp::make_sign_in(std::optional<std::string> address,
                                             std::optional<std::string> error) {
  const bool adding = !address && !entries_.empty();
  std::optional<std::string> notice;
  if (!address && accounts_.home) {
    notice = i18n::fill_placeholders(
        i18n::t("Signed in as {handle}. Add a server, and join it as you where it takes your "
                "account."),
        {{"handle", accounts_.home->handle}});
  }
  QPointer<DwenApp> self(this);
  sign_in::Context context{
      [self]() -> std::optional<vault::Home> { return self ? self->accounts_.home : std::nullopt; },
      [self]() -> std::vector<std::string> {
        return self ? self->accounts_.connects : std::vector<std::string>{};
      }};
  Owned<sign_in::SignIn> view(
      new sign_in::SignIn(std::move(address), std::move(error), adding, std::move(context), this));
  if (notice) {
    view->set_notice(std::move(notice));
  }
  if (!view->state().address_given && services_.suggested_server) {
    if (auto suggested = services_.suggested_server()) {
      view->setServerText(QString::fromStdString(*suggested));
    }
  }
  view->handlers().signed_in = [self](sign_in::SignedInEvent event) {
    if (self) {
      self->on_sign_in_done(std::move(event));
    }
  };
  view->handlers().add_cancelled = [self] {
    if (self) {
      self->close_add_server();
    }
  };
  view->handlers().home_moved = [self](sign_in::HomeMovedEvent event) {
    if (self) {
      self->on_new_home(std::move(event));
    }
  };
  return view;
}

void DwenApp::show_add_server() {
  add_server_ = make_sign_in(std::nullopt, std::nullopt);
  list_.all_changed();
  repaint();
}

void DwenApp::close_add_server() {
  add_server_.reset();
  list_.all_changed();
  repaint();
}

void DwenApp::add_session(Session session, vault::Saved saved, bool activate) {
  const std::string address = saved.server;
  if (activate) {
    vault::upsert_account(accounts_, std::move(saved));
    add_server_.reset();
  } else {
    replace_or_append(accounts_, std::move(saved));
  }
  save();
  if (!find_entry(entries_, address)) {
    ServerEntry entry;
    entry.address = address;
    entries_.push_back(std::move(entry));
    list_.inserted(entries_.size() - 1);
  }
  if (activate) {
    active_index_ = *find_entry(entries_, address);
  }
  list_.all_changed();
  open_server(std::move(session));
}

void DwenApp::on_sign_in_done(sign_in::SignedInEvent event) {
  home_sync_->on_sign_in_done(std::move(event));
}

void DwenApp::on_new_home(sign_in::HomeMovedEvent event) {
  accounts_.home = std::move(event.home);
  save();
  for (auto &[session, saved] : event.sessions) {
    add_session(std::move(session), std::move(saved), false);
  }
  close_add_server();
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

// ---- Removing a server -------------------------------------------------------------------------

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

// ---- Rail and settings actions ----------------------------------------------------------------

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
  repaint();
}

void DwenApp::add_server_from_settings() {
  settings_page_.reset();
  emit settingsPageChanged();
  show_add_server();
}

void DwenApp::on_theme_chosen(const QString &key) {
  accounts_.theme = key.toStdString();
  theme_pending_ = keep_file_ ? std::nullopt : std::optional<std::string>(accounts_.theme);
  save();
  theme_save_ = saves_asked_;
  theme::set_theme(accounts_.theme, services_.appearance());
  repaint();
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

// ---- Saving and repainting --------------------------------------------------------------------

void DwenApp::save() {
  if (keep_file_) {
    return;  // the file that could not be read stays as it is; the message line says why
  }
  ++saves_asked_;
  store_->save(accounts_);
}

void DwenApp::on_saved(const QString &error) {
  ++saves_done_;
  if (theme_pending_ && saves_done_ >= theme_save_) {
    // The theme choice shows only while its write runs: written, it is the stored theme; not
    // written, the stored theme comes back (and the failure shows below).
    if (error.isEmpty()) {
      theme_stored_ = *theme_pending_;
    } else if (accounts_.theme == *theme_pending_) {
      accounts_.theme = theme_stored_;
      theme::set_theme(theme_stored_.empty() ? std::string_view("system")
                                             : std::string_view(theme_stored_),
                       services_.appearance());
    }
    theme_pending_.reset();
    repaint();
  }
  if (error.isEmpty()) {
    if (save_failed_) {
      save_failed_ = false;
      set_message({});
    }
    return;
  }
  save_failed_ = true;
  set_message(QString::fromStdString(i18n::fill_placeholders(
      i18n::t("Your servers could not be saved: {err}"), {{"err", error.toStdString()}})));
}

void DwenApp::set_message(QString text) {
  if (text != message_) {
    message_ = std::move(text);
    emit changed();
  }
}

void DwenApp::repaint() {
  emit changed();
}

// ---- QML's view -------------------------------------------------------------------------------

QString DwenApp::contentName() const {
  switch (content()) {
  case Content::Empty:
    return QStringLiteral("empty");
  case Content::AddServer:
    return QStringLiteral("add-server");
  case Content::Opening:
    return QStringLiteral("opening");
  case Content::Open:
    return QStringLiteral("open");
  case Content::SignedOut:
    return QStringLiteral("signed-out");
  case Content::Failed:
    return QStringLiteral("failed");
  }
  return {};
}

sign_in::SignIn *DwenApp::contentSignIn() const {
  if (add_server_) {
    return add_server_.get();
  }
  if (content() == Content::SignedOut) {
    return entries_[active_index_].sign_in.get();
  }
  return nullptr;
}

workspace::Workspace *DwenApp::contentWorkspace() const {
  return content() == Content::Open ? entries_[active_index_].workspace.get() : nullptr;
}

QString DwenApp::statusText() const {
  switch (content()) {
  case Content::Opening:
    return QString::fromStdString(i18n::t("Opening your messages\u2026"));
  case Content::Failed: {
    const ServerEntry &entry = entries_[active_index_];
    return QString::fromStdString(failed_text(entry.address, entry.error));
  }
  default:
    return {};
  }
}

QString DwenApp::connectError() const {
  return connect_error_ ? QString::fromStdString(*connect_error_) : QString();
}

}  // namespace dwen::app
