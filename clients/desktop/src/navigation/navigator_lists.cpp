// The navigator's list views of messages (Search, Threads, Activity, Saved): the search box,
// the loads and searches on the I/O runtime, and the cards of their rows. The Channels and
// People views are navigator_directory.cpp's.
#include "navigation/navigator.hpp"

#include "dwen/core/keys/trust.hpp"
#include "dwen/core/text/markup.hpp"
#include "messages/message_row.hpp"
#include "navigation/navigator_rows.hpp"
#include "navigation/sidebar.hpp"
#include "shell/format.hpp"
#include "shell/io.hpp"
#include "workspace/pane.hpp"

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

namespace {

// How many loaded items are opened before the list shows, and then at a time: the first screen
// shows while the others open.
constexpr std::size_t first_items = 10;
constexpr std::size_t more_items = 200;

}  // namespace

void Navigator::start_load() {
  auto ctx = context();
  if (!ctx || !kind_) {
    return;
  }
  const auto tag = tags_.next_list(*kind_);
  // The items of an earlier load still to open are let go: its results are stale now.
  std::vector<core::lists::ListItem>().swap(unopened_);
  unopened_from_ = 0;
  io::run_io(this, core::lists::items(*ctx, *kind_),
             [this, tag](core::api::Result<std::vector<core::lists::ListItem>> result) {
               if (!tags_.current(tag, kind_)) {
                 return;  // another list or a conversation is shown now
               }
               if (!result) {
                 show_error(result.error().message);
                 if (!list_.rows) {
                   list_.failed = result.error().message;
                 }
                 list_changed();
                 rebuild();
                 return;
               }
               unopened_ = std::move(*result);
               unopened_from_ = 0;
               open_more(tag);
             });
}

