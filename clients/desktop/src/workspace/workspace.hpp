// The workspace of one open server: everything the window shows for that server reads this one
// record, and every change to what is shown writes it on the UI thread.
//
// The state itself is plain C++ (WorkspaceState, workspace_state.hpp); this view-model owns it,
// runs its jobs through io::run_io, feeds it the live stream and tells QML when it changed.
//
// Seams for the other views:
// - Message list: `openList` / `threadList` are MessageList models; `state().message_lists` and
//   `state().thread` hold the MessageListEntry values for C++ row builders.
// - Composers: `on_composer_send` / `thread_on_composer_send` take what a composer sends (a
//   Draft); `set_composer_host` plugs the composers in (placeholder, focus, putting a failed
//   draft back).
// - Dialogs: `open_dialog` puts a dialog (a QObject and the QML file drawing it) over the
//   workspace in place of the current one; `on_dialog_event` / `on_settings_event` take what the
//   dialogs report; the DialogBuilders given at construction open the members, security-code,
//   edit, delete and settings dialogs.
// - Sidebar and list views: `sidebar_sections`, `conversation_title`, `listView`,
//   `open_list_view`, the me menu.
//
// Its members are defined by job: workspace.cpp (construction, updates, the session's end, the
// live feed), workspace_jobs.cpp (the Effects), workspace_conversations.cpp, workspace_pane.cpp,
// workspace_lists.cpp and workspace_dialogs.cpp.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "dwen/core/session/bootstrap.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/session/session.hpp"
#include "workspace/dialog_events.hpp"
#include "dwen/core/live/socket.hpp"
#include "workspace/message_list.hpp"
#include "workspace/pane.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace {

class Workspace;

// The dialogs opened over a workspace from below them: by the workspace itself (the pane header,
// the trust banner, a member's "code" button), by its message rows (a row's edit and delete) and
// by its navigation (the me menu's settings, which keep the account's home with the app). The app
// makes them (app/dialog_builders.hpp) and gives them to every workspace it builds.
class DialogBuilders {
 public:
  DialogBuilders() = default;
  DialogBuilders(const DialogBuilders &) = delete;
  DialogBuilders &operator=(const DialogBuilders &) = delete;
  DialogBuilders(DialogBuilders &&) = delete;
  DialogBuilders &operator=(DialogBuilders &&) = delete;
  virtual ~DialogBuilders() = default;

  virtual void members(Workspace &workspace) const = 0;
  virtual void security_code(Workspace &workspace, std::int64_t user_id) const = 0;
  virtual void edit_message(Workspace &workspace, const MessageListEntry &entry) const = 0;
  virtual void delete_message(Workspace &workspace, const MessageListEntry &entry) const = 0;
  virtual void settings(Workspace &workspace) const = 0;
};

