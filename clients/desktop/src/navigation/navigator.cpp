#include "navigation/navigator.hpp"

#include <QPointer>

#include "dialogs/open_dialogs.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/json.hpp"
#include "shell/server_names.hpp"
#include "messages/message_row.hpp"
#include "navigation/sidebar.hpp"
#include "navigation/views.hpp"
#include "settings/settings.hpp"
#include "shell/format.hpp"
#include "shell/io.hpp"
#include "shell/theme.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::navigation {

namespace {

using core::conversation::Conversation;
using core::conversation::MessageBody;
using core::records::User;
using lists_view::ListKind;

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string t(std::string_view key) {
  return i18n::translate("desktop", key);
}

// The text a card shows for a message body.
std::string body_text(const MessageBody &body) {
  return std::visit(
      [](const auto &value) -> std::string {
        using B = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<B, MessageBody::Rich> ||
                      std::is_same_v<B, MessageBody::Text>) {
          return value.text;
        } else if constexpr (std::is_same_v<B, MessageBody::Unverified>) {
          return t("This message could not be verified, so it is not shown.");
        } else if constexpr (std::is_same_v<B, MessageBody::Deleted>) {
          return t("This message was deleted.");
        } else {
          return t("This message will appear when another member's app is online to share its "
                   "key.");
        }
      },
      body.value);
}

// The age of a server time, "" when it does not read.
std::string age_text(std::string_view at) {
  auto instant = i18n::parse_rfc3339(at);
  return instant ? format::relative_time(i18n::to_local(*instant)) : std::string();
}

std::string clock_text(std::string_view at) {
  auto instant = i18n::parse_rfc3339(at);
  return instant ? me_menu::time_label(*instant) : std::string();
}

QVariantMap user_map(const User *user, std::int64_t seed) {
  QVariantMap map;
  map["seed"] = QVariant::fromValue<qint64>(seed);
  if (user != nullptr) {
    map["display_name"] = q(user->display_name);
  }
  map["known"] = user != nullptr;
  return map;
}

template <class T> std::optional<T> read_value(const boost::json::value &value) {
  auto read = proto::json::read<T>(boost::json::serialize(value));
  return read ? std::optional<T>(std::move(*read)) : std::nullopt;
}

}  // namespace

Navigator::Navigator(QObject *parent) : QObject(parent) {
  // The cards' bodies carry the palette's colours: a theme change builds them again.
  connect(theme::Theme::instance(), &theme::Theme::paletteChanged, this, [this] { rebuild(); });
  rebuild();
}

// ---- What the workspace gives --------------------------------------------------------------

void Navigator::set_session(core::session::Session session) {
  session_ = std::move(session);
}

void Navigator::set_server(std::string name, std::string address) {
  server_name_ = std::move(name);
  server_address_ = std::move(address);
  rebuild();
}

void Navigator::set_me(User me) {
  me_ = std::move(me);
  rebuild();
}

void Navigator::set_users(lists_view::Users users) {
  users_ = std::move(users);
  rebuild();
}

void Navigator::set_conversations(lists_view::Conversations conversations) {
  conversations_ = std::move(conversations);
  rebuild();
}

void Navigator::set_active(std::set<std::int64_t> active, bool live) {
  active_ = std::move(active);
  live_ = live;
  rebuild();
}

void Navigator::show_conversation(std::optional<std::int64_t> id) {
  open_ = id;
  kind_.reset();
  tags_.invalidate();
  rebuild();
}

QString Navigator::loadSnapshot(const QString &json) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(json.toStdString(), ec);
  if (ec || !value.is_object()) {
    return QStringLiteral("the snapshot is not a JSON object");
  }
  const auto &o = value.as_object();
  // Everything is read before anything changes, so a snapshot that does not read changes
  // nothing.
  auto text_at = [&](std::string_view key, const std::string &now) {
    const auto *text = o.if_contains(key);
    return text && text->is_string() ? std::string(text->as_string()) : now;
  };
  auto read_at = [&]<class T>(std::string_view key, std::optional<T> &out) {
    const auto *member = o.if_contains(key);
    if (member == nullptr) {
      return true;
    }
    out = read_value<T>(*member);
    return out.has_value();
  };
  std::optional<User> me;
  std::optional<std::vector<User>> users;
  std::optional<std::vector<Conversation>> conversations;
  std::optional<std::vector<Conversation>> directory;
  std::optional<std::vector<std::int64_t>> active;
  if (!read_at("me", me) || !read_at("users", users) || !read_at("conversations", conversations) ||
      !read_at("directory", directory) || !read_at("active", active)) {
    return QStringLiteral("a record of the snapshot does not read");
  }
  server_name_ = text_at("server_name", server_name_);
  server_address_ = text_at("server_address", server_address_);
  if (me) {
    me_ = std::move(*me);
  }
  if (users) {
    users_.clear();
    for (auto &user : *users) {
      users_[user.id] = std::move(user);
    }
  }
  if (conversations) {
    conversations_.clear();
    for (auto &conversation : *conversations) {
      conversations_[conversation.id] = std::move(conversation);
    }
  }
  if (directory) {
    directory_ = std::move(*directory);
  }
  if (active) {
    active_ = {active->begin(), active->end()};
  }
  if (const auto *live = o.if_contains("live"); live && live->is_bool()) {
    live_ = live->as_bool();
  }
  rebuild();
  return {};
}

