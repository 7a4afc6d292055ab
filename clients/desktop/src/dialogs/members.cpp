/*
 * Runs the member dialog of one conversation: lists its members, offers people to add, and sends
 * the adds and removals. Free functions decide the rights, the matches and each row's content, and
 * the Members object holds the state and the requests. Every stateChanged rebuilds both row models
 * from that state, so a method changes its fields first and emits afterwards. After a successful
 * change the list is fetched again rather than edited in place.
 */
#include "dialogs/members.hpp"

#include <algorithm>

#include <QVariantMap>

#include "dialogs/new_dm.hpp"
#include "dwen/core/keys/trust.hpp"
#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"
#include "workspace/workspace_state.hpp"

namespace dwen::members {

// Either the owner role in the channel or being an admin is enough, so an admin who is not a
// member may manage it. A default channel can be managed by nobody, nor can a conversation that is
// not a channel.
bool can_manage(const Conversation &conversation, const User &me) {
  return conversation.is_channel() && !conversation.is_default &&
         ((conversation.membership && conversation.membership->role == "owner") || me.is_admin);
}

// Unlike can_manage, this asks for membership but not for a role: a plain member may add people,
// while an admin outside the channel may not. An archived channel takes no one.
bool can_add(const Conversation &conversation) {
  return conversation.is_channel() && conversation.membership.has_value() &&
         !conversation.is_default && !conversation.archived;
}

std::string search_query(std::string_view typed) {
  return new_dm::dm_query(typed);
}

// The map gives the users in id order; sort_people then sets the order in which candidates are
// offered.
std::vector<User> active_people(const std::map<std::int64_t, User> &users) {
  std::vector<User> out;
  for (const auto &[id, user] : users) {
    if (user.is_active) {
      out.push_back(user);
    }
  }
  new_dm::sort_people(out);
  return out;
}

// The pointers given back point into people, so they hold only while that vector lives unchanged.
// An empty query gives nobody, and the walk stops once most_candidates matches are found, so
// people earlier in the order win. While members is unset, no one is left out for being in the
// conversation already.
std::vector<const User *> member_candidates(const std::vector<User> &people,
                                            const std::optional<std::vector<Member>> &members,
                                            std::string_view query) {
  std::vector<const User *> out;
  if (query.empty()) {
    return out;
  }
  for (const auto &one : people) {
    if (out.size() == most_candidates) {
      break;
    }
    if (members && std::any_of(members->begin(), members->end(),
                               [&](const Member &m) { return m.id == one.id; })) {
      continue;
    }
    if (new_dm::person_matches(one, query)) {
      out.push_back(&one);
    }
  }
  return out;
}

// The user's own row has no key warning, no security code and no remove action, whatever the other
// arguments say.
MemberRow member_row(const Member &member, std::int64_t me, bool keys_changed, bool manage) {
  const bool own = member.id == me;
  MemberRow row;
  row.id = member.id;
  row.handle = member.handle;
  row.name_line =
      own ? i18n::fill_placeholders(i18n::t("{name} (you)"), {{"name", member.display_name}})
          : member.display_name;
  // One label fits, and the owner role comes first: an owner who is also an admin shows as Owner.
  if (member.role == "owner") {
    row.label = i18n::t("Owner");
  } else if (member.is_admin) {
    row.label = i18n::t("Admin");
  }
  row.keys_changed = !own && keys_changed;
  row.code = !own;
  row.remove = !own && manage;
  return row;
}

Members::Members(core::api::ApiCtx api, core::keyring::Shared keyring, Conversation conversation,
                 User me, const std::map<std::int64_t, User> &users, QObject *parent)
    : Dialog(parent), api_(std::move(api)), keyring_(std::move(keyring)),
      conversation_(std::move(conversation)), me_(std::move(me)), people_(active_people(users)) {
  // The row view types are set before any rows are, and the signal is connected before the first
  // request. The direct refresh at the end fills the models for the state before the answer, as
  // nothing in this constructor emits stateChanged itself.
  type_rows();
  connect(this, &Dialog::stateChanged, this, &Members::refresh_rows);
  load_members();
  refresh_rows();
}

Members::Members(QObject *parent) : Dialog(parent) {
  type_rows();
  connect(this, &Dialog::stateChanged, this, &Members::refresh_rows);
}

void Members::type_rows() {
  member_rows_.set_view(&ui::map_row_view<dialog::MemberRowView>);
  candidate_rows_.set_view(&ui::map_row_view<dialog::PersonRowView>);
}

void Members::refresh_rows() {
  member_rows_.set(rows());
  // Without the right to add, the candidate list is emptied, even if search text remains.
  candidate_rows_.set(canAddPeople() ? candidates() : QVariantList());
}

// Gives null when no conversation is open or its id is not in the map, so the caller must check.
// The dialog works on its own copy of the conversation, and later changes in the map do not reach
// it.
Members *Members::build(core::api::ApiCtx api, core::keyring::Shared keyring,
                        std::optional<std::int64_t> open,
                        const std::map<std::int64_t, Conversation> &conversations, User me,
                        const std::map<std::int64_t, User> &users, QObject *parent) {
  if (!open) {
    return nullptr;
  }
  const auto it = conversations.find(*open);
  if (it == conversations.end()) {
    return nullptr;
  }
  return new Members(std::move(api), std::move(keyring), it->second, std::move(me), users, parent);
}

void Members::setSearch(const QString &text) {
  if (search_ != text) {
    search_ = text;
    emit stateChanged();
  }
}

std::vector<MemberRow> Members::member_rows() const {
  std::vector<MemberRow> out;
  // Unset means the list has not been loaded yet, which is different from a loaded list without
  // members.
  if (!members_) {
    return out;
  }
  const bool manage = canManage();
  for (const auto &member : *members_) {
    // Without a keyring no key change can be known, so none is shown.
    const bool changed =
        keyring_ != nullptr && core::trust::key_flags(*keyring_, member.id).changed;
    out.push_back(member_row(member, me_.id, changed, manage));
  }
  return out;
}

QVariantList Members::rows() const {
  QVariantList out;
  // member_rows gives one row per member in the same order, so index i fits both lists. If
  // members_ is unset there are no rows and it is never dereferenced.
  const auto rows = member_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MemberRow &row = rows[i];
    // The avatar's initials come from the name itself, never from the "(you)" line.
    out.push_back(QVariantMap{{"id", QVariant::fromValue<qint64>(row.id)},
                              {"name", QString::fromStdString((*members_)[i].display_name)},
                              {"nameLine", QString::fromStdString(row.name_line)},
                              {"handle", QString::fromStdString(row.handle)},
                              {"label", QString::fromStdString(row.label)},
                              {"keysChanged", row.keys_changed},
                              {"code", row.code},
                              {"remove", row.remove}});
  }
  return out;
}

