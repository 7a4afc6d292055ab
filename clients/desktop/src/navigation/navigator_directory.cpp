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
                 for (auto &channel : *result) {
                   workspace::shown_names(channel);
                 }
                 directory_ = std::move(*result);
                 directory_failed_.reset();
               }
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
               workspace::shown_names(*result);
               const std::int64_t id = result->id;
               conversations_[id] = *result;
               if (workspace_) {
                 workspace_->upsert_conversation(std::move(*result));
               }
               emit conversationCreated(id);
               openRow(id);
             });
}

QString Navigator::directory_rows(const std::string &filter, QVariantList &out) const {
  QString status;
  if (!directory_) {
    return q(directory_failed_ ? *directory_failed_ : t("Loading…"));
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
    out.push_back(row);
  }
  if (out.isEmpty()) {
    status = q(t("No channels match."));
  }
  return status;
}

QString Navigator::people_rows(const std::string &filter, QVariantList &out) const {
  QString status;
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
    out.push_back(card);
  }
  if (out.isEmpty()) {
    status = q(t("No one matches."));
  }
  return status;
}

}  // namespace dwen::navigation