std::optional<core::api::ApiCtx> Navigator::context() const {
  if (!session_) {
    return std::nullopt;
  }
  return session_->api;
}

void Navigator::fail(const std::string &text) {
  error_ = q(text);
  if (workspace_) {
    workspace_->set_error(text);  // the workspace's error line
  }
  rebuild();
}

void Navigator::dismissError() {
  error_.clear();
  if (workspace_) {
    workspace_->dismissError();  // its change pulls the cleared text back here
  }
  rebuild();
}

void Navigator::show_error(const std::string &text) {
  error_ = q(text);
  if (workspace_) {
    workspace_->set_error(text);
  }
}

// ---- The workspace -------------------------------------------------------------------------

Navigator *Navigator::of(workspace::Workspace *workspace) {
  if (workspace == nullptr) {
    return nullptr;
  }
  if (auto *found = workspace->findChild<Navigator *>(QString(), Qt::FindDirectChildrenOnly)) {
    return found;
  }
  auto *made = new Navigator(workspace);
  made->setWorkspace(workspace);
  // The section add buttons and the me menu's status and settings items open their dialogs
  // over this workspace.
  QPointer<workspace::Workspace> target(workspace);
  connect(made, &Navigator::newChannelRequested, made, [target] {
    if (target) {
      new_channel::build_new_channel(*target);
    }
  });
  connect(made, &Navigator::newMessageRequested, made, [target] {
    if (target) {
      new_dm::build_new_dm(*target);
    }
  });
  connect(made, &Navigator::statusDialogRequested, made, [target] {
    if (target) {
      status_dialog::build_status_dialog(*target);
    }
  });
  connect(made, &Navigator::settingsRequested, made, [target] {
    if (target) {
      settings::build_settings(*target);
    }
  });
  return made;
}

QObject *Navigator::workspace() const {
  return workspace_.data();
}

void Navigator::setWorkspace(QObject *object) {
  auto *ws = qobject_cast<workspace::Workspace *>(object);
  if (ws == workspace_.data()) {
    return;
  }
  if (workspace_) {
    disconnect(workspace_.data(), nullptr, this, nullptr);
  }
  workspace_ = ws;
  if (ws != nullptr) {
    connect(ws, &workspace::Workspace::changed, this, &Navigator::pull);
    connect(ws, &workspace::Workspace::focusMeMenu, this, &Navigator::focusMeMenu);
    pull();
  }
}

void Navigator::pull() {
  if (!workspace_) {
    return;
  }
  const auto &state = workspace_->state();
  server_name_ = workspace_->serverName().toStdString();
  server_address_ = state.connection.api.server;
  server_icon_ = workspace_->icon();
  me_ = state.me;
  users_ = state.users;
  conversations_ = state.conversations;
  for (const auto &[id, conversation] : found_) {
    conversations_.try_emplace(id, conversation);
  }
  active_ = state.active_users;
  live_ = state.live;
  open_ = state.open_conversation;
  session_ = core::session::Session{state.connection.api, state.stored_server_id,
                                    state.connection.keyring, state.me.id};
  using workspace::MeMenu;
  menu_state_ = state.me_menu == MeMenu::Closed ? me_menu::MenuState::Closed
                : state.me_menu == MeMenu::Open ? me_menu::MenuState::Open
                                                : me_menu::MenuState::Choices;
  error_ = state.error ? q(*state.error) : QString();
  const std::optional<ListKind> shown =
      state.list_view ? std::optional(static_cast<ListKind>(*state.list_view)) : std::nullopt;
  if (shown != kind_) {
    if (shown) {
      open_here(*shown);  // opened elsewhere, such as the pane's search button
      emit focusSearch();
      return;
    }
    kind_.reset();
    tags_.invalidate();
  }
  rebuild();
}