class Workspace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("A workspace is made by the app view for an open server.")
  Q_PROPERTY(QString serverName READ serverName NOTIFY changed FINAL)
  Q_PROPERTY(bool live READ live NOTIFY changed FINAL)
  Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY changed FINAL)
  Q_PROPERTY(qint64 openConversation READ openConversation NOTIFY changed FINAL)
  Q_PROPERTY(QString openTitle READ openTitle NOTIFY changed FINAL)
  Q_PROPERTY(QString openKindIcon READ openKindIcon NOTIFY changed FINAL)
  // -1 when the members button is not shown.
  Q_PROPERTY(int membersCount READ membersCount NOTIFY changed FINAL)
  Q_PROPERTY(bool showSecurity READ showSecurity NOTIFY changed FINAL)
  Q_PROPERTY(bool keysChanged READ keysChanged NOTIFY changed FINAL)
  Q_PROPERTY(bool trustBanner READ trustBanner NOTIFY changed FINAL)
  Q_PROPERTY(QString trustBannerText READ trustBannerText NOTIFY changed FINAL)
  Q_PROPERTY(bool trustBannerChanged READ trustBannerChanged NOTIFY changed FINAL)
  Q_PROPERTY(dwen::workspace::MessageList *openList READ openList NOTIFY changed FINAL)
  Q_PROPERTY(bool threadOpen READ threadOpen NOTIFY changed FINAL)
  Q_PROPERTY(dwen::workspace::MessageList *threadList READ threadList NOTIFY changed FINAL)
  Q_PROPERTY(QString threadTitle READ threadTitle NOTIFY changed FINAL)
  Q_PROPERTY(bool threadFollowing READ threadFollowing NOTIFY changed FINAL)
  Q_PROPERTY(QString error READ error NOTIFY changed FINAL)
  // Sends that failed while their composer held new text: {id, text, fileCount}.
  Q_PROPERTY(QVariantList failedSends READ failedSends NOTIFY changed FINAL)
  // A MeMenu.
  Q_PROPERTY(int meMenu READ meMenu NOTIFY changed FINAL)
  // -1 for the conversation pane, else a ListKind.
  Q_PROPERTY(int listView READ listView NOTIFY changed FINAL)
  // Their own signal: the dialog's view is made once per dialog and keeps what is typed in it
  // while the rest of the workspace changes.
  Q_PROPERTY(QObject *dialog READ dialog NOTIFY dialogChanged FINAL)
  Q_PROPERTY(QUrl dialogView READ dialogView NOTIFY dialogChanged FINAL)
  Q_PROPERTY(QString composerPlaceholder READ composerPlaceholder NOTIFY changed FINAL)
  Q_PROPERTY(QString threadComposerPlaceholder READ threadComposerPlaceholder NOTIFY changed FINAL)

 public:
  struct BuildOptions {
    // Start the live stream (tests of the view-model alone leave it off).
    bool live = true;
    // Where the workspace's desktop notifications go (a new message, a sign-out the server
    // could not be told of); none: the desktop's notification service (shell/notifications.hpp).
    // Called on the UI thread.
    std::function<void(notifications::Notification)> notify = {};
  };

  // Builds the workspace of an open server from its first load and its session: applies the
  // bootstrap, starts the live stream and opens the first conversation. `dialogs` (not null)
  // opens the dialogs of the workspace and of its message rows.
  static Workspace *build(core::session::Bootstrap first, core::session::Session session,
                          std::shared_ptr<const DialogBuilders> dialogs, QObject *parent);
  static Workspace *build(core::session::Bootstrap first, core::session::Session session,
                          std::shared_ptr<const DialogBuilders> dialogs, QObject *parent,
                          BuildOptions options);
  ~Workspace() override;

  // ---- The state ----
  const WorkspaceState &state() const { return state_; }
  // Reads people's trust marks from the session's keyring (empty without one).
  TrustFlags trust_flags() const;
  // The trust marks may have changed (a lookup ended, a notice was dismissed, a dialog that can
  // verify closed): every row is built again, so the marks beside the names follow.
  void trust_marks_changed();
  // The server's description as the latest bootstrap gave it.
  const core::records::ServerInfo &server() const { return state_.server; }
  const std::map<std::int64_t, core::conversation::Conversation> &conversations() const {
    return state_.conversations;
  }
  // The server's icon; null until it has been fetched, and again once a snapshot has none.
  const QImage &icon() const { return icon_; }
  const core::session::Session &session() const { return session_; }
  // The dialogs the workspace was built with.
  const DialogBuilders &dialog_builders() const { return *dialogs_; }
  const ConnectionContext &connection() const { return state_.connection; }

  // Runs `change` on the state inside one update: the view is told once it returns.
  void update(const std::function<void(WorkspaceState &, Effects &)> &change);

  // ---- Conversations, threads, sending ----
  Q_INVOKABLE void openConversation(qint64 conversation);
  Q_INVOKABLE void openThread(qint64 conversation, qint64 root);
  Q_INVOKABLE void closeThread();
  // Loads a thread whose load failed again.
  Q_INVOKABLE void retryThread();
  // Opens the messages of a conversation that are still sealed once more ("Try again" of a
  // message whose sender's keys could not be read).
  Q_INVOKABLE void retrySealed(qint64 conversation);
  Q_INVOKABLE void toggleFollow();
  Q_INVOKABLE QString conversationTitle(qint64 conversation) const;
  void upsert_conversation(Conversation conversation);
  void on_composer_send(Draft draft);
  void thread_on_composer_send(Draft draft);
  Q_INVOKABLE void restoreFailedSend(qint64 id);
  // The sends kept to restore, handed over (when the session ended, to the server's next
  // workspace), and the ones a previous workspace of the server kept, taken in.
  std::vector<FailedSend> take_failed_sends();
  void keep_failed_sends(std::vector<FailedSend> sends);
  Q_INVOKABLE void dismissError();
  void set_error(std::string text, ErrorKind kind = ErrorKind::Other);

  // ---- Pane ----
  Q_INVOKABLE void dismissTrustBanner();
  Q_INVOKABLE void openMembers();
  Q_INVOKABLE void openSecurityCode();
  // The trust banner's click: the security code of the partner.
  Q_INVOKABLE void trustBannerClicked();
  // The corner radius of the right-most column in a window in that state (corner_radius).
  Q_INVOKABLE int cornerRadiusFor(bool clientSide, bool maximized, bool fullScreen) const {
    return corner_radius(clientSide, maximized, fullScreen);
  }

  // ---- Server ----
  // Asks the server for its admin console link and opens it in the browser; without a link it
  // opens the server's own address followed by "/admin". A link that is not the server's own
  // https origin is never opened: it shows in the error line.
  Q_INVOKABLE void openAdminConsole();
  // Ends this server's token at the server in the background and emits signedOut; when the
  // server cannot be told, a desktop notification says so (the token may still be valid).
  Q_INVOKABLE void sign_out();
  // Whether signedOut came from sign_out() (the person left) rather than from the server.
  bool signed_out_by_person() const { return signed_out_by_person_; }

  // ---- List views and the me menu ----
  Q_INVOKABLE void openListView(int kind);
  void open_list_view(ListKind kind);
  Q_INVOKABLE void toggleMeMenu();
  Q_INVOKABLE void togglePauseChoices();
  Q_INVOKABLE void closeMeMenu();

  // ---- Dialogs ----
  // Shows `dialog` (owned from now on; the previous one is deleted) drawn by the QML file
  // `view`, whose root item gets `dialog` and `workspace` set.
  void open_dialog(QObject *dialog, const QUrl &view);
  Q_INVOKABLE void closeDialog();
  void on_dialog_event(DialogEvent event);
  void on_settings_event(SettingsEvent event);

  // ---- Composers ----
  // The composers (messages::WorkspaceMessages): placeholders, focus and putting failed drafts
  // back. Without them (a view-model alone) a failed send is kept to restore, and a focus
  // request is the focusComposer signal.
  struct ComposerHost {
    std::function<void(ComposerSlot, std::string)> set_placeholder;
    std::function<void(ComposerSlot)> focus;
    std::function<bool(ComposerSlot)> empty;
    // Puts a draft back: after the text already there, its files into the tray.
    std::function<void(ComposerSlot, Draft)> restore;
    // Takes the draft given back with that local id out again, when it is still as given back.
    std::function<void(ComposerSlot, const std::string &)> drop_restored;
  };
  void set_composer_host(ComposerHost host);
  // Where the message lists' rows come from (messages::WorkspaceMessages), for the lists held and
  // those made later; none takes it away.
  void set_row_source(RowSource *source);
  // Every row of every list is built again when next shown (the palette changed, say).
  void touch_rows();

  // ---- Properties ----
  QString serverName() const;
  bool live() const { return state_.live; }
  bool windowActive() const { return state_.window_active; }
  void setWindowActive(bool active);
  qint64 openConversation() const { return state_.open_conversation.value_or(0); }
  QString openTitle() const;
  QString openKindIcon() const;
  int membersCount() const;
  bool showSecurity() const;
  bool keysChanged() const;
  bool trustBanner() const;
  QString trustBannerText() const;
  bool trustBannerChanged() const;
  MessageList *openList() const;
  bool threadOpen() const { return state_.thread.has_value(); }
  MessageList *threadList() const;
  QString threadTitle() const;
  bool threadFollowing() const { return state_.thread && state_.thread->following(); }
  QString error() const;
  QVariantList failedSends() const;
  int meMenu() const { return static_cast<int>(state_.me_menu); }
  int listView() const { return state_.list_view ? static_cast<int>(*state_.list_view) : -1; }
  QObject *dialog() const { return dialog_.data(); }
  QUrl dialogView() const { return dialog_view_; }
  QString composerPlaceholder() const { return placeholders_[0]; }
  QString threadComposerPlaceholder() const { return placeholders_[1]; }

 signals:
  // Anything drawn of this workspace changed.
  void changed();
  // The session ended: the server ended it, or the person signed out.
  void signedOut();
  // The key of the home's sealed server list changed (after a password change).
  void listKeyChanged(const QString &key);
  // Without composers plugged in: one wants the keyboard focus (0 pane, 1 thread). The me menu
  // wants the focus.
  void focusComposer(int slot);
  // Another dialog (or none) is shown.
  void dialogChanged();
  void focusMeMenu();

 protected:
  Workspace(core::session::Session session, std::shared_ptr<const DialogBuilders> dialogs,
            QObject *parent);

 private:
  class Jobs;
  friend class Jobs;

  void start_live();
  void drain_live();
  // Emits signedOut once when the state says the server forgot the session.
  void tell_session_end();
  void send_read_mark();
  std::optional<PaneHeader> header() const;

  core::session::Session session_;
  std::shared_ptr<const DialogBuilders> dialogs_;
  WorkspaceState state_;
  bool signed_out_by_person_ = false;
  bool session_end_told_ = false;
  std::unique_ptr<Jobs> jobs_;
  std::function<void(notifications::Notification)> notify_ = &notifications::notify;
  QImage icon_;
  // Counts the times the icon was dropped; a fetch started before the last drop is not applied.
  std::uint64_t icons_dropped_ = 0;
  QPointer<QObject> dialog_;
  QUrl dialog_view_;
  ComposerHost host_;
  QString placeholders_[2];

  std::optional<core::socket::LiveReceiver> live_;
  // Read on the UI thread only; the live sender's wake-ups reach the drain through it.
  std::shared_ptr<Workspace *> alive_;
  QTimer read_mark_timer_;
  std::optional<std::int64_t> read_mark_conversation_;
};

}  // namespace dwen::workspace
