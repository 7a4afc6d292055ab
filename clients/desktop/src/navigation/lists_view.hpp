// The list views that take the place of the conversation pane: Threads, Activity, Saved,
// Channels, People and Search. What each kind is called and asks for, the filter text typed in
// the search box, which rows pass it, and the texts of the cards, as plain functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/conversation/lists.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/conversation/search.hpp"
#include "dwen/core/text/markup.hpp"
#include "workspace/view_kinds.hpp"

namespace dwen::lists_view {

using core::lists::ListKind;
using Users = std::map<std::int64_t, core::records::User>;
using Conversations = std::map<std::int64_t, core::conversation::Conversation>;

// The stored value of "no list view": the conversation pane is shown (ListKind.None in QML).
inline constexpr std::uint8_t no_list = 255;
static_assert(no_list == std::to_underlying(workspace::list_kind_names::Kind::None));

// The kind of a stored byte; none for 255 and any value that names no kind.
std::optional<ListKind> kind_of(int value);

struct KindInfo {
  std::string_view title;        // English, looked up when drawn
  std::string_view icon;         // icon name
  std::string_view placeholder;  // English, the search box's placeholder
};
const KindInfo &kind_info(ListKind kind);

// The search box's text trimmed of white space, every leading "@" and "#" removed, lower-cased.
std::string filter_text(std::string_view box);

// Whether a sorts before b: the lower-cased display names compared byte by byte, the shorter
// first when one is a prefix of the other.
bool by_lowercase_name(const core::records::User &a, const core::records::User &b);

// The People list: the active users, sorted stably by lower-cased name.
std::vector<const core::records::User *> people_entries(const Users &users);

// One card of the Threads, Activity, Saved or Search list.
struct ListRow {
  std::string at;  // as the server wrote it
  std::vector<core::conversation::OpenedMessage> entries;
  core::lists::ItemKind kind;
};

std::vector<ListRow> rows_of(std::vector<core::lists::ListRow> items);
std::vector<ListRow> rows_of(const core::search::SearchResult &result);

// A row passes an empty filter; otherwise one of its messages must have a rich body whose
// lower-cased text contains the filter.
bool row_matches(const ListRow &row, std::string_view filter);

// The card's header: the conversation's name ("#name" for channels), its icon, the label of
// the row's kind ("" for search rows) and whether the label is accented (unread replies). The
// conversation is the one of the row's first message, null when it is not known.
struct CardHeader {
  std::string title;
  std::string icon;
  std::string label;
  bool accent = false;
  std::string emoji;  // a reaction's emoji after the label
  friend bool operator==(const CardHeader &, const CardHeader &) = default;
};
// `title_of` names a conversation that is not a channel.
CardHeader
card_header(const ListRow &row, const core::conversation::Conversation *conversation,
            const Users &users,
            const std::function<std::string(const core::conversation::Conversation &)> &title_of);

// Whom and what one entry of a card names: its author, the people and channels its text
// mentions (`parsed`, the text's blocks, for a rich body) and the people who reacted to it, each
// once, in order. An entry is built again only when what it shows of them changed.
struct EntryNames {
  std::vector<std::int64_t> people;
  std::vector<std::int64_t> channels;
};
EntryNames entry_names(const core::conversation::OpenedMessage &entry,
                       const std::vector<core::markup::RichBlock> *parsed);

// What an entry shows of the people and channels it names: their names (none for one not
// known), the kind of its own conversation (its system line reads it) and its author's trust
// mark.
struct EntryLook {
  std::vector<std::optional<std::string>> people;
  std::vector<std::optional<std::string>> channels;
  std::optional<std::string> conversation_kind;
  std::string trust_words;
  bool trust_changed = false;
  friend bool operator==(const EntryLook &, const EntryLook &) = default;
};
// `conversation_of` finds a conversation by id, null when it is not known.
EntryLook entry_look(
    const EntryNames &names, std::int64_t conversation, const Users &users,
    const std::function<const core::conversation::Conversation *(std::int64_t)> &conversation_of);

// The author's name on a card ("Someone" when unknown).
std::string author_name(const core::conversation::ChatMessage &message, const Users &users);

// What the body of a list view shows instead of rows, if anything.
enum class BodyState { Rows, Hint, Loading, Empty };
struct ListState {
  std::optional<std::vector<ListRow>> rows;  // none: loading
  std::optional<std::string> submitted;      // the last search sent since Search was opened
  std::optional<std::string> failed;         // a failed first load: its text, shown with a retry
  bool more = false;                         // rows are still being added after these
};
// The status text for the Threads, Activity, Saved and Search bodies, given how many rows pass
// the filter ("" while rows show).
std::string status_text(ListKind kind, const ListState &state, std::string_view filter,
                        std::size_t shown);

// The text Enter in the search box sends: only while Search is shown, the box text trimmed;
// none for an empty text or another kind.
std::optional<std::string> submitted_query(std::optional<ListKind> shown, std::string_view box);

// Tags the loads and searches of one view, so that a result that no longer answers what is
// shown is dropped.
class LoadTags {
 public:
  core::lists::ListTag next_list(ListKind kind);
  core::search::SearchTag next_search(std::string query);
  // Showing another kind (or a conversation) makes every earlier tag stale.
  void invalidate() { ++generation_; }
  bool current(const core::lists::ListTag &tag, std::optional<ListKind> shown) const;
  bool current(const core::search::SearchTag &tag, std::optional<ListKind> shown) const;
  std::uint64_t generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
};

}  // namespace dwen::lists_view
