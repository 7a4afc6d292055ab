// The New message dialog: one to eight other active people, posted to "/api/v1/dms"; the direct
// or group conversation goes to the workspace as Created.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "dialogs/dialog.hpp"
#include "dialogs/dialog_rows.hpp"
#include "dwen/core/api/records.hpp"
#include "shell/row_model.hpp"

namespace dwen::new_dm {

using core::records::User;

inline constexpr std::size_t most_offered = 8;
inline constexpr std::size_t most_chosen = 8;

// The lower-cased (Unicode) display name, the key people are sorted by as UTF-8 bytes.
std::string sort_key(const User &user);
// Stable sort by sort_key; people with equal keys keep their order.
void sort_people(std::vector<User> &people);

// The people offered: every user but the signed-in person, active ones only, sorted.
std::vector<User> dm_people(const std::map<std::int64_t, User> &users, std::int64_t me);

// The typed text trimmed, every leading "@" removed (nothing trimmed after), lower-cased: the
// query of the people searches of this dialog and of the members dialog.
std::string dm_query(std::string_view typed);
// The lower-cased display name contains the query, or else the handle, as stored, does.
bool person_matches(const User &user, std::string_view query);

// At most eight people of `people` in order, skipping those chosen: everybody for an empty
// query, else those whose lower-cased display name, or failing that whose stored handle,
// contains the query.
std::vector<const User *> dm_candidates(const std::vector<User> &people,
                                        const std::vector<std::int64_t> &chosen,
                                        std::string_view query);

// {"user_ids": [...]} in the order chosen.
boost::json::object dm_body(const std::vector<std::int64_t> &chosen);

// The message line: the limit when more than eight are chosen, else the error, else none.
QString message_line(std::size_t chosen, const QString &error);

class NewDm : public dwen::dialog::CreateDialog {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList offered READ offered NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList chosen READ chosen NOTIFY stateChanged FINAL)
  // The same as list models, set anew at each change: a list draws only the rows that changed.
  Q_PROPERTY(dwen::ui::RowModel *offeredRows READ offeredRows CONSTANT FINAL)
  Q_PROPERTY(dwen::ui::RowModel *chosenRows READ chosenRows CONSTANT FINAL)
  Q_PROPERTY(QString message READ message NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool noMatch READ noMatch NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool canStart READ canStart NOTIFY stateChanged FINAL)

 public:
  explicit NewDm(QObject *parent = nullptr) : NewDm({}, {}, parent) {}
  NewDm(core::api::ApiCtx api, std::vector<User> people, QObject *parent = nullptr);

  // The dialog over a workspace's users, without the signed-in person.
  static NewDm *build(core::api::ApiCtx api, const std::map<std::int64_t, User> &users,
                      std::int64_t me, QObject *parent = nullptr);

  QString query() const { return query_; }
  void setQuery(const QString &text);
  QVariantList offered() const;
  QVariantList chosen() const;
  ui::RowModel *offeredRows() { return &offered_rows_; }
  ui::RowModel *chosenRows() { return &chosen_rows_; }
  QString message() const { return message_line(chosen_.size(), error_); }
  bool noMatch() const;
  bool canStart() const { return !chosen_.empty() && chosen_.size() <= most_chosen; }

  const std::vector<std::int64_t> &chosen_ids() const { return chosen_; }
  const std::vector<User> &people() const { return people_; }

  // A click on a person row: chosen ↔ offered; the typed text is emptied.
  Q_INVOKABLE void togglePerson(qint64 id);
  // The submit: "start-dm" and Enter. Nothing happens without one to eight people chosen.
  Q_INVOKABLE void openDm();

 private:
  void refresh_rows();

  std::vector<User> people_;
  std::vector<std::int64_t> chosen_;
  QString query_;
  ui::RowModel offered_rows_;
  ui::RowModel chosen_rows_;
};

}  // namespace dwen::new_dm
