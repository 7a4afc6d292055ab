// The navigator's list views of messages (Search, Threads, Activity, Saved): the search box,
// the loads and searches on the I/O runtime, and the cards of their rows. The Channels and
// People views are navigator_directory.cpp's.
#include "navigation/navigator.hpp"

#include "dwen/core/keys/trust.hpp"
#include "messages/message_row.hpp"
#include "navigation/navigator_rows.hpp"
#include "navigation/sidebar.hpp"
#include "shell/format.hpp"
#include "shell/io.hpp"

namespace dwen::navigation {

namespace {

using core::conversation::Conversation;
using core::conversation::MessageBody;
using lists_view::ListKind;
using rows::q;
using rows::t;
using rows::user_map;

// The text a card shows for a message body.
std::string body_text(const MessageBody &body) {
  return std::visit(
      [](const auto &value) -> std::string {
        using B = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<B, MessageBody::Rich> ||
                      std::is_same_v<B, MessageBody::Text>) {
          return value.text;
        } else if constexpr (std::is_same_v<B, MessageBody::Unverified>) {
          return t("This message could not be verified, so it is not shown.");
        } else if constexpr (std::is_same_v<B, MessageBody::Deleted>) {
          return t("This message was deleted.");
        } else if constexpr (std::is_same_v<B, MessageBody::Retry>) {
          return t("The sender's keys could not be read.");
        } else {
          return t("This message will appear when another member's app is online to share its "
                   "key.");
        }
      },
      body.value);
}

// The age of a server time, "" when it does not read.
std::string age_text(std::string_view at) {
  auto instant = i18n::parse_rfc3339(at);
  return instant ? format::relative_time(i18n::to_local(*instant)) : std::string();
}

std::string clock_text(std::string_view at) {
  auto instant = i18n::parse_rfc3339(at);
  return instant ? me_menu::time_label(*instant) : std::string();
}

}  // namespace

void Navigator::setSearchText(const QString &text) {
  if (text == search_text_) {
    return;
  }
  search_text_ = text;
  rebuild();
}

void Navigator::submitSearch() {
  auto query = lists_view::submitted_query(kind_, search_text_.toStdString());
  if (!query) {
    return;
  }
  start_search(std::move(*query));
}

void Navigator::retry() {
  if (!kind_) {
    return;
  }
  if (*kind_ == ListKind::Channels) {
    directory_failed_.reset();
    start_directory();
  } else if (*kind_ == ListKind::Search) {
    if (list_.submitted) {
      start_search(*list_.submitted);
    }
  } else {
    list_ = {};
    list_changed();
    start_load();
  }
  rebuild();
}

void Navigator::start_load() {
  auto ctx = context();
  if (!ctx || !kind_) {
    return;
  }
  const auto tag = tags_.next_list(*kind_);
  io::run_io(this, core::lists::load(*ctx, session_->keyring, tag),
             [this, tag](core::api::Result<core::lists::ListResult> result) {
               if (!tags_.current(tag, kind_)) {
                 return;  // another list or a conversation is shown now
               }
               if (!result) {
                 show_error(result.error().message);
                 if (!list_.rows) {
                   list_.failed = result.error().message;
                 }
               } else {
                 list_.rows = lists_view::rows_of(std::move(result->rows));
                 list_.failed.reset();
               }
               list_changed();
               rebuild();
             });
}

void Navigator::start_search(std::string query) {
  list_.rows.reset();
  list_.failed.reset();
  list_.submitted = query;
  list_changed();
  rebuild();
  auto ctx = context();
  if (!ctx) {
    return;
  }
  const auto tag = tags_.next_search(std::move(query));
  io::run_io(this, core::search::search(*ctx, session_->keyring, tag),
             [this, tag](core::api::Result<core::search::SearchResult> result) {
               if (!tags_.current(tag, kind_)) {
                 return;  // a newer search, or another view
               }
               if (!result) {
                 show_error(result.error().message);
                 list_.failed = result.error().message;
                 list_changed();
                 rebuild();
                 return;
               }
               for (auto &conversation : result->page.conversations) {
                 if (!held_conversations().contains(conversation.id)) {
                   workspace::shown_names(conversation);
                   found_.try_emplace(conversation.id, conversation);
                 }
               }
               list_.rows = lists_view::rows_of(*result);
               list_changed();
               rebuild();
             });
}

void Navigator::cardClicked(int index) {
  if (!list_.rows || index < 0 || static_cast<std::size_t>(index) >= list_.rows->size()) {
    return;
  }
  const auto &row = (*list_.rows)[static_cast<std::size_t>(index)];
  if (row.entries.empty()) {
    return;
  }
  openRow(row.entries.front().message.conversation_id);
}

QString Navigator::listTitle() const {
  return kind_ ? q(t(lists_view::kind_info(*kind_).title)) : QString();
}

