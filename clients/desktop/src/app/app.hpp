// The app view: the root of the main window. It holds the stored accounts, one rail entry per
// stored session, the entry shown on the right, the add-server view, and the app settings' state.
// It opens every stored session at start, runs each server's first load on the I/O runtime and
// hands an open server's session to its Workspace; sign-in results add servers, sign-outs
// remove them. QML (shell/Main.qml, app/ServerRail.qml) only binds to it.
//
// Its members are defined by job: app.cpp (construction and saving), server_list.cpp (the rail's
// model), opening.cpp, sign_in_results.cpp, moves.cpp, sign_out.cpp, rail_actions.cpp and
// app_view.cpp (what the right-hand area shows).
#pragma once

#include "app/accounts_store.hpp"
#include "app/home_sync.hpp"
#include "app/servers.hpp"
#include "shell/theme.hpp"
#include "sign_in/sign_in.hpp"
#include "workspace/workspace.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/vault.hpp"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dwen::app {

// A view the app view owns; releasing it lets the UI framework delete it once the current event
// is handled (a handler of its own may still be running).
struct DeleteLater {
  void operator()(QObject *object) const { object->deleteLater(); }
};
template <class T> using Owned = std::unique_ptr<T, DeleteLater>;

// The four states of a rail entry (their numbers are the QML `state` role).
enum class ServerState { Opening = 0, Open = 1, SignedOut = 2, Failed = 3 };

struct ServerEntry {
  ServerState state = ServerState::Opening;
  std::string address;
  Owned<workspace::Workspace> workspace;  // Open
  Owned<sign_in::SignIn> sign_in;         // SignedOut
  std::string error;                      // Failed
  // Counts the opens of this entry; a first load applies only when it belongs to the latest.
  std::uint64_t generation = 0;
  // The person asked this server to sign out; its SignedOut event removes it.
  bool leaving = false;
  // Sends that were kept to restore when the server ended the session: the next Workspace of
  // this entry shows them again, so that they can be sent once the person is signed in again.
  std::vector<workspace::FailedSend> unsent;
};

// The pages of the app settings, in their order.
enum class AppSettingsPage { Appearance = 0, Servers = 1, Connect = 2, About = 3 };

// What the right-hand area shows.
enum class Content { Empty, AddServer, Opening, Open, SignedOut, Failed };
Content content_of(bool add_server, const std::vector<ServerEntry> &entries,
                   std::size_t active_index);

// "Could not open {server}: {err}".
std::string failed_text(std::string_view address, std::string_view error);

// What the person is told after a move to a new home whose later steps did not all succeed: the
// failure, then the servers that did not take the move (each with its answer); empty when
// everything moved.
std::string move_report(const std::optional<core::api::ApiError> &failure,
                        const std::vector<core::home::Refused> &refused);

// The index of the first entry with that address (exact bytes).
std::optional<std::size_t> find_entry(const std::vector<ServerEntry> &entries,
                                      std::string_view address);

// The index of the entry with the stored active address; the first when there is none.
std::size_t index_of_active(const std::vector<ServerEntry> &entries,
                            const std::optional<std::string> &active);

// Everything the app view reaches outside itself, so that tests can script it.
struct Services {
  // The stored accounts with what the load has to tell (a plain record converts to one).
  std::function<core::vault::Loaded()> load_accounts;
  // Whether load_accounts runs on the I/O runtime's blocking pool, the start following once its
  // answer is back on the UI thread (the standard services), or in place (scripted loads that
  // answer at once).
  bool load_off_ui_thread = false;
  AccountsStore::Writer save_accounts;
  std::function<core::api::Result<core::session::Session>(const core::vault::Saved &)> open_saved;
  std::function<boost::asio::awaitable<core::api::Result<core::session::Bootstrap>>(
      core::api::ApiCtx, std::optional<std::string>, core::keyring::Shared)>
      first_load;
  // Builds an open server's workspace with the dialogs the app view made for its workspaces.
  std::function<workspace::Workspace *(core::session::Bootstrap, core::session::Session,
                                       std::shared_ptr<const workspace::DialogBuilders>, QObject *)>
      build_workspace;
  // Ends a token at its server (DELETE "/api/v1/auth/token").
  std::function<boost::asio::awaitable<core::api::Result<void>>(core::api::ApiCtx)> revoke;
  std::function<theme::Appearance()> appearance;
  // Deletes a signed-out session's trust file.
  core::vault::TrustRemover remove_trust = core::vault::remove_trust_file;
  // The address an add-server view starts with typed in: the demo's server (DWEN_DEMO_SERVER),
  // none otherwise.
  std::function<std::optional<std::string>()> suggested_server;
  static Services standard();
};

