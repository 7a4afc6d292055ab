// The Members dialog: who belongs to the open conversation, with owners and server admins
// marked and changed keys flagged; adding people where the person may, removing them where the
// person manages the conversation, and a member's security code. The list is loaded when the
// dialog opens and after every change; each load carries a generation and a result older than
// the one already shown is dropped.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/dialog.hpp"
#include "dialogs/dialog_rows.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/api/members.hpp"
#include "dwen/core/api/records.hpp"
#include "shell/row_model.hpp"

namespace dwen::members {

using core::conversation::Conversation;
using core::members::Member;
using core::records::User;

inline constexpr std::size_t most_candidates = 6;

// Owners of a channel or private channel that is not the default one, and server admins, may
// remove people. Archiving is not looked at; the member role "admin" gives nothing.
bool can_manage(const Conversation &conversation, const User &me);
// Members of a channel or private channel that is neither the default one nor archived may add
// people.
bool can_add(const Conversation &conversation);

// The typed text trimmed, every leading "@" removed (nothing trimmed after), lower-cased.
std::string search_query(std::string_view typed);

// Active people, sorted by lower-cased display name as UTF-8 bytes (stable).
std::vector<User> active_people(const std::map<std::int64_t, User> &users);

// At most six people in order who are not in `members` (nobody is left out while it is none) and
// whose lower-cased display name, or failing that whose stored handle, contains the query; none
// for an empty query.
std::vector<const User *> member_candidates(const std::vector<User> &people,
                                            const std::optional<std::vector<Member>> &members,
                                            std::string_view query);

// One row of the member list as drawn.
struct MemberRow {
  std::int64_t id = 0;
  std::string name_line;  // "{name} (you)" on the own row
  std::string handle;
  std::string label;  // "Owner", "Admin" or empty
  bool keys_changed = false;
  bool code = false;    // the "code" button
  bool remove = false;  // the "remove" button
  friend bool operator==(const MemberRow &, const MemberRow &) = default;
};
// `keys_changed` is the person's changed mark; it is ignored on the own row.
MemberRow member_row(const Member &member, std::int64_t me, bool keys_changed, bool manage);

class Members : public dwen::dialog::Dialog {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool canAdd READ canAddPeople NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool canManage READ canManage NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList candidates READ candidates NOTIFY stateChanged FINAL)
  // The same as list models, set anew at each change: a list draws only the rows that changed.
  Q_PROPERTY(dwen::ui::RowModel *memberRows READ memberRows CONSTANT FINAL)
  Q_PROPERTY(dwen::ui::RowModel *candidateRows READ candidateRows CONSTANT FINAL)

 public:
  explicit Members(QObject *parent = nullptr);
  // Opens over a copy of the conversation, the own record and the users; the first load starts
  // at once.
  Members(core::api::ApiCtx api, core::keyring::Shared keyring, Conversation conversation, User me,
          const std::map<std::int64_t, User> &users, QObject *parent = nullptr);

  // The dialog for the open conversation; none when nothing is open or the open conversation is
  // not among `conversations`.
  static Members *build(core::api::ApiCtx api, core::keyring::Shared keyring,
                        std::optional<std::int64_t> open,
                        const std::map<std::int64_t, Conversation> &conversations, User me,
                        const std::map<std::int64_t, User> &users, QObject *parent = nullptr);

  QString search() const { return search_; }
  void setSearch(const QString &text);
  bool loading() const { return !members_.has_value(); }
  bool canAddPeople() const { return can_add(conversation_); }
  bool canManage() const { return can_manage(conversation_, me_); }
  QVariantList rows() const;
  QVariantList candidates() const;
  ui::RowModel *memberRows() { return &member_rows_; }
  ui::RowModel *candidateRows() { return &candidate_rows_; }

  const std::optional<std::vector<Member>> &members() const { return members_; }
  std::vector<MemberRow> member_rows() const;

  // A candidate row: adds the person (the search is emptied first).
  Q_INVOKABLE void addMember(qint64 user_id);
  // A "remove" button, without confirmation.
  Q_INVOKABLE void removeMember(qint64 user_id);
  // A "code" button: asks the workspace for that person's security code.
  Q_INVOKABLE void showCode(qint64 user_id);

  // Starts a load of the whole list.
  void load_members();
  // Applies the result of the load of `generation`; older than the last applied: dropped.
  void on_members_loaded(std::uint64_t generation, core::api::Result<std::vector<Member>> result);

 private:
  void change_member(std::int64_t user_id, bool add);
  void refresh_rows();
  // QML reads the rows as memberRow and personRow values.
  void type_rows();

  core::api::ApiCtx api_;
  core::keyring::Shared keyring_;
  Conversation conversation_;
  User me_;
  std::vector<User> people_;
  std::optional<std::vector<Member>> members_;
  QString search_;
  std::uint64_t next_generation_ = 0;
  std::uint64_t applied_generation_ = 0;
  ui::RowModel member_rows_;
  ui::RowModel candidate_rows_;
};

}  // namespace dwen::members
