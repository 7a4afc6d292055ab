#include "workspace/workspace.hpp"

#include <algorithm>

#include "shell/io.hpp"

namespace dwen::workspace {

using core::conversation::Conversation;

SidebarSections sidebar_sections(const std::map<std::int64_t, Conversation> &conversations) {
  SidebarSections sections;
  for (const auto &[id, conversation] : conversations) {
    if (!conversation.membership || conversation.membership->hidden || conversation.archived) {
      continue;
    }
    (conversation.is_channel() ? sections.channels : sections.others).push_back(&conversation);
  }
  // std::string compares bytewise, a prefix first.
  std::stable_sort(sections.channels.begin(), sections.channels.end(),
                   [](const Conversation *a, const Conversation *b) { return a->name < b->name; });
  std::stable_sort(sections.others.begin(), sections.others.end(),
                   [](const Conversation *a, const Conversation *b) {
                     if (!a->last_message_at || !b->last_message_at) {
                       return a->last_message_at.has_value() && !b->last_message_at.has_value();
                     }
                     return *a->last_message_at > *b->last_message_at;
                   });
  return sections;
}

Workspace *Workspace::build(core::records::Bootstrap first, core::session::Session session,
                            QObject *parent) {
  return new Workspace(std::move(first), std::move(session), parent);
}

Workspace::Workspace(core::records::Bootstrap first, core::session::Session session,
                     QObject *parent)
    : QObject(parent), session_(std::move(session)), server_(std::move(first.server)) {
  for (auto &conversation : first.conversations) {
    const std::int64_t id = conversation.id;
    conversations_.insert_or_assign(id, std::move(conversation));
  }
}

QString Workspace::serverName() const {
  return QString::fromStdString(server_.name);
}

void Workspace::sign_out() {
  // The result is not awaited: the person has left either way.
  io::run_io(this, core::session::sign_out(session_.api), [](core::api::Result<void>) {});
  signed_out_by_person_ = true;
  emit signedOut();
}

}  // namespace dwen::workspace
