// The navigator's state and its link to the workspace: what the workspace gives, the snapshot
// of the tour and the view tests, the errors, and the rebuild of what changed after a change.
#include "navigation/navigator.hpp"

#include <QPointer>

#include "dialogs/open_dialogs.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/proto/json.hpp"
#include "navigation/navigator_rows.hpp"
#include "shell/theme.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::navigation {

namespace {

using core::conversation::Conversation;
using core::records::User;
using lists_view::ListKind;
using rows::q;

template <class T> std::optional<T> read_value(const boost::json::value &value) {
  auto read = proto::json::read<T>(boost::json::serialize(value));
  return read ? std::optional<T>(std::move(*read)) : std::nullopt;
}

}  // namespace

Navigator::Navigator(QObject *parent) : QObject(parent) {
  // A card's entries are made when a view shows the card.
  cards_.set_detail([this](int shown) {
    return shown >= 0 && static_cast<std::size_t>(shown) < shown_cards_.size()
               ? QVariant(map_row_views<CardEntryView>(
                     entries_of(shown_cards_[static_cast<std::size_t>(shown)]).toList()))
               : QVariant(QVariantList());
  });
  // QML reads each kind of row in its value type.
  sidebar_rows_.set_view(&ui::map_row_view<SidebarRowView>);
  cards_.set_view(&ui::map_row_view<ListCardView>);
  directory_rows_.set_view(&ui::map_row_view<DirectoryRowView>);
  people_rows_.set_view(&ui::map_row_view<PersonCardView>);
  // The cards' bodies carry the palette's colours: a theme change builds them again.
  connect(theme::Theme::instance(), &theme::Theme::paletteChanged, this, [this] {
    ++palette_generation_;
    rebuild();
  });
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

const lists_view::Users &Navigator::users() const {
  return workspace_ ? workspace_->state().users : users_;
}

const lists_view::Conversations &Navigator::conversations() const {
  return workspace_ ? workspace_->state().conversations : conversations_;
}

const Conversation *Navigator::conversation(std::int64_t id) const {
  const auto &held = conversations();
  if (const auto found = held.find(id); found != held.end()) {
    return &found->second;
  }
  const auto found = found_.find(id);
  return found != found_.end() ? &found->second : nullptr;
}

const std::set<std::int64_t> &Navigator::active() const {
  return workspace_ ? workspace_->state().active_users : active_;
}

const User &Navigator::own() const {
  return workspace_ ? workspace_->state().me : me_;
}

bool Navigator::live() const {
  return workspace_ ? workspace_->state().live : live_;
}

std::optional<std::int64_t> Navigator::open_conversation() const {
  return workspace_ ? workspace_->state().open_conversation : open_;
}

workspace::Revisions Navigator::revisions() const {
  workspace::Revisions sum = own_revisions_;
  if (workspace_) {
    const auto &theirs = workspace_->state().revisions;
    sum.users += theirs.users;
    sum.conversations += theirs.conversations;
    sum.presence += theirs.presence;
  }
  return sum;
}

void Navigator::show_conversation(std::optional<std::int64_t> id) {
  open_ = id;
  leave_list();
  rebuild();
}

void Navigator::leave_list() {
  kind_.reset();
  tags_.invalidate();
  // What the list held is given back; the directory stays, to show while it reloads.
  list_ = {};
  std::vector<core::lists::ListItem>().swap(unopened_);
  unopened_from_ = 0;
  found_.clear();
  std::vector<DrawnCard>().swap(cards_drawn_);
  std::vector<std::size_t>().swap(shown_cards_);
  people_drawn_.clear();
  list_changed();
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
  // The names are shown as the workspace shows what a server sends: without what would make one
  // read as another.
  if (me) {
    workspace::shown_names(*me);
    me_ = std::move(*me);
  }
  if (users) {
    users_.clear();
    for (auto &user : *users) {
      workspace::shown_names(user);
      users_[user.id] = std::move(user);
    }
  }
  if (conversations) {
    conversations_.clear();
    for (auto &conversation : *conversations) {
      workspace::shown_names(conversation);
      conversations_[conversation.id] = std::move(conversation);
    }
  }
  if (directory) {
    for (auto &channel : *directory) {
      workspace::shown_names(channel);
    }
    directory_ = std::move(*directory);
    list_changed();
  }
  if (active) {
    active_ = {active->begin(), active->end()};
  }
  if (const auto *live = o.if_contains("live"); live && live->is_bool()) {
    live_ = live->as_bool();
  }
  ++own_revisions_.users;
  ++own_revisions_.conversations;
  ++own_revisions_.presence;
  rebuild();
  return {};
}

std::optional<core::api::ApiCtx> Navigator::context() const {
  if (workspace_) {
    return workspace_->state().connection.api;
  }
  if (!session_) {
    return std::nullopt;
  }
  return session_->api;
}

core::keyring::Shared Navigator::keyring() const {
  if (workspace_) {
    return workspace_->state().connection.keyring;
  }
  return session_ ? session_->keyring : nullptr;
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

void Navigator::rebuild() {
  rebuild_sidebar();
  rebuild_menu();
  rebuild_list();
  emit changed();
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
      target->dialog_builders().settings(*target);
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
    // What was read in place from it stays as it was last shown.
    const auto &state = workspace_->state();
    me_ = state.me;
    live_ = state.live;
    open_ = state.open_conversation;
    session_ = core::session::Session{state.connection.api, state.stored_server_id,
                                      state.connection.keyring, state.me.id};
  }
  workspace_ = ws;
  // Another workspace's revisions say nothing about what was drawn from this one.
  ++own_revisions_.users;
  ++own_revisions_.conversations;
  ++own_revisions_.presence;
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
  // The own record, the users, the conversations, the active users, the live state, the open
  // conversation and the session are read in place (own(), users(), ..., context()); what
  // changed in them the revisions and the rebuilds' inputs tell.
  menu_state_ = state.me_menu;
  error_ = state.error ? q(*state.error) : QString();
  const std::optional<ListKind> shown = state.list_view;
  if (shown != kind_) {
    if (shown) {
      open_here(*shown);  // opened elsewhere, such as the pane's search button
      emit focusSearch();
      return;
    }
    leave_list();
  }
  rebuild();
}

}  // namespace dwen::navigation