class DwenApp;

// The rail entries as QML reads them.
class ServerList : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The rail's entries belong to the app view.")

 public:
  enum Role {
    Address = Qt::UserRole + 1,
    Label,
    Tooltip,
    State,
    Count,
    CountText,
    Unread,
    Selected,
    Icon,
    HasIcon,
    TileColor,
    Initials,
  };
  explicit ServerList(DwenApp *app);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Used by the app view as its entries change.
  void reset_all();
  void row_changed(std::size_t row);
  void all_changed();
  void inserted(std::size_t row);
  void removed(std::size_t row);

 private:
  DwenApp *app_;
};

class DwenApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(dwen::app::ServerList *entries READ entryList CONSTANT FINAL)
  Q_PROPERTY(int activeIndex READ activeIndex NOTIFY changed FINAL)
  Q_PROPERTY(int entryCount READ entryCount NOTIFY changed FINAL)
  Q_PROPERTY(QString activeAddress READ activeAddress NOTIFY changed FINAL)
  Q_PROPERTY(QString content READ contentName NOTIFY changed FINAL)
  Q_PROPERTY(dwen::sign_in::SignIn *contentSignIn READ contentSignIn NOTIFY changed FINAL)
  Q_PROPERTY(
      dwen::workspace::Workspace *contentWorkspace READ contentWorkspace NOTIFY changed FINAL)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
  Q_PROPERTY(bool addServerShown READ addServerShown NOTIFY changed FINAL)
  Q_PROPERTY(int settingsPage READ settingsPageNumber NOTIFY changed FINAL)
  Q_PROPERTY(QString connectInput READ connectInput WRITE setConnectInput NOTIFY changed FINAL)
  Q_PROPERTY(QString connectError READ connectError NOTIFY changed FINAL)
  Q_PROPERTY(bool connectBusy READ connectBusy NOTIFY changed FINAL)
  Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed FINAL)

 public:
  // QML's instance: the standard services, started at once.
  explicit DwenApp(QObject *parent = nullptr);
  // Construction with given services; nothing happens until start().
  DwenApp(Services services, QObject *parent);
  ~DwenApp() override;

  // The construction steps: accounts, theme, every stored session opened in order, the active
  // entry, the add-server view when the rail is empty. With load_off_ui_thread, the steps after
  // the accounts follow when their read is back; loaded() tells when.
  void start();
  // The stored accounts have been read (and the start's steps taken).
  bool loaded() const { return loaded_; }

  // ---- State ----------------------------------------------------------------------------------
  const core::vault::Accounts &accounts() const { return accounts_; }
  const std::vector<ServerEntry> &entries() const { return entries_; }
  std::size_t active_index() const { return active_index_; }
  sign_in::SignIn *add_server() const { return add_server_.get(); }
  std::optional<AppSettingsPage> settings_page() const { return settings_page_; }
  const std::optional<std::string> &connect_error() const { return connect_error_; }
  bool connect_busy() const { return connect_busy_; }
  // Accounts writes queued or running.
  int pending_saves() const { return store_->pending(); }
  home_sync::HomeSync &home_sync() { return *home_sync_; }

  // ---- Operations -----------------------------------------------------------------------------
  // Marks the session's entry Opening and starts its first load.
  void open_server(core::session::Session session);
  // Gives the entry a sign-in view for its address, showing the error.
  void mark_signed_out(const std::string &address, std::optional<std::string> error);
  // A sign-in view: for an address (no Cancel, no notice), or the add-server view.
  Owned<sign_in::SignIn> make_sign_in(std::optional<std::string> address,
                                      std::optional<std::string> error);
  // Stores the session and opens it; `activate` shows it and closes the add-server view.
  void add_session(core::session::Session session, core::vault::Saved saved, bool activate);
  // The answer to a finished sign-in. Home sync builds on it: the home's list and the joins of
  // its servers start here once the home account exists.
  void on_sign_in_done(sign_in::SignedInEvent event);
  // The answer to an account made at a new home.
  void on_new_home(sign_in::HomeMovedEvent event);
  // Before a Connect address is checked: false while another check runs (the request is then
  // ignored); otherwise the check is marked running and the last error cleared.
  bool begin_connect_check();
  // A checked Connect address, or the check's error text.
  void on_connect_added(const std::string &address, std::optional<std::string> error);
  // Removes the server with its stored sessions and trust files, and ends in the background every
  // token held for it (its stored sessions', and the home account's when it is the home) unless
  // `revoke` is false, and except `ended`, which the server's Workspace has ended already. A server
  // that could not be told is named in the app's message line.
  void sign_out_server(const std::string &address, bool revoke = true,
                       std::optional<std::string> ended = std::nullopt);
  // "Move to another home": a sign-in view that makes the account at a new home, carrying the
  // stored home account, becomes the add-server view; the app settings close.
  void move_home();

  // ---- QML ------------------------------------------------------------------------------------
  ServerList *entryList() { return &list_; }
  int activeIndex() const { return int(active_index_); }
  int entryCount() const { return int(entries_.size()); }
  QString activeAddress() const {
    return active_index_ < entries_.size() ? QString::fromStdString(entries_[active_index_].address)
                                           : QString();
  }
  Content content() const { return content_of(bool(add_server_), entries_, active_index_); }
  QString contentName() const;
  sign_in::SignIn *contentSignIn() const;
  workspace::Workspace *contentWorkspace() const;
  QString statusText() const;
  bool addServerShown() const { return add_server_ && !entries_.empty(); }
  int settingsPageNumber() const { return settings_page_ ? int(*settings_page_) : -1; }
  QString connectInput() const { return connect_input_; }
  void setConnectInput(const QString &text);
  QString connectError() const;
  bool connectBusy() const { return connect_busy_; }
  QString message() const { return message_; }

 public slots:
  // The rail's and the app settings' actions.
  void select_server(int index);
  void show_add_server();
  void open_app_settings();
  // "Try again" of a failed entry, by its address.
  void retry_server(const QString &address);
  void on_theme_chosen(const QString &key);
  void remove_connect(const QString &address);
  void open_settings_page(int page);
  void sign_out_request(const QString &address);
  void add_server_from_settings();
  void close_app_settings();
  // Hides the app's message line.
  void dismiss_message();
  // The home account's "Sign out".
  void sign_out_home();

 signals:
  void changed();
  // The app settings opened or closed, or moved to another page.
  void settingsPageChanged();

 private:
  friend class ServerList;
  friend class home_sync::HomeSync;
  // The account's home as the settings reach it: this app view's home record.
  class Home;

  // The start's steps once the stored accounts are read.
  void apply_accounts(core::vault::Loaded loaded);
  void save();
  void on_saved(const QString &error);
  void close_add_server();
  void set_message(QString text);
  void apply_first_load(const std::string &address, std::uint64_t generation,
                        core::session::Session session,
                        core::api::Result<core::session::Bootstrap> outcome);
  void watch(workspace::Workspace *workspace, const std::string &address);
  void on_workspace_signed_out(workspace::Workspace *workspace, const std::string &address);
  void revoke_tokens(std::vector<std::string> tokens, const std::string &address);
  // The answer to ending a token at `address`: a server that could not be reached, or did not end
  // it, is named in the message line (a 401 means the token was over already).
  void on_token_ended(const std::string &address, const core::api::Result<void> &result);
  void set_state(ServerEntry &entry, ServerState state);
  void repaint();

  Services services_;
  // The dialogs of every workspace this app view builds.
  std::shared_ptr<const workspace::DialogBuilders> dialogs_;
  core::vault::Accounts accounts_;
  std::vector<ServerEntry> entries_;
  std::size_t active_index_ = 0;
  Owned<sign_in::SignIn> add_server_;
  std::optional<AppSettingsPage> settings_page_;
  QString connect_input_;
  std::optional<std::string> connect_error_;
  bool connect_busy_ = false;
  QString message_;
  bool save_failed_ = false;
  // The stored file is there but could not be read: no save of this run goes over it.
  bool keep_file_ = false;
  // The stored accounts are in: until then nothing is saved.
  bool loaded_ = false;
  ServerList list_;
  AccountsStore *store_ = nullptr;
  home_sync::HomeSync *home_sync_ = nullptr;
};

}  // namespace dwen::app