QVariantList Members::candidates() const {
  QVariantList out;
  for (const User *one :
       member_candidates(people_, members_, search_query(search_.toStdString()))) {
    out.push_back(QVariantMap{{"id", QVariant::fromValue<qint64>(one->id)},
                              {"display_name", QString::fromStdString(one->display_name)},
                              {"handle", QString::fromStdString(one->handle)}});
  }
  return out;
}

// Each load takes the next number, which its answer brings back, so that overlapping loads can be
// told apart.
void Members::load_members() {
  const std::uint64_t generation = ++next_generation_;
  io::run_io(this, core::members::list_members(api_, conversation_.id),
             [this, generation](core::api::Result<std::vector<Member>> result) {
               on_members_loaded(generation, std::move(result));
             });
}

void Members::on_members_loaded(std::uint64_t generation,
                                core::api::Result<std::vector<Member>> result) {
  // An answer older than the one applied is dropped. If loads 1 and 2 are out and 2 comes back
  // first, applied_generation_ is 2 and the late answer 1 cannot restore the old list.
  if (generation <= applied_generation_) {
    return;
  }
  // A failed load counts as applied too: an earlier load's answer arriving after it is dropped,
  // and the members already shown stay beside the error.
  applied_generation_ = generation;
  if (result) {
    for (auto &member : *result) {
      workspace::shown_names(member);
    }
    members_ = std::move(*result);
  } else {
    error_ = QString::fromStdString(result.error().message);
  }
  emit stateChanged();
}

// Shared by add and remove. The old error goes at once, but the list stays as it was until the
// server has accepted the change and the new load is in.
void Members::change_member(std::int64_t user_id, bool add) {
  if (add) {
    // Cleared before the outcome is known, so a failed add does not bring the typed text back.
    search_.clear();
  }
  error_.clear();
  emit stateChanged();
  auto job = add ? core::members::add_member(api_, conversation_.id, user_id)
                 : core::members::remove_member(api_, conversation_.id, user_id);
  io::run_io(this, std::move(job), [this](core::api::Result<void> result) {
    if (result) {
      load_members();
      return;
    }
    error_ = QString::fromStdString(result.error().message);
    emit stateChanged();
  });
}

void Members::addMember(qint64 user_id) {
  change_member(user_id, true);
}

void Members::removeMember(qint64 user_id) {
  change_member(user_id, false);
}

// The dialog stays open behind this event, since emit_dialog_event does not emit finished for it.
void Members::showCode(qint64 user_id) {
  emit_dialog_event(workspace::DialogEvent{workspace::DialogEvent::ShowSecurityCode{user_id}});
}

}  // namespace dwen::members
