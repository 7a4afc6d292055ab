/*
 * Turns user records, loaded lists and search results into what the list views draw, and tells
 * current loads from stale ones. The rows_of overloads bring list items and search hits into one
 * row form; row_matches tests such a row against the output of filter_text, and card_header,
 * entry_names and entry_look derive what its card shows. Users and conversations are looked up in
 * what the caller passes. The state kept here is the generation number in LoadTags: a load takes
 * its tag from next_list or next_search, and its result counts while current still accepts that
 * tag.
 */
#include "navigation/lists_view.hpp"

#include <algorithm>
#include <array>

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/stable_sort.hpp"

namespace dwen::lists_view {

namespace {

using core::lists::ItemKind;
using core::records::User;

// kind_info indexes this table by the numeric value of ListKind and kind_of takes its size as the
// valid range, so the entries must stand in the order of the enumerators.
constexpr std::array<KindInfo, 6> kinds = {{
    {"Threads", "thread", "Search threads"},
    {"Activity", "activity", "Search activity"},
    {"Saved", "bookmark", "Search saved"},
    {"Channels", "hash", "Search channels"},
    {"People", "people", "Search people"},
    {"Search", "search", "Words to find, and from:@name in:#channel has:file before:2026-01-01"},
}};

std::string t(std::string_view key) {
  return i18n::translate("desktop", key);
}

}  // namespace

std::optional<ListKind> kind_of(int value) {
  // The range is checked before the cast because any number can arrive here: with six entries, 5
  // gives a kind, while 6, 255 and -1 give none.
  if (value < 0 || value >= static_cast<int>(kinds.size())) {
    return std::nullopt;
  }
  return static_cast<ListKind>(value);
}

const KindInfo &kind_info(ListKind kind) {
  // at() throws for a value outside the table instead of reading past its end.
  return kinds.at(static_cast<std::size_t>(kind));
}

std::string filter_text(std::string_view box) {
  // White space goes first so that a sign behind it is found: "  ##General " becomes "general". A
  // lone "@" leaves an empty text, which row_matches takes as no filter.
  std::string_view text = i18n::trim_white_space(box);
  while (!text.empty() && (text.front() == '@' || text.front() == '#')) {
    text.remove_prefix(1);
  }
  return i18n::to_lower(text);
}

bool by_lowercase_name(const User &a, const User &b) {
  // std::string compares its bytes as unsigned char, so UTF-8 sorts by code point.
  return i18n::to_lower(a.display_name) < i18n::to_lower(b.display_name);
}

std::vector<const User *> people_entries(const Users &users) {
  // Each name is lower-cased once, not at every comparison.
  std::vector<std::pair<std::string, const User *>> keyed;
  for (const auto &[id, user] : users) {
    if (user.is_active) {
      // The pointers refer to the records inside the caller's map, so the result must not outlive
      // that map or the entries it names.
      keyed.emplace_back(i18n::to_lower(user.display_name), &user);
    }
  }
  // The comparison reads the lower-cased name alone; people with equal names stay in the map's
  // order, which is by ascending id.
  ui::stable_sort_by(keyed, [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<const User *> people;
  people.reserve(keyed.size());
  for (const auto &[key, user] : keyed) {
    people.push_back(user);
  }
  return people;
}

std::vector<ListRow> rows_of(std::vector<core::lists::ListRow> items) {
  std::vector<ListRow> rows;
  rows.reserve(items.size());
  for (auto &item : items) {
    ListRow row{std::move(item.item.time), {}, std::move(item.item.kind)};
    // Message i belongs to body i, so the shorter list sets the count: three messages with two
    // bodies give two entries. A row left without entries is still added, and card_header allows
    // for that.
    const std::size_t n = std::min(item.item.messages.size(), item.bodies.size());
    for (std::size_t i = 0; i < n; ++i) {
      row.entries.push_back({std::move(item.item.messages[i]), std::move(item.bodies[i])});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ListRow> rows_of(const core::search::SearchResult &result) {
  std::vector<ListRow> rows;
  for (const auto &opened : result.opened) {
    // A search hit becomes a row of its own with a single entry. It is copied, since the result is
    // const, while the other overload moves out of its items.
    rows.push_back({opened.message.created_at, {opened}, ItemKind{ItemKind::Search{}}});
  }
  return rows;
}

bool row_matches(const ListRow &row, std::string_view filter) {
  if (filter.empty()) {
    return true;
  }
  // The filter must already be lower-cased, as filter_text returns it, because just the message
  // text is lowered here. A body that is not rich, or a row without entries, fails a filter that
  // is not empty.
  return std::ranges::any_of(row.entries, [&](const core::conversation::OpenedMessage &entry) {
    const auto *rich = std::get_if<core::conversation::MessageBody::Rich>(&entry.body.value);
    return rich != nullptr && i18n::to_lower(rich->text).find(filter) != std::string::npos;
  });
}

std::string author_name(const core::conversation::ChatMessage &message, const Users &users) {
  // A message without a user id and one whose author is not in the map both fall through to
  // "Someone".
  if (message.user_id) {
    if (auto found = users.find(*message.user_id); found != users.end()) {
      return found->second.display_name;
    }
  }
  return t("Someone");
}

CardHeader
card_header(const ListRow &row, const core::conversation::Conversation *conversation,
            const Users &users,
            const std::function<std::string(const core::conversation::Conversation &)> &title_of) {
  CardHeader header;
  header.icon = "message";
  // Without an entry or a known conversation the title stays empty and the icon stays "message".
  if (!row.entries.empty() && conversation != nullptr) {
    if (conversation->is_channel()) {
      header.title = "#" + conversation->name;
      header.icon = "hash";
    } else {
      header.title = title_of(*conversation);
    }
  }
  // A kind with no branch below, such as Search, leaves the label empty and the accent off.
  std::visit(
      [&](const auto &kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ItemKind::Saved>) {
          header.label = t("Saved");
        } else if constexpr (std::is_same_v<K, ItemKind::Mentioned>) {
          header.label = t("Mentioned you");
        } else if constexpr (std::is_same_v<K, ItemKind::Reacted>) {
          auto found = users.find(kind.user_id);
          const std::string name = found != users.end() ? found->second.display_name : t("Someone");
          header.label = i18n::fill_placeholders(t("{name} reacted"), {{"name", name}});
          header.emoji = kind.emoji;
        } else if constexpr (std::is_same_v<K, ItemKind::Thread>) {
          // Counts of zero and below are dealt with before the cast to unsigned, which would turn
          // -1 into a huge number of replies.
          if (kind.unread <= 0) {
            header.label = t("Thread");
          } else {
            const auto n = static_cast<std::uint64_t>(kind.unread);
            header.label = i18n::fill_placeholders(
                i18n::plural_text("desktop", "{n} new reply", "{n} new replies", n),
                {{"n", std::to_string(n)}});
            header.accent = true;
          }
        }
      },
      row.kind.value);
  return header;
}

EntryNames entry_names(const core::conversation::OpenedMessage &entry,
                       const std::vector<core::markup::RichBlock> *parsed) {
  EntryNames names;
  // The linear search keeps the order in which ids first appear: author 7, mentions of 9 and 7,
  // then reactions by 9 and 4 give 7, 9, 4.
  auto add = [](std::vector<std::int64_t> &ids, std::int64_t id) {
    if (std::ranges::find(ids, id) == ids.end()) {
      ids.push_back(id);
    }
  };
  if (entry.message.user_id) {
    add(names.people, *entry.message.user_id);
  }
  auto mentions = [&](const core::markup::Line &line) {
    for (const auto &run : line) {
      if (const auto *user = std::get_if<core::markup::MarkupItem::User>(&run.item.value)) {
        add(names.people, user->id);
      } else if (const auto *channel =
                     std::get_if<core::markup::MarkupItem::Channel>(&run.item.value)) {
        add(names.channels, channel->id);
      }
    }
  };
  // Mentions are read from paragraphs and quotes; other blocks add no names, and a null parsed
  // adds none at all.
  if (parsed != nullptr) {
    for (const auto &block : *parsed) {
      if (const auto *paragraph = std::get_if<core::markup::RichBlock::Paragraph>(&block.value)) {
        mentions(paragraph->runs);
      } else if (const auto *quote = std::get_if<core::markup::RichBlock::Quote>(&block.value)) {
        for (const auto &line : quote->lines) {
          mentions(line);
        }
      }
    }
  }
  for (const auto &reaction : entry.message.reactions) {
    for (const auto id : reaction.user_ids) {
      add(names.people, id);
    }
  }
  return names;
}

EntryLook entry_look(
    const EntryNames &names, std::int64_t conversation, const Users &users,
    const std::function<const core::conversation::Conversation *(std::int64_t)> &conversation_of) {
  // Position i in the look belongs to position i in the names, so an unknown id still takes a
  // place, as an empty optional. When its name becomes known, the new look compares unequal to the
  // old one. The trust fields keep their defaults here.
  EntryLook look;
  look.people.reserve(names.people.size());
  for (const auto id : names.people) {
    const auto found = users.find(id);
    look.people.push_back(found != users.end() ? std::optional(found->second.display_name)
                                               : std::nullopt);
  }
  look.channels.reserve(names.channels.size());
  for (const auto id : names.channels) {
    const auto *found = conversation_of(id);
    look.channels.push_back(found != nullptr ? std::optional(found->name) : std::nullopt);
  }
  if (const auto *own = conversation_of(conversation)) {
    look.conversation_kind = own->kind;
  }
  return look;
}

std::string status_text(ListKind kind, const ListState &state, std::string_view filter,
                        std::size_t shown) {
  // The order of these tests matters: before a first search there are no rows either, and the next
  // test would then show "Loading…" with nothing under way.
  if (kind == ListKind::Search && !state.submitted) {
    return t("Type what to find and press Enter. Words match their beginnings too; from:, in:, "
             "has:, before:, after: and on: narrow it.");
  }
  if (!state.rows) {
    return state.failed ? *state.failed : t("Loading…");
  }
  if (shown > 0) {
    return {};
  }
  if (state.more) {
    return t("Loading…");  // what passes may still come
  }
  // Reached when loading is over and no row passes, so a filter in use is named as the cause
  // before the list is called empty.
  if (!filter.empty()) {
    return t("Nothing matches.");
  }
  switch (kind) {
  case ListKind::Threads:
    return t("Threads you start or reply to show here.");
  case ListKind::Activity:
    return t("Mentions of you and reactions to your messages show here.");
  case ListKind::Saved:
    return t("Messages you save show here.");
  default:
    return t("Nothing found. Search covers the messages you can read and matches whole words "
             "and their beginnings.");
  }
}

std::optional<std::string> submitted_query(std::optional<ListKind> shown, std::string_view box) {
  // An empty optional compares unequal to Search, so nothing is sent while the conversation pane
  // is shown either.
  if (shown != ListKind::Search) {
    return std::nullopt;
  }
  const std::string_view text = i18n::trim_white_space(box);
  if (text.empty()) {
    return std::nullopt;
  }
  return std::string(text);
}

core::lists::ListTag LoadTags::next_list(ListKind kind) {
  // Lists and searches draw on one counter, raised before it is copied into the tag. If a list
  // load gets 1 and a search then gets 2, the list's result is stale.
  return {kind, ++generation_};
}

core::search::SearchTag LoadTags::next_search(std::string query) {
  return {std::move(query), ++generation_};
}

bool LoadTags::current(const core::lists::ListTag &tag, std::optional<ListKind> shown) const {
  // The kind is compared as well as the generation, so a result is refused when another kind is
  // shown, even if the counter has not moved.
  return tag.generation == generation_ && shown == tag.kind;
}

bool LoadTags::current(const core::search::SearchTag &tag, std::optional<ListKind> shown) const {
  // A search tag is not compared by kind, so the view shown must itself be Search.
  return tag.generation == generation_ && shown == ListKind::Search;
}

}  // namespace dwen::lists_view