// ---- Sidebar -------------------------------------------------------------------------------

void Navigator::openList(int value) {
  auto kind = lists_view::kind_of(value);
  if (!kind) {
    return;
  }
  open_here(*kind);
  if (workspace_) {
    workspace_->open_list_view(static_cast<workspace::ListKind>(*kind));
  }
  // Once the workspace shows the list: its view exists only from then on.
  emit focusSearch();
}

void Navigator::open_here(ListKind value) {
  const std::optional<ListKind> kind = value;
  kind_ = kind;
  placeholder_ = q(t(lists_view::kind_info(*kind).placeholder));
  search_text_.clear();
  tags_.invalidate();
  switch (*kind) {
  case ListKind::Search:
    list_ = {};
    break;
  case ListKind::Threads:
  case ListKind::Activity:
  case ListKind::Saved:
    list_ = {};
    start_load();
    break;
  case ListKind::Channels:
    start_directory();
    break;
  case ListKind::People:
    break;
  }
  rebuild();
}

void Navigator::openRow(qint64 conversation) {
  show_conversation(conversation);
  if (workspace_) {
    workspace_->openConversation(conversation);
  }
  emit openConversationRequested(conversation);
}

void Navigator::sectionAdd(const QString &elementId) {
  if (sidebar::section_add(elementId.toStdString()) == sidebar::AddDialog::NewChannel) {
    emit newChannelRequested();
  } else {
    emit newMessageRequested();
  }
}

// ---- Me menu -------------------------------------------------------------------------------

void Navigator::set_menu(me_menu::MenuState state) {
  menu_state_ = state;
  if (workspace_) {
    // The workspace keeps the state too: it draws the backdrop and the panel.
    using workspace::MeMenu;
    const MeMenu want = state == me_menu::MenuState::Closed ? MeMenu::Closed
                        : state == me_menu::MenuState::Open ? MeMenu::Open
                                                            : MeMenu::PauseChoices;
    if (want == MeMenu::Closed) {
      workspace_->closeMeMenu();
    } else {
      if (workspace_->state().me_menu == MeMenu::Closed) {
        workspace_->toggleMeMenu();
      }
      if (workspace_->state().me_menu != want) {
        workspace_->togglePauseChoices();
      }
    }
  }
  rebuild();
}

void Navigator::toggleMeMenu() {
  const bool opening = menu_state_ == me_menu::MenuState::Closed;
  if (opening) {
    emit focusMeMenu();
  }
  set_menu(me_menu::next_state(menu_state_, me_menu::MenuEvent::MeButton));
}

void Navigator::togglePauseChoices(int drawnState) {
  if (drawnState < 0 || drawnState > 2) {
    return;
  }
  set_menu(me_menu::next_state(static_cast<me_menu::MenuState>(drawnState),
                               me_menu::MenuEvent::PauseItem));
}

void Navigator::closeMeMenu() {
  set_menu(me_menu::next_state(menu_state_, me_menu::MenuEvent::OutsidePress));
}

void Navigator::signOut() {
  if (workspace_) {
    workspace_->sign_out();
  }
  emit signOutRequested();
}

void Navigator::chooseStatus() {
  closeMeMenu();
  emit statusDialogRequested();
}

void Navigator::clearStatus() {
  run_me_action(me_menu::clear_status_request());
}

void Navigator::toggleAway(bool shownAway) {
  run_me_action(me_menu::away_request(shownAway));
}

void Navigator::choosePause(const QString &elementId) {
  // The minutes and the paused state are those of the menu as drawn, not of the click's time.
  for (const auto &choice : drawn_pause_) {
    if (q(choice.id) == elementId) {
      const auto minutes = choice.minutes;
      run_me_action(me_menu::dnd_request(minutes));
      return;
    }
  }
}

void Navigator::openSettings() {
  closeMeMenu();
  emit settingsRequested();
}

void Navigator::openAdmin() {
  closeMeMenu();
  if (workspace_) {
    workspace_->openAdminConsole();
  }
  emit adminConsoleRequested();
}

