// The app view's construction: its services, the start from the stored accounts, and the saving
// of those accounts as they change.
#include "app/app.hpp"

#include "app/dialog_builders.hpp"
#include "shell/chrome.hpp"
#include "shell/io.hpp"
#include "shell/window.hpp"
#include "settings/settings.hpp"
#include "workspace/first_load.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <cstdlib>

namespace dwen::app {

namespace api = core::api;
namespace vault = core::vault;
using core::session::Session;

std::optional<std::size_t> find_entry(const std::vector<ServerEntry> &entries,
                                      std::string_view address) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].address == address) {
      return i;
    }
  }
  return std::nullopt;
}

std::size_t index_of_active(const std::vector<ServerEntry> &entries,
                            const std::optional<std::string> &active) {
  if (!active) {
    return 0;
  }
  return find_entry(entries, *active).value_or(0);
}

Services Services::standard() {
  Services services;
  services.load_accounts = [] { return vault::load_accounts_checked(); };
  services.load_off_ui_thread = true;
  services.save_accounts = [](const vault::Accounts &accounts) {
    return vault::save_accounts(accounts);
  };
  services.open_saved = [](const vault::Saved &saved) { return core::session::open_saved(saved); };
  services.first_load = [](api::ApiCtx ctx, std::optional<std::string> id,
                           core::keyring::Shared keyring) {
    return workspace::first_load_task(std::move(ctx), std::move(id), std::move(keyring));
  };
  services.build_workspace = [](core::session::Bootstrap first, Session session,
                                std::shared_ptr<const workspace::DialogBuilders> dialogs,
                                QObject *parent) {
    return workspace::Workspace::build(std::move(first), std::move(session), std::move(dialogs),
                                       parent);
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

// ---- Construction -----------------------------------------------------------------------------

// A password change at the home re-seals the home's list under that home's lock and owner; a
// change whose list was not stored leaves the home the new key and, beside it, the key the list
// is still sealed under, in the accounts file, until the list is sealed again.
class DwenApp::Home final : public settings::AccountHome {
 public:
  explicit Home(DwenApp *app) : app_(app) {}

  std::optional<vault::Home> home_for(std::string_view address) const override {
    if (app_ && app_->accounts_.home && app_->accounts_.home->server == address) {
      return app_->accounts_.home;
    }
    return std::nullopt;
  }

  void keep_pending(std::string_view address, std::string key, std::string old_key) const override {
    if (app_ && app_->accounts_.home && app_->accounts_.home->server == address) {
      app_->accounts_.home->listk = std::move(key);
      app_->accounts_.home->listk_old = std::move(old_key);
      app_->save();
    }
  }

 private:
  QPointer<DwenApp> app_;
};

DwenApp::DwenApp(QObject *parent) : DwenApp(Services::standard(), parent) {
  start();
}

DwenApp::DwenApp(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)),
      dialogs_(make_dialog_builders(std::make_shared<const Home>(this))), list_(this),
      store_(new AccountsStore(this, services_.save_accounts)),
      home_sync_(new home_sync::HomeSync(this, home_sync::Jobs::standard())) {
  connect(store_, &AccountsStore::saved, this, &DwenApp::on_saved);
}

DwenApp::~DwenApp() = default;

void DwenApp::start() {
  if (!services_.load_off_ui_thread) {
    apply_accounts(services_.load_accounts());
    return;
  }
  // The file is read on the blocking pool: a slow disk, or a special file in place of the
  // accounts file, cannot hold the window; the rest of the start follows the read.
  io::run_io(this, io::run_blocking(services_.load_accounts),
             [this](vault::Loaded loaded) { apply_accounts(std::move(loaded)); });
}

void DwenApp::apply_accounts(vault::Loaded loaded) {
  loaded_ = true;
  accounts_ = std::move(loaded.accounts);
  keep_file_ = loaded.keep_file;
  if (loaded.notice) {
    set_message(QString::fromStdString(*loaded.notice));
  }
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
  shell::after_first_frame(this, [this, stored] {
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
  shell::after_first_frame(this, [this] { home_sync_->start(); });
  repaint();
}

// ---- Saving and repainting --------------------------------------------------------------------

void DwenApp::save() {
  if (keep_file_) {
    return;  // the file that could not be read stays as it is; the message line says why
  }
  if (!loaded_) {
    return;  // what is stored is not read yet: a record without it must not replace it
  }
  store_->save(accounts_);
}

void DwenApp::on_saved(const QString &error) {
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

}  // namespace dwen::app
