// The view-model of a workspace's navigation: the sidebar, the me menu and the six list views.
// It reads the state they draw from (the own record, the users, the conversations, who is
// active, what is shown, the session) in place from its workspace, or from its own copy when it
// has none (a snapshot's, or the last workspace's after it was let go), builds
// again after a change only the rows whose part changed (each row once for what it shows), and
// runs the list, search, directory, join, direct-message and presence jobs of the core on the
// I/O runtime.
// What it cannot do itself (open a dialog, sign out, show a conversation) it asks for through
// its signals.
//
// Its member functions live in a file a job: navigator.cpp (the state, the workspace's link and
// the rebuild), navigator_sidebar.cpp, navigator_me_menu.cpp, navigator_lists.cpp (the list
// views of messages) and navigator_directory.cpp (the Channels directory and People).
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dwen/core/session/session.hpp"
#include "navigation/lists_view.hpp"
#include "navigation/me_menu.hpp"
#include "navigation/row_views.hpp"
#include "navigation/sidebar.hpp"
#include "shell/row_model.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::workspace {
class Workspace;
}

namespace dwen::navigation {

using ui::RowModel;

class Navigator : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QString serverName READ serverName NOTIFY changed FINAL)
  Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY changed FINAL)
  // The server's icon, null until the workspace has fetched one.
  Q_PROPERTY(QImage serverIcon READ serverIcon NOTIFY changed FINAL)
  Q_PROPERTY(bool hasServerIcon READ hasServerIcon NOTIFY changed FINAL)
  Q_PROPERTY(dwen::navigation::SignedInView me READ meView NOTIFY changed FINAL)
  // Everything the sidebar's list shows, in order: the nav rows {type: "nav"}, the Channels
  // header {type: "section", section: 0}, the channel rows {type: "conversation"}, the Direct
  // messages header {type: "section", section: 1} and the other conversations.
  Q_PROPERTY(dwen::ui::RowModel *sidebarRows READ sidebarModel CONSTANT FINAL)
  Q_PROPERTY(int meMenuState READ meMenuState NOTIFY changed FINAL)
  Q_PROPERTY(dwen::navigation::MeMenuView menu READ menuView NOTIFY changed FINAL)
  Q_PROPERTY(QVariantList pauseChoices READ pauseChoiceViews NOTIFY changed FINAL)
  Q_PROPERTY(int listKind READ listKind NOTIFY changed FINAL)
  Q_PROPERTY(QString listTitle READ listTitle NOTIFY changed FINAL)
  Q_PROPERTY(QString listIcon READ listIcon NOTIFY changed FINAL)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed FINAL)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed FINAL)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed FINAL)
  Q_PROPERTY(dwen::ui::RowModel *cards READ cardModel CONSTANT FINAL)
  Q_PROPERTY(dwen::ui::RowModel *directory READ directoryModel CONSTANT FINAL)
  Q_PROPERTY(dwen::ui::RowModel *people READ peopleModel CONSTANT FINAL)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed FINAL)
  Q_PROPERTY(qint64 openConversation READ openConversation NOTIFY changed FINAL)
  // The workspace whose navigation this is: its state is read at every change, and what the
  // person chooses (a conversation, a list view, the me menu, sign-out) is done through it.
  Q_PROPERTY(QObject *workspace READ workspace WRITE setWorkspace NOTIFY changed FINAL)

 public:
  explicit Navigator(QObject *parent = nullptr);

  // The navigation of a workspace, made on first ask and owned by it.
  static Navigator *of(workspace::Workspace *workspace);
  QObject *workspace() const;
  void setWorkspace(QObject *workspace);

  // ---- What the workspace gives ----
  void set_session(core::session::Session session);
  void set_server(std::string name, std::string address);
  // Shows a conversation: no list view, and every load still running becomes stale. With a
  // workspace, the one shown is the workspace's open conversation.
  void show_conversation(std::optional<std::int64_t> id);

  // The workspace's users, conversations, active users and own record, read in place; without
  // a workspace, the navigator's own (a snapshot's).
  const lists_view::Users &users() const;
  const lists_view::Conversations &conversations() const;
  // A held conversation, else one met in search results, else null.
  const core::conversation::Conversation *conversation(std::int64_t id) const;
  const std::set<std::int64_t> &active() const;
  const core::records::User &own() const;
  // How many rows (sidebar rows, card entries, directory rows, people) were built so far: a
  // change builds again only the rows that show something else.
  std::uint64_t rows_built() const { return rows_built_; }
  // How many times the open list's rows were gone over again: only after a change of what they
  // show.
  std::uint64_t list_builds() const { return list_builds_; }
  std::optional<lists_view::ListKind> list_kind() const { return kind_; }
  const lists_view::ListState &list_state() const { return list_; }
  const std::optional<std::vector<core::conversation::Conversation>> &channel_directory() const {
    return directory_;
  }

  // The state as JSON {"server_name", "server_address", "me", "users", "conversations",
  // "active", "live", "directory"}: for the screenshot tour and the view tests. Gives an error
  // text, or "".
  Q_INVOKABLE QString loadSnapshot(const QString &json);

  // ---- Sidebar ----
  Q_INVOKABLE void openList(int kind);
  Q_INVOKABLE void openSearch() { openList(static_cast<int>(lists_view::ListKind::Search)); }
  Q_INVOKABLE void openRow(qint64 conversation);
  Q_INVOKABLE void sectionAdd(const QString &elementId);
  Q_INVOKABLE void newMessage() { emit newMessageRequested(); }
  Q_INVOKABLE void signOut();

  // ---- Me menu ----
  Q_INVOKABLE void toggleMeMenu();
  Q_INVOKABLE void togglePauseChoices(int drawnState);
  Q_INVOKABLE void closeMeMenu();
  Q_INVOKABLE void chooseStatus();
  Q_INVOKABLE void clearStatus();
  Q_INVOKABLE void toggleAway(bool shownAway);
  // A pause row by its element id; the morning's minutes are computed now, at the click.
  Q_INVOKABLE void choosePause(const QString &elementId);
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openAdmin();

  // ---- List views ----
  void setSearchText(const QString &text);
  Q_INVOKABLE void submitSearch();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void cardClicked(int index);
  Q_INVOKABLE void directoryRowClicked(qint64 conversation, bool joined);
  Q_INVOKABLE void joinClicked(qint64 conversation);
  Q_INVOKABLE void personClicked(qint64 user);
  Q_INVOKABLE void newChannel() { emit newChannelRequested(); }
  // The click of the list view's error line: the failure is put away, here and in the workspace.
  Q_INVOKABLE void dismissError();

  // The server's display name: its name, or one made from its address.
  QString serverName() const;
  QImage serverIcon() const { return server_icon_; }
  bool hasServerIcon() const { return !server_icon_.isNull(); }
  QString serverAddress() const { return QString::fromStdString(server_address_); }
  QVariantMap me() const;
  SignedInView meView() const { return ui::as_row<SignedInView>(me()); }
  RowModel *sidebarModel() { return &sidebar_rows_; }
  int meMenuState() const { return static_cast<int>(menu_state_); }
  QVariantMap menu() const { return menu_; }
  MeMenuView menuView() const { return ui::as_row<MeMenuView>(menu_); }
  QVariantList pauseChoices() const { return pause_choices_; }
  // The pause choices as QML reads them (pauseChoice values).
  QVariantList pauseChoiceViews() const { return map_row_views<PauseChoiceView>(pause_choices_); }
  int listKind() const { return kind_ ? static_cast<int>(*kind_) : lists_view::no_list; }
  QString listTitle() const;
  QString listIcon() const;
  QString placeholder() const { return placeholder_; }
  QString searchText() const { return search_text_; }
  QString statusText() const { return status_text_; }
  bool canRetry() const;
  // The cards shown (their headers), and the entries of one of them by its place, built when
  // first asked for as when a view shows the card.
  QVariantList cards() const { return cards_.rows(); }
  QVariantList card_entries(int shown);
  QVariantList directory() const { return directory_rows_.rows(); }
  QVariantList people() const { return people_rows_.rows(); }
  RowModel *cardModel() { return &cards_; }
  RowModel *directoryModel() { return &directory_rows_; }
  RowModel *peopleModel() { return &people_rows_; }
  QString errorText() const { return error_; }
  qint64 openConversation() const { return open_conversation().value_or(-1); }

 signals:
  void changed();
  // The search box should take the keyboard focus (a list view was opened).
  void focusSearch();
  // The me menu's panel should take the keyboard focus (the menu was opened).
  void focusMeMenu();
  void openConversationRequested(qint64 conversation);
  void conversationCreated(qint64 conversation);
  void newChannelRequested();
  void newMessageRequested();
  void statusDialogRequested();
  void settingsRequested();
  void adminConsoleRequested();
  void signOutRequested();
  // The own record changed on the server (status, away, pause).
  void ownRecordChanged();
  // A request that changes the server was started (join, direct message, presence): its path.
  void requestStarted(const QString &path);

 private:
  void rebuild();
  // Reads the workspace's state; a list view it opened (the pane's search button) opens here.
  void pull();
  void open_here(lists_view::ListKind kind);
  void rebuild_sidebar();
  void rebuild_menu();
  void rebuild_list();
  // The list view's rows or its directory changed: its rows are drawn again.
  void list_changed() { ++list_generation_; }
  // Rows were added after the list view's rows: the rows drawn stay as they are.
  void rows_added() { ++rows_added_; }
  // No list view is shown any more: what it held is let go.
  void leave_list();
  // The workspace's revisions with the navigator's own changes added.
  workspace::Revisions revisions() const;
  // The rows of the list view shown, and its status text; `changed` gets the indexes among
  // them of the cards whose entries were built again.
  QString card_rows(const std::string &filter, QVariantList &out, std::vector<int> &changed);
  // The entries of a card by the index of its row, built when first asked for.
  const QVariant &entries_of(std::size_t index);
  // What an entry shows now, and the entry built.
  struct DrawnEntry;
  lists_view::EntryLook look_of(const lists_view::EntryNames &names,
                                const core::conversation::ChatMessage &message) const;
  DrawnEntry build_entry(const lists_view::ListRow &row, std::size_t at);
  // The rows of the Channels directory and of the People view that pass the filter, and the
  // status text.
  QString directory_rows(const std::string &filter, QVariantList &out);
  QString people_rows(const std::string &filter, QVariantList &out);
  void fail(const std::string &text);
  void show_error(const std::string &text);
  void set_menu(me_menu::MenuState state);
  void start_load();
  // Opens the next of the loaded items that are not opened yet, and shows them.
  void open_more(core::lists::ListTag tag);
  void start_search(std::string query);
  void start_directory();
  void spawn_channel_request(std::string path, boost::json::object body);
  void run_me_action(me_menu::MeRequest request);
  // The workspace's session (its API and keyring), else the one given (set_session).
  std::optional<core::api::ApiCtx> context() const;
  core::keyring::Shared keyring() const;
  // Whether the workspace's live stream runs, and the conversation it shows; without one, the
  // navigator's own.
  bool live() const;
  std::optional<std::int64_t> open_conversation() const;

  QPointer<workspace::Workspace> workspace_;
  // Conversations met in search results that the workspace does not hold, for the cards' titles.
  lists_view::Conversations found_;
  std::string server_name_;
  std::string server_address_;
  QImage server_icon_;
  // Without a workspace: what was given (set_session, show_conversation), loaded from a snapshot
  // or, for the session, the own record, the live state and the open conversation, kept from the
  // workspace last let go.
  std::optional<core::session::Session> session_;
  core::records::User me_;
  lists_view::Users users_;
  lists_view::Conversations conversations_;
  std::set<std::int64_t> active_;
  bool live_ = false;
  std::optional<std::int64_t> open_;
  // The navigator's own changes (a snapshot, a record a request gave back, another
  // workspace), added to the workspace's revisions.
  workspace::Revisions own_revisions_;
  std::optional<lists_view::ListKind> kind_;
  me_menu::MenuState menu_state_ = me_menu::MenuState::Closed;
  lists_view::ListState list_;
  // The loaded items of the list view whose messages are not opened yet, from `unopened_from_`
  // on: the first ones are shown while the others open.
  std::vector<core::lists::ListItem> unopened_;
  std::size_t unopened_from_ = 0;
  std::optional<std::vector<core::conversation::Conversation>> directory_;
  // A failed first load of the directory, shown with a retry.
  std::optional<std::string> directory_failed_;
  lists_view::LoadTags tags_;
  QString search_text_;
  QString placeholder_;
  QString error_;

  // What the sidebar and the list were last drawn from: a rebuild with the same inputs does
  // nothing.
  struct SidebarInputs {
    workspace::Revisions revisions;
    std::optional<std::int64_t> open;
    std::optional<lists_view::ListKind> kind;
    std::uint64_t palette = 0;
    friend bool operator==(const SidebarInputs &, const SidebarInputs &) = default;
  };
  struct ListInputs {
    std::optional<lists_view::ListKind> kind;
    std::uint64_t list = 0;
    std::uint64_t added = 0;
    QString search;
    workspace::Revisions revisions;
    std::int64_t me = 0;
    bool admin = false;
    std::uint64_t palette = 0;
    friend bool operator==(const ListInputs &, const ListInputs &) = default;
  };
  std::optional<SidebarInputs> sidebar_drawn_;
  std::optional<ListInputs> list_drawn_;
  std::uint64_t list_generation_ = 0;
  std::uint64_t rows_added_ = 0;
  std::uint64_t palette_generation_ = 0;
  std::uint64_t rows_built_ = 0;
  std::uint64_t list_builds_ = 0;

  // A drawn row kept with what it shows, so a row that shows the same is not built again.
  struct DrawnSidebarRow {
    sidebar::RowLook look;
    QVariant row;
  };
  std::map<std::int64_t, DrawnSidebarRow> sidebar_drawn_rows_;
  struct DrawnPerson {
    std::vector<std::string> look;
    QVariant card;
  };
  std::map<std::int64_t, DrawnPerson> people_drawn_;
  // The cards of the list's rows by index: the card around its header, built again when the
  // header did, and its entries, built only once a view asks for them (the cards in view) and
  // again only those whose look changed.
  struct DrawnEntry {
    QVariant entry;
    lists_view::EntryNames names;
    lists_view::EntryLook look;
  };
  struct DrawnCard {
    std::optional<std::vector<DrawnEntry>> entries;  // none: not asked for yet
    QVariant entries_value;                          // the entries as the views take them
    std::optional<lists_view::CardHeader> header;
    std::string age;
    QVariant card;
  };
  std::vector<DrawnCard> cards_drawn_;
  // The index in the list's rows of each card shown, in order.
  std::vector<std::size_t> shown_cards_;
  // What the cards' entries were built with (the rows, the reader, the palette), and the users'
  // revision their looks were last checked at.
  std::optional<std::tuple<std::uint64_t, std::int64_t, bool, std::uint64_t>> entries_from_;
  std::uint64_t entries_checked_ = 0;

  RowModel sidebar_rows_;
  QVariantMap menu_;
  QVariantList pause_choices_;
  // The pause choices as the menu drew them, with their minutes: a click sends what was shown.
  std::vector<me_menu::PauseChoice> drawn_pause_;
  QString status_text_;
  RowModel cards_;
  RowModel directory_rows_;
  RowModel people_rows_;
};

}  // namespace dwen::navigation