void Navigator::run_me_action(me_menu::MeRequest request) {
  set_menu(me_menu::MenuState::Closed);
  emit requestStarted(q(request.path));
  auto ctx = context();
  if (!ctx) {
    return;
  }
  io::run_io(this, core::api::put_me(*ctx, std::move(request.path), std::move(request.body)),
             [this](core::api::Result<User> result) {
               if (!result) {
                 fail(result.error().message);
                 return;
               }
               users_[result->id] = *result;
               me_ = *result;
               if (workspace_) {
                 workspace_->on_settings_event(
                     {workspace::SettingsEvent::UserSaved{std::move(*result)}});
               }
               rebuild();
               emit ownRecordChanged();
             });
}

// ---- List views ----------------------------------------------------------------------------

void Navigator::setSearchText(const QString &text) {
  if (text == search_text_) {
    return;
  }
  search_text_ = text;
  rebuild();
}

void Navigator::submitSearch() {
  auto query = lists_view::submitted_query(kind_, search_text_.toStdString());
  if (!query) {
    return;
  }
  start_search(std::move(*query));
}

void Navigator::retry() {
  if (!kind_) {
    return;
  }
  if (*kind_ == ListKind::Channels) {
    directory_failed_.reset();
    start_directory();
  } else if (*kind_ == ListKind::Search) {
    if (list_.submitted) {
      start_search(*list_.submitted);
    }
  } else {
    list_ = {};
    start_load();
  }
  rebuild();
}

void Navigator::start_load() {
  auto ctx = context();
  if (!ctx || !kind_) {
    return;
  }
  const auto tag = tags_.next_list(*kind_);
  io::run_io(this, core::lists::load(*ctx, session_->keyring, tag),
             [this, tag](core::api::Result<core::lists::ListResult> result) {
               if (!tags_.current(tag, kind_)) {
                 return;  // another list or a conversation is shown now
               }
               if (!result) {
                 show_error(result.error().message);
                 if (!list_.rows) {
                   list_.failed = result.error().message;
                 }
               } else {
                 list_.rows = lists_view::rows_of(std::move(result->rows));
                 list_.failed.reset();
               }
               rebuild();
             });
}

void Navigator::start_search(std::string query) {
  list_.rows.reset();
  list_.failed.reset();
  list_.submitted = query;
  rebuild();
  auto ctx = context();
  if (!ctx) {
    return;
  }
  const auto tag = tags_.next_search(std::move(query));
  io::run_io(this, core::search::search(*ctx, session_->keyring, tag),
             [this, tag](core::api::Result<core::search::SearchResult> result) {
               if (!tags_.current(tag, kind_)) {
                 return;  // a newer search, or another view
               }
               if (!result) {
                 show_error(result.error().message);
                 list_.failed = result.error().message;
                 rebuild();
                 return;
               }
               for (auto &conversation : result->page.conversations) {
                 if (!conversations_.contains(conversation.id)) {
                   found_.try_emplace(conversation.id, conversation);
                   conversations_.try_emplace(conversation.id, conversation);
                 }
               }
               list_.rows = lists_view::rows_of(*result);
               rebuild();
             });
}

void Navigator::start_directory() {
  auto ctx = context();
  if (!ctx) {
    return;
  }
  io::run_io(this, core::conversation::list_channels(*ctx),
             [this](core::api::Result<std::vector<Conversation>> result) {
               if (!result) {
                 show_error(result.error().message);
                 if (!directory_) {
                   directory_failed_ = result.error().message;
                 }
               } else {
                 directory_ = std::move(*result);
                 directory_failed_.reset();
               }
               rebuild();
             });
}

void Navigator::cardClicked(int index) {
  if (!list_.rows || index < 0 || static_cast<std::size_t>(index) >= list_.rows->size()) {
    return;
  }
  const auto &row = (*list_.rows)[static_cast<std::size_t>(index)];
  if (row.entries.empty()) {
    return;
  }
  openRow(row.entries.front().message.conversation_id);
}

void Navigator::directoryRowClicked(qint64 conversation, bool joined) {
  if (joined) {
    openRow(conversation);
  } else {
    joinClicked(conversation);
  }
}

void Navigator::joinClicked(qint64 conversation) {
  auto request = views::join_request(conversation);
  spawn_channel_request(std::move(request.path), std::move(request.body));
}

void Navigator::personClicked(qint64 user) {
  if (user == me_.id) {
    return;  // the own card does nothing
  }
  auto request = views::direct_message_request(user);
  spawn_channel_request(std::move(request.path), std::move(request.body));
}

