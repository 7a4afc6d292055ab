// The app settings: the layer of the app view that holds what applies to the whole app (the
// theme, the servers it is signed in to, the Connect directories, About), drawn with the
// settings frame while the app view has a page selected. What the pages show is decided by the
// plain functions here; AppSettings is their view-model over the app view, and QML
// (app/AppSettingsView.qml and its pages) binds to it. Every control calls an operation of
// the app view (or, for "Server admin", of the server's Workspace).
#pragma once

#include "app/app.hpp"
#include "app/app_settings_rows.hpp"
#include "dialogs/dialog.hpp"

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dwen::app_settings {

using app::AppSettingsPage;

// The page table, in the order of the navigation column.
struct PageInfo {
  AppSettingsPage page;
  std::string_view label;  // English; also the nav row's element id
  std::string_view icon;
};
const std::array<PageInfo, 4> &pages();
const PageInfo &page_info(AppSettingsPage page);

// The theme chips, in order. The current key is the stored theme, "system" when none is
// stored; a chip is selected when its key is exactly the current key (a stored key that is none
// of the three selects no chip).
struct ThemeChip {
  std::string_view key;
  std::string_view label;  // English
  bool selected = false;
  friend bool operator==(const ThemeChip &, const ThemeChip &) = default;
};
std::vector<ThemeChip> theme_chips(std::string_view stored_theme);

// The Connect page's rows: the built-in Connect first (no "Remove"), then the saved ones that
// are not it, in stored order. A "Remove" button's id pairs "remove-connect" with the row's
// place in this list, so the first saved Connect carries 1.
struct ConnectRow {
  std::string host;
  bool builtin = false;
  std::string remove_id;  // empty on the built-in row
  friend bool operator==(const ConnectRow &, const ConnectRow &) = default;
};
std::vector<ConnectRow> connect_rows(const std::vector<std::string> &saved);

// "Checking…" while a check runs, else "Add".
std::string_view add_connect_label(bool checking);

// The state text of a server row: "Opening…", "Connected", the signed-out line, or the failure
// text as stored (translated except the last).
std::string state_text(const app::ServerEntry &entry);

// One row of the Servers page.
struct ServerRow {
  std::string address;
  std::string label;   // the badge's display name
  std::string detail;  // "{host} · {state}"
  bool admin = false;  // "Server admin" shown: open, and the own record says admin
  std::string admin_id;
  std::string sign_out_id;
  friend bool operator==(const ServerRow &, const ServerRow &) = default;
};
std::vector<ServerRow> server_rows(const std::vector<app::ServerEntry> &entries);

// The home block: the handle, and whether its own "Sign out" shows (only when the home server is
// none of the rail's servers; otherwise that server's row signs the account out).
struct HomeBlock {
  std::string handle;
  bool sign_out = false;
  friend bool operator==(const HomeBlock &, const HomeBlock &) = default;
};
std::optional<HomeBlock> home_block(const std::optional<core::vault::Home> &home,
                                    const std::vector<app::ServerEntry> &entries);

// "Version {version}" with the client's version.
std::string version_text();

// The view-model the QML pages bind to; `app` is the app view it shows.
class AppSettings : public dwen::dialog::Modal {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(dwen::app::DwenApp *app READ app WRITE setApp NOTIFY appChanged FINAL)
  Q_PROPERTY(int page READ page NOTIFY changed FINAL)
  Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY changed FINAL)
  Q_PROPERTY(QVariantList navRows READ navRowViews NOTIFY changed FINAL)
  Q_PROPERTY(QVariantList themeChips READ themeChips NOTIFY changed FINAL)
  Q_PROPERTY(QVariantList connectRows READ connectRowViews NOTIFY changed FINAL)
  Q_PROPERTY(QString addConnectLabel READ addConnectLabel NOTIFY changed FINAL)
  Q_PROPERTY(bool connectBusy READ connectBusy NOTIFY changed FINAL)
  Q_PROPERTY(QString connectError READ connectError NOTIFY changed FINAL)
  Q_PROPERTY(QString connectInput READ connectInput WRITE setConnectInput NOTIFY changed FINAL)
  Q_PROPERTY(QString connectPlaceholder READ connectPlaceholder CONSTANT FINAL)
  Q_PROPERTY(bool homeShown READ homeShown NOTIFY changed FINAL)
  Q_PROPERTY(QString homeHandle READ homeHandle NOTIFY changed FINAL)
  Q_PROPERTY(bool homeSignOut READ homeSignOut NOTIFY changed FINAL)
  Q_PROPERTY(QVariantList serverRows READ serverRowViews NOTIFY changed FINAL)
  Q_PROPERTY(QString versionText READ versionText CONSTANT FINAL)

 public:
  explicit AppSettings(QObject *parent = nullptr) : dialog::Modal(parent) {}

  app::DwenApp *app() const { return app_; }
  void setApp(app::DwenApp *app);

  int page() const;
  QString pageTitle() const;
  QVariantList navRows() const;
  QVariantList themeChips() const;
  QVariantList connectRows() const;
  QString addConnectLabel() const;
  bool connectBusy() const;
  QString connectError() const;
  QString connectInput() const;
  void setConnectInput(const QString &text);
  static QString connectPlaceholder();
  bool homeShown() const;
  QString homeHandle() const;
  bool homeSignOut() const;
  QVariantList serverRows() const;
  static QString versionText();
  // The rows as QML reads them: appNavRow, connectRow and serverRow values.
  QVariantList navRowViews() const { return ui::map_row_views<AppNavView>(navRows()); }
  QVariantList connectRowViews() const { return ui::map_row_views<ConnectRowView>(connectRows()); }
  QVariantList serverRowViews() const { return ui::map_row_views<ServerRowView>(serverRows()); }

  // The close button and Escape.
  void requestClose() override;

  // The controls.
  Q_INVOKABLE void openPage(int page);
  Q_INVOKABLE void chooseTheme(const QString &key);
  Q_INVOKABLE void removeConnect(const QString &host);
  Q_INVOKABLE void addConnect();
  Q_INVOKABLE void signOutServer(const QString &address);
  Q_INVOKABLE void openAdmin(const QString &address);
  Q_INVOKABLE void moveHome();
  Q_INVOKABLE void signOutHome();
  Q_INVOKABLE void addServer();

 signals:
  void appChanged();
  void changed();

 private:
  QPointer<app::DwenApp> app_;
  QMetaObject::Connection watch_;
};

}  // namespace dwen::app_settings