QString Navigator::listIcon() const {
  return kind_ ? q(lists_view::kind_info(*kind_).icon) : QString();
}

bool Navigator::canRetry() const {
  if (!kind_) {
    return false;
  }
  if (*kind_ == ListKind::Channels) {
    return !directory_ && directory_failed_.has_value();
  }
  return !list_.rows && list_.failed.has_value();
}

void Navigator::rebuild_list() {
  // The parts each kind reads: the directory none of them, People the users and who is active.
  auto read = revisions();
  if (kind_ == ListKind::Channels) {
    read = {};
  } else if (kind_ == ListKind::People) {
    read.conversations = 0;
  }
  const ListInputs inputs{kind_,  list_generation_, search_text_,       read,
                          me_.id, me_.is_admin,     palette_generation_};
  if (list_drawn_ == inputs) {
    return;  // nothing it shows changed
  }
  list_drawn_ = inputs;
  QVariantList cards;
  QVariantList directory;
  QVariantList people;
  status_text_ = {};
  if (kind_) {
    const auto filter = *kind_ == ListKind::Search
                            ? std::string()
                            : lists_view::filter_text(search_text_.toStdString());
    switch (*kind_) {
    case ListKind::Channels:
      status_text_ = directory_rows(filter, directory);
      break;
    case ListKind::People:
      status_text_ = people_rows(filter, people);
      break;
    default:
      status_text_ = card_rows(filter, cards);
      break;
    }
  }
  cards_.set(std::move(cards));
  directory_rows_.set(std::move(directory));
  people_rows_.set(std::move(people));
}

QString Navigator::card_rows(const std::string &filter, QVariantList &cards) {
  if (!list_.rows) {
    std::vector<DrawnCard>().swap(cards_drawn_);
    return q(lists_view::status_text(*kind_, list_, filter, 0));
  }
  const auto &rows = *list_.rows;
  // The entries show the users' and conversations' names, the own record and the palette's
  // colours: when one of them changed, or other rows came, they are built again.
  const auto revs = revisions();
  const std::tuple<std::uint64_t, std::uint64_t, std::int64_t, bool, std::uint64_t> from{
      list_generation_, revs.users, me_.id, me_.is_admin, palette_generation_};
  if (entries_from_ != from || cards_drawn_.size() != rows.size()) {
    std::vector<DrawnCard>(rows.size()).swap(cards_drawn_);
    entries_from_ = from;
  }
  const auto &users = this->users();
  const auto &conversations = this->conversations();
  auto title_of = [&](const Conversation &c) { return sidebar::conversation_title(c, me_, users); };
  const messages::Reader reader{me_.id, me_.is_admin};
  workspace::TrustFlags flags;
  if (session_ && session_->keyring) {
    flags = [keyring = session_->keyring](std::int64_t user) {
      return core::trust::key_flags(*keyring, user);
    };
  }
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto &row = rows[index];
    if (!lists_view::row_matches(row, filter)) {
      continue;
    }
    auto &drawn = cards_drawn_[index];
    bool built = false;
    if (!drawn.entries.isValid()) {
      QVariantList entries;
      for (std::size_t i = 0; i < row.entries.size(); ++i) {
        ++rows_built_;
        const auto &message = row.entries[i].message;
        const std::int64_t author = message.user_id.value_or(0);
        auto found = users.find(author);
        QVariantMap entry;
        entry["author"] =
            user_map(found != users.end() && message.user_id ? &found->second : nullptr, author);
        entry["name"] = q(lists_view::author_name(message, users));
        entry["time"] = q(clock_text(message.created_at));
        entry["text"] = q(body_text(row.entries[i].body));
        // The body as the message list draws it: rich blocks, plain text or a notice.
        entry["message"] = messages::build_row(nullptr, message, row.entries[i].body, {}, 0, 1,
                                               true, {users, conversations, reader, flags});
        entry["reply"] = i > 0;
        entries.push_back(entry);
      }
      drawn.entries = entries;
      built = true;
    }
    auto header = lists_view::card_header(row, conversations, users, title_of);
    auto age = age_text(row.at);
    if (built || drawn.header != header || drawn.age != age) {
      QVariantMap card;
      card["index"] = static_cast<int>(index);
      card["elementId"] = QStringLiteral("listed-%1").arg(index);
      card["title"] = q(header.title);
      card["icon"] = q(header.icon);
      card["label"] = header.label.empty() ? QString() : q("· " + header.label);
      card["accent"] = header.accent;
      card["emoji"] = q(header.emoji);
      card["age"] = q(age);
      card["entries"] = drawn.entries;
      drawn.card = card;
      drawn.header = std::move(header);
      drawn.age = std::move(age);
    }
    cards.push_back(drawn.card);
  }
  return q(lists_view::status_text(*kind_, list_, filter, static_cast<std::size_t>(cards.size())));
}

}  // namespace dwen::navigation