void Navigator::spawn_channel_request(std::string path, boost::json::object body) {
  emit requestStarted(q(path));
  auto ctx = context();
  if (!ctx) {
    return;
  }
  io::run_io(this, core::conversation::create_conversation(*ctx, std::move(path), std::move(body)),
             [this](core::api::Result<Conversation> result) {
               if (!result) {
                 fail(result.error().message);
                 return;
               }
               const std::int64_t id = result->id;
               conversations_[id] = *result;
               if (workspace_) {
                 workspace_->upsert_conversation(std::move(*result));
               }
               emit conversationCreated(id);
               openRow(id);
             });
}

// ---- Rows ----------------------------------------------------------------------------------

QVariantMap Navigator::me() const {
  QVariantMap map = user_map(&me_, me_.id);
  map["id"] = QVariant::fromValue<qint64>(me_.id);
  map["handle"] = q("@" + me_.handle);
  map["active"] = live_ && !me_.away;
  return map;
}

QString Navigator::serverName() const {
  return q(servers::server_display_name(server_name_, server_address_));
}

QString Navigator::listTitle() const {
  return kind_ ? q(t(lists_view::kind_info(*kind_).title)) : QString();
}

QString Navigator::listIcon() const {
  return kind_ ? q(lists_view::kind_info(*kind_).icon) : QString();
}

bool Navigator::canRetry() const {
  if (!kind_) {
    return false;
  }
  if (*kind_ == ListKind::Channels) {
    return !directory_ && directory_failed_.has_value();
  }
  return !list_.rows && list_.failed.has_value();
}

void Navigator::rebuild() {
  rebuild_sidebar();
  rebuild_menu();
  rebuild_list();
  emit changed();
}

void Navigator::rebuild_sidebar() {
  const sidebar::Shown shown{open_, kind_};
  nav_rows_.clear();
  for (const auto &entry : sidebar::nav_table()) {
    QVariantMap row;
    row["elementId"] = q(entry.label);
    row["label"] = q(t(entry.label));
    row["kind"] = static_cast<int>(entry.kind);
    row["icon"] = q(entry.icon);
    row["selected"] = kind_ == entry.kind;
    nav_rows_.push_back(row);
  }
  auto row_map = [&](const Conversation *conversation) {
    const auto row = sidebar::sidebar_row(*conversation, shown, me_, users_, active_);
    QVariantMap map;
    map["id"] = QVariant::fromValue<qint64>(row.id);
    map["elementId"] = QStringLiteral("conv-%1").arg(row.id);
    map["title"] = q(row.title);
    map["open"] = row.state.open;
    map["unread"] = row.state.unread;
    map["weight"] = row.state.weight;
    map["badge"] = QVariant::fromValue<qint64>(row.state.badge);
    map["icon"] = q(row.icon);
    map["member"] = user_map(row.member_record, row.member);
    map["memberActive"] = row.member_active;
    return map;
  };
  const auto sections = workspace::sidebar_sections(conversations_);
  QVariantList channels;
  for (const auto *conversation : sections.channels) {
    channels.push_back(row_map(conversation));
  }
  QVariantList others;
  for (const auto *conversation : sections.others) {
    others.push_back(row_map(conversation));
  }
  channel_rows_.set(std::move(channels));
  direct_rows_.set(std::move(others));
}

void Navigator::rebuild_menu() {
  const auto now = i18n::now();
  const auto view = me_menu::menu_view(me_, live_, now);
  menu_.clear();
  menu_["name"] = q(view.name);
  menu_["active"] = view.active;
  menu_["presence"] = q(view.presence);
  menu_["statusEmoji"] = q(view.status_emoji);
  menu_["statusLabel"] = q(view.status_label);
  menu_["statusSet"] = view.status_set;
  menu_["offerClear"] = view.offer_clear;
  menu_["away"] = view.away;
  menu_["awayIcon"] = q(view.away_icon);
  menu_["awayLabel"] = q(view.away_label);
  menu_["paused"] = view.paused;
  menu_["pauseIcon"] = q(view.pause_icon);
  menu_["pauseLabel"] = q(view.pause_label);
  menu_["admin"] = view.admin;
  pause_choices_.clear();
  drawn_pause_.clear();
  if (menu_state_ == me_menu::MenuState::Choices) {
    drawn_pause_ = me_menu::pause_choices(view.paused, now);
    for (const auto &choice : drawn_pause_) {
      QVariantMap map;
      map["elementId"] = q(choice.id);
      map["label"] = q(choice.label);
      pause_choices_.push_back(map);
    }
  }
}

