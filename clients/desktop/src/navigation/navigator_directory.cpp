// The navigator's Channels directory and People view: the directory's load, their rows by the
// search box's filter, and the joins and direct messages their clicks start.
#include "navigation/navigator.hpp"

#include "navigation/navigator_rows.hpp"
#include "navigation/views.hpp"
#include "shell/io.hpp"
#include "workspace/workspace.hpp"

namespace dwen::navigation {

using core::conversation::Conversation;
using rows::q;
using rows::t;
using rows::user_map;

// Loads the directory off the UI path and keeps it in `directory_`, apart from `list_`. No load
// tag is checked as `start_load` does, so an answer is kept whichever view is shown by then, and
// the last to arrive wins.
void Navigator::start_directory() {
  auto ctx = context();
  if (!ctx) {
    return;
  }
  io::run_io(this, core::conversation::list_channels(*ctx),
             [this](core::api::Result<std::vector<Conversation>> &&result) {
               if (!result) {
                 show_error(result.error().message);
                 // A failed reload leaves the rows already loaded in place. The failure is kept
                 // only when there is nothing to show, which is also when `canRetry` offers a
                 // retry.
                 if (!directory_) {
                   directory_failed_ = result.error().message;
                 }
               } else {
                 for (auto &channel : *result) {
                   workspace::shown_names(channel);
                 }
                 directory_ = std::move(*result);
                 directory_failed_.reset();
               }
               // Needed on both outcomes: `rebuild_list` blanks the revisions for Channels, so
               // without a new list generation its inputs would compare equal and the old rows or
               // status would stay.
               list_changed();
               rebuild();
             });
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
  if (user == own().id) {
    return;  // the own card does nothing
  }
  auto request = views::direct_message_request(user);
  spawn_channel_request(std::move(request.path), std::move(request.body));
}

// Shared by joins and direct messages: both requests answer with a conversation, which is stored,
// announced and then opened.
void Navigator::spawn_channel_request(std::string path, boost::json::object body) {
  // Emitted before `path` is moved away, and even when there is no session and nothing is sent.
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
               workspace::shown_names(*result);
               // Read now, because both branches below move the conversation out of `result`.
               const std::int64_t id = result->id;
               if (workspace_) {
                 workspace_->upsert_conversation(std::move(*result));
               } else {
                 conversations_[id] = std::move(*result);
                 // Without a workspace nothing else counts this change, and the rebuilds compare
                 // revisions to see what is new.
                 ++own_revisions_.conversations;
               }
               // Comes after the store, so a handler that looks the id up finds the conversation.
               emit conversationCreated(id);
               openRow(id);
             });
}

QString Navigator::directory_rows(const std::string &filter, QVariantList &out) {
  QString status;
  if (!directory_) {
    return q(directory_failed_ ? *directory_failed_ : t("Loading…"));
  }
  for (const auto &channel : *directory_) {
    if (!views::directory_matches(channel, filter)) {
      continue;
    }
    ++rows_built_;
    QVariantMap row;
    row["id"] = QVariant::fromValue<qint64>(channel.id);
    row["elementId"] = QStringLiteral("channel-%1").arg(channel.id);
    row["joinId"] = QStringLiteral("join-%1").arg(channel.id);
    row["icon"] = q(views::directory_icon(channel));
    row["name"] = q(channel.name);
    row["purpose"] = q(channel.purpose.value_or(std::string()));
    row["members"] = q(views::member_count_text(channel.member_count));
    row["joined"] = channel.membership.has_value();
    out.push_back(row);
  }
  // Reached also when the directory loaded with no channels at all, whatever the filter.
  if (out.isEmpty()) {
    status = q(t("No channels match."));
  }
  return status;
}

QString Navigator::people_rows(const std::string &filter, QVariantList &out) {
  const auto &users = this->users();
  const auto &active = this->active();
  const std::int64_t me_id = own().id;
  // Holds only the people who pass the filter this time. Someone filtered out loses the kept card
  // and gets a new one on return.
  std::map<std::int64_t, DrawnPerson> drawn;
  for (const auto *user : lists_view::people_entries(users)) {
    if (!views::person_matches(*user, filter)) {
      continue;
    }
    const bool own = user->id == me_id;
    const bool is_active = active.contains(user->id);
    // Whatever can change on the card must show up here, or an old card is reused. When an active
    // person goes inactive, the last element turns from "active" to "" and the card is built
    // again. The first two elements are read by position below.
    std::vector<std::string> look{views::person_name(*user, me_id),
                                  views::person_second_line(*user), user->display_name,
                                  own ? "own" : "", is_active ? "active" : ""};
    // A card that shows the same is not built again.
    if (auto kept = people_drawn_.find(user->id);
        kept != people_drawn_.end() && kept->second.look == look) {
      // The kept card is moved out of `people_drawn_`, which is replaced as a whole after the
      // loop.
      out.push_back(drawn.emplace(user->id, std::move(kept->second)).first->second.card);
      continue;
    }
    ++rows_built_;
    QVariantMap card;
    card["id"] = QVariant::fromValue<qint64>(user->id);
    card["elementId"] = QStringLiteral("person-%1").arg(user->id);
    card["user"] = user_map(user, user->id);
    card["name"] = q(look[0]);
    card["second"] = q(look[1]);
    card["own"] = own;
    card["active"] = is_active;
    out.push_back(card);
    drawn.insert_or_assign(user->id, DrawnPerson{std::move(look), out.back()});
  }
  people_drawn_ = std::move(drawn);
  if (out.isEmpty()) {
    return q(t("No one matches."));
  }
  return {};
}

}  // namespace dwen::navigation
