/*
 * Keeps the chosen user ids and the typed query, and derives the rows of both lists from these and
 * from a list of people sorted once in build. togglePerson and setQuery change the state and emit
 * stateChanged, to which refresh_rows is connected to fill the two row models. openDm posts the
 * chosen ids when canStart allows it. The free functions hold the rules for sorting, searching and
 * the request body and touch no dialog state.
 */
#include "dialogs/new_dm.hpp"

#include <string>
#include <utility>

#include <QVariantMap>
#include <boost/json/array.hpp>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/stable_sort.hpp"

namespace dwen::new_dm {

std::string sort_key(const User &user) {
  return i18n::to_lower(user.display_name);
}

void sort_people(std::vector<User> &people) {
  // Each name is lower-cased once, not at every comparison; people of one key keep their order.
  std::vector<std::pair<std::string, User>> keyed;
  keyed.reserve(people.size());
  for (auto &one : people) {
    std::string key = sort_key(one);
    keyed.emplace_back(std::move(key), std::move(one));
  }
  ui::stable_sort_by(keyed, [](const auto &a, const auto &b) { return a.first < b.first; });
  // The records left here were moved from, so they are dropped before the sorted ones come back.
  // clear keeps the capacity, so the refill does not reallocate.
  people.clear();
  for (auto &[key, one] : keyed) {
    people.push_back(std::move(one));
  }
}

std::vector<User> dm_people(const std::map<std::int64_t, User> &users, std::int64_t me) {
  std::vector<User> out;
  // The map is walked in ascending key order and the sort is stable, so people whose names have
  // equal sort keys stay in that order.
  for (const auto &[id, user] : users) {
    if (user.id != me && user.is_active) {
      out.push_back(user);
    }
  }
  sort_people(out);
  return out;
}

std::string dm_query(std::string_view typed) {
  std::string_view rest = i18n::trim_white_space(typed);
  // " @@ Ann" ends up as " ann" with its space, which is found in the display name "Mary Ann" but
  // not in "Ann".
  while (!rest.empty() && rest.front() == '@') {
    rest.remove_prefix(1);
  }
  return i18n::to_lower(rest);
}

bool person_matches(const User &user, std::string_view query) {
  return sort_key(user).find(query) != std::string::npos ||
         user.handle.find(query) != std::string::npos;
}

// The returned pointers point into `people`, so they hold only as long as that vector is neither
// changed nor destroyed.
std::vector<const User *> dm_candidates(const std::vector<User> &people,
                                        const std::vector<std::int64_t> &chosen,
                                        std::string_view query) {
  std::vector<const User *> out;
  for (const auto &one : people) {
    // The limit counts people taken, not people looked at, so those skipped or not matching use up
    // no place.
    if (out.size() == most_offered) {
      break;
    }
    if (std::find(chosen.begin(), chosen.end(), one.id) != chosen.end()) {
      continue;
    }
    if (query.empty() || person_matches(one, query)) {
      out.push_back(&one);
    }
  }
  return out;
}

boost::json::object dm_body(const std::vector<std::int64_t> &chosen) {
  boost::json::array ids;
  for (const auto id : chosen) {
    ids.push_back(id);
  }
  boost::json::object body;
  body["user_ids"] = std::move(ids);
  return body;
}

QString message_line(std::size_t chosen, const QString &error) {
  // The signed-in person is not among the chosen: eight chosen make nine people and pass, nine
  // chosen make ten and show the limit, which then hides any error.
  if (chosen > most_chosen) {
    return QString::fromStdString(
        i18n::t("A group message has at most nine people, you included."));
  }
  return error;
}

namespace {

QVariantMap person_row(const User &user) {
  return {{"id", QVariant::fromValue<qint64>(user.id)},
          {"handle", QString::fromStdString(user.handle)},
          {"display_name", QString::fromStdString(user.display_name)}};
}

}  // namespace

NewDm *NewDm::build(core::api::ApiCtx api, const std::map<std::int64_t, User> &users,
                    std::int64_t me, QObject *parent) {
  return new NewDm(std::move(api), dm_people(users, me), parent);
}

NewDm::NewDm(core::api::ApiCtx api, std::vector<User> people, QObject *parent)
    : CreateDialog(std::move(api), parent), people_(std::move(people)) {
  // QML reads the rows as personRow values.
  offered_rows_.set_view(&ui::map_row_view<dialog::PersonRowView>);
  chosen_rows_.set_view(&ui::map_row_view<dialog::PersonRowView>);
  connect(this, &Dialog::stateChanged, this, &NewDm::refresh_rows);
  // Nothing has emitted stateChanged yet, so the first fill is called directly; without it both
  // models would stay empty until the first change.
  refresh_rows();
}

void NewDm::refresh_rows() {
  offered_rows_.set(offered());
  chosen_rows_.set(chosen());
}

void NewDm::setQuery(const QString &text) {
  if (query_ != text) {
    query_ = text;
    emit stateChanged();
  }
}

QVariantList NewDm::offered() const {
  QVariantList out;
  for (const User *one : dm_candidates(people_, chosen_, dm_query(query_.toStdString()))) {
    out.push_back(person_row(*one));
  }
  return out;
}

QVariantList NewDm::chosen() const {
  QVariantList out;
  for (const auto id : chosen_) {
    const auto it = std::find_if(people_.begin(), people_.end(),
                                 [id](const User &one) { return one.id == id; });
    // An id with no matching person gives no row, but it still counts in chosen_.size() and is
    // still sent.
    if (it != people_.end()) {
      out.push_back(person_row(*it));
    }
  }
  return out;
}

bool NewDm::noMatch() const {
  // A blank input never counts as a failed search. A lone "@" is not blank, yet its query is empty
  // and matches everybody, so this is then true only when nobody is left to offer.
  return !dialog::input_text(query_).empty() &&
         dm_candidates(people_, chosen_, dm_query(query_.toStdString())).empty();
}

void NewDm::togglePerson(qint64 id) {
  const auto it = std::find(chosen_.begin(), chosen_.end(), id);
  if (it != chosen_.end()) {
    chosen_.erase(it);
  } else {
    chosen_.push_back(id);
  }
  // Emptied before the signal, so that one refresh shows both the moved person and the unfiltered
  // list.
  query_.clear();
  emit stateChanged();
}

void NewDm::openDm() {
  if (!canStart()) {
    return;
  }
  submit_create("/api/v1/dms", dm_body(chosen_));
}

}  // namespace dwen::new_dm