void Navigator::rebuild_list() {
  ListRows rows;
  status_text_ = list_rows(rows);
  cards_.set(std::move(rows.cards));
  directory_rows_.set(std::move(rows.directory));
  people_rows_.set(std::move(rows.people));
}

QString Navigator::list_rows(ListRows &out) const {
  auto &cards = out.cards;
  auto &directory = out.directory;
  auto &people = out.people;
  QString status;
  if (!kind_) {
    return {};
  }
  const auto filter = *kind_ == ListKind::Search
                          ? std::string()
                          : lists_view::filter_text(search_text_.toStdString());
  switch (*kind_) {
  case ListKind::Channels: {
    if (!directory_) {
      status = q(directory_failed_ ? *directory_failed_ : t("Loading…"));
      return status;
    }
    for (const auto &channel : *directory_) {
      if (!views::directory_matches(channel, filter)) {
        continue;
      }
      QVariantMap row;
      row["id"] = QVariant::fromValue<qint64>(channel.id);
      row["elementId"] = QStringLiteral("channel-%1").arg(channel.id);
      row["joinId"] = QStringLiteral("join-%1").arg(channel.id);
      row["icon"] = q(views::directory_icon(channel));
      row["name"] = q(channel.name);
      row["purpose"] = q(channel.purpose.value_or(std::string()));
      row["members"] = q(views::member_count_text(channel.member_count));
      row["joined"] = channel.membership.has_value();
      directory.push_back(row);
    }
    if (directory.isEmpty()) {
      status = q(t("No channels match."));
    }
    return status;
  }
  case ListKind::People: {
    for (const auto *user : lists_view::people_entries(users_)) {
      if (!views::person_matches(*user, filter)) {
        continue;
      }
      QVariantMap card;
      card["id"] = QVariant::fromValue<qint64>(user->id);
      card["elementId"] = QStringLiteral("person-%1").arg(user->id);
      card["user"] = user_map(user, user->id);
      card["name"] = q(views::person_name(*user, me_.id));
      card["second"] = q(views::person_second_line(*user));
      card["own"] = user->id == me_.id;
      card["active"] = active_.contains(user->id);
      people.push_back(card);
    }
    if (people.isEmpty()) {
      status = q(t("No one matches."));
    }
    return status;
  }
  default:
    break;
  }
  if (list_.rows) {
    auto title_of = [this](const Conversation &c) {
      return sidebar::conversation_title(c, me_, users_);
    };
    const messages::Reader reader{me_.id, me_.is_admin};
    for (std::size_t index = 0; index < list_.rows->size(); ++index) {
      const auto &row = (*list_.rows)[index];
      if (!lists_view::row_matches(row, filter)) {
        continue;
      }
      const auto header = lists_view::card_header(row, conversations_, users_, title_of);
      QVariantMap card;
      card["index"] = static_cast<int>(index);
      card["elementId"] = QStringLiteral("listed-%1").arg(index);
      card["title"] = q(header.title);
      card["icon"] = q(header.icon);
      card["label"] = header.label.empty() ? QString() : q("· " + header.label);
      card["accent"] = header.accent;
      card["emoji"] = q(header.emoji);
      card["age"] = q(age_text(row.at));
      QVariantList entries;
      for (std::size_t i = 0; i < row.entries.size(); ++i) {
        const auto &message = row.entries[i].message;
        const std::int64_t author = message.user_id.value_or(0);
        auto found = users_.find(author);
        QVariantMap entry;
        entry["author"] =
            user_map(found != users_.end() && message.user_id ? &found->second : nullptr, author);
        entry["name"] = q(lists_view::author_name(message, users_));
        entry["time"] = q(clock_text(message.created_at));
        entry["text"] = q(body_text(row.entries[i].body));
        // The body as the message list draws it: rich blocks, plain text or a notice.
        entry["message"] = messages::build_row(nullptr, message, row.entries[i].body, {}, 0, 1,
                                               true, {users_, conversations_, reader});
        entry["reply"] = i > 0;
        entries.push_back(entry);
      }
      card["entries"] = entries;
      cards.push_back(card);
    }
  }
  return q(lists_view::status_text(*kind_, list_, filter, static_cast<std::size_t>(cards.size())));
}

}  // namespace dwen::navigation
