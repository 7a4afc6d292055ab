// The rail's model: one row per entry of the app view.
#include "app/app.hpp"

#include "shell/ui.hpp"

namespace dwen::app {

ServerList::ServerList(DwenApp *app) : QAbstractListModel(app), app_(app) {}

int ServerList::rowCount(const QModelIndex &parent) const {
  // The list is flat: a valid parent is itself a row and has no children, so only the root gives
  // the entry count.
  return parent.isValid() ? 0 : int(app_->entries_.size());
}

QVariant ServerList::data(const QModelIndex &index, int role) const {
  // An index kept from before a removal can point past the end of entries_; it gets an empty
  // QVariant instead of an out-of-range read.
  if (!index.isValid() || std::size_t(index.row()) >= app_->entries_.size()) {
    return {};
  }
  const auto row = std::size_t(index.row());
  const ServerEntry &entry = app_->entries_[row];
  // Only an Open entry passes its workspace on. In the other states the badge gets null and is
  // made from the address alone.
  const workspace::Workspace *open =
      entry.state == ServerState::Open ? entry.workspace.get() : nullptr;
  // These roles need nothing from the badge, so they are answered before server_badge walks the
  // server's conversations.
  switch (role) {
  case Address:
    return QString::fromStdString(entry.address);
  case State:
    return int(entry.state);
  case Selected:
    // active_index_ keeps its value while the add-server view is up, so add_server_ has to be
    // checked too or two things would look selected.
    return row == app_->active_index_ && !app_->add_server_;
  case TileColor:
    return server_names::Servers::tileColor(QString::fromStdString(entry.address));
  default:
    break;
  }
  // The badge is worked out afresh for each role asked for; nothing is cached here that could go
  // stale.
  const servers::ServerBadge badge = servers::server_badge(entry.address, open);
  switch (role) {
  case Label:
    return QString::fromStdString(badge.label);
  case Tooltip:
    return QString::fromStdString(server_names::rail_tooltip(badge.label, entry.address));
  case Count:
    return qint64(badge.count);
  case CountText:
    return QString::fromStdString(server_names::count_text(badge.count));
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

// No role list is given, so views read every role of the row again.
void ServerList::row_changed(std::size_t row) {
  const QModelIndex at = index(int(row));
  emit dataChanged(at, at);
}

void ServerList::all_changed() {
  // With no entries the last row would be -1, which is no valid index.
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

}  // namespace dwen::app