void Navigator::open_more(core::lists::ListTag tag) {
  const std::size_t count =
      std::min(unopened_.size() - unopened_from_, list_.more ? more_items : first_items);
  std::vector<core::lists::ListItem> next(
      std::make_move_iterator(unopened_.begin() + static_cast<std::ptrdiff_t>(unopened_from_)),
      std::make_move_iterator(unopened_.begin() +
                              static_cast<std::ptrdiff_t>(unopened_from_ + count)));
  unopened_from_ += count;
  if (unopened_from_ == unopened_.size()) {
    std::vector<core::lists::ListItem>().swap(unopened_);
    unopened_from_ = 0;
  }
  io::run_io(this, core::lists::open_items(keyring(), std::move(next)),
             [this, tag](std::vector<core::lists::ListRow> opened) {
               if (!tags_.current(tag, kind_)) {
                 return;
               }
               auto rows = lists_view::rows_of(std::move(opened));
               const bool first = !list_.more;
               if (first) {
                 list_.rows = std::move(rows);
                 list_.failed.reset();
                 list_changed();
               } else {
                 list_.rows->insert(list_.rows->end(), std::make_move_iterator(rows.begin()),
                                    std::make_move_iterator(rows.end()));
                 rows_added();
               }
               list_.more = !unopened_.empty();
               rebuild();
               if (list_.more) {
                 open_more(tag);
               }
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
  io::run_io(this, core::search::search(*ctx, keyring(), tag),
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
                 if (!conversations().contains(conversation.id)) {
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
  // The parts each kind reads: the directory none of them, People the users and who is active,
  // the cards the users and the conversations.
  auto read = revisions();
  if (kind_ == ListKind::Channels) {
    read = {};
  } else if (kind_ == ListKind::People) {
    read.conversations = 0;
  } else {
    read.presence = 0;
  }
  const auto &me = own();
  const ListInputs inputs{kind_, list_generation_, rows_added_,        search_text_, read,
                          me.id, me.is_admin,      palette_generation_};
  if (list_drawn_ == inputs) {
    return;  // nothing it shows changed
  }
  list_drawn_ = inputs;
  ++list_builds_;
  QVariantList cards;
  QVariantList directory;
  QVariantList people;
  std::vector<int> changed;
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
      status_text_ = card_rows(filter, cards, changed);
      break;
    }
  } else {
    std::vector<std::size_t>().swap(shown_cards_);
  }
  cards_.set(std::move(cards));
  // The views read again the entries built anew of the cards they show, a run at a time.
  for (std::size_t i = 0; i < changed.size();) {
    std::size_t j = i + 1;
    while (j < changed.size() && changed[j] == changed[j - 1] + 1) {
      ++j;
    }
    cards_.details_changed(changed[i], changed[j - 1]);
    i = j;
  }
  directory_rows_.set(std::move(directory));
  people_rows_.set(std::move(people));
}

Navigator::DrawnEntry Navigator::build_entry(const lists_view::ListRow &row, std::size_t at) {
  ++rows_built_;
  const auto &[message, body] = row.entries[at];
  const auto &users = this->users();
  // A rich text is parsed once: for the names it mentions and for its blocks.
  std::optional<std::vector<core::markup::RichBlock>> parsed;
  if (const auto *rich = std::get_if<MessageBody::Rich>(&body.value)) {
    parsed = core::markup::parse(rich->text);
  }
  DrawnEntry drawn;
  drawn.names = lists_view::entry_names(row.entries[at], parsed ? &*parsed : nullptr);
  drawn.look = look_of(drawn.names, message);
  // The conversations the body reads: the held ones, and while there are conversations met in
  // search results, only those it names, from either.
  lists_view::Conversations named;
  if (!found_.empty()) {
    for (const auto id : drawn.names.channels) {
      if (const auto *found = conversation(id)) {
        named.try_emplace(id, *found);
      }
    }
    if (const auto *own = conversation(message.conversation_id)) {
      named.try_emplace(message.conversation_id, *own);
    }
  }
  const auto &conversations = found_.empty() ? this->conversations() : named;
  const auto &me = own();
  const messages::Reader reader{me.id, me.is_admin};
  workspace::TrustFlags flags;
  if (auto keys = keyring()) {
    flags = [keyring = std::move(keys)](std::int64_t user) {
      return core::trust::key_flags(*keyring, user);
    };
  }
  const std::int64_t author = message.user_id.value_or(0);
  auto found = users.find(author);
  QVariantMap entry;
  entry["author"] =
      user_map(found != users.end() && message.user_id ? &found->second : nullptr, author);
  entry["name"] = q(lists_view::author_name(message, users));
  entry["time"] = q(clock_text(message.created_at));
  entry["text"] = q(body_text(body));
  // The body as the message list draws it: rich blocks, plain text or a notice.
  entry["message"] =
      messages::build_row(nullptr, message, body, {}, 0, 1, true,
                          {users, conversations, reader, flags}, parsed ? &*parsed : nullptr);
  entry["reply"] = at > 0;
  drawn.entry = entry;
  return drawn;
}

lists_view::EntryLook Navigator::look_of(const lists_view::EntryNames &names,
                                         const core::conversation::ChatMessage &message) const {
  auto look = lists_view::entry_look(names, message.conversation_id, users(),
                                     [this](std::int64_t id) { return conversation(id); });
  if (auto keys = keyring()) {
    const auto mark = workspace::row_trust_mark(users(), message.user_id,
                                                [keyring = std::move(keys)](std::int64_t user) {
                                                  return core::trust::key_flags(*keyring, user);
                                                });
    look.trust_words = mark.words;
    look.trust_changed = mark.changed;
  }
  return look;
}

const QVariant &Navigator::entries_of(std::size_t index) {
  auto &drawn = cards_drawn_[index];
  if (!drawn.entries) {
    const auto &row = (*list_.rows)[index];
    std::vector<DrawnEntry> entries;
    QVariantList value;
    entries.reserve(row.entries.size());
    for (std::size_t i = 0; i < row.entries.size(); ++i) {
      entries.push_back(build_entry(row, i));
      value.push_back(entries.back().entry);
    }
    drawn.entries = std::move(entries);
    drawn.entries_value = value;
  }
  return drawn.entries_value;
}

QVariantList Navigator::card_entries(int shown) {
  if (shown < 0 || static_cast<std::size_t>(shown) >= shown_cards_.size()) {
    return {};
  }
  return entries_of(shown_cards_[static_cast<std::size_t>(shown)]).toList();
}

QString Navigator::card_rows(const std::string &filter, QVariantList &cards,
                             std::vector<int> &changed) {
  std::vector<std::size_t> shown;
  if (!list_.rows) {
    std::vector<DrawnCard>().swap(cards_drawn_);
    shown_cards_ = {};
    return q(lists_view::status_text(*kind_, list_, filter, 0));
  }
  const auto &rows = *list_.rows;
  // The entries show the own record and the palette's colours: when one of them changed, or
  // other rows came, every entry is let go, to be built again as the views ask for it.
  const std::tuple<std::uint64_t, std::int64_t, bool, std::uint64_t> from{
      list_generation_, own().id, own().is_admin, palette_generation_};
  const auto users_revision = revisions().users;
  std::vector<bool> rebuilt(rows.size(), false);
  if (entries_from_ != from || cards_drawn_.size() > rows.size()) {
    const bool had = !cards_drawn_.empty();
    std::vector<DrawnCard>(rows.size()).swap(cards_drawn_);
    entries_from_ = from;
    if (had) {
      rebuilt.assign(rows.size(), true);
    }
  } else {
    // Rows added after the others: those drawn stay.
    cards_drawn_.resize(rows.size());
  }
  if (entries_checked_ != users_revision) {
    // The names, trust marks or channel names shown: only the entries built that show one of
    // them otherwise now are built again.
    for (std::size_t index = 0; index < rows.size(); ++index) {
      auto &drawn = cards_drawn_[index];
      if (!drawn.entries) {
        continue;
      }
      auto &entries = *drawn.entries;
      bool any = false;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (look_of(entries[i].names, rows[index].entries[i].message) != entries[i].look) {
          entries[i] = build_entry(rows[index], i);
          any = true;
        }
      }
      if (any) {
        QVariantList value;
        for (const auto &entry : entries) {
          value.push_back(entry.entry);
        }
        drawn.entries_value = value;
        rebuilt[index] = true;
      }
    }
  }
  entries_checked_ = users_revision;
  const auto &users = this->users();
  const auto &me = own();
  auto title_of = [&](const Conversation &c) { return sidebar::conversation_title(c, me, users); };
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const auto &row = rows[index];
    if (!lists_view::row_matches(row, filter)) {
      continue;
    }
    auto &drawn = cards_drawn_[index];
    const Conversation *where =
        row.entries.empty() ? nullptr : conversation(row.entries.front().message.conversation_id);
    auto header = lists_view::card_header(row, where, users, title_of);
    auto age = age_text(row.at);
    if (!drawn.card.isValid() || drawn.header != header || drawn.age != age) {
      QVariantMap card;
      card["index"] = static_cast<int>(index);
      card["elementId"] = QStringLiteral("listed-%1").arg(index);
      card["title"] = q(header.title);
      card["icon"] = q(header.icon);
      card["label"] = header.label.empty() ? QString() : q("· " + header.label);
      card["accent"] = header.accent;
      card["emoji"] = q(header.emoji);
      card["age"] = q(age);
      drawn.card = card;
      drawn.header = std::move(header);
      drawn.age = std::move(age);
    }
    if (rebuilt[index]) {
      changed.push_back(static_cast<int>(cards.size()));
    }
    cards.push_back(drawn.card);
    shown.push_back(index);
  }
  // Set before the views hear of the rows: they ask for the entries of the cards they make.
  shown_cards_ = std::move(shown);
  return q(lists_view::status_text(*kind_, list_, filter, static_cast<std::size_t>(cards.size())));
}

}  // namespace dwen::navigation
