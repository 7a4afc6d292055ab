// The navigator's sidebar: its header (the server's name and the me button), the nav rows and
// the conversation sections, and what their clicks do.
#include "navigation/navigator.hpp"

#include "dwen/core/text/names.hpp"
#include "navigation/navigator_rows.hpp"
#include "navigation/sidebar.hpp"
#include "shell/server_names.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::navigation {

using core::conversation::Conversation;
using lists_view::ListKind;
using rows::q;
using rows::t;
using rows::user_map;

void Navigator::openList(int value) {
  // The kind arrives as a plain int, so a number that kind_of does not know leaves the navigator
  // and the workspace untouched.
  auto kind = lists_view::kind_of(value);
  if (!kind) {
    return;
  }
  open_here(*kind);
  if (workspace_) {
    workspace_->open_list_view(*kind);
  }
  // Once the workspace shows the list: its view exists only from then on.
  emit focusSearch();
}

void Navigator::open_here(ListKind value) {
  const std::optional<ListKind> kind = value;
  kind_ = kind;
  placeholder_ = q(t(lists_view::kind_info(*kind).placeholder));
  search_text_.clear();
  // Done before the switch, so that what start_load or start_directory begins is not invalidated
  // along with the previous list's tags.
  tags_.invalidate();
  switch (*kind) {
  case ListKind::Search:
    list_ = {};
    break;
  case ListKind::Threads:
  case ListKind::Activity:
  case ListKind::Saved:
    // The previous list's cards are dropped before the load starts, so they are not drawn as this
    // kind's while it runs.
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

// Extends the shared user map with the fields of the signed-in person. Being active needs both
// live() and an away flag that is off: live but away gives false.
QVariantMap Navigator::me() const {
  const auto &own = this->own();
  QVariantMap map = user_map(&own, own.id);
  map["id"] = QVariant::fromValue<qint64>(own.id);
  map["handle"] = q("@" + own.handle);
  map["active"] = live() && !own.away;
  return map;
}

QString Navigator::serverName() const {
  // The server's own name, without what would make it read as another's.
  return q(
      server_names::server_display_name(core::names::shown_name(server_name_), server_address_));
}

// Builds the whole row list in drawing order: nav rows, then section 0 with the channels, then
// section 1 with the others. It goes on only when the SidebarInputs differ from the last drawn
// ones, so anything new that a row shows must be covered by those inputs, or the sidebar keeps its
// old rows.
void Navigator::rebuild_sidebar() {
  const auto open = open_conversation();
  const SidebarInputs inputs{revisions(), open, kind_, palette_generation_};
  if (sidebar_drawn_ == inputs) {
    return;  // nothing it shows changed
  }
  sidebar_drawn_ = inputs;
  const sidebar::Shown shown{open, kind_};
  QVariantList all;
  for (const auto &entry : sidebar::nav_table()) {
    QVariantMap row;
    row["type"] = QStringLiteral("nav");
    row["elementId"] = q(entry.label);
    row["label"] = q(t(entry.label));
    row["kind"] = static_cast<int>(entry.kind);
    row["icon"] = q(entry.icon);
    // kind_ is optional: when empty it equals no entry's kind, and no nav row is selected.
    row["selected"] = kind_ == entry.kind;
    all.push_back(row);
  }
  const auto &users = this->users();
  const auto &active = this->active();
  const auto &me = own();
  std::map<std::int64_t, DrawnSidebarRow> drawn;
  // A row is built again only when what it shows changed.
  auto row_of = [&](const Conversation &conversation, int section) {
    const auto row = sidebar::sidebar_row(conversation, shown, me, users, active);
    auto look = sidebar::row_look(row);
    if (auto kept = sidebar_drawn_rows_.find(row.id);
        kept != sidebar_drawn_rows_.end() && kept->second.look == look) {
      // The entry moves from the old map to the new one, which replaces sidebar_drawn_rows_ as a
      // whole after the last row.
      return drawn.emplace(row.id, std::move(kept->second)).first->second.row;
    }
    ++rows_built_;
    QVariantMap map;
    map["type"] = QStringLiteral("conversation");
    map["section"] = section;
    map["id"] = QVariant::fromValue<qint64>(row.id);
    // Conversation 42 gets the id conv-42.
    map["elementId"] = QStringLiteral("conv-%1").arg(row.id);
    map["title"] = q(row.title);
    map["open"] = row.state.open;
    map["unread"] = row.state.unread;
    map["weight"] = row.state.weight;
    map["badge"] = QVariant::fromValue<qint64>(row.state.badge);
    map["icon"] = q(row.icon);
    // With no member record the map still holds the seed, with known false and no display_name.
    map["member"] = user_map(row.member_record, row.member);
    map["memberActive"] = row.member_active;
    return drawn.insert_or_assign(row.id, DrawnSidebarRow{std::move(look), QVariant(map)})
        .first->second.row;
  };
  auto section = [](int which) {
    QVariantMap map;
    map["type"] = QStringLiteral("section");
    map["section"] = which;
    return QVariant(map);
  };
  const auto sections = workspace::sidebar_sections(conversations());
  // Both headers are pushed even when their section holds no conversation.
  all.push_back(section(0));
  for (const auto *conversation : sections.channels) {
    all.push_back(row_of(*conversation, 0));
  }
  all.push_back(section(1));
  for (const auto *conversation : sections.others) {
    all.push_back(row_of(*conversation, 1));
  }
  // Rows of conversations that went are let go.
  sidebar_drawn_rows_ = std::move(drawn);
  // RowModel::set compares these with the rows it holds, so an equal row at the same position is
  // not written again.
  sidebar_rows_.set(std::move(all));
}

}  // namespace dwen::navigation
